"""The Debian packages whose files make the release's bytes: the versions
here, the record committed beside a signed release, and what differs."""

import os
import re

from failure import ReleaseError
from files import read_file
from output import shown
from processes import SEALED_ENVIRONMENT, run_command
from project import signature_folder


TOOLCHAIN_RECORD = "toolchain.txt"
# Far more than any record of the packages below takes.
TOOLCHAIN_RECORD_LIMIT = 1 << 16
# The Debian packages whose files make the release's bytes: the compilers,
# binutils and runtime of both architectures, CMake, and Python's zipfile
# with the zlib that deflates the zips.
TOOLCHAIN_PACKAGES = [
    "cmake", "gcc-mingw-w64-base", "mingw-w64-common", "python3.11-minimal",
    "libpython3.11-stdlib", "zlib1g",
] + [name for arch in ("x86-64", "i686") for name in (
    "g++-mingw-w64-%s-win32" % arch, "gcc-mingw-w64-%s-win32" % arch,
    "gcc-mingw-w64-%s-win32-runtime" % arch, "binutils-mingw-w64-%s" % arch,
    "mingw-w64-%s-dev" % arch)]


def toolchain():
    """{package: version} of the toolchain installed here."""
    result = run_command(["dpkg-query", "-W", "-f", "${Package} ${Version}\n",
                          *TOOLCHAIN_PACKAGES], env=SEALED_ENVIRONMENT)
    found = dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)
    return {name: found.get(name) or "not installed" for name in TOOLCHAIN_PACKAGES}


def toolchain_text(packages):
    return "".join("%s %s\n" % item for item in sorted(packages.items()))


def parse_toolchain(data, shown_path):
    """{package: version} of a toolchain record, or a ReleaseError naming
    what makes it none: each of the packages once, with a version, in
    ASCII."""
    def refuse(why):
        raise ReleaseError("%s is no toolchain record: %s" % (shown(shown_path), why))
    if len(data) > TOOLCHAIN_RECORD_LIMIT:
        refuse("more than %d bytes" % TOOLCHAIN_RECORD_LIMIT)
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as error:
        refuse("byte %d is not ASCII" % error.start)
    packages = {}
    for number, line in enumerate(text.splitlines(), 1):
        name, _, version = line.partition(" ")
        if name not in TOOLCHAIN_PACKAGES or name in packages or not re.fullmatch(
                r"[0-9A-Za-z.+~:-]+|not installed", version):
            refuse("line %d is no package of the toolchain, once, with its version: %s"
                   % (number, shown(line[:100])))
        packages[name] = version
    missing = [name for name in TOOLCHAIN_PACKAGES if name not in packages]
    if missing:
        refuse("it names no version of %s" % ", ".join(missing))
    return packages


def toolchain_differences(recorded, here):
    """Lines naming each package whose version here is not the release's."""
    return ["your toolchain differs: %s %s (release) vs %s (here)"
            % (name, recorded[name], here.get(name, "not installed"))
            for name in sorted(recorded) if here.get(name) != recorded[name]]


def recorded_toolchain(version, root):
    """The toolchain recorded with the signatures, or None for an unsigned
    release."""
    path = os.path.join(signature_folder(version, root), TOOLCHAIN_RECORD)
    if not os.path.lexists(path):
        return None
    return parse_toolchain(read_file(path, TOOLCHAIN_RECORD_LIMIT), os.path.relpath(path, root))


def check_toolchain(version, source):
    """Refuses, naming each package, a toolchain other than the one the
    signed release was made with: its bytes would differ for that reason
    alone, and would be taken for a changed program."""
    recorded = recorded_toolchain(version, source)
    if recorded is not None:
        differences = toolchain_differences(recorded, toolchain())
        if differences:
            raise ReleaseError("\n".join(differences))
