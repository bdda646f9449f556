"""The interfaces existing parallel-port code calls, on voltarix.Port.

Scripts keep their code and change only their import line:

    from voltarix.compat import Parallel        # pyparallel's class, every method
    from voltarix.compat import ParallelPort    # PsychoPy's class
    from voltarix.compat import setPortAddress, setData, setPin, readPin   # psychopy.parallel's functions

Libraries built on pyparallel, which cannot be edited, are routed here by one line run
first: ``voltarix.compat.install()`` (``import parallel`` then gives this module's Parallel).

Nothing here asks for the port exclusively: all of it works with the printer driver lp
loaded, beside voltarix-port and other programs. Only names, arguments and level
conventions are mapped here; the work is done by the voltarix module.
"""

import errno as _errno
import functools as _functools
import importlib.util as _importlib_util
import struct as _struct
import sys as _sys
import types as _types
import warnings as _warnings
from typing import Optional, Union

from . import BadValue as _BadValue
from . import VoltarixWarning as _VoltarixWarning
from . import open as _open

PortName = Union[int, str]

__all__ = [
    "Parallel",
    "ParallelPort",
    "install",
    "readPin",
    "setData",
    "setPin",
    "setPortAddress",
]

# The register bits, as <linux/parport.h> names them (pyparallel's module has them too).
PARPORT_CONTROL_STROBE = 0x01
PARPORT_CONTROL_AUTOFD = 0x02
PARPORT_CONTROL_INIT = 0x04
PARPORT_CONTROL_SELECT = 0x08
PARPORT_STATUS_ERROR = 0x08
PARPORT_STATUS_SELECT = 0x10
PARPORT_STATUS_PAPEROUT = 0x20
PARPORT_STATUS_ACK = 0x40
PARPORT_STATUS_BUSY = 0x80

# IEEE 1284 modes, as <linux/parport.h> numbers them.
IEEE1284_MODE_NIBBLE = 0
IEEE1284_MODE_BYTE = 1 << 0
IEEE1284_MODE_COMPAT = 1 << 8
IEEE1284_MODE_BECP = 1 << 9
IEEE1284_MODE_ECP = 1 << 4
IEEE1284_MODE_ECPRLE = IEEE1284_MODE_ECP | (1 << 5)
IEEE1284_MODE_ECPSWE = 1 << 10
IEEE1284_MODE_EPP = 1 << 6
IEEE1284_MODE_EPPSL = 1 << 11
IEEE1284_MODE_EPPSWE = 1 << 12
IEEE1284_DEVICEID = 1 << 2
IEEE1284_EXT_LINK = 1 << 14
IEEE1284_ADDR = 1 << 13
IEEE1284_DATA = 0

_CONTROL_LINES = 0x0F  # the four output lines
_DIRECTION_BIT = 0x20  # control bit 5: set, the data lines' drivers are off (reverse)
_KERNEL_HZ = 250  # Debian's kernels count ppdev's time-out in ticks of 4 ms (CONFIG_HZ=250)
_EPP_MODES = (IEEE1284_MODE_EPP, IEEE1284_MODE_EPPSL, IEEE1284_MODE_EPPSWE)

# What the kernel does to the control lines, (mask, bits) a step, when it leaves a negotiated
# mode for compatibility mode: from EPP, nInit pulsed low and nSelectIn low; from the others,
# nSelectIn low and a pulse of nAutoFd (each step's wait for the peripheral is not made here).
_EPP_TERMINATION = ((PARPORT_CONTROL_INIT, 0),
                    (PARPORT_CONTROL_SELECT | PARPORT_CONTROL_INIT, PARPORT_CONTROL_SELECT | PARPORT_CONTROL_INIT))
_TERMINATION = ((PARPORT_CONTROL_SELECT | PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_SELECT),
                (PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD),
                (PARPORT_CONTROL_AUTOFD, 0))
_LOWEST_ADDRESS = 0x100  # below it, I/O addresses belong to the PC's own chips: a number is N of parportN


