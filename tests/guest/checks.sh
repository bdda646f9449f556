# What every script that runs in the emulated PC shares (sourced from /work/checks.sh): the
# tally of checks, which prints one line per check, "ok - ..." or "not ok - ...", then
# "N passed, M failed"; small tests on the last command's output; and the machine set up as a
# Debian system with udev would have it.

tool=voltarix-port
out=/tmp/check.out err=/tmp/check.err
passed=0 failed=0

pass() {
    echo "ok - $1"
    passed=$((passed + 1))
}

# The failed check's last tool output, so the log says why.
fail() {
    echo "not ok - $1"
    failed=$((failed + 1))
    sed 's/^/#   out: /' $out
    sed 's/^/#   err: /' $err
}

check() {
    description=$1
    shift
    if "$@"; then pass "$description"; else fail "$description"; fi
}

finish() {
    echo "$passed passed, $failed failed"
    [ $failed -eq 0 ]
    exit
}

bail() {
    fail "$1"
    finish
}

# Passes on, and counts, the "ok"/"not ok" lines another program printed.
tally() {
    while read -r line; do
        echo "$line"
        case $line in
        "ok - "*) passed=$((passed + 1)) ;;
        "not ok - "*) failed=$((failed + 1)) ;;
        esac
    done
}

# Waits, at most SECONDS, until the command succeeds.
await() {
    limit=$(($1 * 20))
    shift
    while ! "$@"; do
        limit=$((limit - 1))
        [ $limit -gt 0 ] || return 1
        sleep 0.05
    done
}

rc_is() { [ "$rc" -eq "$1" ]; }
is() { [ -n "$1" ] && [ "$1" -eq "$2" ]; }
out_has() { grep -qF -- "$1" $out; }
err_has() { grep -qF -- "$1" $err; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# A number from the one-line JSON object in $out: json_number data
json_number() { sed -n "s/.*\"$1\": *\([0-9][0-9]*\).*/\1/p" $out | head -n 1; }

# A register as the processor reads it at BASE, whoever wrote it: direct_read 0x378 control
direct_read() {
    timeout 30 $tool -p "$1" --via direct read "$2" --json 2>/dev/null |
        sed -n "s/.*\"$2\": *\([0-9][0-9]*\).*/\1/p"
}

# Each port the kernel lists has its ppdev device node.
device_nodes_made() {
    for dir in /proc/sys/dev/parport/parport*; do
        [ -c "/dev/${dir##*/}" ] || return 1
    done
}

# Loads the modules named (parport parport_pc ppdev [lp]) and gives the device nodes to the
# group lp, as udev does; P378 and P278 name the ports at 0x378 and 0x278 (empty where there
# is none), since parport_pc numbers them in its own probe order.
set_up_ports() {
    : >$out
    : >$err
    for module in "$@"; do
        insmod /lib/modules/$module.ko 2>$err || bail "insmod $module"
    done
    await 10 device_nodes_made || bail "ppdev made a device node for each port"
    chown root:lp /dev/parport*
    chmod 0660 /dev/parport*
    P378='' P278=''
    for dir in /proc/sys/dev/parport/parport*; do
        case $(cut -f1 "$dir/base-addr") in
        888) P378=${dir##*/} ;;
        632) P278=${dir##*/} ;;
        esac
    done
}

# As "usermod -aG lp user" would; su logs in again.
put_user_in_lp() { sed -i 's/^lp:x:7:$/lp:x:7:user/' /etc/group; }

# ---- The user's commands on the port at 0x378 (sharing.sh, contending.sh, serving.sh)
sockets=/tmp/voltarix-1000

# The tool as the user, bounded; output in $out and $err, exit status in $rc.
user_run() {
    su user -c "timeout 30 $tool -p 0x378 $*" >$out 2>$err
    rc=$?
}

# The tool as the user in the background; its pid in $bg (su execs the shell, which execs the tool).
user_start() {
    log=$1
    shift
    su user -c "exec $tool -p 0x378 $*" >$log 2>$log.err &
    bg=$!
}

serving() { [ -S $sockets/0x378 ]; }

# The machine as a Debian system with udev would have it, the user in lp, the port at 0x378 in
# P, and a heartbeat (its PID in heart): the machine keeps running while ports change hands.
set_up_user_port() {
    set_up_ports parport parport_pc ppdev
    put_user_in_lp
    P=$P378
    [ -n "$P" ] || bail "the port at 0x378 is listed in /proc/sys/dev/parport"
    user_run write data 0
    check "the user in lp writes the port through ppdev" rc_is 0
    (while :; do echo beat >>/tmp/heartbeat; sleep 0.1; done) &
    heart=$!
}
