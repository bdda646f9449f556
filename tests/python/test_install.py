"""Code that cannot be edited, run through voltarix.compat.install(): a library built on
pyparallel, and PsychoPy's Linux driver with its module-level interface (each a small stand-in
written here in the style of the public code it stands for: `import parallel`, then pyparallel's
methods, PPRDATA among them). Each runs in a Python of its own, as a lab's script would."""

import json
import subprocess
import sys
import textwrap

import pytest

import voltarix
from voltarix import compat

# A trigger library as they are written on pyparallel: pins read and set through PPRDATA.
TRIGGER_LIBRARY = '''
import parallel


class TriggerBox:
    def __init__(self, address=0):
        self.port = parallel.Parallel(address)

    def send(self, code):
        self.port.setData(code)
        self.port.setDataStrobe(0)
        self.port.setDataStrobe(1)

    def set_pin(self, pin, high):
        value = self.port.PPRDATA()
        bit = 1 << (pin - 2)
        self.port.setData(value | bit if high else value & ~bit & 0xFF)

    def read_pin(self, pin):
        if pin == 15:
            return self.port.getInError()
        return (self.port.PPRDATA() >> (pin - 2)) & 1
'''

# PsychoPy's package as it is laid out on Linux: the module-level functions over a port
# object, the Linux port class built on pyparallel.
PSYCHOPY_LINUX_DRIVER = '''
class PParallelLinux:
    def __init__(self, address="/dev/parport0"):
        import parallel as pyp
        if not hasattr(pyp, "Parallel"):
            raise Exception("Failed to import pyparallel")
        self.port = pyp.Parallel(address)

    def setData(self, data):
        self.port.setData(data)

    def setPin(self, pinNumber, state):
        if state:
            self.port.setData(self.port.PPRDATA() | (2 ** (pinNumber - 2)))
        else:
            self.port.setData(self.port.PPRDATA() & (255 ^ 2 ** (pinNumber - 2)))

    def readData(self):
        return self.port.PPRDATA()

    def readPin(self, pinNumber):
        if pinNumber == 10:
            return self.port.getInAcknowledge()
        if pinNumber == 15:
            return self.port.getInError()
        if 2 <= pinNumber <= 9:
            return (self.port.PPRDATA() >> (pinNumber - 2)) & 1
'''

PSYCHOPY_PARALLEL = '''
from ._linux import PParallelLinux

ParallelPort = PParallelLinux
PORT = None


def setPortAddress(address="/dev/parport0"):
    global PORT
    PORT = ParallelPort(address=address)
    return PORT


def setData(data):
    PORT.setData(data)


def setPin(pinNumber, state):
    PORT.setPin(pinNumber, state)


def readPin(pinNumber):
    return PORT.readPin(pinNumber)
'''

INSTALL = "import voltarix.compat\nvoltarix.compat.install()\n"

LIBRARY_SCRIPT = '''
import json
from triggerlib import TriggerBox

box = TriggerBox("sim")
box.send(0x21)
box.set_pin(4, True)
box.set_pin(2, False)
print(json.dumps([box.port.getData(), box.read_pin(4), box.read_pin(2), box.read_pin(15)]))
'''

PSYCHOPY_MODULE_SCRIPT = '''
import json
from psychopy import parallel

parallel.setPortAddress("sim")
parallel.setData(0)
parallel.setData(0x05)
parallel.setPin(3, 1)
parallel.setPin(2, 0)
print(json.dumps([parallel.PORT.readData(), parallel.readPin(3), parallel.readPin(2), parallel.readPin(15),
                  parallel.readPin(10)]))
'''


@pytest.fixture
def code_folder(tmp_path):
    folder = tmp_path / "code"
    (folder / "psychopy" / "parallel").mkdir(parents=True)
    (folder / "psychopy" / "__init__.py").write_text("")
    (folder / "psychopy" / "parallel" / "__init__.py").write_text(PSYCHOPY_PARALLEL)
    (folder / "psychopy" / "parallel" / "_linux.py").write_text(PSYCHOPY_LINUX_DRIVER)
    (folder / "triggerlib.py").write_text(TRIGGER_LIBRARY)
    return folder


def run_script(folder, text):
    script = folder / "script.py"
    script.write_text(text)
    return subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60, cwd=folder)


@pytest.mark.parametrize(
    "script, expected",
    [
        # 0x21, then D2 (pin 4) up and D0 (pin 2) down: 0x24; nError (15) follows D0.
        (LIBRARY_SCRIPT, [0x24, 1, 0, False]),
        # 0x05, pin 3 (D1) up, pin 2 (D0) down: 0x06; nAck (10) follows D3, down.
        (PSYCHOPY_MODULE_SCRIPT, [0x06, 1, 0, False, False]),
    ],
    ids=["pyparallel-library", "psychopy-module-level"],
)
def test_unchanged_code_runs_through_install(code_folder, script, expected):
    without = run_script(code_folder, script)
    assert without.returncode != 0 and "No module named 'parallel'" in without.stderr
    ran = run_script(code_folder, INSTALL + script)
    assert ran.returncode == 0, ran.stderr
    assert json.loads(ran.stdout) == expected
    assert ran.stderr == ""
    with voltarix.open("sim") as port:
        assert port.data == expected[0]


def test_every_import_form_gives_voltarix_and_a_real_pyparallel_is_kept_unless_asked(tmp_path):
    real = tmp_path / "elsewhere" / "parallel"
    real.mkdir(parents=True)
    (real / "__init__.py").write_text("REAL = True\n")
    check = textwrap.dedent('''
        import sys, warnings, voltarix, voltarix.compat
        sys.path.insert(0, sys.argv[1])
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            kept = voltarix.compat.install()
        import parallel
        print(kept, getattr(parallel, "REAL", False), [str(w.message) for w in said])
        assert voltarix.compat.install(replace=True)
        import parallel
        from parallel import Parallel
        from parallel.parallelppdev import Parallel as PpdevParallel
        print(Parallel is PpdevParallel is voltarix.compat.Parallel, parallel.PARPORT_CONTROL_STROBE)
    ''')
    ran = subprocess.run([sys.executable, "-c", check, str(real.parent)], capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr
    first, second = ran.stdout.splitlines()
    assert first.startswith("False True ['pyparallel is installed")
    assert second == "True 1"


def test_install_without_pyparallel_routes_at_once(monkeypatch):
    for name in ("parallel", "parallel.parallelppdev"):
        monkeypatch.delitem(sys.modules, name, raising=False)
    assert compat.install()
    import parallel
    from parallel.parallelppdev import Parallel

    assert parallel.Parallel is Parallel is compat.Parallel
    assert compat.install()  # twice is fine
    p = parallel.Parallel("sim")
    p.setData(0x42)
    assert p.PPRDATA() == 0x42
