#!/usr/bin/python3
"""Writes platform/lower_case_table_posix.inc: Unicode's simple lower-case
mapping as ranges, for a static binary that must lower letters in every
alphabet without the system's locale files. Run with Debian's python3; the
table says which Unicode version it came from."""

import os
import sys
import unicodedata


def simple_lower_case():
    mapping = {}
    for code in range(0x110000):
        lowered = chr(code).lower()
        if len(lowered) == 1 and lowered != chr(code):
            mapping[code] = ord(lowered)
    # The one letter whose full mapping is longer: its simple mapping is i.
    mapping[0x130] = 0x69
    return mapping


def ranges(mapping):
    """(first, last, delta, step): every step-th code from first to last
    lowers to itself plus delta."""
    found = []
    for code, lowered in sorted(mapping.items()):
        delta = lowered - code
        if found:
            first, last, last_delta, step = found[-1]
            if last_delta == delta and (step == code - last or (step == 0 and code - last <= 2)):
                found[-1] = (first, code, delta, code - last)
                continue
        found.append((code, code, delta, 0))
    return [(first, last, delta, step or 1) for first, last, delta, step in found]


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform",
                       "lower_case_table_posix.inc")
    lines = ["// Made by tools/generators/lower-case-table.py from Unicode %s: do not edit."
             % unicodedata.unidata_version,
             "// {first, last, delta, step}: every step-th code from first to last",
             "// lowers to itself plus delta.",
             "// clang-format off"]
    lines += ["{0x%04X, 0x%04X, %d, %d}," % r for r in ranges(simple_lower_case())]
    with open(out, "w") as table:
        table.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
