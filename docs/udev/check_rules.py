#!/usr/bin/python3
"""Parses udev rules files as udev reads them: every rule line is a list of
KEY[{attribute}] OPERATOR "value" pairs separated by commas; matching keys
take == or !=, assigning keys =, +=, -= or :=. Reports the first fault of
each file with its line, and checks that every rule assigns something.

    check_rules.py FILE...
"""
import re
import sys

PAIR = re.compile(r'\s*([A-Z_]+)(\{[^}]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$)')
MATCH_KEYS = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "NAME", "SYMLINK", "SUBSYSTEM", "SUBSYSTEMS",
              "DRIVER", "DRIVERS", "ATTR", "ATTRS", "SYSCTL", "ENV", "TAG", "TAGS", "TEST", "PROGRAM",
              "RESULT", "CONST"}
ASSIGN_KEYS = {"NAME", "SYMLINK", "OWNER", "GROUP", "MODE", "ATTR", "SYSCTL", "ENV", "TAG", "RUN",
               "LABEL", "GOTO", "IMPORT", "OPTIONS", "SECLABEL"}
NEEDS_ATTRIBUTE = {"ATTR", "ATTRS", "SYSCTL", "ENV", "TEST", "IMPORT", "SECLABEL", "CONST"}


def check_line(text):
    """The fault of one rule line, or None."""
    position, assigns = 0, False
    while position < len(text):
        pair = PAIR.match(text, position)
        if not pair:
            return f"cannot read a KEY OPERATOR \"value\" pair at: {text[position:].strip()}"
        key, attribute, operator, _, _ = pair.groups()
        matching = operator in ("==", "!=")
        if matching and key not in MATCH_KEYS:
            return f"{key} cannot be matched ({operator})"
        if not matching and key not in ASSIGN_KEYS:
            return f"{key} cannot be assigned ({operator}); a match needs =="
        if key in NEEDS_ATTRIBUTE and not attribute:
            return f"{key} needs an attribute in braces"
        assigns = assigns or not matching
        position = pair.end()
    return None if assigns else "the rule matches but assigns nothing"


def main(paths):
    faults = 0
    for path in paths:
        with open(path, encoding="utf-8") as rules:
            for number, line in enumerate(rules, 1):
                text = line.strip()
                if not text or text.startswith("#"):
                    continue
                fault = check_line(text)
                if fault:
                    print(f"FAIL: {path}:{number}: {fault}", file=sys.stderr)
                    faults += 1
    if faults:
        return 1
    print(f"ok: {len(paths)} rules files parse")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
