#!/bin/sh
# Runs in the emulated PC, as root, with Debian's python3, the voltarix module (in /work/Files,
# beside python-checks.py) and voltarix-port, and two ISA parallel ports (0x378, 0x278), with
# the printer driver lp loaded throughout. Each port is reached from Python through ppdev as
# the user in lp, and through direct I/O as root. Prints one line per check, "ok - ..." or
# "not ok - ...", then "N passed, M failed"; exits 0 only when every check passed.
#
# Bytes strobed through a library built on pyparallel (`import parallel`, routed to voltarix by
# voltarix.compat.install()), which the host must find in each port's
# printer file, in this order: 0x378: 0x50 (ppdev), 0x51 (direct); 0x278: 0x70, 0x71.

. /work/checks.sh
files=/work/Files
python="python3.11 -S $files/python-checks.py"
export PYTHONHOME=$files/python

set_up_ports parport parport_pc ppdev lp
put_user_in_lp
check "lp is loaded on both ports" test -e /proc/sys/dev/parport/$P378/devices/lp -a \
    -e /proc/sys/dev/parport/$P278/devices/lp
check "python3 imports the module and its compat classes" \
    sh -c "cd $files && python3.11 -S -c 'import voltarix, voltarix.compat' 2>$err"

# One run of the checks: python-checks.py holds the port at its end, while a watch in another
# process (direct I/O, as root) has seen its trigger and a voltarix-port read runs.
run_checks() {
    named=$1 via=$2 byte=$3 base=$4 who=$5
    name="$named via $via as $who"
    rm -f /tmp/release /tmp/watch.jsonl /tmp/python.out
    # The watch keeps its socket in a folder of its own: the script is to own the port it
    # opens, not be served by a watch that ends before it does.
    mkdir -p -m 700 /tmp/watcher-run
    XDG_RUNTIME_DIR=/tmp/watcher-run timeout 120 $tool -p $base --via direct watch data --format jsonl \
        --interval 0 --duration 60s >/tmp/watch.jsonl 2>/dev/null &
    watcher=$!
    await 10 test -s /tmp/watch.jsonl
    if [ $who = user ]; then
        su user -c "PYTHONHOME=$PYTHONHOME timeout 120 $python $named $via $byte" >/tmp/python.out 2>&1 &
    else
        timeout 120 $python $named $via $byte >/tmp/python.out 2>&1 &
    fi
    script=$!
    await 60 grep -q '^holding' /tmp/python.out
    kill $watcher 2>/dev/null
    wait $watcher 2>/dev/null
    cp /tmp/watch.jsonl $out
    check "$name: a watch in another process saw the trigger's code, then the reset" \
        sh -c "grep -A1 '\"value\":42,' /tmp/watch.jsonl | tail -n 1 | grep -q '\"value\":0,'"
    if [ $via = direct ]; then
        timeout 30 $tool -p $base --via direct read data --json >$out 2>$err
    else
        su user -c "timeout 30 $tool -p $named --via ppdev read data --json" >$out 2>$err
    fi
    check "$name: voltarix-port read runs while the script holds the port" grep -q '"data":0' $out
    if [ $via = ppdev ]; then
        # ppdev lets one program claim a port at a time: the script's port serves the read.
        check "$name: the read was served by the script's port" grep -q '"served":true' $out
    fi
    touch /tmp/release
    wait $script
    rc=$?
    tally </tmp/python.out
    cp /tmp/python.out $out
    check "$name: the script ended with exit 0" [ $rc -eq 0 ]
    check "$name: the module printed no warning on stderr" sh -c "! grep -q 'voltarix-port: warning' /tmp/python.out"
    check "$name: the last byte is on the port, read by another process" is "$(direct_read $base data)" $((0x3C))
}

run_checks /dev/$P378 ppdev 0x50 0x378 user
run_checks 0x378 direct 0x51 0x378 root
run_checks $P278 ppdev 0x70 0x278 user
run_checks 0x278 direct 0x71 0x278 root
finish
