# What the run-*.sh scripts share on the host (sourced): boot the emulated PC with the console
# shown and kept, then check what the guest reported and what reached each printer file.
# A failed check sets status to 1; the script exits with it.

status=0
failure() {
    echo "FAIL: $*"
    status=1
}

# boot_guest LOG IMAGE_DIR PRINTER_FILE [PRINTER_FILE_0x278]: about 40 s in a plain build and
# 160 s under ASan on an idle machine; a busy one may take three times as long. A guest that
# froze is stopped in time for the checks to report.
boot_guest() {
    local log=$1 started
    shift
    started=$(date +%s)
    VOLTARIX_GUEST_SECONDS=540 "$(dirname "${BASH_SOURCE[0]}")/boot.sh" "$@" | tee "$log"
    echo "host: the emulated PC ran for $(($(date +%s) - started)) s"
}

# The guest's last word is "exit 0", and its totals are the checks that passed, none failed.
check_guest_report() {
    local log=$1 totals oks
    grep -q '^guest: exit 0$' "$log" || failure "the guest's checks did not all pass"
    totals=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
    [ -n "$totals" ] || failure "the guest printed no totals: it stopped (or froze) before its last check"
    oks=$(grep -c '^ok - ' "$log" || true)
    [ "$totals" = "$oks passed, 0 failed" ] ||
        failure "the totals '$totals' are not the $oks checks that passed, none failed"
}

# check_printer BASE FILE EXPECTED: the port at 0xBASE printed exactly the bytes EXPECTED (hex).
check_printer() {
    local base=$1 file=$2 expected=$3 printed
    printed=$(od -An -tx1 "$file" 2>/dev/null | tr -d ' \n')
    if [ "$printed" = "$expected" ]; then
        echo "host: the printer on 0x$base received exactly $expected"
    else
        failure "the printer on 0x$base received '$printed' instead of exactly $expected"
    fi
}
