"""Classes with the methods existing parallel-port scripts call, on voltarix.Port.

Scripts keep their code and change only their import line:

    from voltarix.compat import Parallel        # the pyparallel interface
    from voltarix.compat import ParallelPort    # the PsychoPy interface

Neither asks for the port exclusively: both work with the printer driver lp loaded. Only
names and level conventions are mapped here; the work is done by the voltarix module.
"""

from typing import Union

from . import open as _open

PortName = Union[int, str]

__all__ = ["Parallel", "ParallelPort"]


class Parallel:
    """The methods of pyparallel's ``parallel.Parallel``.

    ``port`` is a number N for /dev/parportN, or any form ``voltarix.open()`` takes
    ('/dev/parport1', 'sim', '0x378'). Levels are the electrical levels at the pins: a
    true level drives the pin high, and the getIn... methods tell whether the pin is high,
    whatever inversion the hardware puts between pin and register.
    """

    def __init__(self, port: PortName = 0) -> None:
        name = "/dev/parport%d" % port if isinstance(port, int) and not isinstance(port, bool) else port
        self._port = _open(name)

    def close(self) -> None:
        """Lets go of the port."""
        self._port.close()

    def setData(self, value: int) -> None:
        """Writes value (0..255) to the data lines D0-D7, pins 2-9."""
        self._port.data = value

    def getData(self) -> int:
        """The value on the data lines."""
        return self._port.data

    def _set(self, pin: str, level: object) -> None:
        if level:
            self._port.high(pin)
        else:
            self._port.low(pin)

    def setDataStrobe(self, level: object) -> None:
        """Sets pin 1 (nStrobe) to the level."""
        self._set("nStrobe", level)

    def setAutoFeed(self, level: object) -> None:
        """Sets pin 14 (nAutoFd) to the level."""
        self._set("nAutoFd", level)

    def setInitOut(self, level: object) -> None:
        """Sets pin 16 (nInit) to the level."""
        self._set("nInit", level)

    def setSelect(self, level: object) -> None:
        """Sets pin 17 (nSelectIn) to the level."""
        self._set("nSelectIn", level)

    def setDataDir(self, out: object) -> None:
        """Data lines as outputs (true) or as inputs (false: the port's drivers off)."""
        direction_bit = 0x20
        control = self._port.control
        self._port.control = control & ~direction_bit if out else control | direction_bit

    def getInError(self) -> bool:
        """Whether pin 15 (nError) is high."""
        return self._port.level("nError")

    def getInSelected(self) -> bool:
        """Whether pin 13 (Select) is high."""
        return self._port.level("Select")

    def getInPaperOut(self) -> bool:
        """Whether pin 12 (PaperOut) is high."""
        return self._port.level("PaperOut")

    def getInAcknowledge(self) -> bool:
        """Whether pin 10 (nAck) is high."""
        return self._port.level("nAck")

    def getInBusy(self) -> bool:
        """Whether pin 11 (Busy) is high."""
        return self._port.level("Busy")


class ParallelPort:
    """The methods of PsychoPy's ``psychopy.parallel.ParallelPort``.

    ``address`` is a device path ('/dev/parport0'), a base address such as 0xD010 (an int
    or a text), or 'sim' for the simulated port. Pin states are 1 (high) and 0 (low), at
    the pins.
    """

    def __init__(self, address: PortName) -> None:
        self._port = _open(address)

    def setData(self, data: int) -> None:
        """Sets the data pins 2-9 to the bits of data (0..255)."""
        self._port.data = data

    def readData(self) -> int:
        """The value on the data pins 2-9."""
        return self._port.data

    def setPin(self, pinNumber: int, state: object) -> None:
        """Drives an output pin (2-9 for data, or 1, 14, 16, 17) high (1) or low (0)."""
        if state:
            self._port.high(pinNumber)
        else:
            self._port.low(pinNumber)

    def readPin(self, pinNumber: int) -> int:
        """1 when the pin is high, 0 when low; any pin, inputs 10-13 and 15 included."""
        return 1 if self._port.level(pinNumber) else 0
