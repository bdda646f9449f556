"""Runs in the emulated PC: a data write from Python through the voltarix module (`port.data = x`,
ppdev) against the way scripts write the port today, `fcntl.ioctl(fd, PPWDATA, ...)` on the
claimed /dev/parportN; rounds in turns. Prints one line, "rows: " and a JSON list of rows:
  bench_python_guest.py /dev/parportN"""

import fcntl
import json
import os
import statistics
import struct
import sys
import time

import voltarix

PPCLAIM = 0x708B
PPRELEASE = 0x708C
PPWDATA = 0x40017086  # _IOW('p', 0x86, unsigned char)
WRITES = 20_000
ROUNDS = 7


def per_write(write):
    started = time.perf_counter_ns()
    for i in range(WRITES):
        write(i & 0xFF)
    return (time.perf_counter_ns() - started) / WRITES


def ioctl_round(device):
    fd = os.open(device, os.O_RDWR)
    try:
        fcntl.ioctl(fd, PPCLAIM)
        try:
            return per_write(lambda value: fcntl.ioctl(fd, PPWDATA, struct.pack("B", value)))
        finally:
            fcntl.ioctl(fd, PPRELEASE)
    finally:
        os.close(fd)


def module_round(device):
    with voltarix.open(device, via="ppdev") as port:
        def write(value):
            port.data = value

        return per_write(write)


def main():
    device = sys.argv[1]
    module, ioctl, ratios = [], [], []
    for _ in range(ROUNDS):
        module.append(module_round(device))
        ioctl.append(ioctl_round(device))
        ratios.append(module[-1] / ioctl[-1])
    ratio = statistics.median(ratios)
    rows = [{"name": "python data write, emulated PC, against fcntl.ioctl(PPWDATA)",
             "value": round(statistics.median(module), 1), "unit": "ns",
             "baseline": round(statistics.median(ioctl), 1), "ratio": round(ratio, 3),
             "target": "ratio < 1", "met": ratio < 1, "rounds": ROUNDS}]
    print("rows: " + json.dumps(rows))


if __name__ == "__main__":
    main()
