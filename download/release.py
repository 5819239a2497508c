#!/usr/bin/python3 -I
"""Writes the players' download to dist/: for each architecture a zip with
duvo-portmapper.exe, README.txt and LICENSE.txt, and SHA256SUMS over both.

    release.py [--ca FILE] [--any-signer]

When release-signatures/<version>/ holds the detached signatures that
scripts/sign-release.sh made for this version, each is attached to its own
build of the .exe. A signature made over other bytes is refused; so is one
whose signer was not trusted when it signed (by the system's authorities,
or the one in FILE) or has been revoked, unless --any-signer (the
verifier's: it reports the signer instead). Whether a signature fits is
decided offline, whatever the date. Without signatures the zips hold the
unsigned .exe files.

Sealed from the machine it runs on: the .exe files are built in a folder of
their own, configured anew each time, with an environment of the release's
own (nothing of the caller's compiler flags, compilers, search paths or
SOURCE_DATE_EPOCH reaches them), and carry no time stamp and no build path
(see cmake/win32_exe.cmake). The zips hold their entries in a fixed order
with the time of the last commit, fixed permissions and no extra fields, so
that neither the clock, the time zone, the folder, the user nor the umask
shows in the bytes. The toolchain that made a signed release is recorded
beside its signatures, and a differing one is named before anything is
built. Everything is written under temporary names and renamed at the end:
a failed run leaves no half-written file in dist/; a second release in the
same clone waits for the first."""

import argparse
import hashlib
import os
import sys

# Run isolated (python3 -I), this folder is not on the path: the
# commands import the standard library and their own modules, nothing of
# the caller's.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from build import build, committed_source, release_lock  # noqa: E402
from command import run  # noqa: E402
from failure import ReleaseError  # noqa: E402
from files import read_file  # noqa: E402
from output import print_lines, shown, shown_path  # noqa: E402
from processes import private_folder  # noqa: E402
from project import (  # noqa: E402
    ARCHITECTURES, DIST, EXE_NAME, project_version, release_name, signature_folder)
from repository import git, head_commit, uncommitted_changes  # noqa: E402
from signatures import attach_signature, describe_signer  # noqa: E402
from toolchain import TOOLCHAIN_RECORD, check_toolchain  # noqa: E402
from zips import crlf, zip_bytes, zip_time  # noqa: E402


def source_date(commit):
    """The commit's time, as the zip entries' time (UTC). Only the commit
    decides it: a SOURCE_DATE_EPOCH of the caller's is not read."""
    return zip_time(git("log", "-1", "--format=%ct", commit))


def committed_signatures(version, source):
    """{arch: path} of the signatures committed for version: both or none,
    beside the record of the toolchain that made the signed bytes."""
    folder = signature_folder(version, source)
    if not os.path.isdir(folder):
        return {}
    expected = {release_name(version, arch) + ".sig": arch for arch, _ in ARCHITECTURES}
    present = sorted(name for name in os.listdir(folder) if name != TOOLCHAIN_RECORD)
    stray = [name for name in present if name not in expected]
    if stray:
        raise ReleaseError("%s holds files that are no signature of this version: %s"
                           % (shown_path(folder, source), shown(", ".join(stray))))
    if present and len(present) != len(expected):
        missing = sorted(set(expected) - set(present))
        raise ReleaseError("%s lacks %s: sign both .exe files (scripts/sign-release.sh)"
                           % (shown_path(folder, source), ", ".join(missing)))
    if present and not os.path.isfile(os.path.join(folder, TOOLCHAIN_RECORD)):
        raise ReleaseError("%s lacks %s, the toolchain the signed bytes were made with "
                           "(scripts/sign-release.sh writes it)"
                           % (shown_path(folder, source), TOOLCHAIN_RECORD))
    return {expected[name]: os.path.join(folder, name) for name in present}


def write_dist(files):
    """Writes (name, bytes) into dist/ under temporary names, then renames
    them all; nothing is left half-written."""
    try:
        os.makedirs(DIST, exist_ok=True)
    except OSError as error:
        raise ReleaseError("cannot make %s: %s" % (DIST, error))
    temporary = []
    try:
        for name, data in files:
            path = os.path.join(DIST, ".%s.part" % name)
            # Listed before it is written: a write that fails half-way
            # leaves a part that must go too.
            temporary.append((path, os.path.join(DIST, name)))
            with open(path, "wb") as out:
                out.write(data)
        for path, final in temporary:
            os.replace(path, final)
    except OSError as error:
        for path, _ in temporary:
            if os.path.exists(path):
                os.unlink(path)
        raise ReleaseError("cannot write to %s: %s" % (DIST, error))


def guide_text(version, source):
    guide = read_file(os.path.join(source, "docs", "README.txt.in")).decode("ascii")
    return crlf(guide.replace("@VERSION@", version))


def build_release(commit, ca=None, any_signer=False):
    """Builds everything the download holds from the commit's files alone.
    Returns (the download's files as (name, bytes), {arch: (zip name,
    entries, unsigned .exe path, signer)})."""
    zips = []
    parts = {}
    with release_lock(), private_folder("duvo-release-") as work:
        source = committed_source(commit)
        version = project_version(source)
        signatures = committed_signatures(version, source)
        check_toolchain(version, source)
        date = source_date(commit)
        guide = guide_text(version, source)
        licence = crlf(read_file(os.path.join(source, "LICENSE")).decode("ascii"))
        for arch, _ in ARCHITECTURES:
            built = build(arch, source)
            exe, signer = read_file(built), None
            if signatures:
                exe, signer = attach_signature(built, signatures[arch], work, source, ca,
                                               any_signer)
            name = release_name(version, arch) + ".zip"
            entries = [(EXE_NAME, exe), ("README.txt", guide), ("LICENSE.txt", licence)]
            zips.append((name, zip_bytes(entries, date)))
            parts[arch] = (name, entries, built, signer)
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(zips))
    return zips + [("SHA256SUMS", sums.encode("ascii"))], parts


def main(arguments):
    parser = argparse.ArgumentParser(prog="release.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--ca", metavar="FILE",
                        help="trust the signatures' authority in FILE instead of the system's")
    parser.add_argument("--any-signer", action="store_true",
                        help="attach a signature that fits whoever signed it (the verifier's)")
    options = parser.parse_args(arguments)
    commit = head_commit()
    if uncommitted_changes():
        print_lines("release: this checkout has uncommitted changes: they are not in the "
                    "release, which is made from commit %s alone" % commit, file=sys.stderr)
    files, parts = build_release(commit, options.ca, options.any_signer)
    write_dist(files)
    for arch, (_, _, _, signer) in parts.items():
        if signer is not None:
            print_lines("%s: %s" % (arch, describe_signer(signer)), file=sys.stderr)
    for name, _ in files:
        print(os.path.join("dist", name))
    return 0


if __name__ == "__main__":
    run(main, "release")
