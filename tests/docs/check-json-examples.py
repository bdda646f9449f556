#!/usr/bin/env python3
"""Replays the documents' sessions that show voltarix-port's JSON output, on the simulated port,
and compares the keys the program prints with each example's, so that the examples cannot drift
from the program:
    check-json-examples.py VOLTARIX_PORT SOURCE_DIR

In each code block of README.md and docs/*.md, a line "$ COMMAND" is followed by what it prints.
Every printed line that starts with { or [ must parse as JSON. A command that runs voltarix-port on
the simulated port (-p sim) or on a fixture tree (VOLTARIX_ROOT=...) is run again when its example
shows JSON: its JSON lines must be as many, with the same keys at every level (a list's objects
taken together; a null on either side stands for any object). Commands ending in "&" are started
in the background first, as the session does (the next command waits until one owns the port), and
"$ cat FILE" makes FILE with the lines shown, for the commands after it. Each block runs in a
simulated port of its own. Exits 1, saying which example and which keys, when any differs."""

import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

tool = pathlib.Path(sys.argv[1]).resolve()
source = pathlib.Path(sys.argv[2]).resolve()
failures = []
checked = 0


def code_blocks(text):
    """The number of the first line of each fenced block and of each block indented by four spaces,
    and its lines."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            yield i + 2, lines[i + 1 : end]
            i = end + 1
        elif lines[i].startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
                end += 1
            yield i + 1, [line[4:] for line in lines[i:end]]
            i = end
        else:
            i += 1


def sessions(block):
    """(line offset, command, printed lines) for each "$ " line of a block."""
    found = []
    for offset, line in enumerate(block):
        if line.startswith("$ "):
            found.append((offset, line[2:].strip(), []))
        elif found:
            found[-1][2].append(line)
    return found


def runnable(command):
    return "voltarix-port" in command and ("-p sim" in command or "VOLTARIX_ROOT=" in command)


def json_lines(lines):
    return [line for line in lines if line.lstrip().startswith(("{", "["))]


def merged(items):
    """A list's objects taken together: every key any of them has."""
    keys = {}
    for item in items:
        if isinstance(item, dict):
            for key, value in item.items():
                if keys.get(key) is None:
                    keys[key] = value
    return keys


def compare(shown, printed, path, differences):
    if shown is None or printed is None:
        return
    if isinstance(shown, list) and isinstance(printed, list):
        if any(isinstance(item, dict) for item in shown + printed):
            compare(merged(shown), merged(printed), path + "[]", differences)
        return
    if isinstance(shown, dict) and isinstance(printed, dict):
        for key in sorted(shown.keys() - printed.keys()):
            differences.append(f"the example has {path}{key}, which the program does not print")
        for key in sorted(printed.keys() - shown.keys()):
            differences.append(f"the program prints {path}{key}, which the example lacks")
        for key in sorted(shown.keys() & printed.keys()):
            compare(shown[key], printed[key], f"{path}{key}.", differences)
        return
    if isinstance(shown, (dict, list)) != isinstance(printed, (dict, list)):
        differences.append(f"{path.rstrip('.') or 'the line'} is {type(printed).__name__} in the program's output, "
                           f"{type(shown).__name__} in the example")


def shows_edges(shown):
    """An example of events on edges: the session made them, from another shell."""
    for line in shown:
        try:
            event = json.loads(line)
        except json.JSONDecodeError:
            continue
        if isinstance(event, dict) and event.get("edge") not in (None, "idle"):
            return True
    return False


