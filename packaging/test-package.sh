#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, checks what it put where, starts
# the program from its desktop entry as an ordinary user, runs the command-line companion
# on its simulated port as an ordinary user, and removes the package again:
#   test-package.sh SOURCE_DIR WORK_DIR
# Exits 77 (skipped) where it must not or cannot install: not root, or a voltarix package
# already installed.
set -euo pipefail
src=$1 work=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
if dpkg-query -W -f='${Status}' voltarix 2>/dev/null | grep -q 'install ok installed'; then
    echo "SKIP: a voltarix package is installed here already; leaving it alone"
    exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-shlibdeps desktop-file-validate setcap getcap setpriv; do
    command -v "$tool" >/dev/null || fail "missing $tool (packages dpkg-dev, desktop-file-utils, libcap2-bin, util-linux)"
done

rm -rf "$work"
cmake -S "$src" -B "$work" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work" -j"$(nproc)" --target voltarix voltarix-port voltarix-port-man voltarix_python >/dev/null
(cd "$work" && cpack -G DEB >/dev/null)
deb=$(ls "$work"/voltarix_*.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for dependency in libcap2-bin libqt6widgets6 libjpeg62-turbo libmosquitto1 python3; do
    grep -q "$dependency" <<<"$depends" || fail "the package does not depend on $dependency"
done

trap 'dpkg -r voltarix >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null
for file in /usr/bin/voltarix /usr/share/voltarix/Files/1.jpg /usr/share/voltarix/Files/0.jpg \
            /usr/share/applications/voltarix.desktop /usr/share/icons/hicolor/48x48/apps/voltarix.png \
            /usr/share/icons/hicolor/256x256/apps/voltarix.png /usr/bin/voltarix-port \
            /usr/share/man/man1/voltarix-port.1.gz /usr/share/bash-completion/completions/voltarix-port \
            /usr/lib/python3/dist-packages/voltarix/__init__.py /usr/lib/python3/dist-packages/voltarix/compat.py \
            /usr/lib/python3/dist-packages/voltarix/__init__.pyi /usr/lib/python3/dist-packages/voltarix/py.typed \
            /usr/lib/systemd/user/voltarix-port-serve.service /usr/lib/systemd/system/voltarix-port-serve.service \
            "/usr/lib/systemd/system/voltarix-port-on@.service" \
            /usr/share/doc/voltarix/owner.md /usr/share/doc/voltarix/voltarix-port.md \
            /usr/share/doc/voltarix/README.md /usr/share/doc/voltarix/performance.md \
            /usr/share/doc/voltarix/panel-200.png /usr/share/doc/voltarix/examples/stepper-half-steps.steps \
            /usr/lib/modules-load.d/voltarix.conf; do
    [ -f "$file" ] || fail "$file is not installed"
done
# At boot: the port's driver and ppdev loaded, the services running the installed program, the
# rule folder there to put rules in.
modules=$(grep -v -e '^#' -e '^$' /usr/lib/modules-load.d/voltarix.conf | sort | tr '\n' ' ')
[ "$modules" = "parport_pc ppdev " ] || fail "modules-load.d/voltarix.conf loads '$modules', not parport_pc and ppdev"
[ -d /etc/voltarix/on ] || fail "the package does not make /etc/voltarix/on"
for unit in /usr/lib/systemd/system/voltarix-port-serve.service /usr/lib/systemd/user/voltarix-port-serve.service \
            "/usr/lib/systemd/system/voltarix-port-on@.service"; do
    grep -q '^ExecStart=/usr/bin/voltarix-port ' "$unit" || fail "$unit does not run /usr/bin/voltarix-port"
done
grep -q '^EnvironmentFile=/etc/voltarix/on/%i.conf$' "/usr/lib/systemd/system/voltarix-port-on@.service" ||
    fail "the rule unit does not read /etc/voltarix/on/"
caps=$(getcap /usr/bin/voltarix)
echo "capability: $caps"
grep -q 'cap_sys_rawio[=+]ep' <<<"$caps" || fail "the program was not given cap_sys_rawio"
desktop-file-validate /usr/share/applications/voltarix.desktop || fail "the desktop entry does not validate"

# The companion reaches ports through ppdev and the group lp; it is given no capability.
[ -z "$(getcap /usr/bin/voltarix-port)" ] || fail "voltarix-port was given a capability: $(getcap /usr/bin/voltarix-port)"
qt_libraries=$(ldd /usr/bin/voltarix-port | grep libQt || true)
[ -z "$qt_libraries" ] || fail "voltarix-port links Qt: $qt_libraries"
manual=$(zcat /usr/share/man/man1/voltarix-port.1.gz)
grep -q 'EXIT STATUS' <<<"$manual" || fail "the manual page has no exit status section"
grep -q '/usr/share/doc/voltarix/owner.md' <<<"$manual" || fail "the manual page does not point at the installed documents"
/usr/bin/voltarix-port serve --help | grep -q '/usr/share/doc/voltarix/owner.md' ||
    fail "serve --help does not point at the installed documents"
bash -c 'source /usr/share/bash-completion/completions/voltarix-port && complete -p voltarix-port' >/dev/null ||
    fail "the bash completion does not load"
sim_home=$(mktemp -d)
chown 65534:65534 "$sim_home"
reading=$(setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_RUNTIME_DIR="$sim_home" \
    /usr/bin/voltarix-port -p sim read --json) || fail "voltarix-port -p sim read failed as nobody"
echo "voltarix-port as nobody: $reading"
# The Python module, from Debian's python3 with nothing on PYTHONPATH, as nobody.
scripted=$(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env -u PYTHONPATH XDG_RUNTIME_DIR="$sim_home" \
    /usr/bin/python3 -c 'import voltarix
with voltarix.open("sim") as port:
    port.data = 0x42
    print(port.trigger(7, width=0.001).code, port.data, voltarix.__file__)') ||
    fail "the Python module did not work as nobody"
rm -rf "$sim_home"
echo "python3 as nobody: $scripted"
[ "$scripted" = "7 0 /usr/lib/python3/dist-packages/voltarix/__init__.py" ] || fail "the Python module gave: $scripted"
grep -q '"port":"sim"' <<<"$reading" || fail "voltarix-port -p sim read gave no reading"

# Start it as the desktop would, as an ordinary user: the entry's Exec in the entry's Path.
entry=/usr/share/applications/voltarix.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
path=$(sed -n 's/^Path=//p' "$entry")
[ -f "$path/Files/1.jpg" ] || fail "the entry's working directory $path holds no lamp pictures"
(cd "$path" && exec setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME=/tmp QT_QPA_PLATFORM=offscreen "$exec_line" >/dev/null 2>&1) &
pid=$!
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the program did not keep running"
uid=$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")
capeff=$(awk '/^CapEff:/ {print $2}' "/proc/$pid/status")
capprm=$(awk '/^CapPrm:/ {print $2}' "/proc/$pid/status")
cwd=$(readlink "/proc/$pid/cwd")
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "running: uid $uid, effective $capeff, permitted $capprm, in $cwd"
[ "$uid" = 65534 ] || fail "it ran as uid $uid"
[ "$capeff" = 0000000000000000 ] && [ "$capprm" = 0000000000000000 ] || fail "it kept capabilities"
[ "$cwd" = "$path" ] || fail "it ran in $cwd"

dpkg -r voltarix >/dev/null
trap - EXIT
[ ! -e /usr/bin/voltarix ] || fail "removing the package left /usr/bin/voltarix"
[ ! -e /usr/bin/voltarix-port ] || fail "removing the package left /usr/bin/voltarix-port"
[ ! -e /etc/voltarix ] || fail "removing the package left /etc/voltarix"
echo "package installed, checked and removed"
