#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port in /bin and two ISA parallel ports
# (0x378 and 0x278): the companion reaches each through ppdev and through direct I/O, as
# root and as an ordinary user. Prints one line per check, "ok - ..." or "not ok - ...",
# then "N passed, M failed"; exits 0 only when every check passed.
#
# Bytes strobed out, which the host must find in each port's printer file, in this order:
#   0x378: A (ppdev), B (direct), then with pulse: C (ppdev), D (ppdev, pulse cut by SIGTERM)
#   0x278: a (ppdev), b (direct), then with pulse: c (direct), d (direct, pulse cut by SIGTERM)

. /work/checks.sh

# The tool, bounded; its output in $out and $err, its exit status in $rc. busybox timeout
# runs the program in its own process, so $! of "timeout ... &" is the tool itself.
run() {
    timeout 30 $tool "$@" >$out 2>$err
    rc=$?
}

# The same as the ordinary user, with the groups /etc/group gives it at login.
run_as_user() {
    su user -c "timeout 30 $tool $*" >$out 2>$err
    rc=$?
}

# Bits 0-3 of control at BASE: the four lines the port drives there.
control_pins() {
    value=$(direct_read "$1" control)
    [ -z "$value" ] || echo $((value & 15))
}

# A line of $out that holds every one of the words.
line_has() {
    lines=$(cat $out)
    for word in "$@"; do
        lines=$(printf '%s\n' "$lines" | grep -F -- "$word")
    done
    [ -n "$lines" ]
}

lines_in() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }
has_command() { timeout 30 $tool "$1" --help >/dev/null 2>&1; }

# ---- The machine as a Debian system with udev would have it ----------------------------
set_up_ports parport parport_pc ppdev
mkdir -p /sys/kernel/security
mount -t securityfs securityfs /sys/kernel/security 2>/dev/null
[ -n "$P378" ] && [ -n "$P278" ] || bail "the kernel found both ports (0x378 and 0x278)"

# ppdev names the port, direct I/O its base.
reach() {
    case $1 in
    378.ppdev) echo "-p $P378 --via ppdev" ;;
    378.direct) echo "-p 0x378 --via direct" ;;
    278.ppdev) echo "-p $P278 --via ppdev" ;;
    278.direct) echo "-p 0x278 --via direct" ;;
    esac
}
other() { [ "$1" = ppdev ] && echo direct || echo ppdev; }

# ---- list --------------------------------------------------------------------------------
run list
check "list: $P378 at 0x378 (888)" line_has "$P378" 0x378 888
check "list: $P278 at 0x278 (632)" line_has "$P278" 0x278 632
run list --json
sed 's/},{/}\n{/g' $out >/tmp/list.lines && cp /tmp/list.lines $out
check "list --json: $P378 with base 888" line_has "\"name\":\"$P378\"" '"base":888'
check "list --json: $P278 with base 632" line_has "\"name\":\"$P278\"" '"base":632'

run -p "$P378" doctor
check "doctor as root on $P378: usable, exit 0" rc_is 0

