"""The Python module's figures, as one JSON list of rows (name, value, unit, baseline, ratio,
target, met), each held against a floor measured in the same run:
  PYTHONPATH=build/python:build/bench python3 bench/bench_python.py [build/voltarix-port]
- the compat interfaces' data writes (pyparallel's setData and PPWDATA) against `port.data = x`
  (target: at most 1.05 times);
- a data write, `port.data = x`, and `trigger(wait=False)`, against the same write through the
  C++ library behind an empty pybind11 call (target: at most 1.2 times); the trigger also
  against the library's own trigger started behind an empty call, and against `port.data = x`
  alone, called the same way; given the tool, the same two where the script is served by
  `voltarix-port -p sim serve`. The trigger's rows time single calls, in blocks that take turns
  with their floor's: the ratio is the median of the blocks' ratios, and the p99 is held to
  twice the floor's;
- trigger widths of 2 ms and 5 ms, 1,000 each: the median distance from the width asked (target:
  1 us at most), and the 99th percentile against a bare spin-wait's to the same deadlines
  (target: at most 1.2 times), and against a spin that writes the simulated port at each edge and
  measures the width as the module does.
Everything on the simulated port, in a runtime folder of its own."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp()
import voltarix  # noqa: E402
from voltarix.compat import Parallel  # noqa: E402
import voltarix_bench_floor as floor  # noqa: E402

WRITES = 200_000
TRIGGERS = 1_000
TRIGGER_CALLS = 1_000


def row(name, value, unit, baseline, target, higher_is_worse=True, ratio=None):
    ratio = value / baseline if ratio is None else ratio
    met = ratio <= target if higher_is_worse else ratio >= target
    return {"name": name, "value": round(value, 2), "unit": unit, "baseline": round(baseline, 2),
            "ratio": round(ratio, 3), "target": "ratio %s %g" % ("<=" if higher_is_worse else ">=", target),
            "met": met}


def per_write(write):
    """Nanoseconds per call, over a loop of them (the loop's own cost included on both sides)."""
    best = float("inf")
    for _ in range(5):
        started = time.perf_counter_ns()
        for i in range(WRITES):
            write(i & 0xFF)
        best = min(best, (time.perf_counter_ns() - started) / WRITES)
    return best


def interleaved_best(writes, rounds=60, batch=2000):
    """Nanoseconds per call of each write, the best of its batches, the writes taking turns."""
    best = {name: float("inf") for name in writes}
    for _ in range(rounds):
        for name, write in writes.items():
            started = time.perf_counter_ns()
            for i in range(batch):
                write(i & 0xFF)
            best[name] = min(best[name], (time.perf_counter_ns() - started) / batch)
    return best


def interleaved_calls(ways, calls=TRIGGER_CALLS, block=50):
    """Nanoseconds of single calls of each way, each call timed alone after its own before(),
    the ways taking turns in blocks, by block: this virtual machine switches between a fast and
    a slow state for seconds at a time, which ways timed one after another would read as
    ratios."""
    blocks = {name: [] for name in ways}
    for first in range(0, calls, block):
        for name, (call, before) in ways.items():
            times = []
            for i in range(first, min(calls, first + block)):
                before()
                started = time.perf_counter_ns()
                call(i & 0xFF)
                times.append(time.perf_counter_ns() - started)
            blocks[name].append(times)
    return blocks


def paired_row(name, blocks, way, floor_way, target):
    """A way's calls against its floor's: the medians, and as the ratio the median of the
    blocks' ratios, each block against the floor's block beside it in time (so that the
    machine's state, which changes between blocks, falls on both sides of each ratio); met
    when that ratio is within target and the p99 within twice the floor's."""
    calls = [t for b in blocks[way] for t in b]
    floor_calls = [t for b in blocks[floor_way] for t in b]
    ratio = statistics.median(statistics.median(a) / statistics.median(b)
                              for a, b in zip(blocks[way], blocks[floor_way]))
    result = row(name, statistics.median(calls), "ns", statistics.median(floor_calls), target, ratio=ratio)
    p99, floor_p99 = percentile(calls, 0.99), percentile(floor_calls, 0.99)
    result.update(p99=p99, baseline_p99=floor_p99,
                  ratio_of_medians=round(result["value"] / result["baseline"], 3))
    result["met"] = result["met"] and p99 <= 2 * floor_p99
    return result


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(fraction * len(ordered))) - 1))]


