import json
import threading
import time

import pytest

import voltarix
from conftest import cli


def held_codes(changes):
    """(code, how long it stayed, in microseconds) for each code a data watch saw."""
    return [(a["value"], b["t_us"] - a["t_us"]) for a, b in zip(changes, changes[1:]) if a["value"] != 0]


def watch_data(port, count):
    """Starts a watch of the data lines flat out in a thread; returns (thread, changes)."""
    changes = []
    watch = port.watch("data", interval=0, count=count)
    first = next(watch)
    changes.append(first)
    thread = threading.Thread(target=lambda: changes.extend(watch))
    thread.start()
    return thread, changes


def test_a_trigger_holds_its_code_then_resets(port):
    port.data = 0
    thread, changes = watch_data(port, 3)
    result = port.trigger(0x2A, width=0.05, reset=0x01)
    thread.join(5)
    assert result.done
    assert (result.code, result.reset, result.width_asked) == (0x2A, 0x01, 0.05)
    assert 0.05 - 1e-5 <= result.width < 0.5
    assert 0 <= result.delay < 0.005
    assert port.data == 0x01
    assert [c["value"] for c in changes] == [0, 0x2A, 0x01]


def test_wait_false_returns_with_the_code_on_the_lines(port):
    started = time.monotonic()
    trigger = port.trigger(7, width=0.1, wait=False)
    returned = time.monotonic() - started
    assert returned < 0.05
    assert port.data == 7 and not trigger.done
    assert trigger.width >= 0.1 - 1e-5  # waits for the reset
    assert trigger.done and port.data == 0
    assert trigger.wait() is trigger


def test_overlapping_triggers_are_neither_cut_short_nor_merged(port):
    port.data = 0
    thread, changes = watch_data(port, 7)
    # Widths a watch thread sees on a loaded machine too, whose scheduler may leave it waiting
    # for tens of milliseconds.
    first = port.trigger(1, width=0.3, wait=False)
    second = port.trigger(2, width=0.15, wait=False)  # asked while the first is held
    third = port.trigger(3, width=0.15)
    thread.join(5)
    assert first.done and second.done and third.done
    assert second.delay >= 0.25  # it waited for most of the first one's width
    for trigger in (first, second, third):
        assert trigger.width >= trigger.width_asked - 1e-5, trigger.code
    # A watch in another thread sees each code, alone, and a reset between any two. (Its
    # times come from a thread a busy machine may starve for milliseconds: the widths above,
    # measured around the writes themselves, are the ones to trust.)
    assert [c["value"] for c in changes] == [0, 1, 0, 2, 0, 3, 0]
    assert third.delay >= 0.15  # the reset before it stayed as long as the code before


