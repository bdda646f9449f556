"""The module lives in someone else's process and leaves it as it was: its privileges, its
stderr, its exit; and one port opened twice in it is one opened port."""

import gc
import os
import subprocess
import sys
import textwrap
import time

import pytest

import voltarix


def run_python(code, runs=1):
    return [subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                           timeout=60) for _ in range(runs)]


def effective_capabilities():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("CapEff:"):
                return int(line.split()[1], 16)
    return 0


@pytest.mark.skipif(effective_capabilities() == 0, reason="needs a process that holds a capability")
def test_opening_a_port_leaves_the_host_processes_privileges_as_they_were():
    [ran] = run_python('''
        import voltarix
        def caps():
            return [l.split()[1] for l in open("/proc/self/status") if l.startswith(("CapEff", "Uid"))]
        before = caps()
        with voltarix.open("sim") as port:
            port.data = 1
            print(before == caps(), before)
        print(before == caps())
    ''')
    assert ran.returncode == 0, ran.stderr
    lines = ran.stdout.splitlines()
    assert lines[0].startswith("True") and lines[1] == "True", ran.stdout


def socket_count():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink("/proc/self/fd/" + fd).startswith("socket:")
        except OSError:
            pass
    return count


def test_two_opens_of_one_port_share_one_opened_port_with_no_socket_between():
    with voltarix.open("sim") as first:
        sockets = socket_count()
        with voltarix.open("sim") as second:
            assert socket_count() == sockets  # not a client of the first one's owner
            second.data = 0x3C
            assert first.data == 0x3C
        # Closing one leaves the other working.
        first.data = 0x11
        assert first.data == 0x11


def test_a_script_ending_while_a_thread_iterates_a_watch_exits_cleanly():
    # The daemon thread waits in the watch while the interpreter ends; the object torn down
    # last holds the interpreter's end long enough for the thread to wake up during it.
    runs = run_python('''
        import threading, time, voltarix
        class LastToGo:
            def __del__(self):
                time.sleep(0.1)
        last = LastToGo()
        port = voltarix.open("sim")
        watch = port.watch("data", interval=0.0002)
        threading.Thread(target=lambda: [None for _ in watch], daemon=True).start()
        for i in range(1, 4):
            port.data = i
            time.sleep(0.01)
        print("done")
    ''', runs=3)
    for ran in runs:
        assert (ran.returncode, ran.stdout, ran.stderr) == (0, "done\n", "")


def test_a_port_collected_unclosed_ends_its_watch():
    port = voltarix.open("sim")
    changes = port.watch("data", interval=0.001)
    next(changes)
    del port
    gc.collect()
    started = time.monotonic()
    assert list(changes) == []
    assert time.monotonic() - started < 1


def test_a_script_that_uses_the_module_writes_nothing_on_stderr():
    # What it has to say goes through the host's warnings, which the host may silence: a busy
    # machine may make a 1 ms trigger or pulse late enough to be warned of.
    [ran] = run_python('''
        import warnings
        import voltarix
        from voltarix.compat import Parallel, ParallelPort
        warnings.simplefilter("ignore", voltarix.VoltarixWarning)
        with voltarix.open("sim") as port:
            port.trigger(3, width=0.001)
            port.pulse("D1", 0.001)
            list(port.watch(("data", "status"), duration=0.01))
        Parallel("sim").setData(1)
        ParallelPort("sim").setPin(3, 1)
        try:
            voltarix.open("parport9")
        except OSError:
            pass
    ''')
    assert (ran.returncode, ran.stderr) == (0, "")

