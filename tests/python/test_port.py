import json
import os
import re
import subprocess
import threading
import time

import pytest

import voltarix
from conftest import CLI, FIXTURES, cli


def test_registers_read_back_and_the_loopback_follows(port):
    port.data = 0x5A
    port.control = 0x04
    assert port.data == 0x5A
    assert port.control == 0x04
    snapshot = port.read()
    assert snapshot == {"data": 0x5A, "status": port.status, "control": 0x04}
    # Another program sees what the script wrote: the same registers.
    shown = json.loads(cli("-p", "sim", "--json", "read").stdout)
    assert (shown["data"], shown["status"], shown["control"]) == (0x5A, snapshot["status"], 0x04)
    with pytest.raises(AttributeError):
        port.status = 0


def test_values_are_taken_in_every_form_the_command_line_takes(port):
    for value, expected in [(0, 0), (255, 255), ("0x81", 0x81), ("$7f", 0x7F), ("0b101", 5)]:
        port.data = value
        assert port.data == expected


@pytest.mark.parametrize(
    "value, cli_text",
    [(256, "256"), (-1, "-1"), (2**70, str(2**70)), ("0x100", "0x100"), ("ten", "ten")],
)
def test_bad_values_raise_the_command_lines_message_and_change_nothing(port, value, cli_text):
    port.data = 0x33
    with pytest.raises(voltarix.BadValue) as raised:
        port.data = value
    assert isinstance(raised.value, ValueError)
    assert raised.value.exit_code == 2
    assert port.data == 0x33
    refused = cli("-p", "sim", "write", "--", cli_text)
    assert refused.returncode == 2
    assert raised.value.why in refused.stderr


@pytest.mark.parametrize("value", [1.5, None, True, b"\x01"])
def test_values_of_other_types_are_type_errors(port, value):
    with pytest.raises(TypeError):
        port.data = value


@pytest.mark.parametrize(
    "pin, register, mask",
    [(2, "data", 0x01), ("D7", "data", 0x80), ("pin9", "data", 0x80), ("nStrobe", "control", 0x01),
     (16, "control", 0x04), ("nselectin", "control", 0x08)],
)
def test_high_and_low_drive_electrical_levels(port, pin, register, mask):
    port.low(pin)
    assert port.level(pin) is False
    low_value = port.read()[register]
    port.high(pin)
    assert port.level(pin) is True
    # Only this pin's bit moved, whichever way the hardware inverts it.
    assert port.read()[register] ^ low_value == mask


def test_pins_of_one_register_change_together_and_a_bad_pin_touches_nothing(port):
    port.data = 0
    port.high("D0", 3, "D7", "nInit")
    assert port.data == 0x83
    assert port.level("nInit") is True
    before = port.read()
    for bad in [("D1", "Busy"), ("D1", 18), ("D1", "nope"), ("D1", 26)]:
        with pytest.raises(voltarix.BadValue):
            port.high(*bad)
    assert port.read() == before
    with pytest.raises(voltarix.BadValue):
        port.high()


def test_input_levels_follow_the_loopback_with_busys_inversion_undone(port):
    # The simulated port has a loopback plug: D0->nError, D1->Select, D2->PaperOut, D3->nAck, D4->Busy.
    inputs = ["nError", "Select", "PaperOut", "nAck", "Busy"]
    for bit, name in enumerate(inputs):
        port.data = 1 << bit
        assert [port.level(n) for n in inputs] == [n == name for n in inputs]
    assert port.level(18) is False  # ground


@pytest.mark.parametrize("text", ["Busy", "18", "nope", "0"])
def test_pin_messages_are_the_command_lines(port, text):
    with pytest.raises(voltarix.BadValue) as raised:
        port.high(text)
    refused = cli("-p", "sim", "high", text)
    assert refused.returncode == 2
    assert raised.value.why in refused.stderr


def test_errors_carry_why_fix_and_exit_code():
    with pytest.raises(voltarix.NoSuchPort) as raised:
        voltarix.open("parport7")
    error = raised.value
    assert isinstance(error, voltarix.Error) and not isinstance(error, ValueError)
    assert error.exit_code == 4
    assert "parport7" in error.why
    assert error.fix
    assert str(error) == error.why + "\n  fix: " + error.fix
    refused = cli("-p", "parport7", "read")
    assert refused.returncode == 4
    assert error.why in refused.stderr and error.fix in refused.stderr


@pytest.mark.parametrize(
    "port_name, via, kind",
    [("0x10000", None, voltarix.BadValue), (0x10000, None, voltarix.BadValue), (0, None, voltarix.BadValue),
     ("sim", "serial", voltarix.BadValue), ("lpt", None, voltarix.BadValue), ("/dev/parport3", None, voltarix.NoSuchPort)],
)
def test_open_refuses_what_the_command_line_refuses(port_name, via, kind):
    with pytest.raises(kind):
        voltarix.open(port_name, via)


def test_a_closed_port_refuses_use_and_the_with_block_closes_it():
    with voltarix.open("sim") as opened:
        opened.data = 1
        assert not opened.closed
    assert opened.closed
    for use in [lambda: opened.data, lambda: opened.trigger(1), lambda: opened.high(2), lambda: opened.read()]:
        with pytest.raises(voltarix.BadValue, match="closed"):
            use()
    opened.close()  # twice is fine
    assert "closed" in repr(opened)


def test_port_names_itself(port):
    assert (port.name, port.base, port.via, port.control_reads_back) == ("sim", None, "sim", True)
    assert "sim" in repr(port)


def as_option(fix):
    return re.sub(r'\bvia="(\w+)"', r"--via \1", fix) if fix else fix


