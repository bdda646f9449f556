"""pyparallel's and PsychoPy's interfaces (voltarix.compat), call by call, on the simulated port:
its loopback plug wires D0->nError, D1->Select, D2->PaperOut, D3->nAck, D4->Busy. Each table
runs from several starting states of the registers, set beforehand by another program."""

import errno
import warnings

import pytest

import voltarix
from voltarix import compat
from voltarix.compat import Parallel, ParallelPort
from conftest import cli

# (data, control) before the script opens the port: at rest, another program's code with the
# control lines flipped, and a port left in reverse mode with its interrupt bit set.
STARTS = [(0x00, 0x0C), (0xA5, 0x03), (0x55, 0x3C)]


def start_from(data, control):
    for register, value in (("data", data), ("control", control)):
        assert cli("-p", "sim", "write", register, hex(value)).returncode == 0


def status_for(data):
    """The status register the loopback plug gives for data lines (Busy inverted by the hardware)."""
    status = 0
    for bit, status_bit in enumerate((0x08, 0x10, 0x20, 0x40)):
        if data >> bit & 1:
            status |= status_bit
    return status | (0x00 if data & 0x10 else 0x80)


def registers(port):
    shown = port.read()
    return shown["data"], shown["control"]


# Parallel's calls in order: (call, arguments, returns, data after, control lines after
# (bits 0-3), data lines reversed after). The bits above the four lines, but the direction,
# stay as the start left them: ppdev's control ioctls touch no other bit.
PARALLEL_CALLS = [
    ("setData", (0xA5,), None, 0xA5, None, False),
    ("getData", (), 0xA5, 0xA5, None, False),
    ("PPWDATA", (0x3C,), None, 0x3C, None, False),
    ("PPRDATA", (), 0x3C, 0x3C, None, False),
    ("PPRSTATUS", (), status_for(0x3C), 0x3C, None, False),
    ("getInBusy", (), True, 0x3C, None, False),
    ("getInPaperOut", (), True, 0x3C, None, False),
    ("getInAcknowledge", (), True, 0x3C, None, False),
    ("getInSelected", (), False, 0x3C, None, False),
    ("getInError", (), False, 0x3C, None, False),
    ("PPWCONTROL", (0x05,), None, 0x3C, 0x05, False),
    ("PPRCONTROL", (), 0x05, 0x3C, 0x05, False),
    ("PPWCONTROL", (0xD2,), None, 0x3C, 0x02, False),  # bits 4, 6 and 7 are not written
    ("PPFCONTROL", (0x0C, 0x08), None, 0x3C, 0x0A, False),
    ("PPFCONTROL", (0x0F, 0x0F), None, 0x3C, 0x0F, False),
    ("setDataStrobe", (1,), None, 0x3C, 0x0E, False),  # pin 1 high: its inverted bit clear
    ("setDataStrobe", (0,), None, 0x3C, 0x0F, False),
    ("setAutoFeed", (True,), None, 0x3C, 0x0D, False),
    ("setInitOut", (0,), None, 0x3C, 0x09, False),  # nInit is not inverted
    ("setInitOut", (1,), None, 0x3C, 0x0D, False),
    ("setSelect", (1,), None, 0x3C, 0x05, False),
    ("setSelect", (0,), None, 0x3C, 0x0D, False),
    ("PPDATADIR", (0,), None, 0x3C, 0x0D, True),
    ("setDataDir", (True,), None, 0x3C, 0x0D, False),
    ("dataDir", (), True, 0x3C, 0x0D, False),
    ("setDataDir", (False,), None, 0x3C, 0x0D, True),
    ("dataDir", (), False, 0x3C, 0x0D, True),
    ("PPDATADIR", (1,), None, 0x3C, 0x0D, False),
    ("PPEXCL", (), None, 0x3C, 0x0D, False),
    ("PPCLAIM", (), None, 0x3C, 0x0D, False),
    ("PPYIELD", (), None, 0x3C, 0x0D, False),
    ("PPRELEASE", (), None, 0x3C, 0x0D, False),
    ("PPNEGOT", (compat.IEEE1284_MODE_COMPAT,), None, 0x3C, 0x0D, False),
    ("PPGETMODE", (), compat.IEEE1284_MODE_COMPAT, 0x3C, 0x0D, False),
    ("PPSETMODE", (compat.IEEE1284_MODE_EPP,), None, 0x3C, 0x0D, False),
    ("PPGETMODE", (), compat.IEEE1284_MODE_EPP, 0x3C, 0x0D, False),
    ("PPGETTIME", (), 5.0, 0x3C, 0x0D, False),
    ("PPSETTIME", (0.25,), None, 0x3C, 0x0D, False),
    ("PPGETTIME", (), 0.252, 0x3C, 0x0D, False),  # the kernel's next 4 ms tick
    ("PPCLRIRQ", (), 0, 0x3C, 0x0D, False),
]


