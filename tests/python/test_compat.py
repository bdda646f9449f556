"""Scripts written against the two interfaces existing experiments use, with only their import
line changed; run on the simulated port (its loopback plug wires D0->nError, D1->Select,
D2->PaperOut, D3->nAck, D4->Busy)."""

import pytest

import voltarix
from voltarix.compat import Parallel, ParallelPort


def pyparallel_script(p):
    """As a pyparallel script drives a port: data out, strobe, inputs in."""
    p.setDataDir(True)
    p.setData(0x00)
    p.setDataStrobe(1)
    seen = []
    for value in (0x01, 0x02, 0x04, 0x08, 0x10):
        p.setData(value)
        p.setDataStrobe(0)
        p.setDataStrobe(1)
        seen.append((p.getData(), p.getInError(), p.getInSelected(), p.getInPaperOut(), p.getInAcknowledge(),
                     p.getInBusy()))
    return seen


def test_a_pyparallel_script_runs_unchanged():
    p = Parallel("sim")
    assert pyparallel_script(p) == [
        (0x01, True, False, False, False, False),
        (0x02, False, True, False, False, False),
        (0x04, False, False, True, False, False),
        (0x08, False, False, False, True, False),
        (0x10, False, False, False, False, True),  # Busy: the pin's level, not the register's inverted bit
    ]
    p.close()


@pytest.mark.parametrize(
    "method, pin",
    [("setDataStrobe", "nStrobe"), ("setAutoFeed", "nAutoFd"), ("setInitOut", "nInit"), ("setSelect", "nSelectIn")],
)
def test_pyparallel_levels_are_the_levels_at_the_pins(method, pin):
    p = Parallel("sim")
    with voltarix.open("sim") as port:
        for level in (0, 1, 0, True, False):
            getattr(p, method)(level)
            assert port.level(pin) == bool(level)


def test_set_data_dir_switches_the_data_lines_direction():
    p = Parallel("sim")
    with voltarix.open("sim") as port:
        p.setDataDir(False)
        assert port.control & 0x20
        p.setDataDir(True)
        assert not port.control & 0x20


def test_pyparallel_port_numbers_name_device_files():
    with pytest.raises(voltarix.NoSuchPort, match="parport3"):
        Parallel(3)
    with pytest.raises(voltarix.NoSuchPort, match="parport0"):
        Parallel()


def psychopy_script(port):
    """As a PsychoPy experiment sends codes and reads a response box."""
    port.setData(0)
    port.setData(0x2A)
    written = port.readData()
    port.setPin(2, 1)
    port.setPin(9, 0)
    return written, port.readData(), port.readPin(2), port.readPin(15), port.readPin(10)


def test_a_psychopy_script_runs_unchanged():
    port = ParallelPort("sim")
    # 0x2A, then D0 (pin 2) high: 0x2B; pin 15 (nError) follows D0; pin 10 (nAck) follows D3 (set).
    assert psychopy_script(port) == (0x2A, 0x2B, 1, 1, 1)
    port.setData(0)
    assert (port.readPin(2), port.readPin(15), port.readPin(10)) == (0, 0, 0)


def test_psychopy_bad_pins_and_values_are_refused():
    port = ParallelPort("sim")
    with pytest.raises(voltarix.BadValue):
        port.setPin(11, 1)  # Busy is an input
    with pytest.raises(voltarix.BadValue):
        port.setData(256)
    with pytest.raises(voltarix.NoSuchPort):
        ParallelPort("/dev/parport5")