def fixture_roots():
    return sorted(os.listdir(FIXTURES)) if FIXTURES else []


@pytest.mark.parametrize("tree", fixture_roots())
def test_ports_and_doctor_give_the_fields_of_list_and_doctor_json(monkeypatch, tree):
    monkeypatch.setenv("VOLTARIX_ROOT", os.path.join(FIXTURES, tree))
    listed = json.loads(cli("list", "--json").stdout)
    found = voltarix.ports()
    assert len(found) == len(listed)
    for info, entry in zip(found, listed):
        for key in ["name", "base", "found_in", "device", "modes", "irq", "usable", "via"]:
            assert getattr(info, key) == entry[key], key
        assert info.why == entry.get("why") and as_option(info.fix) == entry.get("fix")
    diagnosis = voltarix.doctor()
    examined = json.loads(cli("doctor", "--json").stdout)
    # The fixes name a setting as each face does: via="ppdev" here, --via ppdev there.
    assert [(c.check, c.ok, c.detail, as_option(c.fix)) for c in diagnosis.checks] == [
        (c["check"], c["ok"], c["detail"], c["fix"]) for c in examined["checks"]]
    assert (diagnosis.usable, diagnosis.via, diagnosis.verdict) == (
        examined["usable"], examined["via"], examined["verdict"])


def test_doctor_on_the_simulated_port():
    diagnosis = voltarix.doctor("sim")
    assert diagnosis.usable and diagnosis.via == "sim"


def test_pulse_reports_and_puts_the_pin_back(port):
    port.data = 0x01
    report = port.pulse("D0", 0.002, count=3, period=0.004)
    assert (report["pin"], report["pin_number"], report["idle"], report["active"]) == ("D0", 2, "H", "L")
    assert (report["count"], report["done"], report["width"], report["period"]) == (3, 3, 0.002, 0.004)
    assert len(report["achieved"]) == 3 and all(w >= 0.002 - 1e-5 for w in report["achieved"])
    assert report["summary"]["min"] == min(report["achieved"])
    assert port.data == 0x01
    for bad in [dict(width=0), dict(width=0.001, count=2, period=0.001), dict(width=float("nan"))]:
        with pytest.raises(voltarix.BadValue):
            port.pulse("D0", **bad)
    with pytest.raises(voltarix.BadValue, match="not an output"):
        port.pulse("Busy", 0.001)


def test_selftest_reports_as_the_command_does(port, monkeypatch):
    assert port.selftest()["passed"] is True
    # The simulated port's faults are read when it is opened: while a port is open, every
    # other open of it, here or in another process, is served that one.
    port.close()
    monkeypatch.setenv("VOLTARIX_SIM_BROKEN", "Busy")
    with voltarix.open("sim") as broken:
        result = broken.selftest()
    shown = json.loads(cli("-p", "sim", "--json", "selftest").stdout)
    assert result["passed"] is False
    assert result["wires"] == shown["wires"]


def test_watch_yields_the_changes_with_the_jsonl_keys(port):
    port.data = 0
    first = next(port.watch(("status", "data"), count=1))
    assert (first["register"], first["changed"]) == ("status", 0)
    changes = port.watch("data", interval=0, count=3)

    def flip():
        time.sleep(0.05)
        with voltarix.open("sim") as other:  # another opener: the change goes through the sim's file
            other.data = 0x01
            time.sleep(0.05)
            other.data = 0x03

    threading.Thread(target=flip).start()
    seen = list(changes)
    assert all(sorted(c) == ["changed", "register", "t_us", "value"] for c in seen)
    assert [(c["register"], c["value"], c["changed"]) for c in seen] == [
        ("data", 0, 0), ("data", 1, 1), ("data", 3, 2)]
    assert seen[1]["t_us"] >= 40_000
    assert seen[2]["t_us"] - seen[1]["t_us"] >= 40_000


def test_watch_ends_at_its_duration_and_at_close(port):
    started = time.monotonic()
    assert len(list(port.watch(duration=0.1))) == 1  # the first sample only: nothing changed
    assert 0.09 <= time.monotonic() - started < 2
    endless = port.watch(interval=0.001)
    assert next(endless)["register"] == "status"
    endless.close()
    with pytest.raises(StopIteration):
        next(endless)
    with pytest.raises(voltarix.BadValue):
        port.watch(("stat",))
    with pytest.raises(voltarix.BadValue):
        port.watch(count=0)


def test_closing_the_port_ends_its_watch():
    opened = voltarix.open("sim")
    changes = opened.watch(interval=0.001)
    next(changes)
    opened.close()
    started = time.monotonic()
    assert list(changes) == []
    assert time.monotonic() - started < 1


def test_the_interpreter_runs_while_the_library_waits(port):
    counted = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(0.01)
    before = counted[0]
    port.pulse("D0", 0.01, count=20, period=0.015)
    during = counted[0] - before
    stop.set()
    counter.join()
    assert during > 1000


def test_a_script_served_by_a_command_goes_on_when_that_command_ends():
    server = subprocess.Popen([CLI, "-p", "sim", "serve"], stderr=subprocess.PIPE, text=True)
    try:
        assert "serving sim" in server.stderr.readline()
        with voltarix.open("sim") as script:
            script.data = 0x11
            assert json.loads(cli("-p", "sim", "--json", "read").stdout)["data"] == 0x11
            server.terminate()
            server.wait(timeout=10)
            # Its owner gone, the script owns the port now, and serves it to the others.
            script.data = 0x22
            assert script.data == 0x22
            shown = json.loads(cli("-p", "sim", "--json", "read").stdout)
            assert (shown["data"], shown["served"]) == (0x22, True)
    finally:
        server.kill()
        server.wait()
