#!/usr/bin/python3 -I
"""Checks downloaded zips against a commit of the project: builds that
commit's release from a clean copy of it, with its committed signatures
attached, and compares.

    verify-download.sh ZIP [ZIP ...] [--commit COMMIT] [--ca FILE]

COMMIT (HEAD unless given; a tag or a commit) is copied out of this
checkout's history into a private temporary folder and built there: what
the working tree or build/ holds is never used, and uncommitted changes
are said. The first line names the commit. Before anything is built, the
toolchain recorded with a signed release is compared with the one here,
and each package that differs is named.

Each entry of each zip gets a line of its own: identical, differing, or
what is wrong with it (a duplicate, a name the release does not have, an
unsafe name or kind, a compression the release never uses, more bytes
than the release's); a file of the release that the zip lacks is named
too. Where a .exe differs, the line says whether the program itself
differs (its signature taken off and the rest compared with the commit's
unsigned build) or only the signature. The .exe's signer is named with
its certificate's SHA-256 fingerprint, and whether it was trusted when it
signed (by the system's authorities, or those in FILE), has expired since
or was revoked. Exits 0 only when every zip is byte for byte one the
commit makes."""

import argparse
import hashlib
import os
import stat
import tempfile
import zipfile
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import authenticode  # noqa: E402
import release  # noqa: E402
from release import EXE_NAME, ReleaseError  # noqa: E402

# PE machine field: the architecture an .exe is for.
MACHINES = {0x8664: "x64", 0x14C: "x86"}
# What the release's zips use, and nothing else is read.
KNOWN_COMPRESSIONS = (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED)


def architecture(exe):
    """x64 or x86 from the PE header, or None for anything else."""
    try:
        return MACHINES.get(authenticode.machine(exe))
    except authenticode.SignatureError:
        return None


def unsafe_kind(info):
    """Why an entry cannot be one of the release's files, or None."""
    name = info.orig_filename
    if "\\" in name:
        return "UNSAFE name: it holds a backslash"
    if name.startswith("/") or (len(name) > 1 and name[1] == ":"):
        return "UNSAFE name: an absolute path"
    if ".." in name.split("/"):
        return "UNSAFE name: it climbs out of the folder (..)"
    if info.is_dir():
        return "a folder, which the release does not hold"
    if info.create_system == 3 and stat.S_ISLNK(info.external_attr >> 16):
        return "a symbolic link, not a file"
    if info.flag_bits & 0x1:
        return "encrypted, which the release never is"
    if info.compress_type not in KNOWN_COMPRESSIONS:
        return "compressed with method %d, which the release never uses" % info.compress_type
    return None


def read_bounded(archive, info, limit):
    """(the entry's bytes, None), or (None, why not). Never more than limit
    + 1 bytes are inflated, whatever the entry's header claims."""
    if info.file_size > limit:
        return None, "DIFFERS: %d bytes, more than the release's %d" % (info.file_size, limit)
    try:
        with archive.open(info) as entry:
            data = entry.read(limit + 1)
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, RuntimeError, ValueError,
            NotImplementedError) as error:
        return None, "unreadable: %s" % (str(error) or type(error).__name__)
    if len(data) > limit:
        return None, "DIFFERS: more bytes than the release's %d" % limit
    return data, None


def without_signature(exe, work):
    """The .exe's bytes with any signature taken off, or None if none can be."""
    # A folder for each .exe: osslsigncode writes no file that exists.
    folder = tempfile.mkdtemp(dir=work)
    path, out = os.path.join(folder, "downloaded.exe"), os.path.join(folder, "unsigned.exe")
    with open(path, "wb") as file:
        file.write(exe)
    try:
        release.osslsigncode("remove-signature", "-in", path, "-out", out)
    except ReleaseError:
        return None
    return release.read_file(out)


def signature_report(exe, work, ca):
    path = os.path.join(work, "checked.exe")
    with open(path, "wb") as out:
        out.write(exe)
    return release.describe_signer(authenticode.examine(path, ca))