# ---- Registers, through each way to each port -----------------------------------------------
# Each byte is read back the same way and the other way: both reach the same hardware.
for row in 378.ppdev.0xA5 378.direct.0x5A 278.ppdev.0x3C 278.direct.0xC3; do
    base=${row%%.*} rest=${row#*.}
    via=${rest%%.*} byte=${rest#*.}
    name="0x$base via $via"
    run $(reach $base.$via) write data $byte
    check "$name: write data $byte" rc_is 0
    run $(reach $base.$via) read data --json
    check "$name: read data gives $byte back" is "$(json_number data)" $((byte))
    run $(reach $base.$(other $via)) read data --json
    check "$name: the byte is there via $(other $via) too" is "$(json_number data)" $((byte))
done

# Each port keeps its own byte: no way to one of them reaches the other.
run $(reach 378.direct) write data 0x11
run $(reach 278.ppdev) write data 0x22
run $(reach 378.ppdev) read data --json
check "0x378 keeps its byte while 0x278 is written" is "$(json_number data)" $((0x11))
run $(reach 278.direct) read data --json
check "0x278 keeps its byte while 0x378 is written" is "$(json_number data)" $((0x22))

# Control: bits 0-3 drive pins; read back through the processor, whoever wrote them.
# Bits 2 (nInit high) and 3 (nSelectIn low) stay set, and nStrobe idle, so nothing prints.
for row in 378.ppdev 378.direct 278.ppdev 278.direct; do
    base=${row%%.*} via=${row#*.}
    name="0x$base via $via"
    run $(reach $row) write control 0x0E
    check "$name: write control 0x0E" rc_is 0
    check "$name: control reads 0x0E in bits 0-3" is "$(control_pins 0x$base)" $((0x0E))
    if [ $via = ppdev ]; then
        # Every claim of the port through ppdev puts back the kernel's copy of control
        # (0x0C at first): what ppdev reads is that copy, which the port then holds.
        run $(reach $row) read control --json
        check "$name: read control says it shows the last value written" out_has '"control_readback":false'
        check "$name: read control gives what the port holds in bits 0-3" \
            is "$(($(json_number control) + 0 & 15))" "$(control_pins 0x$base)"
    fi
    run $(reach $row) write control 0x0C
    run $(reach $row) low nInit
    check "$name: low nInit clears control bit 2 only" is "$(control_pins 0x$base)" $((0x08))
    run $(reach $row) high nInit
    check "$name: high nInit sets control bit 2 again" is "$(control_pins 0x$base)" $((0x0C))
done

# A byte written then strobed by hand reaches that port's printer: the emulated printer takes
# the data at nStrobe's active edge (pin 1 low, control bit 0 set) while bits 2 and 3 are set.
for row in 378.ppdev.0x41 378.direct.0x42 278.ppdev.0x61 278.direct.0x62; do
    base=${row%%.*} rest=${row#*.}
    via=${rest%%.*} byte=${rest#*.}
    name="0x$base via $via"
    run $(reach $base.$via) write control 0x0C
    run $(reach $base.$via) write data $byte
    run $(reach $base.$via) low nStrobe
    check "$name: low nStrobe sets control bit 0 (strobing $byte)" \
        is "$(control_pins 0x$base)" $((0x0D))
    run $(reach $base.$via) high nStrobe
    check "$name: high nStrobe clears control bit 0" is "$(control_pins 0x$base)" $((0x0C))
done

# ---- Direct I/O only where no other device is ----------------------------------------------
grep -q '^ *0060-0060 : keyboard' /proc/ioports || bail "the guest's /proc/ioports gives 0x60 to the keyboard"
run -p 0x60 --via direct write data 0x00
check "a direct write at 0x60 is refused as bad usage, nothing touched: exit 2" rc_is 2
check "the refusal names the keyboard" err_has '0x60 belongs to keyboard'
check "the refusal reports nothing written" eval '! out_has wrote'
grep -q '^ *030[0-2]-' /proc/ioports && bail "0x300-0x302 is free in the guest"
run -p 0x300 --via direct read data
check "direct I/O where nobody claims the range: exit 0" rc_is 0
check "... with one warning line on stderr" is "$(wc -l <$err)" 1

# ---- An ordinary user ---------------------------------------------------------------------
[ "$(su user -c 'id -u')" = 1000 ] || bail "su runs commands as the ordinary user"
run_as_user -p "$P378" doctor
check "user outside lp: doctor fails, exit 1" rc_is 1
check "user outside lp: doctor names the fix, usermod -aG lp" out_has 'usermod -aG lp'
run_as_user -p "$P378" read
check "user outside lp: read exits 3" rc_is 3
check "user outside lp: read names the fix, usermod -aG lp" err_has 'usermod -aG lp'

put_user_in_lp
run_as_user -p "$P378" write data 0x99
check "user in lp: write data 0x99 through ppdev" rc_is 0
check "user in lp: the byte reached the port" is "$(direct_read 0x378 data)" $((0x99))
run_as_user -p "$P378" read data --json
check "user in lp: read data through ppdev" is "$(json_number data)" $((0x99))
run_as_user -p "$P378" doctor
check "user in lp: doctor finds the port usable, exit 0" rc_is 0

# ---- The printer driver on the port ---------------------------------------------------------
insmod /lib/modules/lp.ko 2>$err
await 10 test -e /proc/sys/dev/parport/$P278/devices/lp || bail "lp registered on $P278"
run -p "$P278" --via ppdev write data 0x77
check "with lp loaded: ppdev writes data" rc_is 0
run -p "$P278" --via ppdev read data --json
check "with lp loaded: ppdev reads it back" is "$(json_number data)" $((0x77))
check "with lp loaded: the byte reached the port" is "$(direct_read 0x278 data)" $((0x77))
rmmod lp 2>$err || bail "rmmod lp"

# ---- In time: watch and pulse ---------------------------------------------------------------
# watch logs the first sample and then each change: five writes by another process, each
# awaited in the log before the next, give exactly six lines. A watch through ppdev holds
# the port's claim, so the writer goes the other way.
watch_changes() {
    watching=$1 writing=$2
    log=/tmp/watch.jsonl
    run $writing write data 0x00
    rm -f $log
    timeout 120 $tool $watching watch data --format jsonl --count 6 >$log 2>$err &
    watcher=$!
    lines=1
    if await 10 lines_in $log 1; then
        for value in 0x01 0x02 0x04 0x80 0xFF; do
            run $writing write data $value
            [ $rc -eq 0 ] || echo "#   the writer failed: $(cat $err)"
            lines=$((lines + 1))
            await 10 lines_in $log $lines || { echo "#   watch did not log $value" && break; }
        done
    else
        echo "#   watch logged no first sample"
    fi
    await 10 eval "! kill -0 $watcher 2>/dev/null" || kill $watcher
    wait $watcher
    rc=$?
    cp $log $out
}

# Six lines: values 0, 1, 2, 4, 128, 255 of register data, times increasing, each line's
# changed mask the bits that differ from the line before.
watch_log_is_right() {
    [ "$(wc -l <$out)" -eq 6 ] || return 1
    previous_t=-1 previous_value=''
    for expected in 0 1 2 4 128 255; do
        read -r line || return 1
        t=$(echo "$line" | sed -n 's/.*"t_us": *\([0-9][0-9]*\).*/\1/p')
        value=$(echo "$line" | sed -n 's/.*"value": *\([0-9][0-9]*\).*/\1/p')
        changed=$(echo "$line" | sed -n 's/.*"changed": *\([0-9][0-9]*\).*/\1/p')
        echo "$line" | grep -q '"register": *"data"' || return 1
        [ -n "$t" ] && [ "$t" -gt "$previous_t" ] && is "$value" $expected || return 1
        [ -z "$previous_value" ] || is "$changed" $((previous_value ^ value)) || return 1
        previous_t=$t previous_value=$value
    done <$out
}

if has_command watch; then
    for row in 378.ppdev 278.direct; do
        base=${row%.*} via=${row#*.}
        name="watch via $via on 0x$base, written via $(other $via)"
        watch_changes "$(reach $row)" "$(reach $base.$(other $via))"
        check "$name: ends by itself after 6 lines, exit 0" rc_is 0
        check "$name: the first sample and exactly the 5 changes" watch_log_is_right
    done
else
    echo "skip - watch: this voltarix-port has no watch command"
fi

if has_command pulse; then
    for row in 378.ppdev.0x43 278.direct.0x63; do
        base=${row%%.*} rest=${row#*.}
        via=${rest%%.*} byte=${rest#*.}
        run $(reach $base.$via) write control 0x0C
        run $(reach $base.$via) write data $byte
        run $(reach $base.$via) pulse nStrobe
        check "0x$base via $via: pulse nStrobe after write data $byte, exit 0" rc_is 0
        check "0x$base via $via: nStrobe idle after the pulse" is "$(control_pins 0x$base)" $((0x0C))
    done

    # SIGTERM while the pin is active: the tool puts it back to idle before it exits. The
    # pulse is long enough that a busy machine cannot end it before the signal comes.
    strobe_active() { [ $(($(control_pins "$1") + 0 & 1)) -eq 1 ]; }
    for row in 378.ppdev.0x44 278.direct.0x64; do
        base=${row%%.*} rest=${row#*.}
        via=${rest%%.*} byte=${rest#*.}
        run $(reach $base.$via) write control 0x0C
        run $(reach $base.$via) write data $byte
        timeout 120 $tool $(reach $base.$via) pulse nStrobe --width 20s >$out 2>$err &
        pulser=$!
        await 10 strobe_active 0x$base
        check "0x$base via $via: nStrobe active during a 20 s pulse" strobe_active 0x$base
        kill -TERM $pulser 2>/dev/null
        wait $pulser
        rc=$?
        check "0x$base via $via: SIGTERM mid-pulse, exit 143" rc_is 143
        check "0x$base via $via: nStrobe idle after SIGTERM" is "$(control_pins 0x$base)" $((0x0C))
    done
else
    echo "skip - pulse: this voltarix-port has no pulse command"
fi

finish
