#!/usr/bin/python3
"""The house rules of where code goes, read from the sources themselves:
what each folder may include, no system header in a file built for both
systems, no suffixed header where the other system builds, and no #if in
product code but its include guard; the download's modules import the
standard library and each other only (and their tests pytest), and
scripts/ holds doors, no Python module. Prints each breach as FILE:LINE:
what, and ends with 1 if there is any.

  check-sources.py [ROOT]   (the checkout by default)"""

import ast
import re
import subprocess
import sys
from pathlib import Path

FOLDERS = ("launcher", "netaddr", "platform")
# What each folder's files may include of the project.
MAY_INCLUDE = {
    "launcher": {"launcher", "netaddr", "platform"},
    "netaddr": {"netaddr", "platform"},
    "platform": {"platform"},
}
SUFFIXES = {"_posix": "posix", "_linux": "posix", "_win32": "win32"}
# The headers every system has: C++'s own, C's, and the test framework.
C_HEADERS = {
    "assert.h", "ctype.h", "errno.h", "float.h", "inttypes.h", "limits.h", "locale.h",
    "math.h", "setjmp.h", "signal.h", "stdarg.h", "stddef.h", "stdint.h", "stdio.h",
    "stdlib.h", "string.h", "time.h", "wchar.h", "wctype.h",
}
TEST_HEADERS = {"gtest/gtest.h", "gmock/gmock.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)")


def system_of(path):
    """posix, win32, or None for a file built for both."""
    stem = Path(path).name.split(".")[0].removesuffix("_test")
    for suffix, system in SUFFIXES.items():
        if stem.endswith(suffix):
            return system
    return None


def is_standard(header):
    return "/" not in header and "." not in header or header in C_HEADERS | TEST_HEADERS


def include_breaches(path, lines):
    folder, system = path.split("/")[0], system_of(path)
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        bracket, header = match.groups()
        if bracket == '"':
            top = header.split("/")[0]
            if top in FOLDERS and top not in MAY_INCLUDE[folder]:
                yield number, "%s/ may not include %s" % (folder, header)
            other = system_of(header)
            if other is not None and other != system:
                yield number, "%s is built for %s only" % (header, other)
        elif system is None and not is_standard(header):
            yield number, "<%s> is not on every system: a file of both includes it" % header


def conditional_breaches(path, lines):
    """Only the include guard: #ifndef NAME_H_, #define NAME_H_, #endif last."""
    conditionals = [(number, match.group(1), match.group(2).strip())
                    for number, line in enumerate(lines, 1)
                    for match in [CONDITIONAL.match(line)] if match]
    guard = path.endswith(".h") and len(conditionals) == 2 and \
        conditionals[0][1] == "ifndef" and conditionals[0][2].endswith("_H_") and \
        conditionals[1][1] == "endif"
    if conditionals and not guard:
        for number, keyword, condition in conditionals:
            if keyword in ("if", "ifdef", "ifndef", "elif"):
                yield number, "#%s %s: a difference between systems is a pair of files" % (
                    keyword, condition)


def download_breaches(root, path, modules):
    """Imports of a download module that are neither the standard library
    nor a module of the download (pytest for its tests)."""
    allowed = set(sys.stdlib_module_names) | modules | (
        {"pytest"} if path.endswith("_test.py") or path.endswith("conftest.py") else set())
    tree = ast.parse((Path(root) / path).read_text())
    for node in ast.walk(tree):
        names = [alias.name for alias in node.names] if isinstance(node, ast.Import) else \
            [node.module] if isinstance(node, ast.ImportFrom) and node.module else []
        for name in names:
            if name.split(".")[0] not in allowed:
                yield node.lineno, "imports %s: the download imports the standard library " \
                    "and its own modules only" % name


def tracked(root, *folders):
    return sorted(subprocess.run(["git", "-C", str(root), "ls-files", "--", *folders],
                                 capture_output=True, text=True, check=True).stdout.split())


def breaches(root):
    downloads = [path for path in tracked(root, "download") if path.endswith(".py")]
    modules = {Path(path).stem for path in downloads}
    for path in downloads:
        yield from ((path, n, what) for n, what in download_breaches(root, path, modules))
    for path in tracked(root, "scripts"):
        if path.endswith(".py"):
            yield path, 1, "a module in scripts/, which holds doors only: it belongs in a room"
    listed = tracked(root, *FOLDERS)
    for path in listed:
        if not path.endswith((".h", ".cpp", ".inc")):
            continue
        lines = (Path(root) / path).read_text().splitlines()
        yield from ((path, n, what) for n, what in include_breaches(path, lines))
        if not path.removesuffix(".cpp").endswith("_test"):
            yield from ((path, n, what) for n, what in conditional_breaches(path, lines))


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    found = list(breaches(root))
    for path, number, what in found:
        print("%s:%d: %s" % (path, number, what))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
