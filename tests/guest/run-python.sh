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
. "$here/report.sh"
mkdir -p "$work"
"$here/python-image.sh" "$tool" "$package" "$work" "$here/python.sh" "$here/python-checks.py"

printer378="$work/printer-0x378.out"
printer278="$work/printer-0x278.out"
log="$work/console.log"
rm -f "$printer378" "$printer278"
boot_guest "$log" "$work/image" "$printer378" "$printer278"
check_guest_report "$log"
check_printer 378 "$printer378" 5051
check_printer 278 "$printer278" 7071
exit $status
