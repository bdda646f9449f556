"""Port.on() and Port.wait_for(): a pin's edges, made by another process through the loopback
plug (D3 to nAck), reach a callback in the module's thread or a waiting script, whether the
script owns the port or another program serves it."""

import subprocess
import sys
import textwrap
import threading
import time

import pytest

import voltarix
from conftest import CLI, cli


@pytest.fixture(params=["script owns the port", "served by a watch"])
def sim(request):
    """The simulated port opened by the script, after another program took it when asked."""
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    owner = None
    if request.param == "served by a watch":
        owner = subprocess.Popen([CLI, "-p", "sim", "watch", "data", "--format", "jsonl"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        owner.stdout.readline()  # its first sample: it owns the port
    port = voltarix.open("sim")
    yield port
    port.close()
    if owner:
        owner.terminate()
        owner.wait(timeout=30)


def write_later(*values, after=0.3):
    def write():
        for value in values:
            assert cli("-p", "sim", "write", "data", str(value)).returncode == 0
    timer = threading.Timer(after, write)
    timer.start()
    return timer


def test_wait_for_returns_the_edge(sim):
    writer = write_later(0x08)
    event = sim.wait_for("nAck", "rising", timeout=30)
    writer.join()
    assert event is not None
    assert {k: event[k] for k in ("seq", "edge", "pin", "name", "level", "register")} == {
        "seq": 1, "edge": "rising", "pin": 10, "name": "nAck", "level": "H", "register": "status"}
    assert event["value"] & 0x40
    assert 0 < event["time_ns"] <= time.monotonic_ns()


def test_wait_for_gives_none_at_its_timeout_and_lets_other_threads_run(sim):
    ticks = []
    stop = threading.Event()
    ticker = threading.Thread(target=lambda: [ticks.append(1) or time.sleep(0.01) for _ in iter(stop.is_set, True)])
    ticker.start()
    before = len(ticks)
    started = time.monotonic()
    assert sim.wait_for(10, "both", timeout=0.3) is None
    took = time.monotonic() - started
    during = len(ticks) - before
    stop.set()
    ticker.join()
    assert 0.3 <= took < 5
    # The interpreter was free meanwhile: held, it would have let the ticker in at most once (at
    # a switch before the wait began); free, a loaded machine may still give it only a few turns.
    assert during >= 2


def test_on_calls_back_in_order_in_one_thread_of_its_own(sim):
    seen = []
    threads = set()

    def callback(event):
        seen.append((event["seq"], event["edge"], event["level"]))
        threads.add(threading.current_thread().name)

    handle = sim.on("nAck", "both", callback)  # returns once its first sample has learnt the level
    write_later(0x08, 0x00, 0x08, after=0).join()
    deadline = time.monotonic() + 30
    while handle.count < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    handle.cancel()
    assert seen == [(1, "rising", "H"), (2, "falling", "L"), (3, "rising", "H")]
    assert handle.count == 3
    assert threads == {"voltarix on"}
    assert not handle.active


def test_on_debounce_passes_over_a_glitch():
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    with voltarix.open("sim") as port:
        seen = []
        handle = port.on("nAck", "rising", seen.append, debounce=0.02)
        assert cli("-p", "sim", "pulse", "D3", "--width", "5ms").returncode == 0
        time.sleep(0.1)
        assert cli("-p", "sim", "write", "data", "8").returncode == 0
        deadline = time.monotonic() + 30
        while handle.count < 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.1)
        handle.cancel()
    assert [e["edge"] for e in seen] == ["rising"]
    assert handle.count == 1


def test_a_callback_that_raises_ends_the_handle_quietly(capfd):
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    with voltarix.open("sim") as port:
        def callback(event):
            raise RuntimeError("the callback's own fault")

        handle = port.on("nAck", "both", callback)
        assert cli("-p", "sim", "write", "data", "8").returncode == 0
        deadline = time.monotonic() + 30
        while handle.active and time.monotonic() < deadline:
            time.sleep(0.01)
        assert isinstance(handle.error, RuntimeError)
        with pytest.raises(RuntimeError, match="the callback's own fault"):
            handle.cancel()
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("pin, edge, error", [
    ("nAck", "up", voltarix.BadValue),
    ("nBusy", "both", voltarix.BadValue),
    (18, "both", voltarix.BadValue),
    ("nAck", 1, voltarix.BadValue),
])
def test_bad_pins_and_edges_are_refused(port, pin, edge, error):
    with pytest.raises(error):
        port.on(pin, edge, print)
    with pytest.raises(error):
        port.wait_for(pin, edge, timeout=0)


def test_a_script_ending_with_a_handle_running_exits_cleanly():
    ran = subprocess.run([sys.executable, "-c", textwrap.dedent('''
        import voltarix
        port = voltarix.open("sim")
        handle = port.on("nAck", "both", print)
        port.data = 8
        print("done")
    ''')], capture_output=True, text=True, timeout=60)
    assert (ran.returncode, ran.stderr) == (0, "")
    assert "done" in ran.stdout  # the callback's print may come between its words and its newline


def test_closing_the_port_ends_its_handles():
    port = voltarix.open("sim")
    handle = port.on("nAck", "both", print)
    assert handle.active
    port.close()
    deadline = time.monotonic() + 30
    while handle.active and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not handle.active
    handle.cancel()
