"""Ctrl-C in the middle of a pulse or a watch: the lines go back, KeyboardInterrupt comes at once."""

import os
import signal
import subprocess
import threading
import time

import pytest
import voltarix
from conftest import CLI, cli


def interrupt_after(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_during_a_pulse_train_puts_the_pin_back(port):
    port.data = 0x10
    interrupt_after(0.2)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        port.pulse("D0", 0.05, count=100, period=0.1)  # ten seconds, unless stopped
    assert time.monotonic() - started < 1
    assert port.data == 0x10  # D0 back low, the other lines as they were
    # Python's own handler is back: the next Ctrl-C is a KeyboardInterrupt as usual.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_during_a_watch_raises_at_once(port):
    changes = port.watch(interval=0.001)
    next(changes)
    interrupt_after(0.2)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        for _ in changes:
            pass
    assert time.monotonic() - started < 1
    port.data = 1  # the port still works


def test_ctrl_c_while_waiting_for_a_trigger_raises_and_the_reset_still_comes(port):
    trigger = port.trigger(3, width=1.0, reset=0, wait=False)
    interrupt_after(0.1)
    with pytest.raises(KeyboardInterrupt):
        trigger.wait()
    assert not trigger.done
    assert trigger.width >= 1.0 - 1e-5  # not cut short
    assert port.data == 0


def test_a_served_pulse_train_is_timed_by_the_owner_and_stopped_there():
    """Served, the owner times the pulses; Ctrl-C has it stop them and put the pin back."""
    assert cli("-p", "sim", "write", "data", "0x10").returncode == 0
    owner = subprocess.Popen([CLI, "-p", "sim", "serve"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    owner.stderr.readline()  # it says it serves once it does
    try:
        port = voltarix.open("sim")
        report = port.pulse("D0", 0.02, count=3, period=0.04)
        assert report["done"] == 3 and all(width > 0.0199 for width in report["achieved"])
        interrupt_after(0.2)
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            port.pulse("D0", 0.05, count=100, period=0.1)
        assert time.monotonic() - started < 5  # well short of the train's 10 s
        assert port.data == 0x10
        port.close()
    finally:
        owner.terminate()
        owner.wait(timeout=30)