def compare_exe(downloaded, genuine, work, ca):
    """(matched, verdict) for the downloaded .exe against the genuine one."""
    arch = genuine["arch"]
    if downloaded == genuine["entries"][EXE_NAME]:
        what = "identical to the release's %s build" % arch
        matched = True
    else:
        stripped = without_signature(downloaded, work)
        program = stripped if stripped is not None else downloaded
        if program == genuine["unsigned"]:
            what = "differs only in its signature: the program is the release's %s build" % arch
        else:
            what = "DIFFERS: the program itself is not the release's %s build" % arch
        matched = False
    return matched, "%s; %s" % (what, signature_report(downloaded, work, ca))


def entry_lines(archive, genuine, work, ca):
    """(matched, lines): one line for each entry of the zip, then one for
    each file of the release that the zip lacks."""
    expected = genuine["entries"]
    lines, seen, matched = [], set(), True
    for info in archive.infolist():
        name = info.orig_filename
        problem = unsafe_kind(info)
        if problem is None and name not in expected:
            twin = [known for known in expected if known.lower() == name.lower()]
            problem = ("EXTRA: the release has no such file (only %s, in other case)" % twin[0]
                       if twin else "EXTRA: the release has no such file")
        if problem is None and name in seen:
            problem = "DUPLICATE: a second entry of this name; the release holds one"
        if problem is None:
            seen.add(name)
            data, problem = read_bounded(archive, info, len(expected[name]))
        if problem is None:
            if name == EXE_NAME:
                same, verdict = compare_exe(data, genuine, work, ca)
            else:
                same = data == expected[name]
                verdict = "identical" if same else "DIFFERS from the release's"
            matched = matched and same
            lines.append("%s: %s" % (name, verdict))
        else:
            matched = False
            lines.append("%s: %s" % (name, problem))
    for name in expected:
        if name not in seen:
            matched = False
            lines.append("%s: MISSING: the release holds it, the zip does not" % name)
    return matched, lines


def exe_architecture(archive):
    """The architecture of the zip's first safe .exe entry, or None."""
    for info in archive.infolist():
        if info.orig_filename == EXE_NAME and unsafe_kind(info) is None:
            # The PE header is in the first few hundred bytes: no more is read.
            try:
                with archive.open(info) as entry:
                    return architecture(entry.read(1 << 16))
            except (zipfile.BadZipFile, zlib.error, EOFError, OSError, RuntimeError,
                    ValueError, NotImplementedError):
                return None
    return None


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def check_zip(path, genuines, commit, work, ca):
    """(matched, lines) for one downloaded zip."""
    shown = os.path.basename(path)
    try:
        archive = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError, ValueError, EOFError) as error:
        return False, ["%s: no readable zip: %s" % (shown, error)]
    with archive:
        arch = exe_architecture(archive)
        if arch is None:
            return False, ["%s: holds no %s for x64 or x86 Windows" % (shown, EXE_NAME)]
        genuine = genuines[arch]
        matched, lines = entry_lines(archive, genuine, work, ca)
        for other in genuines.values():
            if other["arch"] != arch and shown == other["name"]:
                # The name tells the player which Windows it is for.
                lines.insert(0, "DIFFERS: its name is the %s zip's, but its .exe is for %s"
                             % (other["arch"], arch))
                matched = False
        dates = {info.date_time for info in archive.infolist()}
    whole = file_digest(path) == hashlib.sha256(genuine["zip"]).hexdigest()
    hint = ""
    if matched and not whole and dates != {genuine["date"]}:
        # Every entry matched: what is left is the time the entries carry,
        # which is the time of the commit the zip was made from.
        hint = " (its entries carry another time than the commit's: made from another commit)"
    lines.append("the whole zip: %s %s as commit %s makes it%s" % (
        "identical to" if whole else "DIFFERS from", genuine["name"], commit[:12], hint))
    matched = matched and whole
    lines.append("OK: %s is the commit's release." % shown if matched
                 else "NOT OK: %s is not the commit's release." % shown)
    return matched, ["%s:" % shown] + ["  " + line for line in lines]


