"""python -m voltarix: what a lab checks from its scripts' folder. The module's version, where
it was loaded from, and each port it finds with whether it can be used: if not, doctor's first
failing step and its fix. --json gives the same as one JSON object. Exit status 0 when some
port can be used, 1 when none can."""

import argparse
import json
import os
import sys

import voltarix


def _first_failure(diagnosis):
    return next((check for check in diagnosis.checks if not check.ok), None)


def _port_report(info):
    report = {"name": info.name, "usable": info.usable, "via": info.via, "step": None, "why": None,
              "fix": None}
    if not info.usable:
        failed = _first_failure(voltarix.doctor(info.name))
        if failed is not None:
            report.update(step=failed.check, why=failed.detail, fix=failed.fix)
        else:
            report.update(why=info.why, fix=info.fix)
    return report


def report():
    """What `python -m voltarix --json` prints, as a dict."""
    found = [_port_report(info) for info in voltarix.ports()]
    result = {"version": voltarix.__version__, "location": os.path.dirname(os.path.abspath(voltarix.__file__)),
              "ports": found, "why": None, "fix": None}
    if not found:
        failed = _first_failure(voltarix.doctor())
        result["why"] = failed.detail if failed else "no parallel port was found"
        result["fix"] = failed.fix if failed else None
    return result


def _text(result):
    lines = ["voltarix %s from %s" % (result["version"], result["location"])]
    if not result["ports"]:
        lines.append("no port: " + result["why"])
        if result["fix"]:
            lines.append("  fix: " + result["fix"])
    for port in result["ports"]:
        if port["usable"]:
            lines.append("%s: usable, via %s" % (port["name"], port["via"]))
            continue
        lines.append("%s: not usable%s: %s" % (port["name"], " (%s)" % port["step"] if port["step"] else "",
                                                 port["why"]))
        if port["fix"]:
            lines.append("  fix: " + port["fix"])
    return "\n".join(lines)


def main(arguments=None):
    parser = argparse.ArgumentParser(prog="python -m voltarix", description=__doc__.split("\n\n")[0])
    parser.add_argument("--json", action="store_true", help="one JSON object instead of text")
    options = parser.parse_args(arguments)
    result = report()
    print(json.dumps(result, indent=2) if options.json else _text(result))
    return 0 if any(port["usable"] for port in result["ports"]) else 1


if __name__ == "__main__":
    sys.exit(main())