def test_triggers_from_many_threads_all_go_out_whole(port):
    port.data = 0
    thread, changes = watch_data(port, 1 + 2 * 8)
    sent = []
    senders = [threading.Thread(target=lambda c=code: sent.append(port.trigger(c, width=0.1))) for code in range(1, 9)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    thread.join(5)
    assert sorted(t.code for t in sent) == list(range(1, 9))
    assert all(t.width >= 0.1 - 1e-5 for t in sent)
    held = held_codes(changes)
    assert sorted(code for code, _ in held) == list(range(1, 9))
    assert [c["value"] for c in changes[::2]] == [0] * 9  # a reset between any two codes


def test_a_write_during_a_held_trigger_waits_for_its_end(port):
    started = time.monotonic()
    trigger = port.trigger(9, width=0.03, wait=False)
    port.data = 0x55
    # The write went out only once the code had been held its whole width, and finds the
    # trigger told over.
    assert time.monotonic() - started >= 0.03 - 1e-4
    assert trigger.done
    assert trigger.width >= 0.03 - 1e-5
    assert port.data == 0x55


def test_a_trigger_that_must_wait_for_a_pulse_lets_other_threads_run(port):
    port.trigger(1, width=0.001)
    pulse = threading.Thread(target=lambda: port.pulse("D7", 0.3))
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    pulse.start()
    deadline = time.monotonic() + 5
    while not port.level("D7") and time.monotonic() < deadline:  # the pulse holds the port
        time.sleep(0.001)
    ticker = threading.Thread(target=tick)
    ticker.start()
    started = time.monotonic()
    trigger = port.trigger(3, width=0.001, wait=False)
    waited = time.monotonic() - started
    stop.set()
    ticker.join()
    pulse.join()
    assert waited >= 0.1 and trigger.delay >= 0.1  # it went out after the pulse
    assert sum(started <= t <= started + waited for t in ticks) >= 10  # others ran meanwhile
    assert trigger.wait().width >= 0.001 - 1e-5


def test_closing_lets_the_held_trigger_end_as_asked():
    opened = voltarix.open("sim")
    trigger = opened.trigger(4, width=0.05, reset=0x10, wait=False)
    opened.close()
    assert trigger.done and trigger.width >= 0.05 - 1e-5
    with voltarix.open("sim") as again:
        assert again.data == 0x10


@pytest.mark.parametrize(
    "arguments",
    [dict(code=256), dict(code=-1), dict(code=1, reset=300), dict(code=1, width=0), dict(code=1, width=5e-7),
     dict(code=1, width=-0.001), dict(code=1, width=float("inf"))],
)
def test_bad_triggers_touch_nothing(port, arguments):
    port.data = 0x42
    with pytest.raises(voltarix.BadValue):
        port.trigger(**arguments)
    assert port.data == 0x42


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((), dict(width=0.001)), ((1,), dict(code=2)), ((1, 0.001), dict(width=0.002)),
     ((1,), dict(widht=0.001)), ((1, 0.001, 0, False, 5), {}), ((1,), dict(wait="no"))],
)
def test_trigger_arguments_python_would_refuse_are_a_type_error_and_touch_nothing(port, args, kwargs):
    port.data = 0x42
    with pytest.raises(TypeError):
        port.trigger(*args, **kwargs)
    assert port.data == 0x42


def test_trigger_arguments_by_position_and_by_name_alike(port):
    for send in (lambda: port.trigger(0x11, 0.002, 0x22, False),
                 lambda: port.trigger(wait=False, reset=0x22, width=0.002, code=0x11),
                 # a name made at run time is not the interned one the module looks for first
                 lambda: port.trigger(0x11, **{"".join(("wid", "th")): 0.002, "reset": 0x22, "wait": False})):
        trigger = send()
        assert (trigger.code, trigger.width_asked, trigger.reset) == (0x11, 0.002, 0x22)
        assert trigger.wait().done and port.data == 0x22
    assert port.trigger(0x33).width_asked == 0.005 and port.data == 0  # the defaults


def test_the_trigger_command_sends_and_reports():
    sent = cli("-p", "sim", "--json", "trigger", "0x81", "--width", "2ms", "--reset", "3")
    assert sent.returncode == 0, sent.stderr
    report = json.loads(sent.stdout)
    assert (report["code"], report["reset"], report["width_us"]) == (0x81, 3, 2000)
    assert report["achieved_us"] >= 1990 and report["delay_us"] >= 0
    with voltarix.open("sim") as port:
        assert port.data == 3


