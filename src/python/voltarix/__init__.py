"""The parallel port from Python, on the voltarix port library.

    import voltarix
    with voltarix.open("sim") as port:      # or "parport0", "/dev/parport1", 0xD010
        port.data = 0x81
        port.trigger(5, width=0.002)

ports() lists the ports found, doctor() says why one cannot be used and what to do;
open() takes every form `voltarix-port -p` takes. Failures raise voltarix.Error (why, fix,
exit_code), or NoAccess (also a PermissionError), NoSuchPort (also a FileNotFoundError) and
BadValue (also a ValueError) beneath it. What voltarix-port prints as a warning comes as a
voltarix.VoltarixWarning. voltarix.compat has pyparallel's and PsychoPy's interfaces, and
install() routes `import parallel` there.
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
    VoltarixWarning,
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
    "VoltarixWarning",
    "Watch",
    "doctor",
    "open",
    "ports",
]
