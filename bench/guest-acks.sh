#!/usr/bin/env bash
# Boots the emulated PC with bench_acks.sh, voltarix-port and bench_ackstrobe, and prints the
# guest's result lines (nAck events by the port's interrupt against sampling every 1 ms):
#   guest-acks.sh VOLTARIX_PORT WORK_DIR [ROUNDS]
set -euo pipefail
tool=$1 work=$2 rounds=${3:-3}
here=$(dirname "$0")
guest=$here/../tests/guest
mkdir -p "$work"
cc -static -O2 -Wall -Wextra -Werror -o "$work/bench_ackstrobe" "$here/bench_ackstrobe.c"
"$guest/build-image.sh" --with "$tool" --with "$work/bench_ackstrobe" "$work/acks-image" "$here/bench_acks.sh" - \
    "$rounds" >/dev/null
"$guest/boot.sh" "$work/acks-image" "$work/acks-printer.out" | grep '^acks'
