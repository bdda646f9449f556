"""The parallel port from Python, on the voltarix port library.

    import voltarix
    with voltarix.open("sim") as port:      # or "parport0", "/dev/parport1", 0xD010
        port.data = 0x81
        port.trigger(5, width=0.002)

ports() lists the ports found, doctor() says why one cannot be used and what to do;
open() takes every form `voltarix-port -p` takes. Failures raise voltarix.Error (why, fix,
exit_code), or NoAccess, NoSuchPort and BadValue (also a ValueError) beneath it.
voltarix.compat has classes with the methods existing scripts call.
"""

from ._voltarix import (
    BadValue,
    Check,
    Diagnosis,
    Error,
    NoAccess,
    NoSuchPort,
    Port,
    PortInfo,
    Trigger,
    Watch,
    doctor,
    open,
    ports,
)

__all__ = [
    "BadValue",
    "Check",
    "Diagnosis",
    "Error",
    "NoAccess",
    "NoSuchPort",
    "Port",
    "PortInfo",
    "Trigger",
    "Watch",
    "doctor",
    "open",
    "ports",
]