@pytest.mark.parametrize("start", STARTS, ids=lambda s: "%02X/%02X" % s)
def test_parallel_calls_set_the_registers_as_ppdev_would(start):
    start_data, start_control = start
    start_from(start_data, start_control)
    p = Parallel("sim")
    with voltarix.open("sim") as port:
        # Opening does what pyparallel does: data lines forward, and 0 on them.
        kept = start_control & 0xD0
        assert registers(port) == (0x00, kept | start_control & 0x0F)
        assert (p.PPRCONTROL(), p.dataDir(), p.device) == (start_control & 0x0F, True, "sim")
        lines = start_control & 0x0F
        for call, arguments, returns, data, control_lines, reversed_ in PARALLEL_CALLS:
            assert getattr(p, call)(*arguments) == returns, call
            lines = lines if control_lines is None else control_lines
            expected_control = kept | lines | (0x20 if reversed_ else 0)
            expected_data = 0xFF if reversed_ else data  # reversed: nothing drives the lines here
            assert registers(port) == (expected_data, expected_control), call


def test_parallel_refuses_what_ppdev_refuses_and_warns_where_it_cannot_act():
    p = Parallel("sim")
    for call in (p.PPGETMODES, p.PPSETFLAGS):
        with pytest.raises(NotImplementedError):
            call()
    bad = [("PPWDATA", (256,)), ("PPWCONTROL", (-1,)), ("setData", (0x100,)), ("PPFCONTROL", (0x100, 1)),
           ("PPFCONTROL", (1, -1))]
    for call, arguments in bad:
        with pytest.raises(voltarix.BadValue):
            getattr(p, call)(*arguments)
    with pytest.warns(voltarix.VoltarixWarning, match="no interrupts"):
        p.PPWCTLONIRQ(0x01)
    for seconds in (0.0, 0.25, 2.0, 5.5):
        assert p.timevalToFloat(p.floatToTimeval(seconds)) == seconds


