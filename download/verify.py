#!/usr/bin/python3 -I
"""Checks downloaded zips against a commit of the project: builds that
commit's release from a clean copy of it, with its committed signatures
attached, and compares.

    verify-download.sh ZIP [ZIP ...] [--commit COMMIT] [--ca FILE]

COMMIT (HEAD unless given; a tag, a branch or a commit) is copied out of
this checkout's history into a private temporary folder and built there:
what the working tree or build/ holds is never used, and uncommitted
changes are said. A name that could mean more than one commit (a tag and
a branch, or a tag named like a commit's abbreviation) is refused with
what it could mean. The first line names the commit, whole. Before
anything is built, the toolchain recorded with a signed release is
compared with the one here, and each package that differs is named.

Each entry of each zip gets a line of its own: identical, differing, or
what is wrong with it (a duplicate, a name the release does not have, an
unsafe name or kind, a name Windows writes as another, headers that
disagree, extra fields, a compression the release never uses, more bytes
than the release's). An entry is called identical only when every
extractor writes the release's bytes under its name: bytes outside the
entries and other entries written to the same file are said. A file of
the release that the zip lacks is named too. Where a .exe differs, the
line says whether the program itself differs (its signature taken off and
the rest compared with the commit's unsigned build) or only the
signature. The .exe's signer is named with the SHA-256 fingerprint of the
certificate whose key made the signature, and whether it was trusted when
it signed (by the system's authorities, or those in FILE), has expired
since or was revoked. Names from a zip, a path or git are shown escaped.
Exits 0 only when every zip is byte for byte one the commit makes."""

import argparse
import os
import sys

# Run isolated (python3 -I), this folder is not on the path: the
# commands import the standard library and their own modules, nothing of
# the caller's.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ziplayout  # noqa: E402
from command import run  # noqa: E402
from failure import ReleaseError  # noqa: E402
from files import read_file  # noqa: E402
from output import print_lines, shown  # noqa: E402
from processes import SEALED_ENVIRONMENT, private_folder, run_command  # noqa: E402
from project import ARCHITECTURES, EXE_NAME, project_version, release_name  # noqa: E402
from repository import clone_at, git, resolve_commit, uncommitted_changes  # noqa: E402
from toolchain import recorded_toolchain, toolchain, toolchain_differences  # noqa: E402
from zip_check import check_zip, read_download  # noqa: E402


def commit_release_script(copy):
    """The commit's own release script: in download/ since the download's
    code has a folder of its own, in scripts/ before."""
    for parts in (("download", "release.py"), ("scripts", "release.py")):
        path = os.path.join(copy, *parts)
        if os.path.isfile(path):
            return path
    raise ReleaseError("the commit holds no release script")


def genuine_release(copy, ca):
    """{arch: {arch, name, zip, layout, entries, unsigned}} as the copy's own
    release script makes it."""
    command = ["/usr/bin/python3", "-I", commit_release_script(copy), "--any-signer"]
    result = run_command(command + (["--ca", ca] if ca else []), cwd=copy,
                         env=SEALED_ENVIRONMENT)
    if result.returncode != 0:
        raise ReleaseError("the commit's release could not be built:\n%s"
                           % result.stderr.strip()[-4000:])
    version = project_version(copy)
    genuines = {}
    for arch, _ in ARCHITECTURES:
        name = release_name(version, arch) + ".zip"
        data = read_file(os.path.join(copy, "dist", name))
        layout = ziplayout.read_layout(data)
        entries = {entry.name: entry.read(entry.central.size) for entry in layout.entries}
        unsigned = read_file(os.path.join(copy, "build", "release", arch, EXE_NAME))
        genuines[arch] = dict(arch=arch, name=name, zip=data, layout=layout, entries=entries,
                              unsigned=unsigned)
    return genuines


def verify(paths, commit_name, ca):
    """The report's lines and whether every zip matched."""
    commit = resolve_commit(commit_name)
    subject = git("log", "-1", "--format=%s", commit)
    lines = ["Commit %s (%s), built from a clean copy of it in a private folder."
             % (commit, shown(subject))]
    if uncommitted_changes():
        lines.append("This checkout has uncommitted changes: they are not used.")
    # Each read once, before anything is built: what is no file stops the run.
    downloads = [(path, read_download(path)) for path in paths]
    with private_folder("duvo-verify-") as work:
        copy = clone_at(commit, os.path.join(work, "source"))
        version = project_version(copy)
        recorded = recorded_toolchain(version, copy)
        if recorded is None:
            lines.append("The commit records no toolchain (an unsigned release).")
        else:
            differences = toolchain_differences(recorded, toolchain())
            if differences:
                return lines + differences + [
                    "NOT CHECKED: with another toolchain the bytes differ for that reason "
                    "alone; install the versions named (release) and run again."], False
            lines.append("Toolchain: the one the release was made with.")
        genuines = genuine_release(copy, ca)
        matched = True
        for path, data in downloads:
            same, zip_lines = check_zip(path, data, genuines, commit, work, ca)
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
        print_lines(line.replace("\n", "\\n"))
    print("OK: every download is the commit's release." if matched
          else "NOT OK: not every download is the commit's release.")
    return 0 if matched else 1


if __name__ == "__main__":
    run(main, "verify-download")
