#!/usr/bin/env bash
# Boots the emulated PC with bench_watchrate.sh, voltarix-port and bench_watchfloor, and prints
# the guest's result lines ("watch rate ..."):
#   guest-watch.sh VOLTARIX_PORT BENCH_WATCHFLOOR WORK_DIR
set -euo pipefail
tool=$1 floor=$2 work=$3
here=$(dirname "$0")
guest=$here/../tests/guest
mkdir -p "$work"
"$guest/build-image.sh" --with "$tool" --with "$floor" "$work/watch-image" "$here/bench_watchrate.sh" - >/dev/null
"$guest/boot.sh" "$work/watch-image" "$work/watch-printer.out" | grep '^watch rate'
