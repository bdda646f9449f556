#!/usr/bin/env bash
# Boots the emulated PC with Python, the voltarix module and bench_python_guest.py, and prints
# the rows it measured (a JSON list, for voltarix_bench --extra):
#   guest-python.sh VOLTARIX_PORT PACKAGE_DIR WORK_DIR
# PACKAGE_DIR is the build tree's python/voltarix.
set -euo pipefail
tool=$1 package=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
"$here/../tests/guest/python-image.sh" "$tool" "$package" "$work" "$here/python-guest.sh" \
    "$here/bench_python_guest.py" >/dev/null
output=$("$here/../tests/guest/boot.sh" "$work/image" "$work/printer.out")
rows=$(sed -n 's/^rows: //p' <<<"$output")
[ -n "$rows" ] || { echo "the emulated PC measured nothing: $(grep -i 'python\|error' <<<"$output" | tail -5)" >&2; exit 1; }
echo "$rows"
