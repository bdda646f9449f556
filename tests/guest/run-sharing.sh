#!/usr/bin/env bash
# Boots the emulated PC with a parallel port at 0x378, voltarix-port and a small foreign
# program that claims the port (hold-port, built here), runs SCRIPT (sharing.sh, contending.sh
# or serving.sh) in it, and checks what the guest reported over the serial console and, where PRINTED is not
# "-", that the port's printer received exactly those bytes (hex):
#   run-sharing.sh VOLTARIX_PORT WORK_DIR SCRIPT PRINTED
set -euo pipefail
tool=$1 work=$2 script=$3 printed=$4
here=$(dirname "$0")
. "$here/report.sh"
mkdir -p "$work"
cc -static -O2 -Wall -Wextra -Werror -o "$work/hold-port" "$here/hold-port.c"
# A program built with the sanitizers takes about 1.5 s to start in the emulated PC: the checks
# that start it hundreds of times do fewer rounds there.
arguments=()
if nm "$tool" 2>/dev/null | grep __asan_init >/dev/null; then
    case $(basename "$script") in
    contending.sh) arguments=(10 6) ;;
    esac
fi
"$here/build-image.sh" --with "$tool" --with "$work/hold-port" "$work/image" "$script" - "${arguments[@]}"

log="$work/console.log"
boot_guest "$log" "$work/image" "$work/printer.out"
check_guest_report "$log"
[ "$printed" = - ] || check_printer 378 "$work/printer.out" "$printed"
exit $status
