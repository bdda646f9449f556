#!/usr/bin/env bash
# Boots the emulated PC with two parallel ports (0x378, 0x278) and voltarix-port, runs
# companion.sh in it, and checks on the host what the guest reported over the serial
# console and what reached each port's printer file:
#   run-companion.sh VOLTARIX_PORT WORK_DIR
set -euo pipefail
tool=$1 work=$2
here=$(dirname "$0")
. "$here/report.sh"
mkdir -p "$work"
"$here/build-image.sh" --with "$tool" "$work/image" "$here/companion.sh" -

printer378="$work/printer-0x378.out"
printer278="$work/printer-0x278.out"
log="$work/console.log"
rm -f "$printer378" "$printer278"
boot_guest "$log" "$work/image" "$printer378" "$printer278"
check_guest_report "$log"

# What each port printed, in order: two bytes strobed by hand, then two by pulse when the
# tool has that command (the guest says "skip - pulse" when it has not).
expected378=4142 expected278=6162
if ! grep -q '^skip - pulse' "$log"; then
    expected378+=4344 expected278+=6364
fi
check_printer 378 "$printer378" $expected378
check_printer 278 "$printer278" $expected278
exit $status
