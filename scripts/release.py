#!/usr/bin/python3
"""Writes the players' download to dist/: for each architecture a zip with
duvo-portmapper.exe, README.txt and LICENSE.txt, and SHA256SUMS over both.

Reproducible: the .exe files carry no time stamp and no build path (see
cmake/win32_exe.cmake), and the zips hold their entries in a fixed order with
the time of the last commit, fixed permissions and no extra fields, so that
neither the clock, the time zone, the folder, the user nor the umask shows
in the bytes. Everything is written under temporary names and renamed at the
end: a failed run leaves no half-written file in dist/."""

import hashlib
import io
import os
import re
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.path.join(ROOT, "dist")
# Preset, architecture as the zip names it.
BUILDS = [("windows", "x64"), ("windows-x86", "x86")]


class ReleaseError(Exception):
    pass


def project_version():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    match = re.search(r"project\(duvo_portmapper VERSION (\d+\.\d+\.\d+)", text)
    if not match:
        raise ReleaseError("no project(VERSION) in CMakeLists.txt")
    return match.group(1)


def source_date():
    """The last commit's time, as the zip entries' time (UTC)."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        result = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"],
                                capture_output=True, text=True)
        if result.returncode != 0 or not result.stdout.strip():
            raise ReleaseError("the time of the last commit is unknown (no git history?); "
                               "set SOURCE_DATE_EPOCH")
        epoch = result.stdout.strip()
    # Zip times start in 1980 and have two-second steps.
    stamp = time.gmtime(max(int(epoch), 315532800))
    return (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min,
            stamp.tm_sec // 2 * 2)


def build(preset):
    """Builds the shipped .exe of a preset; returns its path."""
    for command in (["cmake", "--preset", preset],
                    ["cmake", "--build", "--preset", preset, "--target", "shipped_exe"]):
        result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
        if result.returncode != 0:
            raise ReleaseError("%s failed:\n%s" % (" ".join(command),
                                                   (result.stdout + result.stderr)[-4000:]))
    exe = os.path.join(ROOT, "build", preset, "duvo-portmapper.exe")
    if not os.path.isfile(exe):
        raise ReleaseError("the build left no %s" % exe)
    return exe


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def read_file(path):
    if not os.path.isfile(path):
        raise ReleaseError("%s is missing" % path)
    with open(path, "rb") as source:
        return source.read()


def zip_bytes(entries, date):
    """A zip of (name, bytes) in the order given, with fixed metadata."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o100644 if not name.endswith(".exe") else 0o100755) << 16
            archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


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
            with open(path, "wb") as out:
                out.write(data)
            temporary.append((path, os.path.join(DIST, name)))
        for path, final in temporary:
            os.replace(path, final)
    except OSError as error:
        for path, _ in temporary:
            if os.path.exists(path):
                os.unlink(path)
        raise ReleaseError("cannot write to %s: %s" % (DIST, error))


def main():
    version = project_version()
    date = source_date()
    guide = read_file(os.path.join(ROOT, "docs", "README.txt.in")).decode("ascii")
    guide = crlf(guide.replace("@VERSION@", version))
    licence = crlf(read_file(os.path.join(ROOT, "LICENSE")).decode("ascii"))
    zips = []
    for preset, arch in BUILDS:
        exe = read_file(build(preset))
        name = "duvo-portmapper-%s-windows-%s.zip" % (version, arch)
        zips.append((name, zip_bytes([("duvo-portmapper.exe", exe), ("README.txt", guide),
                                      ("LICENSE.txt", licence)], date)))
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(zips))
    write_dist(zips + [("SHA256SUMS", sums.encode("ascii"))])
    for name, _ in zips + [("SHA256SUMS", b"")]:
        print(os.path.join("dist", name))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except ReleaseError as error:
        print("release: %s" % error, file=sys.stderr)
        sys.exit(1)
