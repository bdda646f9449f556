"""Port.play() and Port.hold(): timed steps played in the module's thread, and pins held for a
while by whoever owns the port, whether the script owns it or another program serves it."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import voltarix
from conftest import CLI, cli


@pytest.fixture(params=["script owns the port", "served by serve"])
def sim(request):
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    owner = None
    if request.param == "served by serve":
        owner = subprocess.Popen([CLI, "-p", "sim", "serve"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        owner.stderr.readline()  # it says it serves once it does
    port = voltarix.open("sim")
    yield port
    port.close()
    if owner:
        owner.terminate()
        owner.wait(timeout=30)


def data_now():
    """The data register as another program reads it."""
    return json.loads(cli("-p", "sim", "--json", "read", "data").stdout)["data"]


def test_steps_play_in_order_at_their_times(sim):
    played = sim.play([(0, "data", 1), ("+10ms", "D1", 1), (0.03, ["D2", "D3"], "H"), (0.04, "data", 0x80)])
    report = played.report
    assert played.done and report["steps"] == report["played"] == 4 and not report["stopped"]
    assert [s["value"] for s in report["achieved"]] == [0x01, 0x03, 0x0F, 0x80]
    assert [s["asked"] for s in report["achieved"]] == pytest.approx([0, 0.01, 0.03, 0.04])
    for step in report["achieved"]:
        assert step["achieved"] >= step["asked"] - 0.0001  # never early
    assert report["lateness"]["max"] == pytest.approx(
        max(s["achieved"] - s["asked"] for s in report["achieved"]), abs=2e-6)
    assert data_now() == 0x80


@pytest.mark.parametrize("steps, error, said", [
    ([(0, "data", 1), (0, "status", 1)], voltarix.BadValue, "step 2: status is input only"),
    ([(0, "data", 1), (0, "D9", 1)], voltarix.BadValue, "step 2: 'D9' is not a pin"),
    ([(0.02, "data", 1), (0.01, "data", 2)], voltarix.BadValue, "step 2: goes back in time"),
    ([(0, "data", 256)], voltarix.BadValue, "step 1: '256' is not a value"),
    ([(0, "nAck", 1)], voltarix.BadValue, "step 1:"),
    ([(0, "D0", "maybe")], voltarix.BadValue, "step 1: 'maybe' is not a level"),
    ([("0 data 5", "data", 1)], voltarix.BadValue, "step 1: '0 data 5' is not a time"),
    ([(-1, "data", 1)], voltarix.BadValue, "step 1: -1 is not a time"),
    ([(0, "data")], TypeError, "step 1: a step is (time, register or pins, value)"),
    (5, TypeError, "steps are a list"),
    ("/nonexistent/steps", voltarix.BadValue, "cannot open '/nonexistent/steps'"),
])
def test_a_bad_step_plays_nothing(port, steps, error, said):
    port.data = 0x5A
    with pytest.raises(error) as raised:
        port.play(steps)
    assert said in str(raised.value)
    assert port.data == 0x5A


def test_a_file_of_steps_plays_repeated_and_sped_up(port, tmp_path):
    steps = tmp_path / "two.steps"
    steps.write_text("# two steps\n0 data 0x01\n+10ms D1=H\n+10ms\n")
    report = port.play(steps, repeat=3, speed=2).report
    assert [s["value"] for s in report["achieved"]] == [0x01, 0x03] * 3
    assert [s["asked"] for s in report["achieved"]] == pytest.approx([0, 0.005, 0.01, 0.015, 0.02, 0.025])


def test_a_watch_log_plays_back_what_was_recorded(port, tmp_path):
    log = tmp_path / "data.jsonl"
    with open(log, "w") as out:
        watch = subprocess.Popen([CLI, "-p", "sim", "watch", "data", "--format", "jsonl", "--interval", "200us"],
                                 stdout=out, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        for value in (3, 7, 0x20):
            assert cli("-p", "sim", "write", "data", str(value)).returncode == 0
            time.sleep(0.05)
        watch.terminate()
        watch.wait(timeout=30)
    port.data = 0
    report = port.play(str(log)).report
    assert [s["value"] for s in report["achieved"]][-3:] == [3, 7, 0x20]
    assert port.data == 0x20


def test_stop_and_close_put_back_the_lines_as_they_were(sim):
    sim.data = 0x11
    playing = sim.play([(0, "data", 0x55), (5, "data", 0xAA)], wait=False)
    assert playing.wait(timeout=0.2) is False and not playing.done and playing.report is None
    assert sim.data == 0x55
    playing.stop()
    assert playing.done and playing.report["stopped"] and playing.report["played"] == 1
    assert sim.data == 0x11
    again = sim.play([(0, "data", 0x66), (5, "data", 0xAA)], wait=False)
    time.sleep(0.2)
    sim.close()
    assert again.wait(timeout=30) and again.report["stopped"]
    assert data_now() == 0x11


def test_a_script_ending_while_it_plays_exits_cleanly_with_the_lines_put_back():
    assert cli("-p", "sim", "write", "data", "0x0F").returncode == 0
    ran = subprocess.run([sys.executable, "-c", textwrap.dedent('''
        import voltarix
        port = voltarix.open("sim")
        port.play([(0, "data", 0xF0), (60, "data", 0)], wait=False)
        print("done")
    ''')], capture_output=True, text=True, timeout=60)
    assert (ran.returncode, ran.stderr, ran.stdout) == (0, "", "done\n")
    assert data_now() == 0x0F


@pytest.mark.parametrize("queue", [False, True], ids=["refused", "queued"])
def test_a_sequence_never_interleaves_with_another_programs(sim, tmp_path, queue):
    steps = tmp_path / "first.steps"
    # Refused: the other's sequence lasts longer than any start of this test could take, and is
    # stopped at its end; queued: short, since this one waits for it.
    steps.write_text("0 data 0x01\n+%s data 0x02\n" % ("400ms" if queue else "120s"))
    first = subprocess.Popen([CLI, "-p", "sim", "play", str(steps)], stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 20
    while data_now() != 0x01 and time.monotonic() < deadline:
        time.sleep(0.01)
    try:
        if queue:
            played = sim.play([(0, "data", 0x10)], queue=True)
            assert played.report["played"] == 1
            assert first.wait(timeout=30) == 0
            assert data_now() == 0x10  # after the other's last step, not between its steps
        else:
            with pytest.raises(voltarix.NoAccess) as refused:
                sim.play([(0, "data", 0x10)])
            assert f"sim plays another sequence: PID {first.pid} (" in str(refused.value)
            assert "queue=True" in refused.value.fix
            assert data_now() == 0x01
    finally:
        first.terminate()
        first.wait(timeout=30)


def test_hold_puts_the_pins_back_on_time_sparing_other_writes(sim):
    sim.data = 0x01
    held = sim.hold("D5", "nInit", level=0, duration=0.3)  # nInit (control bit 2) low
    assert held["data"] == 0x01 and held["until"] == pytest.approx(time.monotonic() + 0.3, abs=0.1)
    held = sim.hold("D5", level="H", duration=0.3)
    assert held["data"] == 0x21
    sim.update("data", 0x02, 0x02)  # another writer's bit, kept through the put-back
    time.sleep(max(0, held["until"] - time.monotonic()) + 0.2)
    assert sim.data == 0x03


@pytest.mark.parametrize("pins, level, duration, said", [
    ((), 1, 1, "name at least one pin"),
    (("nAck",), 1, 1, "is an input"),
    (("D0",), "maybe", 1, "'maybe' is not a level"),
    (("D0",), 1, 0, "out of range"),
    (("D0",), 1, 8 * 24 * 3600, "out of range"),
])
def test_a_bad_hold_changes_nothing(port, pins, level, duration, said):
    port.data = 0
    with pytest.raises(voltarix.BadValue) as raised:
        port.hold(*pins, level=level, duration=duration)
    assert said in str(raised.value)
    assert port.data == 0


def test_a_served_hold_ends_on_time_when_the_script_is_gone():
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    owner = subprocess.Popen([CLI, "-p", "sim", "serve"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    owner.stderr.readline()
    try:
        ran = subprocess.run([sys.executable, "-c", textwrap.dedent('''
            import os, voltarix
            held = voltarix.open("sim").hold("D2", level=1, duration=1.0)
            print(held["until"], flush=True)
            os._exit(0)  # gone at once, the port not even closed
        ''')], capture_output=True, text=True, timeout=60)
        assert ran.returncode == 0, ran.stderr
        until = float(ran.stdout)
        if time.monotonic() < until - 0.2:
            assert data_now() == 0x04
        time.sleep(max(0, until - time.monotonic()) + 0.3)
        assert data_now() == 0
    finally:
        owner.terminate()
        owner.wait(timeout=30)


def test_a_served_play_keeps_time_while_the_script_is_stopped():
    """Served, the owner plays the steps on its own clock: a script stopped (SIGSTOP) mid-play
    does not hold them back, as one request per step would."""
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    owner = subprocess.Popen([CLI, "-p", "sim", "serve"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    owner.stderr.readline()
    try:
        # Whether the machine kept the steps' times is the benchmark's to say: a VoltarixWarning
        # for a late step is no failure here.
        script = subprocess.Popen([sys.executable, "-c", textwrap.dedent('''
            import warnings
            import voltarix
            warnings.simplefilter("ignore", voltarix.VoltarixWarning)
            report = voltarix.open("sim").play([(0, "data", 1), (0.4, "data", 2), (0.8, "data", 3)]).report
            print(report["played"], report["stopped"])
        ''')], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        while data_now() != 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        os.kill(script.pid, signal.SIGSTOP)
        try:
            while data_now() != 3 and time.monotonic() < deadline:
                time.sleep(0.02)
            assert data_now() == 3
        finally:
            os.kill(script.pid, signal.SIGCONT)
        out, err = script.communicate(timeout=30)
        assert (script.returncode, out, err) == (0, "3 False\n", "")
    finally:
        owner.terminate()
        owner.wait(timeout=30)
