#!/usr/bin/env bash
# The module as pip users get it, offline with Debian's build tools: an sdist of this tree, a
# wheel built from that sdist, installed into a fresh virtual environment without the system's
# packages, the module's own tests run against that installed copy (pytest alone from the
# system), then uninstalled without a trace.
# Usage: pip-install.sh SOURCE_DIR WORK_DIR (WORK_DIR is emptied first).
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
python=/usr/bin/python3
say() { echo "== $*"; }
"$python" -c 'import build, skbuild, pybind11, venv, pytest' 2>/dev/null || {
    echo "Debian's Python build tools are missing: apt-get install python3-build python3-skbuild" \
        "python3-pybind11 python3-venv python3-pytest (scripts/test installs them)"
    exit 1
}

say "sdist"
"$python" -m build --sdist --no-isolation --outdir "$work/dist" "$source_dir" >"$work/sdist.log" 2>&1 ||
    { cat "$work/sdist.log"; exit 1; }
sdist=$(ls "$work"/dist/voltarix-*.tar.gz)
if tar -tzf "$sdist" | grep -E '/src/(Unit|Project)[0-9]|/src/platform/|/src/cli/|/packaging/'; then
    echo "the sdist holds the panel or the tools (above)"; exit 1
fi

say "wheel from $(basename "$sdist")"
start=$(date +%s)
# Unoptimised: this checks what pip makes and installs, not the code's speed. Through ccache
# where it is: pip builds in a folder of a new name each time, but ccache sees the same paths
# relative to the build folder, so a run after the first compiles nothing again.
cmake_args="-DCMAKE_BUILD_TYPE=None"
if command -v ccache >/dev/null; then
    cmake_args+=" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    export CCACHE_BASEDIR=${TMPDIR:-/tmp} CCACHE_NOHASHDIR=1
fi
CMAKE_ARGS=$cmake_args "$python" -m pip wheel --no-build-isolation --no-deps --no-index --wheel-dir "$work/wheel" "$sdist" \
    >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; exit 1; }
echo "built in $(($(date +%s) - start)) s"
wheel=$(ls "$work"/wheel/voltarix-*.whl)
listing=$("$python" -m zipfile -l "$wheel" | awk 'NR > 1 { print $1 }')
echo "$listing"
for needed in voltarix/__init__.py voltarix/__main__.py voltarix/compat.py voltarix/__init__.pyi voltarix/py.typed; do
    grep -qx "$needed" <<<"$listing" || { echo "the wheel lacks $needed"; exit 1; }
done
if grep -v -E '^voltarix/|^voltarix-[^/]*\.dist-info/' <<<"$listing"; then
    echo "the wheel holds files outside the package (above)"; exit 1
fi
mkdir "$work/unpacked"
"$python" -m zipfile -e "$wheel" "$work/unpacked"
module=$(ls "$work"/unpacked/voltarix/_voltarix*.so)
# Nothing of ours beside it: the port library is linked in, only the system's runtimes are needed.
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needs: $(echo $needed)"
for library in $needed; do
    case $library in
    libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | libpthread.so.* | libdl.so.* | ld-linux*) ;;
    *) echo "the module needs $library"; exit 1 ;;
    esac
done

say "installed into a fresh virtual environment"
"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps "$wheel" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
"$work/venv/bin/python" -c 'import voltarix' 2>/dev/null ||
    { echo "the installed module does not import"; exit 1; }
"$work/venv/bin/python" -c 'import sys; assert "/usr/lib/python3/dist-packages" not in sys.path' ||
    { echo "the virtual environment sees the system's packages"; exit 1; }

say "the module's tests against the installed copy"
# pytest from the system, put after the environment's own packages: voltarix comes from site.
(cd "$work" && PYTHONDONTWRITEBYTECODE=1 VOLTARIX_INSTALLED_IN="$site" \
    "$work/venv/bin/python" -c 'import sys; sys.path.append("/usr/lib/python3/dist-packages"); import pytest
sys.exit(pytest.main(sys.argv[1:]))' -q -p no:cacheprovider "$source_dir/tests/python")

say "python -m voltarix"
mkdir "$work/no-kernel-files"
(cd "$work" && VOLTARIX_ROOT="$work/no-kernel-files" "$work/venv/bin/python" -m voltarix) || [ $? -eq 1 ]

say "uninstalled"
"$work/venv/bin/python" -m pip uninstall -y voltarix >/dev/null
left=$(find "$site" "$work/venv/bin" -iname '*voltarix*')
[ -z "$left" ] || { echo "pip uninstall left: $left"; exit 1; }
echo "nothing left"