def _port_text(port: PortName) -> PortName:
    """What voltarix.open() takes for pyparallel's and PsychoPy's forms: a small number N
    names /dev/parportN, a larger one a base address; texts pass as they are."""
    if isinstance(port, int) and not isinstance(port, bool) and 0 <= port < _LOWEST_ADDRESS:
        return "/dev/parport%d" % port
    return port


def _bad_value(why: str) -> _BadValue:
    """voltarix.BadValue as the module's own ones are: why, fix and exit_code set."""
    error = _BadValue(why)
    error.why, error.fix, error.exit_code = why, None, 2
    return error


def _register_byte(value: int) -> int:
    """A register value as ppdev takes it (an unsigned char); a value no byte holds is refused."""
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 255:
        raise _bad_value("%r is not a register value: use 0..255 (0x00..0xFF)" % (value,))
    return value


def _negotiation_byte(mode: int) -> int:
    """The byte the kernel puts on the data lines to ask a peripheral for mode."""
    if mode & IEEE1284_EXT_LINK:
        return 0x80
    if mode == IEEE1284_MODE_ECPSWE:
        return IEEE1284_MODE_ECP
    if mode in (IEEE1284_MODE_EPPSL, IEEE1284_MODE_EPPSWE):
        return IEEE1284_MODE_EPP
    return mode & ~IEEE1284_ADDR & 0xFF


def _device_name(port: PortName) -> str:
    """pyparallel's device attribute: the device file, or the form the port was asked by."""
    text = _port_text(port)
    return text if isinstance(text, str) else "0x%X" % text


