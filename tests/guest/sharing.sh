#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port and hold-port in /bin and a parallel
# port at 0x378: commands of the ordinary user (in group lp) share the port through the
# process that owns it (a watch, serve); an owner killed or a foreign program holding the port
# leaves the next command an answer. Prints one line per check, "ok - ..." or "not ok - ...",
# then "N passed, M failed"; exits 0 only when all passed.

. /work/checks.sh

# The time since boot in hundredths of a second: how long a command takes, start-up included.
centiseconds() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}"
}
set_up_user_port

# ---- 1. A watch owns the port; 20 writes from other processes are served at once ------------
user_start /tmp/watch1.jsonl watch data --format jsonl --interval 100us
watcher=$bg
await 10 serving || bail "the watch serves the port"
bad=0
n=1
while [ $n -le 20 ]; do
    user_run --json write data $n
    { rc_is 0 && out_has '"served":true'; } || { bad=$((bad + 1)); echo "#   write $n: exit $rc, $(cat $out $err)"; }
    n=$((n + 1))
done
check "20 writes while a watch runs: each served, exit 0" is $bad 0
kill -INT $watcher
await 10 gone $watcher
wait $watcher
rc=$?
check "the watch ends with exit 0" rc_is 0
values=$(sed -n 's/.*"value": *\([0-9]*\).*/\1/p' /tmp/watch1.jsonl | tr '\n' ' ')
check "the watch logged the first sample and all 20 changes, in order" \
    [ "$values" = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 " ]
[ "$values" = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 " ] || echo "#   logged: $values"

# ---- 2. serve running: what a command sets stays set -----------------------------------------
user_start /tmp/serve.log serve
server=$bg
await 10 serving || bail "serve serves the port"
user_run low nInit
check "served: low nInit" rc_is 0
for i in 1 2 3; do user_run read; done
check "served: read" rc_is 0
user_run read --pins --json
check "served: read --pins says it was served" out_has '"served":true'
user_run high D0
check "served: high D0" rc_is 0
control=$(direct_read 0x378 control)
check "nInit is still low after three reads, read --pins and high D0 (control $control)" \
    is $((${control:-4} & 4)) 0
check "D0 is high" is $(($(direct_read 0x378 data) & 1)) 1
kill -TERM $server
await 10 gone $server
wait $server
rc=$?
check "serve ends on SIGTERM with exit 0" rc_is 0

# ---- 3. The owner killed with SIGKILL mid-watch: the next command works on its own -----------
# Held against the same command where nothing served at all, not against a clock: a build with
# the sanitizers takes seconds to start here, and more on a loaded host. Waiting out the port's
# 3 s would take 3 s longer.
start=$(centiseconds)
su user -c "$tool -p 0x378 --json read data" >/dev/null 2>&1
alone=$(($(centiseconds) - start))
user_start /tmp/watch5.log watch data --format csv
watcher=$bg
await 10 serving || bail "the watch serves the port"
kill -KILL $watcher
wait $watcher
check "the killed owner left its socket" serving
start=$(centiseconds)
su user -c "timeout 60 $tool -p 0x378 --json read data" >$out 2>$err
rc=$?
took=$(($(centiseconds) - start))
check "the next command works on its own" rc_is 0
check "... without waiting out the port's 3 s (${took}0 ms; ${alone}0 ms where nobody had served)" \
    [ $took -lt $((alone + 200)) ]
check "... not served" eval '! out_has served'

# ---- 4. A foreign program holds the port: given up with exit 3, naming it -------------------
su user -c "exec hold-port /dev/$P 6" >/tmp/hold.out 2>&1 &
holder=$!
await 10 grep -q claimed /tmp/hold.out || bail "hold-port claims the port"
user_run read
check "a port a foreign program holds: exit 3" rc_is 3
check "... naming the holder (ppdev)" err_has 'is held by ppdev'
check "... and the fix, fuser -v /dev/$P" err_has "fuser -v /dev/$P"
wait $holder
rc=$?
check "the foreign program releases normally" eval '[ $rc -eq 0 ] && grep -q released /tmp/hold.out'
user_run read
check "the port is free again: read exits 0" rc_is 0

kill $heart
finish
