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

import atexit as _atexit
import threading as _threading

from ._voltarix import (
    BadValue,
    Check,
    Diagnosis,
    Error,
    NoAccess,
    NoSuchPort,
    Play,
    Port,
    PortInfo,
    Trigger,
    VoltarixWarning,
    Watch,
    __version__,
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
    "Play",
    "Port",
    "PortInfo",
    "Trigger",
    "OnHandle",
    "VoltarixWarning",
    "Watch",
    "doctor",
    "open",
    "ports",
    "__version__",
]


class OnHandle:
    """What Port.on() returns: its callback runs, in a thread of the module's, for each edge until
    cancel(). count: how many events came so far. A callback that raises ends it; the exception
    is kept in error (nothing is printed), and cancel() raises it."""

    def __init__(self, events, callback):
        self._events = events
        self._callback = callback
        self.count = 0
        self.error = None
        self._thread = _threading.Thread(target=self._run, name="voltarix on", daemon=True)
        with _handles_lock:
            _handles.add(self)
        self._thread.start()

    def _run(self):
        try:
            for event in self._events:
                self.count += 1
                self._callback(event)
        except BaseException as error:  # the host's stderr is not ours to write on
            self.error = error
        finally:
            self._events.close()
            with _handles_lock:
                _handles.discard(self)

    @property
    def active(self):
        """Whether events still come to the callback."""
        return self._thread.is_alive()

    def cancel(self):
        """Stops following the pin and waits for a callback under way (not from inside one)."""
        self._events.close()
        if _threading.current_thread() is not self._thread:
            self._thread.join()
        if self.error is not None:
            raise self.error

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cancel()

    def __repr__(self):
        return "<voltarix.OnHandle count=%d%s>" % (self.count, "" if self.active else " ended")


_handles = set()
_handles_lock = _threading.Lock()


def _on(self, pin, edge, callback, debounce=None, interval=0.001):
    """on(pin, edge, callback, debounce=None, interval=0.001) -> OnHandle

    Calls callback(event) for each edge of the pin ('rising', 'falling' or 'both', at the pin's
    level as level() shows it), in a thread of the module's, one event at a time and in order.
    The event is a dict with the keys of `voltarix-port --json on`: seq, edge, pin, name, level,
    register, value, time_ns. debounce: seconds a new level must hold (the event keeps its
    edge's time). Works whether this script owns the port or another program serves it."""
    if not callable(callback):
        raise TypeError("callback is called with each event: a function, not %r" % (callback,))
    return OnHandle(self._events(pin, edge, debounce, interval), callback)


Port.on = _on


@_atexit.register
def _end_handles():
    # Registered after the compiled part's own: runs first, while the callbacks' threads can
    # still finish theirs; none is left running at the interpreter's exit.
    with _handles_lock:
        handles = list(_handles)
    for handle in handles:
        handle._events.close()
        if _threading.current_thread() is not handle._thread:
            handle._thread.join(timeout=5)