# What ppdev's getters give after its setters and negotiations, read in the kernel (ppdev.c,
# ieee1284.c, parport_pc.c) for a peripheral that takes no part in IEEE 1284, as a trigger box:
# (calls, the errno the last one raises, the getters that differ from the start's). The start:
# compatibility mode, control lines 0x0B (each of the four pins low), data 0x5A, forward,
# a time-out of 5 s.
C = compat
GETTERS_AFTER = {
    "byte, negotiated back to compat": ([("PPSETMODE", C.IEEE1284_MODE_BYTE), ("PPNEGOT", C.IEEE1284_MODE_COMPAT)],
                                        None, {"mode": C.IEEE1284_MODE_COMPAT, "control": 0x09}),
    "epp, negotiated back to compat": ([("PPSETMODE", C.IEEE1284_MODE_EPP), ("PPNEGOT", C.IEEE1284_MODE_COMPAT)],
                                       None, {"mode": C.IEEE1284_MODE_COMPAT, "control": 0x0F}),
    "compat, negotiated again": ([("PPNEGOT", C.IEEE1284_MODE_COMPAT)], None, {}),
    "ecp, negotiated again": ([("PPSETMODE", C.IEEE1284_MODE_ECP), ("PPNEGOT", C.IEEE1284_MODE_ECP)],
                              None, {"mode": C.IEEE1284_MODE_ECP}),
    "epp, negotiated with its address bit": (
        [("PPSETMODE", C.IEEE1284_MODE_EPP), ("PPNEGOT", C.IEEE1284_MODE_EPP | C.IEEE1284_ADDR)],
        None, {"mode": C.IEEE1284_MODE_EPP | C.IEEE1284_ADDR}),
    "byte, then ecp asked": ([("PPSETMODE", C.IEEE1284_MODE_BYTE), ("PPNEGOT", C.IEEE1284_MODE_ECP)],
                             errno.EIO, {"mode": C.IEEE1284_MODE_COMPAT, "control": 0x08, "data": 0x10}),
    "reversed, then software epp asked": ([("PPDATADIR", 0), ("PPNEGOT", C.IEEE1284_MODE_EPPSWE)],
                                          errno.EIO, {"control": 0x08, "data": 0x40}),
    "an extensibility link asked": ([("PPNEGOT", C.IEEE1284_MODE_ECP | C.IEEE1284_EXT_LINK)],
                                    errno.EIO, {"control": 0x08, "data": 0x80}),
    "byte, then becp asked": ([("PPSETMODE", C.IEEE1284_MODE_BYTE), ("PPNEGOT", C.IEEE1284_MODE_BECP)],
                              errno.ENOSYS, {"mode": C.IEEE1284_MODE_COMPAT, "control": 0x09}),
    "PPWCONTROL with the direction bit": ([("PPWCONTROL", 0x25)], None, {"control": 0x05, "reversed": True}),
    "PPFCONTROL toggles a line outside its mask": ([("PPFCONTROL", 0x00, 0x01)], None, {"control": 0x0A}),
    "PPFCONTROL sets and toggles": ([("PPFCONTROL", 0x01, 0x0F)], None, {"control": 0x05}),
    "PPFCONTROL reverses": ([("PPFCONTROL", 0x20, 0x20)], None, {"reversed": True}),
    "PPFCONTROL forward again": ([("PPFCONTROL", 0x20, 0x20), ("PPFCONTROL", 0x20, 0x00)], None, {}),
    "PPFCONTROL direction outside its mask": ([("PPFCONTROL", 0x00, 0x20)], None, {"control": 0x0B}),
    "a time-out rounded up to a tick": ([("PPSETTIME", 0.001)], None, {"timeout": 0.004}),
    "a time-out of whole ticks": ([("PPSETTIME", 1.5)], None, {"timeout": 1.5}),
    "no time-out": ([("PPSETTIME", 0.0)], errno.EINVAL, {}),
    "a time-out below 0": ([("PPSETTIME", -0.5)], errno.EINVAL, {}),
}


@pytest.mark.parametrize("calls, raised, changed", GETTERS_AFTER.values(), ids=GETTERS_AFTER.keys())
def test_parallel_getters_give_what_ppdev_gives_after_each_setter_and_negotiation(calls, raised, changed):
    p = Parallel("sim")
    with voltarix.open("sim") as port:
        port.update("control", 0x2F, 0x0B)
        p.PPWDATA(0x5A)

        def getters():
            reversed_ = bool(port.control & 0x20)
            return {"mode": p.PPGETMODE(), "control": p.PPRCONTROL(), "reversed": reversed_,
                    "data": None if reversed_ else p.PPRDATA(), "timeout": p.PPGETTIME()}

        expected = dict(getters(), **changed)
        if expected["reversed"]:
            expected["data"] = None  # nothing drives the reversed lines of the simulated port
        for call, *arguments in calls[:-1]:
            getattr(p, call)(*arguments)
        last, *arguments = calls[-1]
        if raised is None:
            getattr(p, last)(*arguments)
        else:
            with pytest.raises(OSError) as refused:
                getattr(p, last)(*arguments)
            assert refused.value.errno == raised
        assert getters() == expected


# PsychoPy's ParallelPort, and its module-level functions on the same port: (call, arguments,
# returns, data after, control lines after).
PSYCHOPY_CALLS = [
    ("setData", (0x2A,), None, 0x2A, None),
    ("readData", (), 0x2A, 0x2A, None),
    ("setPin", (2, 1), None, 0x2B, None),
    ("setPin", (9, 1), None, 0xAB, None),
    ("setPin", (5, 0), None, 0xA3, None),
    ("readPin", (2,), 1, 0xA3, None),  # a data pin: an int, as PsychoPy's
    ("readPin", (5,), 0, 0xA3, None),
    ("readPin", (15,), True, 0xA3, None),  # an input pin: a bool, as PsychoPy's; D0 drives it
    ("readPin", (13,), True, 0xA3, None),  # D1
    ("readPin", (10,), False, 0xA3, None),  # D3
    ("readPin", (11,), False, 0xA3, None),  # Busy follows D4, low
    ("setPin", (1, 0), None, 0xA3, "+0x01"),  # pin 1 low: nStrobe's inverted bit set
    ("readPin", (1,), 0, 0xA3, None),
    ("setPin", (16, 0), None, 0xA3, "-0x04"),
    ("readPin", (16,), 0, 0xA3, None),
    ("setData", (0,), None, 0x00, None),
]


