#!/usr/bin/python3
"""Checks a downloaded zip against this checkout: builds the release from
source with the committed signatures attached, and compares.

    verify-download.sh ZIP [--ca FILE]

One line per file of the zip says what matched. Where a .exe differs, it
says whether the program itself differs (its signature taken off and the
rest compared with this checkout's unsigned build) or only the signature,
and the .exe's signature is verified against the system's certificate
authorities (or those in FILE) with its signer named. Exits 0 only when
the zip is byte for byte the one this checkout makes."""

import argparse
import io
import os
import re
import struct
import subprocess
import tempfile
import zipfile

import release
from release import EXE_NAME, ReleaseError

# PE machine field: the architecture an .exe is for.
MACHINES = {0x8664: "x64", 0x14C: "x86"}


def architecture(exe):
    """x64 or x86 from the PE header, or None for anything else."""
    if len(exe) < 0x40 or exe[:2] != b"MZ":
        return None
    header = struct.unpack_from("<I", exe, 0x3C)[0]
    if len(exe) < header + 6 or exe[header:header + 4] != b"PE\0\0":
        return None
    return MACHINES.get(struct.unpack_from("<H", exe, header + 4)[0])


def with_temporary_file(data, work, name, action):
    path = os.path.join(work, name)
    with open(path, "wb") as out:
        out.write(data)
    return action(path)


def without_signature(exe, work):
    """The .exe's bytes with any signature taken off, or None if none can be."""
    def remove(path):
        out = path + ".unsigned"
        try:
            release.osslsigncode("remove-signature", "-in", path, "-out", out)
        except ReleaseError:
            return None
        return release.read_file(out)
    return with_temporary_file(exe, work, "downloaded.exe", remove)


def signature_report(exe, work, ca):
    """A line on the .exe's own signature: whether it verifies, and by whom."""
    def verify(path):
        result = subprocess.run(["osslsigncode", "verify", *release.authority_options(ca),
                                 "-in", path], capture_output=True, text=True)
        output = result.stdout + result.stderr
        signer = re.search(r"Signer's certificate:\s*-+\s*Signer #0:\s*Subject: (.+)", output)
        if not signer:
            return "it carries no signature"
        verdict = ("verifies" if result.returncode == 0
                   else "does NOT verify against %s" % (ca or "the system's authorities"))
        return "its signature %s, signed by %s" % (verdict, signer.group(1).strip())
    return with_temporary_file(exe, work, "checked.exe", verify)


def compare_exe(downloaded, expected, unsigned_build, work, ca):
    """(matched, line) for the downloaded .exe."""
    if downloaded == expected:
        return True, "%s: identical to this checkout's build; %s" % (
            EXE_NAME, signature_report(downloaded, work, ca))
    stripped = without_signature(downloaded, work)
    program = stripped if stripped is not None else downloaded
    if program == unsigned_build:
        what = "differs only in its signature: the program is this checkout's build"
    else:
        what = "DIFFERS: the program itself is not this checkout's build"
    return False, "%s: %s; %s" % (EXE_NAME, what, signature_report(downloaded, work, ca))


def verify(path, ca):
    """The report's lines and whether everything matched."""
    data = release.read_file(path)
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        downloaded = [(name, archive.read(name)) for name in archive.namelist()]
    except (zipfile.BadZipFile, OSError) as error:
        raise ReleaseError("%s is no readable zip: %s" % (path, error))
    exe = dict(downloaded).get(EXE_NAME)
    arch = architecture(exe) if exe else None
    if arch is None:
        raise ReleaseError("%s holds no %s for x64 or x86 Windows" % (path, EXE_NAME))
    files, parts = release.build_release(ca)
    zip_name, entries, unsigned_path = parts[arch]
    expected = dict(entries)
    lines = []
    matched = True
    with tempfile.TemporaryDirectory() as work:
        for name, content in downloaded:
            if name not in expected:
                lines.append("%s: DIFFERS: this checkout's release has no such file" % name)
                matched = False
            elif name == EXE_NAME:
                same, line = compare_exe(content, expected[name],
                                         release.read_file(unsigned_path), work, ca)
                lines.append(line)
                matched = matched and same
            elif content == expected[name]:
                lines.append("%s: identical" % name)
            else:
                lines.append("%s: DIFFERS from this checkout's" % name)
                matched = False
        for name in expected:
            if name not in dict(downloaded):
                lines.append("%s: DIFFERS: missing from the zip" % name)
                matched = False
    if data == dict(files)[zip_name]:
        lines.append("%s: identical to %s as this checkout makes it" % (
            os.path.basename(path), zip_name))
    else:
        lines.append("%s: DIFFERS from %s as this checkout makes it" % (
            os.path.basename(path), zip_name))
        matched = False
    return lines, matched


def main(arguments):
    parser = argparse.ArgumentParser(prog="verify-download.sh",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("zip", metavar="ZIP", help="the downloaded zip")
    parser.add_argument("--ca", metavar="FILE",
                        help="trust the authority in FILE instead of the system's")
    options = parser.parse_args(arguments)
    lines, matched = verify(os.path.abspath(options.zip), options.ca)
    for line in lines:
        print(line)
    print("OK: the download is this checkout's release." if matched
          else "NOT OK: the download is not this checkout's release.")
    return 0 if matched else 1


if __name__ == "__main__":
    release.run(main)
