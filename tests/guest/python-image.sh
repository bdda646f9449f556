#!/usr/bin/env bash
# Builds an emulated-PC image (WORK_DIR/image) that runs GUEST_SCRIPT with voltarix-port,
# Debian's python3 (only the parts of its standard library the scripts import, and the
# libraries it loads) and the voltarix module; the module and each SCRIPT go to /work/Files,
# the standard library to /work/Files/python (the guest's PYTHONHOME):
#   python-image.sh VOLTARIX_PORT PACKAGE_DIR WORK_DIR GUEST_SCRIPT SCRIPT...
# PACKAGE_DIR is the build tree's python/voltarix.
set -euo pipefail
tool=$1 package=$2 work=$3 guest=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3.11
[ -x $python ] || { echo "FAIL: no $python (package python3.11)"; exit 1; }
files="$work/files"
rm -rf "$files"
mkdir -p "$files/voltarix"
cp "$@" "$files/"
cp "$package"/__init__.py "$package"/compat.py "$package"/_voltarix*.so "$files/voltarix/"

# The standard library's modules that the scripts import (the interpreter's start-up included),
# found by importing what they import, here, without site.
stdlib=$($python -c 'import sys; print(sys.prefix + "/lib/python%d.%d" % sys.version_info[:2])')
modules=$(cd "$files" && $python -S -c '
import sys, os, time, threading, subprocess, json, signal, fcntl, struct, statistics
import voltarix, voltarix.compat
for m in list(sys.modules.values()):
    f = getattr(m, "__file__", None)
    if f: print(f)')
elves=("$tool" "$files"/voltarix/_voltarix*.so)
while read -r file; do
    case $file in
    "$stdlib"/*)
        relative=${file#"$stdlib"/}
        mkdir -p "$files/python/lib/python3.11/$(dirname "$relative")"
        cp "$file" "$files/python/lib/python3.11/$relative"
        case $file in *.so) elves+=("$file") ;; esac
        ;;
    esac
done <<<"$modules"
echo "host: $(find "$files/python" -type f | wc -l) files of the standard library ($(du -sh "$files/python" | cut -f1))"
with=()
for elf in "${elves[@]}"; do with+=(--with "$elf"); done
"$here/build-image.sh" --with $python "${with[@]}" "$work/image" "$guest" "$files"
