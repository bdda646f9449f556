#!/usr/bin/env bash
# Boots the emulated PC with a parallel port at 0x378, voltarix-port and the system units and
# boot-time module list as the build installs them, runs services.sh in it, and checks what the
# guest reported over the serial console:
#   run-services.sh VOLTARIX_PORT UNITS_DIR MODULES_LOAD_FILE WORK_DIR
# UNITS_DIR: the build's configured system units (packaging/systemd/system).
set -euo pipefail
tool=$1 units=$2 modules=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/report.sh"
rm -rf "$work/files"
mkdir -p "$work/files"
cp "$units"/*.service "$modules" "$here/units.sh" "$work/files/"
"$here/build-image.sh" --with "$tool" "$work/image" "$here/services.sh" "$work/files"

log="$work/console.log"
boot_guest "$log" "$work/image" "$work/printer.out"
check_guest_report "$log"
exit $status