def apply_lines(lines, change):
    if change is None:
        return lines
    bit = int(change[1:], 16)
    return lines | bit if change[0] == "+" else lines & ~bit


@pytest.mark.parametrize("start", STARTS, ids=lambda s: "%02X/%02X" % s)
@pytest.mark.parametrize("style", ["class", "module"])
def test_psychopy_calls_set_the_registers_as_psychopy_would(start, style, monkeypatch):
    start_data, start_control = start
    start_from(start_data, start_control)
    if style == "class":
        target = ParallelPort("sim")
    else:
        monkeypatch.setattr(compat, "PORT", None)
        assert isinstance(compat.setPortAddress("sim"), ParallelPort)
        target = compat
    with voltarix.open("sim") as port:
        kept = start_control & 0xDF
        assert registers(port) == (0x00, kept)
        lines = kept
        for call, arguments, returns, data, change in PSYCHOPY_CALLS:
            # The module has no readData: scripts in its style read through its PORT.
            got = getattr(compat.PORT if call == "readData" and target is compat else target, call)(*arguments)
            assert got == returns and type(got) is type(returns), call
            lines = apply_lines(lines, change)
            assert registers(port) == (data, lines), call


def test_psychopy_refuses_soundly_where_psychopy_fails_silently(monkeypatch):
    port = ParallelPort("sim")
    for call, arguments in [("setPin", (11, 1)), ("readPin", (20,)), ("readPin", (0,)), ("setData", (256,))]:
        with pytest.raises(voltarix.BadValue):
            getattr(port, call)(*arguments)
    monkeypatch.setattr(compat, "PORT", None)
    for call, arguments in [("setData", (1,)), ("setPin", (2, 1)), ("readPin", (10,))]:
        with pytest.raises(RuntimeError, match="setPortAddress"):
            getattr(compat, call)(*arguments)


@pytest.mark.parametrize(
    "make, named",
    [(lambda: Parallel(), "/dev/parport0"), (lambda: Parallel(3), "/dev/parport3"),
     (lambda: ParallelPort(), "/dev/parport0"), (lambda: ParallelPort(0), "/dev/parport0"),
     (lambda: ParallelPort(3), "/dev/parport3"), (lambda: compat.setPortAddress("/dev/parport2"), "/dev/parport2")],
)
def test_small_numbers_and_the_defaults_name_device_files_and_oserror_catches_a_missing_port(make, named):
    # As a task battery's plugin turns itself off where there is no port.
    try:
        make()
        pytest.fail("a port that is not there was opened")
    except OSError as missing:
        assert isinstance(missing, FileNotFoundError) and isinstance(missing, voltarix.NoSuchPort)
        assert missing.errno == errno.ENOENT
        assert named.rsplit("/", 1)[1] in missing.why


def test_error_kinds_are_the_oserrors_existing_except_clauses_catch():
    assert issubclass(voltarix.NoAccess, PermissionError) and issubclass(voltarix.NoAccess, voltarix.Error)
    assert issubclass(voltarix.NoSuchPort, FileNotFoundError) and issubclass(voltarix.NoSuchPort, voltarix.Error)
    assert issubclass(voltarix.BadValue, ValueError) and not issubclass(voltarix.BadValue, OSError)
    with pytest.raises(voltarix.NoSuchPort) as raised:
        voltarix.open("parport7")
    assert str(raised.value) == raised.value.why + "\n  fix: " + raised.value.fix


def test_set_port_address_closes_the_port_it_set_before(monkeypatch):
    monkeypatch.setattr(compat, "PORT", None)
    first = compat.setPortAddress("sim")
    second = compat.setPortAddress("sim")
    assert compat.PORT is second and first is not second
    with pytest.raises(voltarix.BadValue, match="closed"):
        first.readData()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        second.setData(7)
    assert second.readData() == 7
