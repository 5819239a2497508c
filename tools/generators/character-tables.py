#!/usr/bin/python3
"""Writes the character tables that the launcher needs without a locale, from
the Unicode data of Debian's python3 (the tables say which version) and the
widths of Debian's C library under C.UTF-8:

- platform/format_characters_table.inc: the invisible format characters
  (general category Cf), the line and paragraph separators (Zl, Zp) and
  the variation selectors, which never reach a console or terminal as
  they are;
- platform/column_zero_table_posix.inc and column_wide_table_posix.inc: how
  many columns a terminal gives an assigned character, as the C library's
  wcwidth counts them (what tmux, readline and less count with): 0 for
  combining marks and the conjoining jamo vowels and finals, which join
  the character before them; 2 for East Asian Wide and Fullwidth and the
  few more that it draws wide; 1 for the rest;
- platform/unassigned_table_posix.inc: the code points this Unicode leaves
  unassigned, which terminals draw in no agreed width (some none, some
  one), and the terminal box shows as "?".

--check compares the committed tables with what would be written."""

import ctypes
import os
import sys
import unicodedata

PLATFORM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform")
VARIATION_SELECTORS = [(0xFE00, 0xFE0F), (0xE0100, 0xE01EF)]
LC_CTYPE = 0  # glibc's number for the category


def c_library_width():
    """wcwidth of Debian's C library under C.UTF-8."""
    libc = ctypes.CDLL("libc.so.6")
    libc.setlocale.restype = ctypes.c_char_p
    if not libc.setlocale(LC_CTYPE, b"C.UTF-8"):
        sys.exit("character-tables: the C library has no C.UTF-8 locale")
    return lambda c: libc.wcwidth(ctypes.c_wchar(c))


def assigned(c):
    return unicodedata.category(c) != "Cn"


def ranges(codes):
    """{first, last} runs of the codes."""
    found = []
    for code in sorted(codes):
        if found and found[-1][1] == code - 1:
            found[-1][1] = code
        else:
            found.append([code, code])
    return [tuple(r) for r in found]


def codes_where(test):
    return [code for code in range(0x110000) if test(chr(code))]


def table(name, about, found):
    lines = ["// Made by tools/generators/character-tables.py from Unicode %s: do not edit."
             % unicodedata.unidata_version, "// %s" % about, "// clang-format off"]
    lines += ["{0x%04X, 0x%04X}," % r for r in found]
    return name, "\n".join(lines) + "\n"


def tables():
    format_codes = set(codes_where(lambda c: unicodedata.category(c) in ("Cf", "Zl", "Zp")))
    for first, last in VARIATION_SELECTORS:
        format_codes.update(range(first, last + 1))
    # The C library gives unassigned code points of the ideograph blocks a
    # width too: only assigned ones are read.
    width = c_library_width()
    return [
        table("format_characters_table.inc",
              "{first, last}: Cf, Zl and Zp characters and variation selectors.",
              ranges(format_codes)),
        table("column_zero_table_posix.inc",
              "{first, last}: no column, as the C library counts under C.UTF-8.",
              ranges(codes_where(lambda c: assigned(c) and c != "\0" and width(c) == 0))),
        table("column_wide_table_posix.inc",
              "{first, last}: two columns, as the C library counts under C.UTF-8.",
              ranges(codes_where(lambda c: assigned(c) and width(c) == 2))),
        table("unassigned_table_posix.inc",
              "{first, last}: unassigned code points (Cn), shown as ? in the terminal box.",
              ranges(codes_where(lambda c: not assigned(c)))),
    ]


def main(arguments):
    stale = []
    for name, text in tables():
        path = os.path.join(PLATFORM, name)
        if "--check" in arguments:
            with open(path) as committed:
                if committed.read() != text:
                    stale.append(name)
        else:
            with open(path, "w") as out:
                out.write(text)
    if stale:
        print("out of date: %s (run tools/generators/character-tables.py)" % ", ".join(stale),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
