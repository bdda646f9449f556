#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port and bench_ackstrobe in /bin: `on nAck
# falling` on the port at 0x378 through ppdev, waiting on the port's interrupt and sampling every
# 1 ms, in turns. For each: the owner's processor time a second while nothing happens, and the
# latency from a strobe's end (bench_ackstrobe, by direct I/O) to the event's time. Lines:
#   acks cpu WAY MS_PER_S
#   acks latency WAY median P50_US p99 P99_US max MAX_US events N strobes M
# Anything that keeps a round from running is said as "acks: ...".

rounds=${1:-3} strobes=100 idle=10

say() { echo "acks: $*"; }

. /work/checks.sh
set_up_ports parport parport_pc ppdev
port=$P378
[ -n "$port" ] || { say "the kernel found no port at 0x378" && exit 1; }

# Clock ticks (user + system) of a process so far.
ticks() { awk '{print $14 + $15}' /proc/$1/stat; }
hz=100

measure() {
    way=$1
    shift
    voltarix-port -p /dev/$port --via ppdev --json on nAck falling "$@" >/tmp/events 2>/tmp/on.err &
    on=$!
    sleep 2
    kill -0 $on 2>/dev/null || { say "$way: on ended: $(cat /tmp/on.err)"; return; }
    before=$(ticks $on)
    sleep $idle
    after=$(ticks $on)
    echo "acks cpu $way $(((after - before) * 1000 / hz / idle))"
    bench_ackstrobe 0x378 $strobes 20 >/tmp/strobes
    sleep 1
    kill -INT $on
    wait $on
    sed -n 's/.*"time_ns":\([0-9]*\).*/\1/p' /tmp/events >/tmp/event-times
    # Each strobe's latency: the first event in the 20 ms after it.
    awk -v way=$way -v strobes=$strobes 'NR == FNR { e[++n] = $1; next }
        { for (i = 1; i <= n; i++) if (e[i] >= $1 && e[i] < $1 + 20000000) { print (e[i] - $1) / 1000; break } }' \
        /tmp/event-times /tmp/strobes | sort -n >/tmp/latency
    count=$(wc -l </tmp/latency)
    events=$(wc -l </tmp/event-times)
    [ $count -gt 0 ] || { say "$way: no event followed a strobe"; return; }
    at() { sed -n "$(((count * $1 + 99) / 100))p" /tmp/latency; }
    echo "acks latency $way median $(at 50) p99 $(at 99) max $(tail -n 1 /tmp/latency) events $events strobes $strobes"
}

round=1
while [ $round -le $rounds ]; do
    measure interrupt --interrupt
    measure polling --interval 1ms
    round=$((round + 1))
done
