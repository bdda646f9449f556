"""Run by python.sh in the emulated PC, with Debian's python3 and the voltarix module:
  python-checks.py PORT VIA STROBE_BYTE
Opens PORT (as voltarix.open takes it) the way VIA names, writes and reads back, strobes
STROBE_BYTE to the printer through voltarix.compat.Parallel, sends trigger 0x2A for a watch
in another process, then holds the port until /tmp/release appears, so that a voltarix-port
command can run meanwhile. One line per check: "ok - ..." or "not ok - ..."."""

import os
import sys
import time

import voltarix
from voltarix.compat import Parallel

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

    # The printer takes the byte at nStrobe's active edge, with nInit high and nSelectIn low.
    parallel = Parallel(port_name if not port_name.startswith("/dev/parport") else int(port_name[12:]))
    parallel.setInitOut(1)
    parallel.setSelect(0)
    parallel.setDataStrobe(1)
    parallel.setData(strobe_byte)
    parallel.setDataStrobe(0)
    parallel.setDataStrobe(1)
    check("strobed 0x%02x through Parallel" % strobe_byte, parallel.getData() == strobe_byte)
    parallel.close()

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
