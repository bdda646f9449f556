#!/usr/bin/env bash
# Boots the emulated PC with the test program and checks, on the host, what it reported
# over the serial console and what reached its printer port:
#   run-guest.sh TEST_PROGRAM FILES_DIR WORK_DIR
set -euo pipefail
program=$1 files=$2 work=$3
here=$(dirname "$0")
. "$here/report.sh"
mkdir -p "$work"
"$here/build-image.sh" "$work/image" "$program" "$files" -o -,txt

printer="$work/printer.out"
log="$work/console.log"
rm -f "$printer"
boot_guest "$log" "$work/image" "$printer"
grep -q '^guest: exit 0$' "$log" || failure "the guest's checks did not all pass"
grep -Eq '^Totals: [1-9][0-9]* passed, 0 failed' "$log" || failure "no passing test totals from the guest"
check_printer 378 "$printer" 55
exit $status
