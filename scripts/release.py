#!/usr/bin/python3
"""Writes the players' download to dist/: for each architecture a zip with
duvo-portmapper.exe, README.txt and LICENSE.txt, and SHA256SUMS over both.

    release.py [--ca FILE]

When release-signatures/<version>/ holds the detached signatures that
scripts/sign-release.sh made for this version, each is attached to its own
build of the .exe (osslsigncode attach-signature), which checks that the
signature is for exactly these bytes and that its chain leads to a trusted
authority: the system's, or the one in FILE. Without signatures the zips
hold the unsigned .exe files.

Reproducible: the .exe files carry no time stamp and no build path (see
cmake/win32_exe.cmake), and the zips hold their entries in a fixed order with
the time of the last commit, fixed permissions and no extra fields, so that
neither the clock, the time zone, the folder, the user nor the umask shows
in the bytes. Everything is written under temporary names and renamed at the
end: a failed run leaves no half-written file in dist/."""

import argparse
import hashlib
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.path.join(ROOT, "dist")
SIGNATURES = os.path.join(ROOT, "release-signatures")
# Preset, architecture as the zip names it.
BUILDS = [("windows", "x64"), ("windows-x86", "x86")]
EXE_NAME = "duvo-portmapper.exe"


class ReleaseError(Exception):
    pass


def project_setting(pattern, what):
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    match = re.search(r"project\(duvo_portmapper\b[^)]*?" + pattern, text)
    if not match:
        raise ReleaseError("no project(%s) in CMakeLists.txt" % what)
    return match.group(1)


def project_version():
    return project_setting(r"VERSION (\d+\.\d+\.\d+)", "VERSION")


def project_homepage():
    return project_setting(r'HOMEPAGE_URL "([^"]+)"', "HOMEPAGE_URL")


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


def release_name(version, arch):
    """The zip's name without .zip; its detached signature is this name
    with .sig."""
    return "duvo-portmapper-%s-windows-%s" % (version, arch)


def signature_folder(version):
    return os.path.join(SIGNATURES, version)


def committed_signatures(version):
    """{arch: path} of the signatures committed for version: both or none."""
    folder = signature_folder(version)
    if not os.path.isdir(folder):
        return {}
    expected = {release_name(version, arch) + ".sig": arch for _, arch in BUILDS}
    present = sorted(os.listdir(folder))
    stray = [name for name in present if name not in expected]
    if stray:
        raise ReleaseError("%s holds files that are no signature of this version: %s"
                           % (folder, ", ".join(stray)))
    if present and len(present) != len(expected):
        missing = sorted(set(expected) - set(present))
        raise ReleaseError("%s lacks %s: sign both .exe files (scripts/sign-release.sh)"
                           % (folder, ", ".join(missing)))
    return {expected[name]: os.path.join(folder, name) for name in present}


def osslsigncode(*arguments):
    """Runs osslsigncode; its output, or a ReleaseError with its last lines."""
    try:
        result = subprocess.run(["osslsigncode", *arguments], capture_output=True, text=True)
    except FileNotFoundError:
        raise ReleaseError("osslsigncode is missing (scripts/install-deps.sh installs it)")
    if result.returncode != 0:
        lines = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
        raise ReleaseError("osslsigncode %s failed:\n%s" % (arguments[0], "\n".join(lines[-8:])))
    return result.stdout


def authority_options(ca):
    """osslsigncode's options that trust the authorities in ca, for the
    signature and for its time stamp alike; none for the system's."""
    return ["-CAfile", ca, "-TSA-CAfile", ca] if ca else []


def attach_signature(exe, signature, ca=None):
    """The bytes of exe with the detached signature attached. osslsigncode
    refuses a signature made over other bytes, or one whose chain does not
    lead to a trusted authority (the system's, or ca's)."""
    with tempfile.TemporaryDirectory() as folder:
        signed = os.path.join(folder, EXE_NAME)
        try:
            osslsigncode("attach-signature", "-sigin", signature, *authority_options(ca),
                         "-in", exe, "-out", signed)
        except ReleaseError as error:
            raise ReleaseError("%s does not fit %s: it was made over other bytes, or its "
                               "chain leads to no authority trusted here (%s). %s"
                               % (os.path.relpath(signature, ROOT), os.path.relpath(exe, ROOT),
                                  ca or "the system's", error))
        return read_file(signed)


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


def build_release(ca=None):
    """Builds everything the download holds. Returns (the download's files
    as (name, bytes), {arch: (zip name, entries, unsigned .exe path)})."""
    version = project_version()
    signatures = committed_signatures(version)
    date = source_date()
    guide = read_file(os.path.join(ROOT, "docs", "README.txt.in")).decode("ascii")
    guide = crlf(guide.replace("@VERSION@", version).replace("@HOMEPAGE@", project_homepage()))
    licence = crlf(read_file(os.path.join(ROOT, "LICENSE")).decode("ascii"))
    zips = []
    parts = {}
    for preset, arch in BUILDS:
        built = build(preset)
        exe = attach_signature(built, signatures[arch], ca) if signatures else read_file(built)
        name = release_name(version, arch) + ".zip"
        entries = [(EXE_NAME, exe), ("README.txt", guide), ("LICENSE.txt", licence)]
        zips.append((name, zip_bytes(entries, date)))
        parts[arch] = (name, entries, built)
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(zips))
    return zips + [("SHA256SUMS", sums.encode("ascii"))], parts


def main(arguments):
    parser = argparse.ArgumentParser(prog="release.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--ca", metavar="FILE",
                        help="trust the signatures' authority in FILE instead of the system's")
    options = parser.parse_args(arguments)
    files, _ = build_release(options.ca)
    write_dist(files)
    for name, _ in files:
        print(os.path.join("dist", name))
    return 0


def run(main_function):
    try:
        sys.exit(main_function(sys.argv[1:]))
    except ReleaseError as error:
        print("%s: %s" % (os.path.basename(sys.argv[0]).split(".")[0], error), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    run(main)
