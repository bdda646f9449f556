#!/usr/bin/env bash
# Boots the emulated PC with two parallel ports, Debian's python3 (only the parts of its
# standard library the checks import, and the libraries it loads), the voltarix module and
# voltarix-port; runs python.sh in it and checks on the host what the guest reported and what
# reached each port's printer file:
#   run-python.sh VOLTARIX_PORT PACKAGE_DIR WORK_DIR
# PACKAGE_DIR is the build tree's python/voltarix.
set -euo pipefail
tool=$1 package=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
"$here/python-image.sh" "$tool" "$package" "$work" "$here/python.sh" "$here/python-checks.py"

printer378="$work/printer-0x378.out"
printer278="$work/printer-0x278.out"
log="$work/console.log"
rm -f "$printer378" "$printer278"
started=$(date +%s)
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
for port in 378:"$printer378":5051 278:"$printer278":7071; do
    IFS=: read -r base file expected <<<"$port"
    printed=$(od -An -tx1 "$file" 2>/dev/null | tr -d ' \n')
    if [ "$printed" = "$expected" ]; then
        echo "host: the printer on 0x$base received exactly $expected"
    else
        failure "the printer on 0x$base received '$printed' instead of exactly $expected"
    fi
done
exit $status