class Parallel:
    """pyparallel's Linux ``parallel.Parallel`` (the ppdev class), every method.

    ``port`` is a number N for /dev/parportN (as pyparallel), a base address from 0x100 up
    (0xD010), or a text: a device path ('/dev/parport1') or any form ``voltarix.open()``
    takes ('sim', 'parport1', '0x378').

    Opening does what pyparallel does to the port: the data lines are made outputs (forward
    mode) and set to 0. Unlike pyparallel it does not take the port exclusively (PPEXCL) nor
    keep it claimed: lp may stay loaded, and voltarix-port and other programs keep their
    access meanwhile.

    The upper-level methods (setData, setDataStrobe, getInBusy...) take and give levels at
    the pins; the PP* methods take and give register values, as the ioctls of the same names.
    """

    def __init__(self, port: PortName = 0) -> None:
        self.device = _device_name(port)
        self._port = _open(_port_text(port))
        self._mode = IEEE1284_MODE_COMPAT
        self._timeout = 5.0  # ppdev's default for a device: 5 s
        self._dataDir = True
        self._bind_data_writes()
        self.setDataDir(True)
        self.setData(0)

    def _bind_data_writes(self) -> None:
        """setData and PPWDATA go straight to the port's data setter, with no Python frame of
        their own: a trigger's write then costs what `port.data = x` does. A subclass that
        overrides either keeps its own."""
        write = _functools.partial(setattr, self._port, "data")
        for name in ("setData", "PPWDATA"):
            if getattr(type(self), name) is getattr(Parallel, name):
                setattr(self, name, write)

    def close(self) -> None:
        """Lets go of the port (pyparallel has no close(): its port goes with the object, as here)."""
        self._port.close()

    # -- helpers pyparallel has for its timeout ioctls

    def timevalToFloat(self, timeval: bytes) -> float:
        """A struct timeval (two C longs: seconds, microseconds) as seconds."""
        seconds, microseconds = _struct.unpack("ll", timeval)
        return seconds + microseconds / 1000000.0

    def floatToTimeval(self, time: float) -> bytes:
        """Seconds as a struct timeval's bytes: whole seconds, then the rest in microseconds
        (pyparallel puts the whole time in the second field, which timevalToFloat then counts
        twice)."""
        seconds = int(time)
        return _struct.pack("ll", seconds, int(round((time - seconds) * 1000000.0)))

    # -- the ppdev ioctls

    def PPCLAIM(self) -> None:
        """Accepted, does nothing: every access claims the port for the moment it takes, so the
        port is never held from other programs between two accesses."""

    def PPRELEASE(self) -> None:
        """Accepted, does nothing: the port is not held between accesses (see PPCLAIM)."""

    def PPYIELD(self) -> None:
        """Accepted, does nothing: the port is already free between two accesses."""

    def PPEXCL(self) -> None:
        """Accepted, does nothing: voltarix never takes a port exclusively, which would keep lp
        and every other program off it."""

    def PPNEGOT(self, mode: int) -> None:
        """IEEE 1284 negotiation, ending as ppdev's where the peripheral does not take part in
        it, as a trigger box does not: the mode the port is in (or it with IEEE1284_ADDR set
        or cleared) is taken at once. Another mode first ends the present one, back to
        compatibility mode, with the kernel's steps on the control lines: that is all there is
        to do when compatibility mode is asked. Any other mode is then asked of the peripheral
        as the kernel asks it (the mode's byte on the data lines, nAutoFd and nSelectIn
        stepped) and raises OSError EIO, as ppdev does when no answer comes; voltarix makes no
        IEEE 1284 transfer. IEEE1284_MODE_BECP raises ENOSYS, as ppdev. PPGETMODE then gives
        the mode the port is in."""
        mode = int(mode)
        if (mode & ~IEEE1284_ADDR) == (self._mode & ~IEEE1284_ADDR):
            self._mode = mode
            return
        if self._mode != IEEE1284_MODE_COMPAT:
            self._terminate_mode()
        if mode == IEEE1284_MODE_COMPAT:
            return
        if mode == IEEE1284_MODE_BECP:
            raise OSError(_errno.ENOSYS, "the kernel does not negotiate IEEE1284_MODE_BECP: the port is in "
                          "compatibility mode (IEEE1284_MODE_COMPAT), where the data lines are set by PPWDATA")
        self._ask_peripheral(_negotiation_byte(mode))
        raise OSError(_errno.EIO, "negotiating IEEE 1284 mode 0x%X: the peripheral did not answer (voltarix makes "
                      "no IEEE 1284 transfer); the port is in compatibility mode (IEEE1284_MODE_COMPAT), where the "
                      "data lines are set by PPWDATA" % mode)

    def _terminate_mode(self) -> None:
        for mask, bits in _EPP_TERMINATION if self._mode in _EPP_MODES else _TERMINATION:
            self._frob_control(mask, bits)
        self._mode = IEEE1284_MODE_COMPAT

    def _ask_peripheral(self, byte: int) -> None:
        """The kernel's request for a mode, to the point where it gives up for want of an answer."""
        self._frob_control(PARPORT_CONTROL_STROBE | PARPORT_CONTROL_AUTOFD | PARPORT_CONTROL_SELECT,
                           PARPORT_CONTROL_SELECT)
        self._port.update("control", _DIRECTION_BIT, 0)
        self._port.data = byte
        self._frob_control(PARPORT_CONTROL_SELECT | PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD)
        self._frob_control(PARPORT_CONTROL_SELECT | PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_SELECT)

    def _frob_control(self, mask: int, bits: int) -> None:
        """The kernel's frob of the control register: new = (old & ~mask) ^ bits on the four
        lines; bit 0x20 in mask sets the data lines' direction to bit 0x20 of bits."""
        direction_mask, direction = mask & _DIRECTION_BIT, bits & mask & _DIRECTION_BIT
        mask, bits = mask & _CONTROL_LINES, bits & _CONTROL_LINES
        if bits & ~mask:
            # Lines outside the mask are toggled: that needs their present levels.
            bits = ((self._port.control & ~mask) ^ bits) & _CONTROL_LINES
            mask = _CONTROL_LINES
        self._port.update("control", mask | direction_mask, bits | direction)

    def PPSETMODE(self, mode: int) -> None:
        """Sets the IEEE 1284 mode that read and write calls on ppdev would use, with no
        negotiation, as ppdev does. Kept for PPGETMODE and PPNEGOT; voltarix makes no such
        transfers, so nothing on the lines changes."""
        self._mode = int(mode)

    def PPGETMODE(self) -> int:
        """The IEEE 1284 mode the port is in: IEEE1284_MODE_COMPAT at first, then the one
        PPSETMODE set or PPNEGOT left."""
        return self._mode

    def PPGETTIME(self) -> float:
        """The time-out of IEEE 1284 transfers, in seconds (5.0 at first, as ppdev's)."""
        return self._timeout

    def PPSETTIME(self, time: float) -> None:
        """Sets the time-out PPGETTIME gives, as the kernel keeps it: rounded up to its clock's
        next tick (4 ms). A time-out of 0 or less raises OSError EINVAL, as ppdev. voltarix
        makes no transfer that would use it."""
        seconds, microseconds = _struct.unpack("ll", self.floatToTimeval(time))
        ticks = seconds * _KERNEL_HZ + -(-microseconds * _KERNEL_HZ // 1000000)
        if seconds < 0 or microseconds < 0 or ticks <= 0:
            raise OSError(_errno.EINVAL, "a time-out of %r s is refused: give more than 0 seconds" % (time,))
        self._timeout = self.timevalToFloat(_struct.pack("ll", *divmod(ticks * 1000000 // _KERNEL_HZ, 1000000)))

    def PPGETMODES(self) -> int:
        """Not implemented, as in pyparallel."""
        raise NotImplementedError

    def PPSETFLAGS(self) -> None:
        """Not implemented, as in pyparallel."""
        raise NotImplementedError

    def PPWCONTROL(self, lines: int) -> None:
        """Writes the four control lines (PARPORT_CONTROL_STROBE, _AUTOFD, _INIT, _SELECT: the
        register's bits 0-3, nStrobe, nAutoFd and nSelectIn inverted at the pins). As ppdev,
        bit 0x20 set also turns the data lines' drivers off (reverse); the register's other
        bits are kept."""
        lines = _register_byte(lines)
        reverse = lines & _DIRECTION_BIT
        self._port.update("control", _CONTROL_LINES | reverse, lines & _CONTROL_LINES | reverse)

    def PPRCONTROL(self) -> int:
        """The four control lines' register bits (bits 0-3), as ppdev gives them."""
        return self._port.control & _CONTROL_LINES

    def PPFCONTROL(self, mask: int, val: int) -> None:
        """Frobs the control lines as the kernel does: new = (old & ~mask) ^ val on the four
        lines, so that a line in val but not in mask is toggled (ppdev's documentation says |,
        its code does ^). Bit 0x20 in mask sets the data lines' direction to bit 0x20 of val
        (set: reverse), as ppdev; the other bits are ignored."""
        self._frob_control(_register_byte(mask), _register_byte(val))

    def PPRSTATUS(self) -> int:
        """The status register (Busy inverted by the hardware, as ppdev gives it)."""
        return self._port.status

    def PPDATADIR(self, out: object) -> None:
        """The data lines' drivers: on (forward, the port drives pins 2-9) when out is true,
        off (reverse: the lines are inputs) when false."""
        self._port.update("control", _DIRECTION_BIT, 0 if out else _DIRECTION_BIT)

    def PPWDATA(self, byte: int) -> None:
        """Writes the data register (0..255); the lines show it in forward mode."""
        self._port.data = byte

    def PPRDATA(self) -> int:
        """Reads the data lines: the value written in forward mode, what drives them in reverse."""
        return self._port.data

    def PPCLRIRQ(self) -> int:
        """The count of interrupts since the last call: always 0, since voltarix handles no
        interrupts (it samples the lines: see voltarix.Port.watch)."""
        return 0

    def PPWCTLONIRQ(self, lines: int) -> None:
        """Would set the control lines on the next interrupt; voltarix handles no interrupts, so
        this only warns (VoltarixWarning) and changes nothing."""
        _warnings.warn("voltarix handles no interrupts: PPWCTLONIRQ(0x%02X) sets no control lines" % lines,
                       _VoltarixWarning, stacklevel=2)

    # -- the upper-level methods

    def setDataDir(self, out: object) -> None:
        """Data lines as outputs (true: the port drives pins 2-9) or inputs (false)."""
        self._dataDir = out
        self.PPDATADIR(out)

    def dataDir(self) -> object:
        """What setDataDir was last given (True after opening)."""
        return self._dataDir

    def setData(self, d: int) -> None:
        """Writes d (0..255) to the data lines D0-D7, pins 2-9."""
        self._port.data = d

    def getData(self) -> int:
        """The value on the data lines."""
        return self._port.data

    def setDataStrobe(self, level: object) -> None:
        """Sets pin 1 (nStrobe) to the level."""
        self._port.update("control", PARPORT_CONTROL_STROBE, 0 if level else PARPORT_CONTROL_STROBE)

    def setAutoFeed(self, level: object) -> None:
        """Sets pin 14 (nAutoFd) to the level."""
        self._port.update("control", PARPORT_CONTROL_AUTOFD, 0 if level else PARPORT_CONTROL_AUTOFD)

    def setInitOut(self, level: object) -> None:
        """Sets pin 16 (nInit) to the level."""
        self._port.update("control", PARPORT_CONTROL_INIT, PARPORT_CONTROL_INIT if level else 0)

    def setSelect(self, level: object) -> None:
        """Sets pin 17 (nSelectIn) to the level."""
        self._port.update("control", PARPORT_CONTROL_SELECT, 0 if level else PARPORT_CONTROL_SELECT)

    def getInError(self) -> bool:
        """Whether pin 15 (nError) is high."""
        return bool(self._port.status & PARPORT_STATUS_ERROR)

    def getInSelected(self) -> bool:
        """Whether pin 13 (Select) is high."""
        return bool(self._port.status & PARPORT_STATUS_SELECT)

    def getInPaperOut(self) -> bool:
        """Whether pin 12 (PaperOut) is high."""
        return bool(self._port.status & PARPORT_STATUS_PAPEROUT)

    def getInAcknowledge(self) -> bool:
        """Whether pin 10 (nAck) is high."""
        return bool(self._port.status & PARPORT_STATUS_ACK)

    def getInBusy(self) -> bool:
        """Whether pin 11 (Busy) is high (its register bit is inverted by the hardware)."""
        return not self._port.status & PARPORT_STATUS_BUSY


_STATUS_PINS = {10: PARPORT_STATUS_ACK, 11: PARPORT_STATUS_BUSY, 12: PARPORT_STATUS_PAPEROUT,
                13: PARPORT_STATUS_SELECT, 15: PARPORT_STATUS_ERROR}


class ParallelPort:
    """PsychoPy's ``psychopy.parallel.ParallelPort`` as it is on Linux.

    ``address`` is a device path ('/dev/parport0', the default), a small number N for
    /dev/parportN (as PsychoPy on Linux), a base address such as 0xD010 (an int or a text),
    or any form ``voltarix.open()`` takes ('sim'). Opening makes the data lines outputs and
    sets them to 0, as PsychoPy's Linux driver does. Pin states are 1 (high) and 0 (low), at
    the pins. Never exclusive: lp may stay loaded.
    """

    def __init__(self, address: PortName = "/dev/parport0") -> None:
        self._port = _open(_port_text(address))
        self._port.update("control", _DIRECTION_BIT, 0)
        self._port.data = 0

    def close(self) -> None:
        """Lets go of the port."""
        self._port.close()

    def setData(self, data: int) -> None:
        """Sets the data pins 2-9 to the bits of data (0..255)."""
        self._port.data = data

    def readData(self) -> int:
        """The value on the data pins 2-9."""
        return self._port.data

    def setPin(self, pinNumber: int, state: object) -> None:
        """Drives an output pin high (1) or low (0): data pins 2-9, and also 1, 14, 16 and 17,
        which PsychoPy cannot set. An input or ground pin raises voltarix.BadValue."""
        if state:
            self._port.high(pinNumber)
        else:
            self._port.low(pinNumber)

    def readPin(self, pinNumber: int) -> Union[bool, int]:
        """The level of a pin: True/False for the input pins 10-13 and 15, 1/0 for the data pins
        2-9, as PsychoPy gives them; 1/0 also for the control pins 1, 14, 16 and 17, which
        PsychoPy cannot read. Another number raises voltarix.BadValue (PsychoPy prints and
        returns None)."""
        if pinNumber in _STATUS_PINS:
            return self._port.level(pinNumber)
        if isinstance(pinNumber, int) and not 1 <= pinNumber <= 17:
            raise _bad_value("pin %r cannot be read: pins 1-17 are the port's signals, 18-25 ground" % pinNumber)
        return 1 if self._port.level(pinNumber) else 0


# psychopy.parallel's module-level interface: one port for the whole script.
PORT: Optional[ParallelPort] = None


def setPortAddress(address: PortName = 0x0378) -> ParallelPort:
    """Opens the port at address (any form ParallelPort takes: 0x0378 and '0x0378' are the
    port at that base address) for the functions below, closing the one set before, and
    returns it. A port that cannot be opened raises (PsychoPy logs a warning and leaves no
    port, so that the script fails later, at its first setData)."""
    global PORT
    if PORT is not None:
        PORT.close()
        PORT = None
    PORT = ParallelPort(address)
    return PORT


def _module_port() -> ParallelPort:
    if PORT is None:
        raise RuntimeError("Port address must be set using setPortAddress")
    return PORT


def setData(data: int) -> None:
    """Sets the data pins 2-9 of the port setPortAddress() opened."""
    _module_port().setData(data)


def setPin(pinNumber: int, state: object) -> None:
    """Sets a pin of the port setPortAddress() opened high (1) or low (0)."""
    _module_port().setPin(pinNumber, state)


def readPin(pinNumber: int) -> Union[bool, int]:
    """The level of a pin of the port setPortAddress() opened (see ParallelPort.readPin)."""
    return _module_port().readPin(pinNumber)


# -- routing `import parallel` here

_PYPARALLEL_NAMES = [name for name in dir() if name.startswith(("PARPORT_", "IEEE1284_"))] + ["Parallel"]


def _pyparallel_module(name: str) -> _types.ModuleType:
    module = _types.ModuleType(name, "pyparallel's interface, served by voltarix (voltarix.compat.install()).")
    for attribute in _PYPARALLEL_NAMES:
        setattr(module, attribute, globals()[attribute])
    module.__voltarix__ = True
    return module


def _is_ours(module: object) -> bool:
    return getattr(module, "__voltarix__", False) is True


def install(replace: bool = False) -> bool:
    """Makes ``import parallel``, ``from parallel import Parallel`` and
    ``from parallel.parallelppdev import Parallel`` give this module's Parallel for the rest
    of the process, so that libraries built on pyparallel (PsychoPy's own ParallelPort on
    Linux among them) run through voltarix unchanged. Call it before they open a port.

    A real pyparallel on this machine is left as it is unless replace is true: install()
    then warns (VoltarixWarning), returns False, and ``import parallel`` stays pyparallel.
    Returns True once ``import parallel`` gives voltarix's."""
    present = _sys.modules.get("parallel")
    if present is not None and _is_ours(present):
        return True
    if not replace:
        try:
            found = present is not None or _importlib_util.find_spec("parallel") is not None
        except (ImportError, ValueError):
            found = False
        if found:
            _warnings.warn("pyparallel is installed: `import parallel` stays pyparallel; "
                           "voltarix.compat.install(replace=True) routes it through voltarix",
                           _VoltarixWarning, stacklevel=2)
            return False
    package = _pyparallel_module("parallel")
    package.__path__ = []  # a package: its submodule is found in sys.modules
    ppdev = _pyparallel_module("parallel.parallelppdev")
    package.parallelppdev = ppdev
    for name in [name for name in _sys.modules if name == "parallel" or name.startswith("parallel.")]:
        del _sys.modules[name]
    _sys.modules["parallel"] = package
    _sys.modules["parallel.parallelppdev"] = ppdev
    return True
