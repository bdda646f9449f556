#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port and hold-port in /bin and a parallel
# port at 0x378: commands of the ordinary user (in group lp) share the port through the
# process that owns it, and never wait inside the kernel's claim; a foreign program that
# claims the port beside an owner gets it or is refused at once, with lp loaded or not. Prints one line per check,
# "ok - ..." or "not ok - ...", then "N passed, M failed"; exits 0 only when all passed.
#   sharing.sh [DRIVES [ROUNDS [ALONE]]]
# DRIVES: how many times each of two shells drives its pin (50); ROUNDS: how many times a
# watch ends as a write comes in (20); ALONE: the seconds a command may take, start-up
# included, where nobody serves the port any more (1; waiting out the port's 3 s takes longer).

drives=${1:-50} rounds=${2:-20} alone=${3:-1}

. /work/checks.sh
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

# ---- The machine as a Debian system with udev would have it, the user in lp ---------------
set_up_ports parport parport_pc ppdev
put_user_in_lp
P=$P378
[ -n "$P" ] || bail "the port at 0x378 is listed in /proc/sys/dev/parport"
user_run write data 0
check "the user in lp writes the port through ppdev" rc_is 0

# A heartbeat: the machine keeps running while ports change hands.
(while :; do echo beat >>/tmp/heartbeat; sleep 0.1; done) &
heart=$!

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

# ---- 3. Two shells drive D0 and D1 at once, $drives times each, nobody owning the port -------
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

# ---- 4. A watch ends while a write comes in, 20 times: every command ends, 0 or 3 -----------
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

# ---- 5. The owner killed with SIGKILL mid-watch: the next command works on its own -----------
user_start /tmp/watch5.log watch data --format csv
watcher=$bg
await 10 serving || bail "the watch serves the port"
kill -KILL $watcher
wait $watcher
check "the killed owner left its socket" serving
su user -c "timeout $alone $tool -p 0x378 --json read data" >$out 2>$err
rc=$?
check "the next command works on its own within $alone s" rc_is 0
check "... not served" eval '! out_has served'

# ---- 6. A foreign program holds the port: given up with exit 3, naming it -------------------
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

# ---- 7. serve --system started by hand makes /run/voltarix as the systemd unit does -------------
# RuntimeDirectory=voltarix, RuntimeDirectoryMode=0755: the service's own user's, 0755. Root's
# umask 077 must not change that: the user in lp could not reach the socket.
mkdir -p /run && mount -t tmpfs -o mode=755 run /run
(umask 077 && exec $tool -p 0x378 serve --system) >/tmp/system.log 2>&1 &
system=$!
await 10 test -S /run/voltarix/0x378 || { cat /tmp/system.log >$err; bail "serve --system, by hand, serves the port in /run/voltarix"; }
stat -c '%U %G %a' /run/voltarix >$out
check "/run/voltarix: root's (the service's user), mode 755" out_has 'root root 755'
stat -c '%G %a' /run/voltarix/0x378 >$out
check "its socket: group lp, mode 660" out_has 'lp 660'
user_run --json read data
check "the user in lp reads through the system's owner" eval 'rc_is 0 && out_has "\"served\":true"'
user_run read data
check "... and the text output says who served it" err_has "served by PID $system"
kill -TERM $system
await 10 gone $system
wait $system
rc=$?
check "serve --system ends on SIGTERM with exit 0, its socket gone" eval 'rc_is 0 && [ ! -e /run/voltarix/0x378 ]'