def run_session_command(command, work, env, shown):
    """Runs a command of a session until it has printed the example's JSON lines: one that ends by
    itself is waited for; one that goes on (a heartbeat, a watch) is stopped with SIGINT once it has.
    Where the example shows edges, the data lines (each looped back to an input by the simulated
    port's plug) are flipped by other commands until it has printed them."""
    process = subprocess.Popen(["bash", "-c", command], cwd=work, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    lines, errors = [], []
    readers = [threading.Thread(target=lambda: lines.extend(process.stdout), daemon=True),
               threading.Thread(target=lambda: errors.extend(process.stderr), daemon=True)]
    for reader in readers:
        reader.start()
    flip = shows_edges(shown)
    value = 0xFF
    deadline = time.monotonic() + 120
    while process.poll() is None and len(json_lines(lines)) < len(shown) and time.monotonic() < deadline:
        if flip:
            subprocess.run(["voltarix-port", "-p", "sim", "write", "data", str(value)], cwd=work, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            value ^= 0xFF
        else:
            try:
                process.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                pass
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGINT)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    for reader in readers:
        reader.join()
    return process.returncode, "".join(lines), "".join(errors)


def owns_sim(runtime):
    return (runtime / "voltarix" / "sim").is_socket()


def replay(page, first, block):
    """Runs the block's runnable commands in a fresh simulated port; compares their JSON."""
    global checked
    steps = sessions(block)
    if not any(runnable(command) and json_lines(printed) for _, command, printed in steps):
        return
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        runtime = work / "runtime"
        runtime.mkdir(mode=0o700)
        for name in ("docs", "tests"):
            (work / name).symlink_to(source / name)
        bin_dir = work / "bin"
        bin_dir.mkdir()
        (bin_dir / "voltarix-port").symlink_to(tool)
        env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), PATH=f"{bin_dir}:{os.environ['PATH']}")
        for key in ("VOLTARIX_SIM_BROKEN", "VOLTARIX_SIM_SHORTED", "VOLTARIX_ROOT"):
            env.pop(key, None)
        background = []
        try:
            for offset, command, printed in steps:
                where = f"{page}:{first + offset}: $ {command}"
                cat = re.fullmatch(r"cat (\S+)", command)
                if cat:
                    (work / cat.group(1)).write_text("".join(line + "\n" for line in printed))
                    continue
                if not runnable(command):
                    continue
                if command.endswith("&"):
                    background.append(subprocess.Popen(["bash", "-c", "exec " + command[:-1]], cwd=work, env=env,
                                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                    # The session's next command finds it owning the port.
                    deadline = time.monotonic() + 60
                    while not owns_sim(runtime) and background[-1].poll() is None and time.monotonic() < deadline:
                        time.sleep(0.01)
                    if not owns_sim(runtime):
                        failures.append(f"{where}: it never came to own the port")
                        return
                    continue
                shown = json_lines(printed)
                if not shown:
                    continue
                returncode, stdout, stderr = run_session_command(command, work, env, shown)
                got = json_lines(stdout.splitlines())
                checked += 1
                if len(got) != len(shown):
                    failures.append(f"{where}: the example shows {len(shown)} JSON lines, the program printed "
                                    f"{len(got)} (exit {returncode}): {stdout.strip()} {stderr.strip()}")
                    continue
                print(f"replayed {where}")
                for shown_line, got_line in zip(shown, got):
                    differences = []
                    try:
                        compare(json.loads(shown_line), json.loads(got_line), "", differences)
                    except json.JSONDecodeError:
                        continue  # said once below, with the line
                    for difference in differences:
                        failures.append(f"{where}: {difference}\n    example: {shown_line.strip()}\n"
                                        f"    program: {got_line.strip()}")
        finally:
            for process in background:
                process.terminate()
                process.wait(timeout=60)


pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
for page in pages:
    name = page.relative_to(source)
    for first, block in code_blocks(page.read_text()):
        for offset, command, printed in sessions(block):
            for line in json_lines(printed):
                try:
                    json.loads(line)
                except json.JSONDecodeError as error:
                    failures.append(f"{name}:{first + offset}: $ {command}: a line that does not parse as JSON "
                                    f"({error}): {line.strip()}")
        replay(name, first, block)

for failure in failures:
    print("FAIL:", failure)
print(f"{checked} examples of JSON output replayed, {len(failures)} differences")
if checked == 0:
    print("FAIL: no example of JSON output was found")
sys.exit(1 if failures or checked == 0 else 0)
