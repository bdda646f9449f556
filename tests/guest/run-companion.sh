#!/usr/bin/env bash
# Boots the emulated PC with two parallel ports (0x378, 0x278) and voltarix-port, runs
# companion.sh in it, and checks on the host what the guest reported over the serial
# console and what reached each port's printer file:
#   run-companion.sh VOLTARIX_PORT WORK_DIR
set -euo pipefail
tool=$1 work=$2
here=$(dirname "$0")
mkdir -p "$work"
"$here/build-image.sh" --with "$tool" "$work/image" "$here/companion.sh" -

printer378="$work/printer-0x378.out"
printer278="$work/printer-0x278.out"
log="$work/console.log"
rm -f "$printer378" "$printer278"
started=$(date +%s)
# About 40 s in a plain build and 160 s under ASan on an idle machine; a busy one may take
# three times as long. Stopped in time for the checks below to report.
VOLTARIX_GUEST_SECONDS=540 "$here/boot.sh" "$work/image" "$printer378" "$printer278" | tee "$log"
echo "host: the emulated PC ran for $(($(date +%s) - started)) s"

status=0
failure() {
    echo "FAIL: $*"
    status=1
}
grep -q '^guest: exit 0$' "$log" || failure "the guest's checks did not all pass"
totals=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
[ -n "$totals" ] || failure "the guest printed no totals: it stopped before its last check"
oks=$(grep -c '^ok - ' "$log" || true)
[ "$totals" = "$oks passed, 0 failed" ] || failure "the totals '$totals' are not the $oks checks that passed, none failed"

# What each port printed, in order: two bytes strobed by hand, then two by pulse when the
# tool has that command (the guest says "skip - pulse" when it has not).
expected378=4142 expected278=6162
if ! grep -q '^skip - pulse' "$log"; then
    expected378+=4344 expected278+=6364
fi
for port in 378:"$printer378":$expected378 278:"$printer278":$expected278; do
    IFS=: read -r base file expected <<<"$port"
    printed=$(od -An -tx1 "$file" 2>/dev/null | tr -d ' \n')
    if [ "$printed" = "$expected" ]; then
        echo "host: the printer on 0x$base received exactly $expected"
    else
        failure "the printer on 0x$base received '$printed' instead of exactly $expected"
    fi
done
exit $status
