"""python -m voltarix, as a lab runs it in its scripts' folder: the version, where the module was
loaded from, and each port with the first step of `voltarix-port doctor` it fails and its fix."""

import json
import os
import re
import subprocess
import sys

import pytest

import voltarix
from conftest import FIXTURES, cli


def run_main(*arguments):
    return subprocess.run([sys.executable, "-m", "voltarix", *arguments], capture_output=True, text=True,
                          timeout=60)


def as_option(fix):
    return re.sub(r'\bvia="(\w+)"', r"--via \1", fix) if fix else fix


@pytest.mark.parametrize("tree", sorted(os.listdir(FIXTURES)) if FIXTURES else [])
def test_each_port_with_doctors_first_failing_step(monkeypatch, tree):
    monkeypatch.setenv("VOLTARIX_ROOT", os.path.join(FIXTURES, tree))
    ran = run_main("--json")
    shown = json.loads(ran.stdout)
    assert shown["version"] == voltarix.__version__
    assert shown["location"] == os.path.dirname(os.path.abspath(voltarix.__file__))
    listed = json.loads(cli("list", "--json").stdout)
    assert [(p["name"], p["usable"]) for p in shown["ports"]] == [(p["name"], p["usable"]) for p in listed]
    assert ran.returncode == (0 if any(p["usable"] for p in listed) else 1)
    for port in shown["ports"]:
        if port["usable"]:
            continue
        examined = json.loads(cli("-p", port["name"], "doctor", "--json").stdout)
        failed = next(c for c in examined["checks"] if not c["ok"])
        assert (port["step"], port["why"], as_option(port["fix"])) == (failed["check"], failed["detail"],
                                                                       failed["fix"])
    if not listed:
        failed = next(c for c in json.loads(cli("doctor", "--json").stdout)["checks"] if not c["ok"])
        assert (shown["why"], as_option(shown["fix"])) == (failed["detail"], failed["fix"])


def test_text_names_the_version_the_folder_and_what_to_do():
    ran = run_main()  # no kernel files at all here: no port
    assert ran.returncode == 1 and ran.stderr == ""
    lines = ran.stdout.splitlines()
    assert lines[0] == "voltarix %s from %s" % (voltarix.__version__, os.path.dirname(voltarix.__file__))
    assert lines[1].startswith("no port: ") and lines[2].startswith("  fix: ")
    assert re.fullmatch(r"\d+\.\d+\.\d+", voltarix.__version__)
