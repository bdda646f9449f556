#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port and hold-port in /bin and a parallel
# port at 0x378: the owners a user meets beside other programs. serve --system as its unit
# makes it; a foreign claim beside serve, refused at once, and beside lp, granted while serve
# idles; on's events from the emulated printer's acknowledge and from the interrupt; a line held
# while others use the port; play strobing bytes into the printer. Prints one line per check,
# "ok - ..." or "not ok - ...", then "N passed, M failed"; exits 0 only when all passed.
. /work/checks.sh
set_up_user_port

# ---- 1. serve --system started by hand makes /run/voltarix as the systemd unit does -------------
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

# ---- 2. serve holds the port, nothing else registered: a foreign claim fails at once ---------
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
# serve says when it serves.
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

# ---- 3. on: each byte the emulated printer acknowledges is one event, once ---------------------
# Status as each sample reads it after a strobe: nAck low, then high again; Busy high, then low.
# The bytes are strobed by other processes, served by on, which owns the port.
# A command of theirs that failed is told with on's own messages, should a check fail.
strobe_three() {
    for byte in 0x31 0x32 0x33; do
        user_run write data $byte
        fed "write data $byte"
        user_run pulse nStrobe --width 1ms
        fed "pulse nStrobe after $byte"
        sleep 0.3
    done
}
fed() { [ $rc -eq 0 ] || { echo "$1: exit $rc" && cat $err; } >>/tmp/fed.err; }

# has_lines FILE PATTERN N: FILE holds at least N lines with PATTERN.
has_lines() { [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "$3" ]; }

# ready='TEST' on_round NAME PIN EDGE [-- COMMAND]: on follows the port while the feed strobes
# (other processes, served by on), until TEST finds the events the round expects, then ends on
# SIGTERM. Not at an idle timeout: on's flat-out sampling slows the user's commands here by as
# much as the host's load and the sanitizers make it, so no timeout fixed beforehand outlasts
# them (the sanitized emulated PC once ran two of them past 12 s, and on ended before the
# strobes). The wait for TEST only bounds a round that lost an event.
on_round() {
    name=$1
    shift
    : >/tmp/fed.err
    user_start /tmp/on.out on "$@"
    ons=$bg
    await 10 serving || { fail "$name: on owns the port"; kill -KILL $ons; return; }
    ${feed:-strobe_three}
    await 60 $ready
    kill -TERM $ons
    await 30 gone $ons || kill -KILL $ons
    wait $ons
    rc=$?
    cp /tmp/on.out $out
    cat /tmp/on.out.err /tmp/fed.err >$err
    check "$name: on ends on SIGTERM, exit 0" rc_is 0
}

# Flat out, as the Busy round below: a paced on in the slow sanitized guest may sleep through a
# pulse that lasts two status reads.
ready='has_lines /tmp/on.out "edge":"falling" 3' \
    on_round "on nAck falling --json" --json nAck falling --interval 0
check "... one event for each of three bytes, numbered 1 to 3" \
    [ "$(sed -n 's/.*"seq":\([0-9]*\),"edge":"falling","pin":10,.*/\1/p' /tmp/on.out | tr '\n' ' ')" = "1 2 3 " ]

printf '#!/bin/sh\necho "$VOLTARIX_SEQ $VOLTARIX_NAME $VOLTARIX_EDGE $VOLTARIX_LEVEL" >>/tmp/on-ran\n' >/tmp/record.sh
chmod 755 /tmp/record.sh
: >/tmp/on-ran
chmod 666 /tmp/on-ran
# Busy is high only while the strobe is (two served requests apart): flat out, on samples
# between any two requests it serves, where a paced one on a slow guest may sleep through both.
ready='has_lines /tmp/on-ran Busy 3' on_round "on Busy rising -- a command" Busy rising --interval 0 -- /tmp/record.sh
cp /tmp/on-ran $out
check "... the command ran once for each byte, with the event in its environment" \
    [ "$(cat /tmp/on-ran | tr '\n' ',')" = "1 Busy rising H,2 Busy rising H,3 Busy rising H," ]

# --interrupt waits on the port's interrupt instead of sampling. The emulated port raises it for
# each write of control with the strobe inactive, acknowledged byte or not (a pulse's writes:
# four events a byte), and for nothing else: its acknowledge is made by the status reads that
# follow, so it cannot show one event per byte. What it does show: the wait is woken through
# ppdev as the user in lp, an interrupt for each control write, none for data writes.
data_then_control() {
    for byte in 1 2 3; do
        user_run write data $byte
        fed "write data $byte"
    done
    sleep 0.3
    before_control=$(grep -c '"edge":"falling"' /tmp/on.out)
    for byte in 1 2 3; do
        user_run write control 0x0C
        fed "write control 0x0C"
        sleep 0.3
    done
}
before_control=x
ready='has_lines /tmp/on.out "edge":"falling","pin":10 3' feed=data_then_control \
    on_round "on nAck falling --interrupt" --json --interrupt nAck falling
check "... following on the interrupt: $(grep -o 'on its interrupt (IRQ [0-9]*)' /tmp/on.out.err)" \
    grep -q 'on its interrupt (IRQ 7)' /tmp/on.out.err
check "... no event for three data writes ($before_control)" is "$before_control" 0
falls=$(grep -c '"edge":"falling","pin":10' /tmp/on.out)
check "... an event for each of three control writes ($falls)" [ "$falls" -ge 3 ]

# ---- 4. low nInit --hold: the line stays low while other commands use the port --------------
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

# ---- 5. play: a file of timed steps strobes three bytes into the printer, in order -------------
# The host finds them after section 3's, in its printer file. A read served meanwhile by play.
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

# ---- 6. lp loaded: serve shares the port, lets it go while idle ------------------------------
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
