#!/usr/bin/env bash
# Boots the emulated PC with a parallel port at 0x378, voltarix-port and a small foreign
# program that claims the port (hold-port, built here), runs sharing.sh in it, and checks
# what the guest reported over the serial console:
#   run-sharing.sh VOLTARIX_PORT WORK_DIR
set -euo pipefail
tool=$1 work=$2
here=$(dirname "$0")
. "$here/report.sh"
mkdir -p "$work"
cc -static -O2 -Wall -Wextra -Werror -o "$work/hold-port" "$here/hold-port.c"
# A program built with the sanitizers takes about 1.5 s to start in the emulated PC: the checks
# that start it hundreds of times do fewer rounds there, and a command that must not wait out
# the port's 3 s has 3 s to start and run instead of 1.
arguments=()
if nm "$tool" 2>/dev/null | grep __asan_init >/dev/null; then
    arguments=(10 6 3)
fi
"$here/build-image.sh" --with "$tool" --with "$work/hold-port" "$work/image" "$here/sharing.sh" - "${arguments[@]}"

log="$work/console.log"
boot_guest "$log" "$work/image" "$work/printer.out"
check_guest_report "$log"
# Section 9's bytes, strobed by pulse, then section 11's, by play.
check_printer 378 "$work/printer.out" 313233313233414243
exit $status
