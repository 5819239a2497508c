"""What the commands print: outside text (a name from a zip, a path,
git's or a tool's words) escaped, so that it can neither act on a
terminal nor start a line of its own."""

import os
import sys
import unicodedata


def shown(text, keep_backslash=False):
    """Outside text (a name from a zip, a path, git's words) as it may be
    shown: every control, format or separator character, which a terminal
    would act on or which would start a forged line, written as an escape,
    and the backslash too, so that an escape cannot be forged either."""
    out = []
    for char in str(text):
        if char == "\\" and not keep_backslash:
            out.append("\\\\")
        elif unicodedata.category(char) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"):
            code = ord(char)
            out.append("\\x%02x" % code if code < 0x100 else "\\u%04x" % code
                       if code < 0x10000 else "\\U%08x" % code)
        else:
            out.append(char)
    return "".join(out)


def print_lines(text, file=None):
    """Prints our lines (to standard output unless file is given), with
    anything that a terminal would act on escaped in each: a last guard
    behind shown()."""
    for line in text.split("\n"):
        print(shown(line, keep_backslash=True), file=file or sys.stdout, flush=True)


def shown_path(path, root):
    """A path in a copy of the commit as the commit names it."""
    return shown(os.path.relpath(path, root))


def system_reason(error):
    """An OSError that no step turned into a reason of its own, in one line."""
    if error.filename:
        return "%s: %s" % (shown(error.filename), error.strerror)
    return error.strerror or str(error)