def clean_copy(commit, folder):
    """A clone of this checkout at commit, in folder, with nothing of the
    working tree. Shared objects reach a commit that no branch holds."""
    release.git("clone", "--quiet", "--shared", "--no-checkout", release.ROOT, folder)
    release.git("checkout", "--quiet", "--detach", commit, root=folder)
    return folder


def genuine_release(copy, ca):
    """{arch: {arch, name, zip, entries, unsigned}} as the copy's own
    release script makes it."""
    command = ["/usr/bin/python3", "-I", os.path.join(copy, "scripts", "release.py"),
               "--any-signer"]
    result = release.run_command(command + (["--ca", ca] if ca else []), cwd=copy,
                                 env=release.SEALED_ENVIRONMENT)
    if result.returncode != 0:
        raise ReleaseError("the commit's release could not be built:\n%s"
                           % result.stderr.strip()[-4000:])
    version = release.project_version(copy)
    genuines = {}
    for arch, _ in release.ARCHITECTURES:
        name = release.release_name(version, arch) + ".zip"
        data = release.read_file(os.path.join(copy, "dist", name))
        with zipfile.ZipFile(os.path.join(copy, "dist", name)) as archive:
            entries = {info.filename: archive.read(info) for info in archive.infolist()}
            date = archive.infolist()[0].date_time
        unsigned = release.read_file(os.path.join(copy, "build", "release", arch, EXE_NAME))
        genuines[arch] = dict(arch=arch, name=name, zip=data, entries=entries, unsigned=unsigned,
                              date=date)
    return genuines


def verify(paths, commit_name, ca):
    """The report's lines and whether every zip matched."""
    try:
        commit = release.git("rev-parse", "--verify", "--quiet", commit_name + "^{commit}")
    except ReleaseError as error:
        if "exit code" not in str(error):
            raise
        raise ReleaseError("this checkout has no commit named %s" % commit_name)
    subject = release.git("log", "-1", "--format=%s", commit)
    lines = ["Commit %s (%s), built from a clean copy of it in a private folder."
             % (commit, subject)]
    if release.git("status", "--porcelain", "--untracked-files=no"):
        lines.append("This checkout has uncommitted changes: they are not used.")
    for path in paths:
        if not os.path.isfile(path):
            raise ReleaseError("%s is missing" % path)
    with release.private_folder("duvo-verify-") as work:
        copy = clean_copy(commit, os.path.join(work, "source"))
        version = release.project_version(copy)
        recorded = release.recorded_toolchain(version, copy)
        if recorded is None:
            lines.append("The commit records no toolchain (an unsigned release).")
        else:
            differences = release.toolchain_differences(recorded, release.toolchain())
            if differences:
                return lines + differences + [
                    "NOT CHECKED: with another toolchain the bytes differ for that reason "
                    "alone; install the versions named (release) and run again."], False
            lines.append("Toolchain: the one the release was made with.")
        genuines = genuine_release(copy, ca)
        matched = True
        for path in paths:
            same, zip_lines = check_zip(path, genuines, commit, work, ca)
            lines += zip_lines
            matched = matched and same
    return lines, matched


def main(arguments):
    parser = argparse.ArgumentParser(prog="verify-download.sh",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("zips", nargs="+", metavar="ZIP", help="a downloaded zip")
    parser.add_argument("--commit", default="HEAD",
                        help="the commit, tag or branch to check against (HEAD)")
    parser.add_argument("--ca", metavar="FILE",
                        help="trust the authority in FILE instead of the system's")
    options = parser.parse_args(arguments)
    ca = os.path.abspath(options.ca) if options.ca else None
    lines, matched = verify([os.path.abspath(path) for path in options.zips], options.commit,
                            ca)
    for line in lines:
        print(line, flush=True)
    print("OK: every download is the commit's release." if matched
          else "NOT OK: not every download is the commit's release.")
    return 0 if matched else 1


if __name__ == "__main__":
    release.run(main)
