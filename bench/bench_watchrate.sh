#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port and bench_watchfloor in /bin: `watch
# status --interval 0` against the bare loop of the same read, in turns, through direct I/O
# and through ppdev, on the port at 0x378; and the same loop with a clock read after every
# sample, as a watch that times each change must read it. One line per round, in samples a second:
#   watch rate VIA: bare N clocked N tool N
# Anything that keeps a round from running is said on a line of its own, "watch rate: ...".

rounds=7 seconds=2

say() { echo "watch rate: $*"; }

for module in parport parport_pc ppdev; do
    insmod /lib/modules/$module.ko || { say "insmod $module failed" && exit 1; }
done

# parport_pc numbers the ports in its own probe order: the one at 0x378 is found by its base.
port=''
for dir in /proc/sys/dev/parport/parport*; do
    [ "$(cut -f1 "$dir/base-addr" 2>/dev/null)" = 888 ] && port=${dir##*/}
done
[ -n "$port" ] || { say "the kernel found no port at 0x378" && exit 1; }
limit=200
while [ ! -c /dev/$port ] && [ $limit -gt 0 ]; do
    sleep 0.05
    limit=$((limit - 1))
done
[ -c /dev/$port ] || { say "ppdev made no /dev/$port" && exit 1; }

# The rate from a line "... (R a second) ...", as both programs print it.
rate_of() { sed -n 's/.*(\([0-9][0-9]*\) a second).*/\1/p' | head -n 1; }

# bare VIA [--clock-each]
bare() {
    case $1 in
    direct) bench_watchfloor $2 direct 0x378 $seconds ;;
    ppdev) bench_watchfloor $2 /dev/$port $seconds ;;
    esac | rate_of
}

# --stats goes to stderr; the log itself (one line: status does not change) to /dev/null.
tool() {
    case $1 in
    direct) reach="-p 0x378 --via direct" ;;
    ppdev) reach="-p /dev/$port --via ppdev" ;;
    esac
    voltarix-port $reach watch status --interval 0 --duration ${seconds}s --stats -o /dev/null 2>&1 | rate_of
}

round=1
while [ $round -le $rounds ]; do
    for via in direct ppdev; do
        b=$(bare $via)
        c=$(bare $via --clock-each)
        t=$(tool $via)
        if [ -n "$b" ] && [ -n "$c" ] && [ -n "$t" ]; then
            echo "watch rate $via: bare $b clocked $c tool $t"
        else
            say "$via round $round gave no rate (bare '$b', clocked '$c', tool '$t')"
        fi
    done
    round=$((round + 1))
done
