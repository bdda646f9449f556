"""Run by python.sh in the emulated PC, with Debian's python3 and the voltarix module:
  python-checks.py PORT VIA STROBE_BYTE
Opens PORT (as voltarix.open takes it) the way VIA names, writes and reads back, strobes
STROBE_BYTE to the printer through a library built on pyparallel (`import parallel`, routed to
voltarix by voltarix.compat.install()), sends trigger 0x2A for a watch in another process, then
holds the port until /tmp/release appears, so that a voltarix-port command can run meanwhile.
As root through direct I/O it also opens the other port and an address nothing claims: the
process keeps its privileges, and the warning comes as a VoltarixWarning, not on stderr.
One line per check: "ok - ..." or "not ok - ..."."""

import os
import sys
import time
import warnings

import voltarix
import voltarix.compat

voltarix.compat.install()  # the one line: the library below is used unchanged

import parallel  # noqa: E402


class PrinterLibrary:
    """As a library built on pyparallel drives a printer: nInit high, nSelectIn low, the byte
    latched at nStrobe's falling edge; it reads its lines back with PPRDATA."""

    def __init__(self, port):
        self.port = parallel.Parallel(port)
        self.port.setInitOut(1)
        self.port.setSelect(0)
        self.port.setDataStrobe(1)

    def print_byte(self, byte):
        self.port.setData(byte)
        self.port.setDataStrobe(0)
        self.port.setDataStrobe(1)
        return self.port.PPRDATA()


port_name, via, strobe_byte = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
label = "%s via %s as %s" % (port_name, via, "root" if os.getuid() == 0 else "user")


def check(description, condition):
    print("%s - python %s: %s" % ("ok" if condition else "not ok", label, description), flush=True)


with voltarix.open(port_name, via) as port:
    check("opened: %r" % port, port.via == via)
    values = [0x00, 0x55, 0xAA, 0xFF, 0x81]
    read_back = []
    for value in values:
        port.data = value
        read_back.append(port.data)
    check("writes read back %s" % read_back, read_back == values)
    try:
        port.data = 256
        check("256 is refused", False)
    except voltarix.BadValue as error:
        check("256 is refused: %s" % error.why, port.data == 0x81)

    printer = PrinterLibrary(port_name if not port_name.startswith("/dev/parport") else int(port_name[12:]))
    check("strobed 0x%02x through a pyparallel library" % strobe_byte, printer.print_byte(strobe_byte) == strobe_byte)
    printer.port.close()

    if via == "direct" and os.getuid() == 0:
        capabilities = [line for line in open("/proc/self/status") if line.startswith("CapEff")]
        check("the process keeps its capabilities: %s" % capabilities[0].strip(), capabilities[0].split()[1] != "0" * 16)
        other = 0x278 if port.base == 0x378 else 0x378
        with voltarix.open(other, "direct") as second:
            second.data = 0x24
            check("a second port opens through direct I/O after the first", second.data == 0x24)
            second.data = 0
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            voltarix.open(0x3BC, "direct").close()
        check("an address nothing claims warns as a VoltarixWarning: %s" % [str(w.message) for w in said],
              len(said) == 1 and said[0].category is voltarix.VoltarixWarning and "claims" in str(said[0].message))
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            try:
                voltarix.open(0x3BC, "direct")
                check("-W error turns the warning into an exception", False)
            except voltarix.VoltarixWarning:
                check("-W error turns the warning into an exception", True)

    port.data = 0
    time.sleep(0.2)
    trigger = port.trigger(0x2A, width=0.05)
    check("trigger 0x2A held %.1f ms" % (trigger.width * 1e3), trigger.width >= 0.05 and port.data == 0)

    print("holding", flush=True)
    for _ in range(600):
        if os.path.exists("/tmp/release"):
            break
        time.sleep(0.05)
    port.data = 0x3C  # still ours after the other command ran
    check("the port is still usable after another command", port.data == 0x3C)
