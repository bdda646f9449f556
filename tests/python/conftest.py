"""The voltarix module on the simulated port: each test gets registers of its own (a private
XDG_RUNTIME_DIR) and an empty tree of kernel files, so nothing of this machine's ports, nor
the user's simulated one, is ever touched."""

import os
import subprocess

import pytest

import voltarix

# Run against a copy pip installed: the module must come from there, never from a build tree.
INSTALLED_IN = os.environ.get("VOLTARIX_INSTALLED_IN")
if INSTALLED_IN and os.path.commonpath([os.path.realpath(voltarix.__file__), os.path.realpath(INSTALLED_IN)]) != \
        os.path.realpath(INSTALLED_IN):
    raise ImportError("voltarix was imported from %s, not from the copy installed in %s" % (voltarix.__file__,
                                                                                        INSTALLED_IN))

CLI = os.environ.get("VOLTARIX_PORT_BINARY", "voltarix-port")
FIXTURES = os.environ.get("VOLTARIX_PORT_FIXTURES", "")


@pytest.fixture(autouse=True)
def private_sim(tmp_path, monkeypatch):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    root = tmp_path / "root"
    root.mkdir()
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    monkeypatch.setenv("VOLTARIX_ROOT", str(root))
    for fault in ("VOLTARIX_SIM_BROKEN", "VOLTARIX_SIM_SHORTED"):
        monkeypatch.delenv(fault, raising=False)
    yield


@pytest.fixture
def port():
    with voltarix.open("sim") as opened:
        yield opened


def cli(*arguments, stdin=None):
    """voltarix-port run in the same environment as the test."""
    return subprocess.run([CLI, *arguments], input=stdin, capture_output=True, text=True, timeout=60)