def test_a_served_trigger_is_timed_by_the_owner_even_when_the_script_is_gone():
    # Another program serves the port: it times the trigger, so a script killed while the code
    # is held leaves no code on the lines, and a whole trigger is as wide as asked.
    import subprocess
    import sys
    import textwrap
    from conftest import CLI
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    owner = subprocess.Popen([CLI, "-p", "sim", "serve"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    owner.stderr.readline()
    try:
        with voltarix.open("sim") as port:
            t = port.trigger(9, width=0.002)
            assert t.width >= 0.002 - 1e-6 and port.data == 0
        ran = subprocess.run([sys.executable, "-c", textwrap.dedent('''
            import os, voltarix
            voltarix.open("sim").trigger(0x2A, width=0.1, wait=False)
            os._exit(0)  # gone with the code held
        ''')], capture_output=True, text=True, timeout=60)
        assert ran.returncode == 0, ran.stderr
        time.sleep(0.4)
        assert json.loads(cli("-p", "sim", "--json", "read", "data").stdout)["data"] == 0
    finally:
        owner.terminate()
        owner.wait(timeout=30)


def test_a_watch_that_owns_the_port_flat_out_logs_every_trigger_asked_of_it():
    # The script's triggers are timed by the watch's process, which keeps the port between its
    # samples: each is answered, and each code and reset logged, those left held at the end too.
    import signal
    import subprocess
    import sys
    import textwrap
    from conftest import CLI
    assert cli("-p", "sim", "write", "data", "0").returncode == 0
    watch = subprocess.Popen([CLI, "-p", "sim", "watch", "data", "--interval", "0", "--format", "jsonl"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = json.loads(watch.stdout.readline())
        # How wide each trigger comes out beside a watch that spins is the benchmark's to say: a
        # width warned of (VoltarixWarning) is no failure here.
        ran = subprocess.run([sys.executable, "-c", textwrap.dedent('''
            import warnings
            import voltarix
            warnings.simplefilter("ignore", voltarix.VoltarixWarning)
            with voltarix.open("sim") as port:
                for code in (1, 2, 3, 4):
                    port.trigger(code, width=0.002)
                port.trigger(5, width=0.02, wait=False)
                port.trigger(6, width=0.02, wait=False)
            print("done")
        ''')], capture_output=True, text=True, timeout=120)
        assert (ran.returncode, ran.stderr, ran.stdout) == (0, "", "done\n")
    finally:
        watch.send_signal(signal.SIGINT)
        out, err = watch.communicate(timeout=60)
    assert watch.returncode == 0, err
    values = [first["value"]] + [json.loads(line)["value"] for line in out.splitlines()]
    assert values == [0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0]


def test_a_trigger_the_machine_held_up_is_a_voltarix_warning():
    # The owner stopped (as a machine that does not schedule it) while the code is on the lines:
    # the width comes out far off, and the script is warned, with why; a stop that came after
    # the reset (this test itself held up) is tried again.
    import os
    import signal
    import subprocess
    import warnings
    from conftest import CLI
    registers = os.path.join(os.environ["XDG_RUNTIME_DIR"], "voltarix-sim")
    owner = subprocess.Popen([CLI, "-p", "sim", "serve"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    owner.stderr.readline()
    try:
        with voltarix.open("sim") as port:
            for attempt in range(5):
                port.data = 0
                t = port.trigger(9, width=0.1, wait=False)
                while open(registers, "rb").read(1) != b"\x09" and not t.done:
                    time.sleep(0.0002)
                os.kill(owner.pid, signal.SIGSTOP)
                caught = open(registers, "rb").read(1) == b"\x09"
                if caught:
                    time.sleep(0.6)
                os.kill(owner.pid, signal.SIGCONT)
                with warnings.catch_warnings(record=True) as said:
                    warnings.simplefilter("always")
                    width = t.width
                if caught:
                    break
            assert caught, "the code was never seen on the lines before the owner stopped"
            assert width > 0.5
            assert [w.category for w in said] == [voltarix.VoltarixWarning]
            assert "trigger 9: a trigger of 100000.0 us was held" in str(said[0].message)
            # Timed by serve, which says whether it had real time: the cause is its, not the script's.
            assert "a script's own" not in str(said[0].message)
            with warnings.catch_warnings(record=True) as again:
                warnings.simplefilter("always")
                assert t.wait().width == width
            assert again == []  # said once
    finally:
        owner.terminate()
        owner.wait(timeout=30)