def served_rows(tool):
    """The same single calls where another program owns the port (`voltarix-port -p sim serve`) and the
    script is its client: a trigger asked of the owner against a write asked of it."""
    owner = subprocess.Popen([tool, "-p", "sim", "serve"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "voltarix")
        for _ in range(500):
            if owner.poll() is not None:
                raise RuntimeError("voltarix-port serve ended at once")
            if os.path.isdir(socket) and os.listdir(socket):
                break
            time.sleep(0.01)
        with voltarix.open("sim") as port:
            pending = [None]

            def settle():
                if pending[0] is not None:
                    pending[0].wait()
                pause()

            def send(value):
                pending[0] = port.trigger(value, width=0.005, wait=False)

            def write(value):
                port.data = value

            blocks = interleaved_calls({"trigger": (send, settle), "write": (write, pause)})
            return [paired_row("served: python trigger(wait=False), one call, against port.data = x, one call",
                               blocks, "trigger", "write", 1.2)]
    finally:
        owner.terminate()
        owner.wait()


def pause():
    """A sleep, then a spin: each call comes as a lab's would, after a pause, but its thread awake."""
    time.sleep(0.005)
    until = time.perf_counter() + 0.006
    while time.perf_counter() < until:
        pass


def main():
    rows = []
    floor.open_sim()
    floor.open_triggers()
    with voltarix.open("sim") as port:
        def write_data(value):
            port.data = value

        def floor_write(value):  # the same Python frame around it as write_data
            floor.write(value)

        python_write = per_write(write_data)
        cpp_write = per_write(floor_write)
        rows.append(row("python data write (port.data = x)", python_write, "ns", cpp_write, 1.2))

        # The compat interfaces' data writes, on the same opened port, against the module's own
        # write: short runs of each in turn, the best of each kept, so that a busy machine's
        # slow spells fall on all three alike.
        pyparallel = Parallel("sim")
        best = interleaved_best({"module": write_data, "setData": pyparallel.setData,
                                 "PPWDATA": pyparallel.PPWDATA})
        rows.append(row("compat Parallel.setData(x), against port.data = x", best["setData"], "ns", best["module"],
                        1.05))
        rows.append(row("compat Parallel.PPWDATA(x), against port.data = x", best["PPWDATA"], "ns", best["module"],
                        1.05))

        pending = [None]

        # Triggers as labs send them, 5 ms wide; each call timed once the one before is over
        # (its reset, and the reset's own 5 ms), so that the call has nothing to wait for. The
        # pause is spun, not slept: after a sleep the first call of either kind costs tens of
        # microseconds more on this virtual machine, which would hide both.
        def settle():
            if pending[0] is not None:
                pending[0].wait()
            until = time.perf_counter() + 0.006
            while time.perf_counter() < until:
                pass

        def send(value):
            pending[0] = port.trigger(value, width=0.005, wait=False)

        def settle_floor():
            floor.wait_trigger()
            until = time.perf_counter() + 0.006
            while time.perf_counter() < until:
                pass

        def send_floor(value):  # the same Python frame around it as send
            floor.start_trigger(value, 0.005)

        # The plain write gets the same pause before it as a trigger call after waiting for
        # the reset before: on this virtual machine a thread that was idle for a millisecond or
        # more finds the kernel's paths cold, and its next system calls take several times as
        # long (a simulated write: about 20 us against 2).
        blocks = interleaved_calls({"python": (send, settle), "library": (send_floor, settle_floor),
                                    "write": (floor.write, pause), "python write": (write_data, pause)})
        rows.append(paired_row("python trigger(wait=False), one call, against the library's own trigger", blocks,
                               "python", "library", 1.2))
        rows.append(paired_row("python trigger(wait=False), one call, against a plain write", blocks, "python",
                               "write", 1.2))
        rows.append(paired_row("python trigger(wait=False), one call, against port.data = x, one call", blocks,
                               "python", "python write", 1.2))

        for width in (0.002, 0.005):
            offs = [abs(port.trigger(1, width=width).width - width) * 1e9 for _ in range(TRIGGERS)]
            spin = floor.spin_overshoots(width, TRIGGERS)
            writing = [abs(off) for off in floor.writing_spin_offs(width, TRIGGERS)]
            median_off = statistics.median(offs)
            rows.append(row("trigger %d ms: median off" % (width * 1e3), median_off, "ns", 1000.0, 1.0))
            rows.append(row("trigger %d ms: p99 off, against a bare spin-wait's" % (width * 1e3),
                            percentile(offs, 0.99), "ns", percentile(spin, 0.99), 1.2))
            rows.append(row("trigger %d ms: p99 off, against a spin that writes the port" % (width * 1e3),
                            percentile(offs, 0.99), "ns", percentile(writing, 0.99), 1.2))
    floor.close_triggers()
    if len(sys.argv) > 1:
        rows.extend(served_rows(sys.argv[1]))
    json.dump(rows, sys.stdout, indent=1)
    print()
    return 0 if all(r["met"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