# ---- 8. serve holds the port, nothing else registered: a foreign claim fails at once ---------
# The kernel logs each registration it refuses on the console, into the middle of these lines.
dmesg -n 1
active=/proc/sys/dev/parport/$P/devices/active
ours=ppdev${P#parport}
active_is() { [ "$(cat $active)" = "$1" ]; }
beating() {
    b=$(wc -l </tmp/heartbeat)
    sleep 0.5
    [ $(wc -l </tmp/heartbeat) -gt $b ]
}
foreign_claim() { su user -c "timeout $1 hold-port /dev/$P $2" >/tmp/foreign.out 2>&1; }
# The socket section 5's killed owner left is there already: serve says when it serves.
user_start /tmp/serve7.log serve
server=$bg
await 10 grep -q serving /tmp/serve7.log.err || bail "serve serves the port"
check "serve holds the port ($ours in devices/active)" active_is $ours
foreign_claim 10 1
rc=$?
cp /tmp/foreign.out $out
check "a foreign PPCLAIM while serve holds the port returns at once: refused, ENXIO (exit $rc)" \
    eval '[ $rc -eq 2 ] && grep -q "refused: ENXIO" /tmp/foreign.out'
su user -c "timeout 12 $tool -p 0x378 --json read data" >$out 2>$err
rc=$?
check "... and a served read after it returns, exit 0" eval 'rc_is 0 && out_has "\"served\":true"'
foreign_claim 10 1
su user -c "timeout 12 $tool -p 0x378 high D1" >$out 2>$err
rc=$?
check "... and a served high D1 after another, exit 0" rc_is 0
check "serve still holds the port" active_is $ours
kill -TERM $server
await 10 gone $server
wait $server
rc=$?
check "serve ends on SIGTERM with exit 0" rc_is 0
foreign_claim 10 0
rc=$?
cp /tmp/foreign.out $out
check "once serve has ended, the foreign program claims the port (exit $rc)" \
    eval '[ $rc -eq 0 ] && grep -q released /tmp/foreign.out'
check "the heartbeat goes on" beating

# ---- 9. on: each byte the emulated printer acknowledges is one event, once ---------------------
# Status as each sample reads it after a strobe: nAck low, then high again; Busy high, then low.
# The bytes are strobed by other processes, served by on, which owns the port.
strobe_three() {
    for byte in 0x31 0x32 0x33; do
        user_run write data $byte
        user_run pulse nStrobe --width 1ms
        sleep 0.3
    done
}

# on_round NAME PIN EDGE [-- COMMAND]: on ends at its idle timeout after the last strobe. That
# outlasts two commands' start-up (strobe_three's write and pulse), which under the sanitizers
# takes seconds ($alone is 3 there).
idle=$((2 * alone + 3))
on_round() {
    name=$1
    shift
    user_start /tmp/on.out on --idle-timeout ${idle}s "$@"
    ons=$bg
    await 10 serving || { fail "$name: on owns the port"; return; }
    ${feed:-strobe_three}
    await $((idle + 10)) gone $ons
    wait $ons
    rc=$?
    cp /tmp/on.out $out
    cp /tmp/on.out.err $err
    check "$name: on ends at its idle timeout, exit 0" rc_is 0
}

# Flat out, as the Busy round below: a paced on in the slow sanitized guest may sleep through a
# pulse that lasts two status reads.
on_round "on nAck falling --json" --json nAck falling --interval 0
check "... one event for each of three bytes, numbered 1 to 3" \
    [ "$(sed -n 's/.*"seq":\([0-9]*\),"edge":"falling","pin":10,.*/\1/p' /tmp/on.out | tr '\n' ' ')" = "1 2 3 " ]

printf '#!/bin/sh\necho "$VOLTARIX_SEQ $VOLTARIX_NAME $VOLTARIX_EDGE $VOLTARIX_LEVEL" >>/tmp/on-ran\n' >/tmp/record.sh
chmod 755 /tmp/record.sh
: >/tmp/on-ran
chmod 666 /tmp/on-ran
# Busy is high only while the strobe is (two served requests apart): flat out, on samples
# between any two requests it serves, where a paced one on a slow guest may sleep through both.
on_round "on Busy rising -- a command" Busy rising --interval 0 -- /tmp/record.sh
cp /tmp/on-ran $out
check "... the command ran once for each byte, with the event in its environment" \
    [ "$(cat /tmp/on-ran | tr '\n' ',')" = "1 Busy rising H,2 Busy rising H,3 Busy rising H," ]

# --interrupt waits on the port's interrupt instead of sampling. The emulated port raises it for
# each write of control with the strobe inactive, acknowledged byte or not (a pulse's writes:
# four events a byte), and for nothing else: its acknowledge is made by the status reads that
# follow, so it cannot show one event per byte. What it does show: the wait is woken through
# ppdev as the user in lp, an interrupt for each control write, none for data writes.
data_then_control() {
    for byte in 1 2 3; do user_run write data $byte; done
    sleep 0.3
    before_control=$(grep -c '"edge":"falling"' /tmp/on.out)
    for byte in 1 2 3; do
        user_run write control 0x0C
        sleep 0.3
    done
}
before_control=x
feed=data_then_control on_round "on nAck falling --interrupt" --json --interrupt nAck falling
check "... following on the interrupt: $(grep -o 'on its interrupt (IRQ [0-9]*)' /tmp/on.out.err)" \
    grep -q 'on its interrupt (IRQ 7)' /tmp/on.out.err
check "... no event for three data writes ($before_control)" is "$before_control" 0
falls=$(grep -c '"edge":"falling","pin":10' /tmp/on.out)
check "... an event for each of three control writes ($falls)" [ "$falls" -ge 3 ]

# ---- 10. low nInit --hold: the line stays low while other commands use the port --------------
user_run low nInit --hold --background
holder=$(sed -n 's/.*in the background as PID \([0-9]*\);.*/\1/p' $out)
check "low nInit --hold --background returns with the holder's PID ($holder)" [ -n "$holder" ]
user_run read --json
check "a read meanwhile is served by the holder" eval 'rc_is 0 && out_has "\"served\":true"'
user_run write data 0x44
control=$(direct_read 0x378 control)
check "nInit is still low after them (control $control), no claim having reset it" is $((${control:-4} & 4)) 0
kill -TERM ${holder:-0} 2>/dev/null
await 10 gone ${holder:-0}
control=$(direct_read 0x378 control)
check "the holder ends on SIGTERM and leaves nInit low (control $control)" is $((${control:-4} & 4)) 0

# ---- 11. play: a file of timed steps strobes three bytes into the printer, in order -------------
# The host finds them after section 9's, in its printer file. A read served meanwhile by play.
# The file waits 5 s after its last step: time for the read to start in the emulated PC.
printf '%s\n' '# three bytes, each strobed for 1 ms' '0 nStrobe=H' '+1ms data 0x41' '+1ms nStrobe=L' \
    '+1ms nStrobe=H' '+20ms data 0x42' '+1ms nStrobe=L' '+1ms nStrobe=H' '+20ms data 0x43' \
    '+1ms nStrobe=L' '+1ms nStrobe=H' '+5s' >/tmp/bytes.steps
chmod 644 /tmp/bytes.steps
user_start /tmp/play.out --json play /tmp/bytes.steps
player=$bg
await 10 serving
user_run --json read data
check "a read while play owns the port is served by it" eval 'rc_is 0 && out_has "\"served\":true"'
await 10 gone $player
wait $player
rc=$?
cp /tmp/play.out $out
cp /tmp/play.out.err $err
check "play /tmp/bytes.steps as the user in lp: exit 0, every step played" \
    eval 'rc_is 0 && out_has "\"steps\":10" && out_has "\"played\":10"'

# ---- 12. lp loaded: serve shares the port, lets it go while idle ------------------------------
: >$err
insmod /lib/modules/lp.ko 2>$err
check "insmod lp" [ -d /proc/sys/dev/parport/$P/devices/lp ]
user_start /tmp/serve8.log serve
server=$bg
await 10 grep -q serving /tmp/serve8.log.err || bail "serve serves the port beside lp"
await 5 active_is none
check "serve beside lp holds nothing before its first request (devices/active: $(cat $active))" active_is none
user_run low nInit
check "served beside lp: low nInit" rc_is 0
await 5 active_is none
check "serve beside lp lets go of the port while idle (devices/active: $(cat $active))" active_is none
su user -c "exec timeout 20 hold-port /dev/$P 4" >/tmp/foreign.out 2>&1 &
holder=$!
# Starting su, timeout and the program takes a while in the emulated PC: the claim itself is
# what must not wait, and a frozen one would never come.
started=$(date +%s)
await 20 grep -q claimed /tmp/foreign.out
cp /tmp/foreign.out $out
check "a foreign PPCLAIM while serve idles beside lp gets the port ($(($(date +%s) - started)) s after its start)" \
    grep -q claimed /tmp/foreign.out
su user -c "timeout 12 $tool -p 0x378 read" >$out 2>$err
rc=$?
check "... a served read meanwhile returns at once, exit 3" rc_is 3
check "... saying a program that is not ours holds the port" err_has "held by a program that is not ours ($ours"
wait $holder
rc=$?
check "the foreign program releases normally" eval '[ $rc -eq 0 ] && grep -q released /tmp/foreign.out'
user_run --json read
check "then a served read works again, exit 0" eval 'rc_is 0 && out_has "\"served\":true"'
control=$(direct_read 0x378 control)
check "... and serve's claim taken back restores its lines: nInit still low (control $control)" \
    is $((${control:-4} & 4)) 0
check "the heartbeat goes on" beating
kill -TERM $server
await 10 gone $server
wait $server
rc=$?
check "serve beside lp ends on SIGTERM with exit 0" rc_is 0

kill $heart
finish
