#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port in /bin and a parallel port at 0x378:
# commands of the ordinary user (in group lp) contend for the port with nobody owning it, and
# as a watch that owns it ends, and never wait inside the kernel's claim. Prints one line per
# check, "ok - ..." or "not ok - ...", then "N passed, M failed"; exits 0 only when all passed.
#   contending.sh [DRIVES [ROUNDS]]
# DRIVES: how many times each of two shells drives its pin (50); ROUNDS: how many times a
# watch ends as a write comes in (20).

drives=${1:-50} rounds=${2:-20}

. /work/checks.sh
set_up_user_port

# ---- 1. Two shells drive D0 and D1 at once, $drives times each, nobody owning the port -------
user_run write data 0
drive() {
    su user -c "i=0; while [ \$i -lt $drives ]; do i=\$((i + 1)); $tool -p 0x378 low $1 >/dev/null && $tool -p 0x378 high $1 >/dev/null || exit 1; done"
}
drive D0 >/tmp/d0.err 2>&1 &
d0=$!
drive D1 >/tmp/d1.err 2>&1 &
d1=$!
wait $d0
rc0=$?
wait $d1
rc1=$?
cat /tmp/d0.err /tmp/d1.err >$err
check "two shells, D0 and D1: every command exits 0" [ $rc0 -eq 0 -a $rc1 -eq 0 ]
check "two shells, D0 and D1: the data byte is what each last asked (0x03)" is "$(direct_read 0x378 data)" 3

# ---- 2. A watch ends while a write comes in, 20 times: every command ends, 0 or 3 -----------
beats=$(wc -l </tmp/heartbeat)
bad=0
round=0
while [ $round -lt $rounds ]; do
    round=$((round + 1))
    user_start /tmp/watch4.log watch data --duration 300ms --format csv
    watcher=$bg
    case $((round % 4)) in
    0) sleep 0.2 ;; 1) sleep 0.28 ;; 2) sleep 0.3 ;; 3) sleep 0.33 ;;
    esac
    user_run write data $round
    [ $rc -eq 0 ] || [ $rc -eq 3 ] || { bad=$((bad + 1)); echo "#   round $round: write exit $rc: $(cat $err)"; }
    await 10 gone $watcher || { bad=$((bad + 1)); echo "#   round $round: the watch did not end"; }
    wait $watcher || { bad=$((bad + 1)); echo "#   round $round: the watch failed: $(cat /tmp/watch4.log.err)"; }
done
check "a watch ending as a write comes in, $rounds times: every command ended with 0 or 3" is $bad 0
check "the heartbeat went on meanwhile" [ $(($(wc -l </tmp/heartbeat) - beats)) -ge 20 ]

kill $heart
finish
