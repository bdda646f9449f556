#!/usr/bin/env bash
# Installs the build, as the README's "From source" does, into a staging folder (DESTDIR) and
# uses what was installed as the machine would once it is copied in place: the programs run,
# Debian's python3 imports the module from where it looks for packages of that prefix, each
# systemd unit runs the installed program and reads the installed rule folder, the boot-time
# module list names the port's driver and ppdev, and every link between the installed
# documents reaches an installed file:
#   test-install.sh BUILD_DIR WORK_DIR PREFIX
# PREFIX is the one the build was configured with. Exits 77 (skipped) where Debian's python3
# is missing.
set -euo pipefail
build=$1 work=$(realpath -m "$2") prefix=$3
python=/usr/bin/python3
[ -x "$python" ] || { echo "SKIP: no Debian python3 at $python"; exit 77; }
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
DESTDIR=$stage cmake --install "$build" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
root=$stage$prefix
echo "installed into $stage (prefix $prefix)"

# The programs.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
"$root/bin/voltarix-port" --version || fail "the installed voltarix-port does not run"
reading=$(XDG_RUNTIME_DIR=$runtime "$root/bin/voltarix-port" -p sim read --json) ||
    fail "the installed voltarix-port -p sim read failed"
grep -q '"port":"sim"' <<<"$reading" || fail "the installed voltarix-port read nothing: $reading"
[ -x "$root/bin/voltarix" ] || fail "the panel is not installed in $prefix/bin"
exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/voltarix.desktop")
[ "$exec_line" = "$prefix/bin/voltarix" ] || fail "the desktop entry runs $exec_line, not $prefix/bin/voltarix"

# The module, where Debian's python3 itself looks for packages installed under the prefix
# (its sys.path, not how the build computed it), with nothing else on the path.
site=$(cd / && env -i "$python" -c '
import sys
prefix = sys.argv[1].rstrip("/") + "/lib/"
print("\n".join(p for p in sys.path if p.startswith(prefix) and p.endswith(("dist-packages", "site-packages"))))
' "$prefix" | head -n 1)
if [ -z "$site" ]; then
    fail "$python looks for no packages under $prefix: configure with the README's /usr/local or /usr"
else
    echo "python3 looks in $site"
    scripted=$(cd / && env -i PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$stage$site" XDG_RUNTIME_DIR="$runtime" "$python" -c '
import voltarix
with voltarix.open("sim") as port:
    port.data = 0x42
    print(port.data, voltarix.__file__)') || fail "import voltarix from $stage$site failed"
    echo "python3: ${scripted:-nothing}"
    [ "${scripted:-}" = "66 $stage$site/voltarix/__init__.py" ] || fail "the module gave: ${scripted:-nothing}"
fi

# The systemd units: each runs the installed program (and only programs that are there), and
# the rule unit reads the installed rule folder.
units=("$root/lib/systemd/system/voltarix-port-serve.service" "$root/lib/systemd/user/voltarix-port-serve.service"
       "$root/lib/systemd/system/voltarix-port-on@.service")
for unit in "${units[@]}"; do
    [ -f "$unit" ] || { fail "$unit is not installed"; continue; }
    grep -q '@[A-Z_]*@' "$unit" && fail "$unit holds an unfilled @NAME@"
    start=$(sed -n 's/^ExecStart=//p' "$unit" | cut -d' ' -f1)
    [ "$start" = "$prefix/bin/voltarix-port" ] || fail "$unit runs '$start', not the installed $prefix/bin/voltarix-port"
    while read -r program; do
        [ -x "$stage$program" ] || [ -x "$program" ] || fail "$unit runs $program, which is nowhere"
    done < <(sed -n 's/^Exec[A-Za-z]*=[-@+!:]*//p' "$unit" | cut -d' ' -f1)
done
on_unit=${units[2]}
while read -r file; do
    folder=$(dirname "$file")
    [ -d "$stage$folder" ] || fail "the rule unit reads $file, but $folder is not installed"
done < <(sed -n 's/^\(EnvironmentFile\|ConditionPathExists\)=-\{0,1\}//p' "$on_unit")
if command -v systemd-analyze >/dev/null; then
    # systemd's own reading of them: unknown keys and bad values. The programs they name
    # are in the staging folder, not yet in place: those complaints are left out.
    verify=$(cd "$root/lib/systemd/system" && SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no \
        voltarix-port-serve.service voltarix-port-on@test.service 2>&1 |
        grep -v -e 'is not executable' -e 'Command .* is not executable' -e 'No such file' -e 'ConditionPathExists' || true)
    [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
fi

# Loaded at boot: the port's driver and its device files.
modules=$(grep -v -e '^#' -e '^$' "$root/lib/modules-load.d/voltarix.conf" 2>/dev/null | sort | tr '\n' ' ' || true)
[ "$modules" = "parport_pc ppdev " ] || fail "modules-load.d/voltarix.conf loads '$modules', not parport_pc and ppdev"

# Real time for the group lp: shipped, naming where it was installed, not put in effect.
limits=$root/share/voltarix/voltarix-lp-realtime.conf
grep -q '^@lp .*rtprio *10$' "$limits" 2>/dev/null || fail "$limits does not grant the group lp rtprio 10"
grep -q "sudo cp $prefix/share/voltarix/voltarix-lp-realtime.conf /etc/security/limits.d/" "$limits" ||
    fail "$limits does not say how to put it in effect from where it is installed"
[ ! -e "$stage/etc/security" ] || fail "the install put something in /etc/security: real time must be opt-in"

# The documents: each relative link of each installed page reaches an installed file.
docs=$root/share/doc/voltarix
[ -f "$docs/README.md" ] || fail "README.md is not installed in $docs"
links=0
for page in "$docs"/*.md; do
    while read -r target; do
        links=$((links + 1))
        [ -e "$docs/${target%%#*}" ] || fail "$(basename "$page") links to $target, which is not installed"
    done < <(grep -o '](\([^)#][^)]*\))' "$page" | sed 's/^](\(.*\))$/\1/' | grep -v -e '^[a-z]*:' -e '^#' || true)
done
echo "$links links between the installed documents checked"
[ "$links" -gt 0 ] || fail "no link between the installed documents was found"
man=$root/share/man/man1/voltarix-port.1.gz
[ -f "$man" ] || fail "the manual page is not installed"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "installed, run and checked"
