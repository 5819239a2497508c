"""The players' download (scripts/release.sh): built twice from the same
commit in two clones at different paths, under other time zones and
umasks, and with a caller's environment full of what compilers and CMake
read, its bytes are the same; what the zips hold is what players need; a
run that fails says why and leaves nothing half-written in dist/; two at
once in one clone both succeed. Signed (scripts/sign-release.sh, with
throw-away authorities made here), the download is the same again in
anyone's clone of the commit that holds the signatures, with or without a
network, and after the signer's certificate expired; and
scripts/verify-download.sh tells a genuine zip of either architecture from
a changed, re-signed or hostile one, entry by entry."""

import hashlib
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unicodedata
import warnings
import zipfile
from pathlib import Path

import pytest

import helpers
import launchers

SOURCE = Path(__file__).resolve().parent.parent
VERSION = re.search(r"project\(duvo_portmapper VERSION (\S+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
ARCHITECTURES = ("x64", "x86")


# The download's own modules, for its names, its toolchain record and its
# attaching of signatures; and its throw-away authorities.
sys.path.insert(0, str(SOURCE / "download"))
import authorities  # noqa: E402
from authorities import signed_program  # noqa: E402
from failure import ReleaseError  # noqa: E402
from pe import attach  # noqa: E402
from processes import run_command  # noqa: E402
from project import release_name as project_release_name  # noqa: E402
from signatures import attach_signature  # noqa: E402
from toolchain import TOOLCHAIN_PACKAGES, toolchain_text  # noqa: E402
from toolchain import toolchain as installed_toolchain  # noqa: E402
from zip_check import signature_report  # noqa: E402
from zipfixtures import extracted, rename_local_header, unicode_path, with_extra  # noqa: E402
from zips import zip_bytes  # noqa: E402
sys.path.pop(0)


def release_name(arch, extension):
    """A zip's name, or with ".sig" its detached signature's."""
    return project_release_name(VERSION, arch) + extension


ZIPS = [release_name(arch, ".zip") for arch in ARCHITECTURES]


def sums_of(dist):
    """SHA256SUMS's lines as they must read for the zips in dist."""
    return ["%s  %s" % (hashlib.sha256((dist / name).read_bytes()).hexdigest(), name)
            for name in sorted(ZIPS)]

pytestmark = pytest.mark.skipif(not (SOURCE / ".git").exists(),
                                reason="needs the project's git history to clone")


clone = helpers.clone_checkout


def git(folder, *arguments):
    return subprocess.run(["git", "-C", str(folder), "-c", "user.name=Release Signer",
                           "-c", "user.email=signer@example.org", *arguments], check=True,
                          capture_output=True, text=True, timeout=120).stdout


def commit_all(folder, message):
    git(folder, "add", "-A")
    git(folder, "commit", "-q", "-m", message)


def release(folder, umask=0o022, tz="UTC", args=(), user=None, env=None):
    """scripts/release.sh in folder, under that umask and time zone, as user
    (a name) if given, with env added to the environment."""
    as_user = ["runuser", "-u", user, "--"] if user else []
    return subprocess.run([*as_user, "bash", "-c", "umask %03o && exec bash scripts/release.sh"
                           ' "$@"' % umask, "release", *args], cwd=folder,
                          capture_output=True, text=True, timeout=1800,
                          env=dict(os.environ, TZ=tz, **(env or {})))


def commit_time(folder):
    seconds = int(git(folder, "log", "-1", "--format=%ct"))
    stamp = time.gmtime(seconds)
    return stamp[:5] + (stamp.tm_sec // 2 * 2,)


def unsigned_build(folder, arch):
    return folder / "build" / "release" / arch / "duvo-portmapper.exe"


COMPILERS = ["%s-w64-mingw32-%s-win32" % (triplet, tool) for triplet in ("x86_64", "i686")
             for tool in ("gcc", "g++")]


def hostile_environment(folder):
    """What a caller's environment may hold that CMake, the compilers or a
    release tool would read, each set so that it changes the bytes if it
    reaches them: flags, compilers (by name and first on PATH), search
    paths, CMake's own variables and SOURCE_DATE_EPOCH."""
    fakes = folder / "fake-compilers"
    fakes.mkdir()
    for name in COMPILERS:
        (fakes / name).write_text('#!/bin/sh\nexec /usr/bin/%s -O0 -DDUVO_FAKE "$@"\n' % name)
        (fakes / name).chmod(0o755)
    (folder / "include").mkdir()
    return {
        "PATH": "%s:%s" % (fakes, os.environ["PATH"]),
        "CFLAGS": "-O0", "CXXFLAGS": "-fno-omit-frame-pointer", "CPPFLAGS": "-DDUVO_FAKE",
        "LDFLAGS": "-Wl,--build-id", "RCFLAGS": "-DDUVO_FAKE",
        "CC": str(fakes / COMPILERS[0]), "CXX": str(fakes / COMPILERS[1]),
        "CPATH": str(folder / "include"), "LIBRARY_PATH": str(folder),
        "CMAKE_BUILD_TYPE": "Debug", "CMAKE_GENERATOR": "Unix Makefiles",
        "CMAKE_C_COMPILER_LAUNCHER": "env", "CMAKE_CXX_COMPILER_LAUNCHER": "env",
        "CMAKE_TOOLCHAIN_FILE": "/nonexistent.cmake", "SOURCE_DATE_EPOCH": "yesterday",
        "TMPDIR": str(folder),
    }


def plant_what_no_commit_holds(folder, uncommitted=True):
    """An ignored header that a build of the working tree would take before
    the committed one (the including file's folder is searched first), and
    if asked an uncommitted line in the guide."""
    planted = folder / "launcher" / "netaddr" / "get_ip.h"
    planted.parent.mkdir()
    planted.write_text('#error "an ignored header reached the build"\n')
    with open(folder / ".git" / "info" / "exclude", "a") as exclude:
        exclude.write("/launcher/netaddr/\n")
    if uncommitted:
        guide = folder / "docs" / "README.txt.in"
        guide.write_text(guide.read_text() + "A line that no commit holds.\n")


@pytest.fixture(scope="module")
def two_releases(tmp_path_factory):
    """Two clones released: the second at a deeper path, in another time
    zone, under another umask, with a hostile environment, an uncommitted
    change and an ignored header and, where this runs as root, by another
    user (who owns that clone)."""
    first = clone(tmp_path_factory.mktemp("a") / "duvo")
    user = "nobody" if os.geteuid() == 0 else None
    # Somewhere the other user can reach: pytest's own folders are private.
    with helpers.reachable_folder("duvo-release-") as top:
        second = clone(top / "some" / "deeper" / "place")
        plant_what_no_commit_holds(second)
        caller = top / "caller"
        caller.mkdir()
        environment = hostile_environment(caller)
        if user:
            subprocess.run(["chown", "-R", user, str(top / "some"), str(caller)], check=True)
        results = [release(first),
                   release(second, umask=0o077, tz="Pacific/Kiritimati", user=user,
                           env=environment)]
        for result in results:
            assert result.returncode == 0, result.stderr
        # Both clones hold one commit (the second is another user's).
        commit = git(first, "rev-parse", "HEAD").strip()
        assert results[1].stderr == (
            "release: this checkout has uncommitted changes: they are not in the release, "
            "which is made from commit %s alone\n" % commit)
        yield first, second


def test_two_releases_are_byte_identical(two_releases):
    first, second = two_releases
    names = sorted(p.name for p in (first / "dist").iterdir())
    assert names == sorted(ZIPS + ["SHA256SUMS"])
    for name in names:
        assert (first / "dist" / name).read_bytes() == (second / "dist" / name).read_bytes(), name
    # What would make them differ elsewhere is fixed: each entry carries the
    # last commit's time, no extra fields, and fixed permissions.
    for name in ZIPS:
        with zipfile.ZipFile(first / "dist" / name) as archive:
            for entry in archive.infolist():
                assert entry.date_time == commit_time(first), entry.filename
                assert entry.extra == b"" and entry.comment == b"", entry.filename
                mode = 0o100755 if entry.filename.endswith(".exe") else 0o100644
                assert (entry.create_system, entry.external_attr >> 16) == (3, mode)
        data = (first / "dist" / name).read_bytes()
        # Local headers too: their extra-field lengths are 0.
        offset = 0
        while data[offset:offset + 4] == b"PK\x03\x04":
            name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
            compressed = struct.unpack_from("<I", data, offset + 18)[0]
            assert extra_length == 0
            offset += 30 + name_length + compressed


def test_the_hostile_environment_would_change_the_bytes(two_releases, tmp_path):
    # The fixture's environment is no straw man: handed to the compilers,
    # it makes another .exe.
    environment = hostile_environment(tmp_path)
    source = tmp_path / "main.c"
    source.write_text("int main(void) { return 0; }\n")
    made = []
    for env in ({}, environment):
        out = tmp_path / ("%d.exe" % len(made))
        subprocess.run(["sh", "-c", '$CC $CPPFLAGS $CFLAGS "$@" $LDFLAGS', "cc", "-s",
                        "-Wl,--no-insert-timestamp", "-o", str(out), str(source)],
                       env=dict(os.environ, **{"CC": COMPILERS[0], **env}), check=True,
                       timeout=60)
        made.append(out.read_bytes())
    assert made[0] != made[1]


def test_zips_hold_what_players_need(two_releases):
    folder = two_releases[0]
    assert (folder / "dist" / "SHA256SUMS").read_text().splitlines() == sums_of(folder / "dist")
    licence = (folder / "LICENSE").read_bytes()
    assert b"the duvo-portmapper authors" in licence
    for name, arch in zip(ZIPS, ARCHITECTURES):
        with zipfile.ZipFile(folder / "dist" / name) as archive:
            assert archive.namelist() == ["duvo-portmapper.exe", "README.txt", "LICENSE.txt"]
            exe = archive.read("duvo-portmapper.exe")
            assert exe == unsigned_build(folder, arch).read_bytes()
            assert archive.read("LICENSE.txt") == licence.replace(b"\n", b"\r\n")
            guide = archive.read("README.txt")
        template = (folder / "docs" / "README.txt.in").read_bytes()
        assert guide == template.replace(b"@VERSION@", VERSION.encode()).replace(b"\n", b"\r\n")
        text = guide.decode("ascii")  # plain ASCII, or this raises
        lines = text.split("\r\n")
        assert "\n" not in text.replace("\r\n", "") and lines[-1] == ""
        assert max(len(line) for line in lines) <= 78
        for needed in ("duvo.exe", "upnp.exe", "miniupnpc.dll", "UPnP", "SHA256SUMS",
                       "does not exist", "XP", VERSION, ZIPS[0], ZIPS[1], "fingerprint"):
            assert needed in text, needed
        # No address the project does not own: players compare the signer
        # with the page they downloaded from.
        assert "://" not in text and "the page you\r\ndownloaded the zip from" in text


def test_sha256sums_checks_as_the_guide_says(two_releases, tmp_path):
    dist = two_releases[0] / "dist"
    (tmp_path / ZIPS[1]).write_bytes((dist / ZIPS[1]).read_bytes())
    (tmp_path / "SHA256SUMS").write_bytes((dist / "SHA256SUMS").read_bytes())
    checked = subprocess.run(["sha256sum", "-c", "--ignore-missing", "SHA256SUMS"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert (checked.returncode, checked.stdout) == (0, "%s: OK\n" % ZIPS[1])
    data = bytearray((dist / ZIPS[1]).read_bytes())
    data[100] ^= 1
    (tmp_path / ZIPS[1]).write_bytes(bytes(data))
    changed = subprocess.run(["sha256sum", "-c", "--ignore-missing", "SHA256SUMS"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert changed.returncode == 1 and "%s: FAILED" % ZIPS[1] in changed.stdout


def break_clone(folder, breakage):
    if breakage == "missing guide":
        (folder / "docs" / "README.txt.in").unlink()
    elif breakage == "failed build":
        (folder / "launcher" / "launch_sequence.cpp").write_text("this is not C++\n")
    elif breakage == "dist not writable":
        (folder / "dist").write_text("a file where the folder should be\n")
    elif breakage == "no git history":
        subprocess.run(["rm", "-rf", str(folder / ".git")], check=True)
    else:  # another user's clone, as root
        subprocess.run(["chown", "-R", "nobody", str(folder)], check=True)


@pytest.mark.parametrize("breakage,messages", [
    ("missing guide", ["README.txt.in is missing"]),
    ("failed build", ["failed"]),
    ("dist not writable", ["cannot make"]),
    ("no git history", ["not a git repository",
                        "The release is made from a git clone of the project"]),
    # git's own refusal, and what to do: not advice to set a time that
    # would make every genuine download differ.
    ("another user's clone", ["detected dubious ownership",
                              "git config --global --add safe.directory"]),
])
def test_a_failed_release_says_why_and_leaves_no_zip(tmp_path, breakage, messages):
    if breakage == "another user's clone" and os.geteuid() != 0:
        pytest.skip("handing the clone to another user needs root")
    folder = clone(tmp_path / "duvo")
    break_clone(folder, breakage)
    if breakage in ("missing guide", "failed build"):
        # Committed: the release is made from the commit alone.
        commit_all(folder, "release: " + breakage)
    # A home of its own: no global git setting of this machine's trusts the clone.
    home = tmp_path / "home"
    home.mkdir()
    result = release(folder, env={"HOME": str(home)})
    assert result.returncode != 0
    assert result.stderr.startswith("release: "), result.stderr
    for message in messages:
        assert message in result.stderr, result.stderr
    assert "SOURCE_DATE_EPOCH" not in result.stderr
    dist = folder / "dist"
    assert not dist.is_dir() or list(dist.iterdir()) == []


def listing(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


SIGNATURES = Path("release-signatures") / VERSION


def toolchain_here():
    return toolchain_text(installed_toolchain())


def signature_of_other_bytes(folder, arch, tmp_path):
    """A detached signature, by a throw-away signer, of another program than
    the release's build."""
    signer = authorities.Authority(tmp_path / "throw-away", "Throw-away").issue("Throw-away")
    changed_exe, signed = tmp_path / "changed.exe", tmp_path / "signed.exe"
    data = bytearray(unsigned_build(folder, arch).read_bytes())
    data[0x400] ^= 0x01
    changed_exe.write_bytes(bytes(data))
    for command in (["sign", "-certs", str(signer / "chain.pem"), "-key", str(signer / "key.pem"),
                     "-h", "sha256", "-in", str(changed_exe), "-out", str(signed)],
                    ["extract-signature", "-pem", "-in", str(signed), "-out",
                     str(folder / SIGNATURES / release_name(arch, ".sig"))]):
        assert osslsigncode(*command).returncode == 0


@pytest.mark.parametrize("breakage,message", [
    ("a signature of other bytes", "does not fit build/release/x64/duvo-portmapper.exe: it "
                                   "was made over other bytes"),
    ("a signature that is none", "cannot be attached to build/release/x64/duvo-portmapper.exe: "
                                 "osslsigncode verify showed no digests"),
    ("one signature only", "lacks " + release_name("x86", ".sig")),
    ("no toolchain recorded", "lacks toolchain.txt"),
    ("another toolchain recorded", "your toolchain differs: zlib1g 1:0.9 (release) vs "),
    ("an empty toolchain record", "toolchain.txt is no toolchain record: it names no version of "
                                  "cmake"),
    ("a toolchain record not in ASCII", "toolchain.txt is no toolchain record: byte 0 is not "
                                        "ASCII"),
    ("dist full while writing", "cannot write to"),
])
def test_a_release_that_fails_late_leaves_dist_as_it_was(two_releases, breakage, message,
                                                         tmp_path):
    # In an already built clone, so that these fail after the builds.
    folder = two_releases[0]
    dist = folder / "dist"
    before = listing(dist)
    signatures = folder / SIGNATURES
    signatures.mkdir(parents=True)
    commit = git(folder, "rev-parse", "HEAD").strip()
    try:
        if breakage == "dist full while writing":
            if os.geteuid() != 0:
                pytest.skip("mounting a small file system needs root")
            # Too small for even one zip: the write fails half-way.
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(dist)],
                           check=True)
            before = {}
        else:
            for arch in ARCHITECTURES[:1 if breakage == "one signature only" else 2]:
                if breakage == "a signature of other bytes":
                    signature_of_other_bytes(folder, arch, tmp_path / arch)
                else:
                    (signatures / release_name(arch, ".sig")).write_text(
                        "-----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n")
            toolchain = toolchain_here().encode()
            if breakage == "another toolchain recorded":
                toolchain = re.sub(rb"^zlib1g .*$", b"zlib1g 1:0.9", toolchain, flags=re.M)
            elif breakage == "an empty toolchain record":
                toolchain = b""
            elif breakage == "a toolchain record not in ASCII":
                toolchain = b"\xff" + toolchain
            if breakage != "no toolchain recorded":
                (signatures / "toolchain.txt").write_bytes(toolchain)
            # Committed: the release is made from the commit alone.
            commit_all(folder, "release: " + breakage)
        try:
            result = release(folder)
            after = listing(dist)
        finally:
            if breakage == "dist full while writing":
                subprocess.run(["umount", str(dist)], check=True)
    finally:
        git(folder, "reset", "-q", "--hard", commit)
        subprocess.run(["rm", "-rf", str(folder / "release-signatures")], check=True)
    assert result.returncode == 1
    assert result.stderr.startswith("release: ") and message in result.stderr, result.stderr
    assert after == before


def test_two_releases_at_once_in_one_clone_both_succeed(two_releases):
    folder = two_releases[0]
    before = listing(folder / "dist")
    command = ["bash", "scripts/release.sh"]
    with helpers.started(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True) as first, \
            helpers.started(command, cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True) as second:
        outputs = [first.communicate(timeout=600), second.communicate(timeout=600)]
        assert (first.returncode, second.returncode) == (0, 0), outputs
    assert listing(folder / "dist") == before


# -- the signed download ----------------------------------------------------------------

HOMEPAGE = "https://duvo-portmapper.example.org/"


@pytest.fixture(scope="module")
def loopback(tmp_path_factory):
    """The server of the test authorities' revocation list and time stamps."""
    with authorities.loopback_server() as server:
        yield server


@pytest.fixture(scope="module")
def signers(tmp_path_factory, loopback):
    """The project's authority with its signer, and signers it must not
    take: one whose certificate expired in 2025, a revoked one, one not
    for code signing, and one of another authority."""
    top = tmp_path_factory.mktemp("authorities")
    project = authorities.Authority(top / "project", "duvo-portmapper Test Authority",
                                    loopback.url + "/project.crl")
    other = authorities.Authority(top / "other", "Someone Else's Authority")
    # An authority of the project's name, whose first certificate has the
    # project signer's name and serial: only their keys tell them apart.
    lookalike = authorities.Authority(top / "lookalike", "duvo-portmapper Test Authority")
    found = dict(
        authority=project,
        project=project.issue("duvo-portmapper Test Signer"),
        expired=project.issue("Expired Signer", start="20250101000000Z",
                              end="20250201000000Z"),
        revoked=project.issue("Revoked Signer"),
        web=project.issue("Web Server", kind="web_server"),
        other=other.issue("Someone Else"),
    )
    # Its earlier start puts it first among the certificates a signature
    # carries (a sorted set): a reader that matched by serial and name took
    # the last of the two, the project's.
    found["lookalike"] = lookalike.issue("duvo-portmapper Test Signer", start="20230101000000Z")
    project.revoke(found["revoked"])
    loopback.published["/project.crl"] = project.revocation_list()
    return found


def private_temporary_folder(tmp_path):
    """A TMPDIR of the test's own: what a script leaves there is its alone."""
    folder = tmp_path / ("tmp-%d" % len(list(tmp_path.glob("tmp-*"))))
    folder.mkdir()
    return folder


def sign_release(folder, issued, tmp_path, ca=None, extra=(), stdin=None):
    """(sign-release.sh's result, what it left in its temporary folder)."""
    temporary = private_temporary_folder(tmp_path)
    options = ["--ca", str(ca)] if ca else []
    result = subprocess.run(["bash", "scripts/sign-release.sh", *extra, *options,
                             *([str(issued / "chain.pem"), str(issued / "key.pem")]
                               if issued else [])], cwd=folder,
                            input=stdin, capture_output=True, text=True, timeout=600,
                            env=dict(os.environ, TMPDIR=str(temporary)))
    return result, sorted(path.name for path in temporary.iterdir())


def with_homepage(folder):
    """folder with a home page committed, as a maintainer sets it."""
    cmake = folder / "CMakeLists.txt"
    cmake.write_text(cmake.read_text().replace(
        "project(duvo_portmapper VERSION %s\n" % VERSION,
        'project(duvo_portmapper VERSION %s\n  HOMEPAGE_URL "%s"\n' % (VERSION, HOMEPAGE)))
    commit_all(folder, "project: the home page")
    return folder


@pytest.fixture(scope="module")
def signed_releases(tmp_path_factory, signers):
    """The signer's clone after signing, committing the signatures and
    releasing; and a verifier's clone of that commit, at another path,
    released too."""
    ca = signers["authority"].ca
    signer = with_homepage(clone(tmp_path_factory.mktemp("signer") / "duvo"))
    # What the signer signs is the commit: an ignored file never reaches it.
    plant_what_no_commit_holds(signer, uncommitted=False)
    signed, left = sign_release(signer, signers["project"], tmp_path_factory.mktemp("sign"),
                                ca=ca)
    assert signed.returncode == 0, signed.stderr
    assert left == []
    assert signed.stdout.splitlines() == [str(SIGNATURES / name) for name in (
        release_name("x64", ".sig"), release_name("x86", ".sig"), "toolchain.txt")] + [
        "Commit these, then run scripts/release.sh --ca %s to make the signed download." % ca]
    git(signer, "add", str(SIGNATURES))
    git(signer, "commit", "-q", "-m", "release: signatures of %s" % VERSION)
    verifier = clone(tmp_path_factory.mktemp("verifier") / "elsewhere" / "duvo-check")
    git(verifier, "pull", "-q", str(signer), "HEAD")
    for folder in (signer, verifier):
        result = release(folder, args=("--ca", str(ca)))
        assert result.returncode == 0, result.stderr
    return signer, verifier


def osslsigncode(*arguments):
    """osslsigncode run as the release scripts run it, failing or not."""
    return run_command(["osslsigncode", *arguments], timeout=60)


def exe_of(zip_path):
    with zipfile.ZipFile(zip_path) as archive:
        return archive.read("duvo-portmapper.exe")


def test_signed_releases_are_byte_identical(signed_releases, signers, tmp_path):
    signer, verifier = signed_releases
    assert sorted(p.name for p in (signer / SIGNATURES).iterdir()) == \
        [release_name(arch, ".sig") for arch in ARCHITECTURES] + ["toolchain.txt"]
    assert (signer / SIGNATURES / "toolchain.txt").read_text() == toolchain_here()
    for name in ZIPS + ["SHA256SUMS"]:
        assert (signer / "dist" / name).read_bytes() == (verifier / "dist" / name).read_bytes()
    assert (verifier / "dist" / "SHA256SUMS").read_text().splitlines() == \
        sums_of(verifier / "dist")
    for name, arch in zip(ZIPS, ARCHITECTURES):
        signed = tmp_path / name.replace(".zip", ".exe")
        signed.write_bytes(exe_of(verifier / "dist" / name))
        unsigned = unsigned_build(verifier, arch).read_bytes()
        assert signed.read_bytes() != unsigned
        # The signature is all that was added.
        stripped = tmp_path / "stripped.exe"
        assert osslsigncode("remove-signature", "-in", str(signed), "-out",
                            str(stripped)).returncode == 0
        assert stripped.read_bytes() == unsigned
        stripped.unlink()
    # The key was only read: no copy of it in the signer's tree.
    key_line = (signers["project"] / "key.pem").read_text().splitlines()[1].encode()
    listed = subprocess.run(["grep", "-rlF", key_line, str(signer)], capture_output=True)
    assert listed.returncode == 1, listed.stdout


def test_signature_verifies_and_breaks_with_one_byte(signed_releases, signers, tmp_path):
    ca = str(signers["authority"].ca)
    for name in ZIPS:
        exe = tmp_path / "duvo-portmapper.exe"
        exe.write_bytes(exe_of(signed_releases[1] / "dist" / name))
        checked = osslsigncode("verify", "-CAfile", ca, "-in", str(exe))
        assert checked.returncode == 0, checked.stdout + checked.stderr
        assert "Subject: /CN=duvo-portmapper Test Signer" in checked.stdout
        assert "Text description: duvo-portmapper" in checked.stdout
        assert "URL description: %s" % HOMEPAGE in checked.stdout
        assert "Message digest algorithm  : SHA256" in checked.stdout
        data = bytearray(exe.read_bytes())
        data[0x400] ^= 0x01  # the first byte of the first section
        exe.write_bytes(bytes(data))
        broken = osslsigncode("verify", "-CAfile", ca, "-in", str(exe))
        assert broken.returncode != 0 and "MISMATCH" in broken.stdout


def signing_day(exe, folder):
    """The day the .exe's signature says it was made, as the verifier
    prints it."""
    path = folder / "dated.exe"
    path.write_bytes(exe)
    shown = osslsigncode("verify", "-ignore-crl", "-in", str(path)).stdout
    stamp = re.search(r"Signing time: (.+)", shown).group(1)
    path.unlink()
    return time.strftime("%Y-%m-%d", time.strptime(re.sub(r"\s+", " ", stamp.strip()),
                                                   "%b %d %H:%M:%S %Y GMT"))


def common_name(issued):
    subject = authorities.openssl("x509", "-noout", "-subject", "-nameopt", "compat", "-in",
                                  str(issued / "certificate.pem"), cwd=issued).decode()
    return subject.strip().split("/CN=", 1)[1]


def signed_by(issued, standing):
    """The verifier's words on a signer and its standing."""
    return "signed by /CN=%s (certificate SHA-256 %s); %s" % (
        common_name(issued), authorities.fingerprint(issued), standing)


def verify_download(checkout, zips, tmp_path, ca, cwd=None, prefix=(), arguments=(), env=None):
    """verify-download.sh of checkout on zips, run from cwd (the zips named
    as the caller there sees them), with env added to the environment;
    asserts that it leaves nothing in its temporary folder and that no
    traceback ends it."""
    temporary = private_temporary_folder(tmp_path)
    result = subprocess.run([*prefix, "bash", str(checkout / "scripts" / "verify-download.sh"),
                             *[str(path) for path in zips], "--ca", str(ca), *arguments],
                            cwd=cwd or tmp_path, capture_output=True, text=True, timeout=900,
                            env=dict(os.environ, TMPDIR=str(temporary), **(env or {})))
    assert list(temporary.iterdir()) == []
    assert "Traceback" not in result.stderr, result.stderr
    return result


def commit_line(folder):
    commit = git(folder, "rev-parse", "HEAD").strip()
    subject = git(folder, "log", "-1", "--format=%s").strip()
    return "Commit %s (%s), built from a clean copy of it in a private folder." % (
        commit, subject)


ENTRIES_DIFFER = "entries that are not the release's (above)"


def zip_report(shown, arch, entry_lines, whole, prefix_lines=(), reasons=(ENTRIES_DIFFER,)):
    """The verifier's lines on one zip ({commit} for the commit, whole)."""
    genuine = ZIPS[ARCHITECTURES.index(arch)]
    lines = list(prefix_lines) + list(entry_lines) + [
        "the whole zip: %s %s as commit %s makes it%s" % (
            "identical to" if whole else "DIFFERS from", genuine, "{commit}",
            "" if whole else ": " + "; ".join(reasons))]
    ok = whole and not prefix_lines and all(
        line.endswith("identical") or " identical to the release's" in line
        for line in entry_lines)
    lines.append("%s: %s is %sthe commit's release." % ("OK" if ok else "NOT OK", shown,
                                                        "" if ok else "not "))
    return ["%s:" % shown] + ["  " + line for line in lines]


def genuine_exe_line(arch, standing):
    return "duvo-portmapper.exe: identical to the release's %s build; %s" % (arch, standing)


def assert_not_ok_report(result, verifier, expected):
    """The verifier's report on zips of which some are not the release of
    verifier's HEAD: its lines on each are expected ({commit} for HEAD)."""
    assert result.returncode == 1, result.stderr
    commit = git(verifier, "rev-parse", "HEAD").strip()
    assert result.stdout.splitlines() == [
        commit_line(verifier), "Toolchain: the one the release was made with."] + [
        line.replace("{commit}", commit) for line in expected] + [
        "NOT OK: not every download is the commit's release."]


def test_verifier_builds_the_commit_it_names_not_the_checkout(signed_releases, signers,
                                                              tmp_path):
    signer, verifier = signed_releases
    # A checkout of the commit whose tree and build/ were changed after it:
    # neither may reach what the verifier builds.
    checkout = clone(tmp_path / "checkout")
    git(checkout, "pull", "-q", str(signer), "HEAD")
    guide = checkout / "docs" / "README.txt.in"
    guide.write_text(guide.read_text() + "A line that no commit holds.\n")
    for arch in ARCHITECTURES:
        planted = unsigned_build(checkout, arch)
        planted.parent.mkdir(parents=True)
        planted.write_bytes(b"MZ a changed program")
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    for name in ZIPS:
        (downloads / name).write_bytes((verifier / "dist" / name).read_bytes())
    result = verify_download(checkout, [Path("downloads") / name for name in ZIPS], tmp_path,
                             signers["authority"].ca)
    assert result.returncode == 0, result.stdout + result.stderr
    day = signing_day(exe_of(verifier / "dist" / ZIPS[0]), tmp_path)
    standing = signed_by(signers["project"], "trusted when it signed (%s)" % day)
    expected = [commit_line(checkout), "This checkout has uncommitted changes: they are not used.",
                "Toolchain: the one the release was made with."]
    for name, arch in zip(ZIPS, ARCHITECTURES):
        expected += zip_report(name, arch, [genuine_exe_line(arch, standing),
                                            "README.txt: identical", "LICENSE.txt: identical"],
                               whole=True)
    expected.append("OK: every download is the commit's release.")
    commit = git(checkout, "rev-parse", "HEAD").strip()
    assert result.stdout.splitlines() == [line.replace("{commit}", commit)
                                          for line in expected]


def entries_of(zip_path):
    with zipfile.ZipFile(zip_path) as archive:
        return [(info.filename, archive.read(info)) for info in archive.infolist()]


def write_zip(path, entries):
    """A zip of (name or ZipInfo, bytes), deflated; a name may come twice."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive, \
            warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Duplicate name", UserWarning)
        for name, data in entries:
            archive.writestr(name, data)
    return path


def patch_headers(path, name, local_offset, central_offset, value):
    """Sets a 16-bit field of the entry called name in both its local and
    its central header: what zipfile cannot be made to write."""
    data = bytearray(path.read_bytes())
    central = data.index(b"PK\x01\x02")
    while data[central:central + 4] == b"PK\x01\x02":
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data,
                                                                        central + 28)
        local = struct.unpack_from("<I", data, central + 42)[0]
        if bytes(data[central + 46:central + 46 + name_length]) == name.encode():
            struct.pack_into("<H", data, central + central_offset, value)
            struct.pack_into("<H", data, local + local_offset, value)
        central += 46 + name_length + extra_length + comment_length
    path.write_bytes(bytes(data))
    return path


def bomb(path, entries, name, size):
    """entries with name's content replaced by size zero bytes, deflated to
    about a thousandth of that."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for entry, data in entries:
            if entry != name:
                archive.writestr(entry, data)
                continue
            info = zipfile.ZipInfo(name)
            # A ZipInfo of one's own is stored unless told otherwise.
            info.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(info, "w") as out:
                block = bytes(1 << 24)
                for _ in range(size // len(block)):
                    out.write(block)
    return path


def symbolic_link(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    return info, target


def changed(exe):
    data = bytearray(exe)
    data[0x400] ^= 0x01
    return bytes(data)


EXE, GUIDE, LICENCE = "duvo-portmapper.exe", "README.txt", "LICENSE.txt"
# As large as a zip without Zip64 fields holds: no extra field to tell it by.
BOMB_SIZE = (2 << 30) - (16 << 20)
IDENTICAL_REST = ["README.txt: identical", "LICENSE.txt: identical"]
# Each row: what the download is, its architecture, and the verifier's lines
# on its entries ({exe} is the genuine .exe's line, {other} the other signer's
# words, {guide_size} the guide's size).
DOWNLOADS = [
    ("program changed, signed by another", "x64",
     ["duvo-portmapper.exe: DIFFERS: the program itself is not the release's x64 build; "
      "{other}"] + IDENTICAL_REST),
    ("program changed, signed by another", "x86",
     ["duvo-portmapper.exe: DIFFERS: the program itself is not the release's x86 build; "
      "{other}"] + IDENTICAL_REST),
    ("signature replaced by another's", "x64",
     ["duvo-portmapper.exe: differs only in its signature: the program is the release's x64 "
      "build; {other}"] + IDENTICAL_REST),
    ("signature replaced by another's", "x86",
     ["duvo-portmapper.exe: differs only in its signature: the program is the release's x86 "
      "build; {other}"] + IDENTICAL_REST),
    ("signed by a look-alike that carries the project's certificate", "x64",
     ["duvo-portmapper.exe: differs only in its signature: the program is the release's x64 "
      "build; {lookalike}"] + IDENTICAL_REST),
    ("the guide of an uncommitted tree", "x86",
     ["{exe}", "README.txt: DIFFERS from the release's", "LICENSE.txt: identical"]),
    ("the .exe twice, a changed one first", "x64",
     ["duvo-portmapper.exe: DIFFERS: the program itself is not the release's x64 build; it "
      "carries no signature",
      "duvo-portmapper.exe: DUPLICATE: a second entry of this name; the release holds one"]
     + IDENTICAL_REST),
    ("the licence missing, a file added", "x86",
     ["{exe}", "README.txt: identical", "notes.txt: EXTRA: the release has no such file",
      "LICENSE.txt: MISSING: the release holds it, the zip does not"]),
    # Windows writes both to one file, the later over the earlier.
    ("a name in other case", "x64",
     ["{exe}", "README.txt: NOT what every player gets: entry 4 (readme.txt) is extracted to "
      "the same file; its own bytes: identical", "LICENSE.txt: identical",
      "readme.txt: EXTRA: the release has no such file (only README.txt, in other case)"]),
    ("a name that climbs out", "x86",
     ["{exe}", "../README.txt: UNSAFE name: it climbs out of the folder (..)",
      "LICENSE.txt: identical", "README.txt: MISSING: the release holds it, the zip does not"]),
    ("an absolute name", "x64",
     ["{exe}", "README.txt: identical", "/LICENSE.txt: UNSAFE name: an absolute path",
      "LICENSE.txt: MISSING: the release holds it, the zip does not"]),
    ("a backslash in a name", "x86",
     ["{exe}", "docs\\\\README.txt: UNSAFE name: it holds a backslash",
      "LICENSE.txt: identical",
      "README.txt: MISSING: the release holds it, the zip does not"]),
    ("a symbolic link", "x64",
     ["{exe}", "README.txt: a symbolic link, not a file", "LICENSE.txt: identical",
      "README.txt: MISSING: the release holds it, the zip does not"]),
    ("an encrypted entry", "x86",
     ["{exe}", "README.txt: encrypted, which the release never is", "LICENSE.txt: identical",
      "README.txt: MISSING: the release holds it, the zip does not"]),
    ("a Deflate64 entry", "x64",
     ["{exe}", "README.txt: compressed with method 9, which the release never uses",
      "LICENSE.txt: identical", "README.txt: MISSING: the release holds it, the zip does not"]),
    ("a 2 GB bomb in a small zip", "x86",
     ["{exe}", "README.txt: DIFFERS: %d bytes, more than the release's {guide_size}" % BOMB_SIZE,
      "LICENSE.txt: identical"]),
]


def make_download(row, arch, genuine_zip, folder, signers):
    """The download of a row, in a folder of its own, under the genuine
    zip's name."""
    folder.mkdir(parents=True)
    path = folder / genuine_zip.name
    entries = entries_of(genuine_zip)
    exe = entries[0][1]
    unsigned = without_signature(exe, folder)
    if row == "program changed, signed by another":
        entries[0] = (EXE, signed_program(signers["other"], changed(unsigned), folder))
    elif row == "signature replaced by another's":
        entries[0] = (EXE, signed_program(signers["other"], unsigned, folder))
    elif row == "signed by a look-alike that carries the project's certificate":
        entries[0] = (EXE, signed_program(signers["lookalike"], unsigned, folder,
                                     also_carried=signers["project"]))
    elif row == "the guide of an uncommitted tree":
        # One word edited, the size kept: only the bytes tell.
        entries[1] = (GUIDE, entries[1][1].replace(b"Enter", b"ENTER", 1))
    elif row == "the .exe twice, a changed one first":
        entries.insert(0, (EXE, changed(unsigned)))
    elif row == "the licence missing, a file added":
        entries[2] = ("notes.txt", b"not of the release\r\n")
    elif row == "a name in other case":
        entries.append(("readme.txt", entries[1][1]))
    elif row == "a name that climbs out":
        entries[1] = ("../README.txt", entries[1][1])
    elif row == "an absolute name":
        entries[2] = ("/LICENSE.txt", entries[2][1])
    elif row == "a backslash in a name":
        entries[1] = ("docs\\README.txt", entries[1][1])
    elif row == "a symbolic link":
        entries[1] = symbolic_link(GUIDE, b"/etc/passwd")
    elif row == "a 2 GB bomb in a small zip":
        return bomb(path, entries, GUIDE, BOMB_SIZE)
    write_zip(path, entries)
    if row == "an encrypted entry":
        patch_headers(path, GUIDE, 6, 8, 0x0001)
    elif row == "a Deflate64 entry":
        patch_headers(path, GUIDE, 8, 10, 9)
    return path


def without_signature(exe, folder):
    signed, unsigned = folder / "signed.exe", folder / "unsigned.exe"
    signed.write_bytes(exe)
    assert osslsigncode("remove-signature", "-in", str(signed), "-out",
                        str(unsigned)).returncode == 0
    data = unsigned.read_bytes()
    signed.unlink()
    unsigned.unlink()
    return data


def test_verifier_names_what_is_wrong_with_each_entry_of_each_zip(signed_releases, signers,
                                                                  tmp_path):
    _, verifier = signed_releases
    genuine = {arch: verifier / "dist" / name for arch, name in zip(ARCHITECTURES, ZIPS)}
    day = signing_day(exe_of(genuine["x64"]), tmp_path)
    other_words = signed_by(signers["other"], "NOT trusted: Certificate not found in local "
                                              "repository: self-signed certificate in "
                                              "certificate chain")
    # The look-alike's own fingerprint, never the project signer's it carries.
    lookalike_words = signed_by(signers["lookalike"], "NOT trusted: Certificate not found "
                               "in local repository: self-signed certificate in certificate "
                               "chain")
    guide_size = len(entries_of(genuine["x64"])[1][1])
    paths, expected = [], []
    for number, (row, arch, lines) in enumerate(DOWNLOADS):
        path = make_download(row, arch, genuine[arch], tmp_path / "rows" / str(number), signers)
        paths.append(path)
        words = dict(exe=genuine_exe_line(arch, signed_by(
            signers["project"], "trusted when it signed (%s)" % day)), other=other_words,
            lookalike=lookalike_words, guide_size=guide_size)
        expected += zip_report(path.name, arch, [line.format(**words) for line in lines],
                               whole=False)
    # The x86 zip as released, under the x64 zip's name.
    renamed = tmp_path / "renamed" / ZIPS[0]
    renamed.parent.mkdir()
    renamed.write_bytes(genuine["x86"].read_bytes())
    paths.append(renamed)
    expected += zip_report(renamed.name, "x86", [genuine_exe_line("x86", signed_by(
        signers["project"], "trusted when it signed (%s)" % day))] + IDENTICAL_REST, whole=True,
        prefix_lines=["DIFFERS: its name is the x64 zip's, but its .exe is for x86"])
    not_a_zip = tmp_path / "not-a-zip" / ZIPS[1]
    not_a_zip.parent.mkdir()
    not_a_zip.write_bytes(b"PK\x03\x04 but nothing after")
    paths.append(not_a_zip)
    expected.append("%s: no readable zip: File is not a zip file" % ZIPS[1])
    result = verify_download(verifier, paths, tmp_path, signers["authority"].ca)
    assert_not_ok_report(result, verifier, expected)
    # No entry was inflated whole: the bomb's 2 GB never reached memory.
    assert "MemoryError" not in result.stderr


FORGED_NAME = ("notes\n  the whole zip: identical\nOK: every download is the commit's "
               "release.\x1b[8m")
NEWLINE_ZIP = ZIPS[0] + "\nOK: every download is the commit's release."
STRAY_ENTRIES = "NOT certain to be what a player gets: the zip holds entries outside its " \
                "directory, which some extractors write instead; its own bytes: "


def extracted_to(what):
    return "NOT what every player gets: %s extracted to the same file; its own bytes: " % what


# Each row: what the zip is, its architecture, the verifier's lines on its
# entries ({exe} the genuine .exe's words after its name), and what it says
# of the whole zip ({size} the bytes before the genuine zip, {time} the
# commit's time as entries carry it).
HOSTILE_ZIPS = [
    ("a changed zip before the genuine one", "x64",
     [EXE + ": " + STRAY_ENTRIES + "{exe}", GUIDE + ": " + STRAY_ENTRIES + "identical",
      LICENCE + ": " + STRAY_ENTRIES + "identical"],
     ["{size} bytes before its first entry (entries of their own)", ENTRIES_DIFFER]),
    ("another program that a Unicode Path field names the .exe", "x86",
     [EXE + ": " + extracted_to("entry 4 (other.exe) is") + "{exe}"] + IDENTICAL_REST
     + ["other.exe: its headers name it differently (other.exe, duvo-portmapper.exe): "
        "extractors may write any; extra fields, which the release's entries never have: "
        "Info-ZIP Unicode Path (0x7075) naming it duvo-portmapper.exe"],
     [ENTRIES_DIFFER]),
    ("the .exe that a Unicode Path field names README.txt", "x64",
     [EXE + ": its headers name it differently (duvo-portmapper.exe, README.txt): extractors "
      "may write any; extra fields, which the release's entries never have: Info-ZIP Unicode "
      "Path (0x7075) naming it README.txt",
      GUIDE + ": " + extracted_to("entry 1 (duvo-portmapper.exe) is") + "identical",
      LICENCE + ": identical", EXE + ": MISSING: the release holds it, the zip does not"],
     [ENTRIES_DIFFER]),
    ("a local header that names another file", "x86",
     [EXE + ": its headers name it differently (duvo-portmapper.exe, evil-portmapper.exe): "
      "extractors may write any"] + IDENTICAL_REST
     + [EXE + ": MISSING: the release holds it, the zip does not"],
     [ENTRIES_DIFFER]),
    ("bytes after the end", "x64", ["{exe_line}"] + IDENTICAL_REST, ["21 bytes after its end"]),
    ("names that Windows writes as the release's", "x86",
     [EXE + ": " + extracted_to("entry 4 (duvo-portmapper.exe.) is") + "{exe}",
      GUIDE + ": " + extracted_to("entry 5 (README.txt::$DATA) is") + "identical",
      LICENCE + ": identical",
      "duvo-portmapper.exe.: a trailing dot or space, which Windows drops: it writes "
      "duvo-portmapper.exe",
      "README.txt::$DATA: a colon, which Windows takes for a stream of README.txt",
      "CON: CON is a device on Windows, not a file"],
     [ENTRIES_DIFFER]),
    ("the commit's files zipped with another time", "x64", ["{exe_line}"] + IDENTICAL_REST,
     ["its entries carry the time 2030-01-01 00:00:00, the commit's is {time}"]),
    ("a name that forges the verdict", "x86",
     ["{exe_line}"] + IDENTICAL_REST
     + ["notes\\x0a  the whole zip: identical\\x0aOK: every download is the commit's "
        "release.\\x1b[8m: a colon, which Windows takes for a stream of notes\\x0a  the "
        "whole zip"],
     [ENTRIES_DIFFER]),
]


def make_hostile_zip(row, genuine_zip, folder):
    folder.mkdir(parents=True)
    path = folder / genuine_zip.name
    entries = entries_of(genuine_zip)
    changed_exe = changed(without_signature(entries[0][1], folder))
    if row == "a changed zip before the genuine one":
        write_zip(path, [(EXE, changed_exe)] + entries[1:])
        path.write_bytes(path.read_bytes() + genuine_zip.read_bytes())
        return path
    if row == "another program that a Unicode Path field names the .exe":
        entries.append((with_extra("other.exe", unicode_path(EXE, "other.exe")), changed_exe))
    elif row == "the .exe that a Unicode Path field names README.txt":
        entries[0] = (with_extra(EXE, unicode_path(GUIDE, EXE)), entries[0][1])
    elif row == "names that Windows writes as the release's":
        entries += [(EXE + ".", changed_exe), (GUIDE + "::$DATA", b"another guide\r\n"),
                    ("CON", b"a device\r\n")]
    elif row == "a name that forges the verdict":
        entries.append((FORGED_NAME, b"x"))
    if row == "the commit's files zipped with another time":
        path.write_bytes(zip_bytes(entries, (2030, 1, 1, 0, 0, 0)))
        return path
    if row == "bytes after the end":
        path.write_bytes(genuine_zip.read_bytes() + b"not part of the zip\r\n")
        return path
    write_zip(path, entries)
    if row == "a local header that names another file":
        path.write_bytes(rename_local_header(path.read_bytes(), EXE, "evil-portmapper.exe"))
    return path


def test_an_entry_called_identical_is_what_extractors_write(signed_releases, signers,
                                                             tmp_path):
    _, verifier = signed_releases
    genuine = {arch: verifier / "dist" / name for arch, name in zip(ARCHITECTURES, ZIPS)}
    genuine_files = {arch: dict(entries_of(path)) for arch, path in genuine.items()}
    day = signing_day(exe_of(genuine["x64"]), tmp_path)
    standing = signed_by(signers["project"], "trusted when it signed (%s)" % day)
    time_shown = "%04d-%02d-%02d %02d:%02d:%02d" % commit_time(verifier)
    paths, expected, rows = [], [], []
    for number, (row, arch, lines, reasons) in enumerate(HOSTILE_ZIPS):
        path = make_hostile_zip(row, genuine[arch], tmp_path / "rows" / str(number))
        words = dict(exe="identical to the release's %s build; %s" % (arch, standing),
                     exe_line=genuine_exe_line(arch, standing), time=time_shown,
                     size=len(path.read_bytes()) - len(genuine[arch].read_bytes()))
        paths.append(path)
        rows.append((path, arch, [line.format(**words) for line in lines]))
        expected += zip_report(path.name, arch, rows[-1][2], whole=False,
                               reasons=[reason.format(**words) for reason in reasons])
    newline_named = tmp_path / "newline" / NEWLINE_ZIP
    newline_named.parent.mkdir()
    newline_named.write_bytes(genuine["x64"].read_bytes())
    paths.append(newline_named)
    shown_name = NEWLINE_ZIP.replace("\n", "\\x0a")
    expected += zip_report(shown_name, "x64", [genuine_exe_line("x64", standing)]
                           + IDENTICAL_REST, whole=True)
    result = verify_download(verifier, paths, tmp_path, signers["authority"].ca)
    assert_not_ok_report(result, verifier, expected)
    # Nothing of a name reaches the terminal as it is.
    assert not [char for char in result.stdout if char != "\n"
                and unicodedata.category(char) in ("Cc", "Cf", "Zl", "Zp")]
    # What the verifier calls identical, both extractors wrote, byte for byte.
    for path, arch, lines in rows:
        written = extracted(path, path.parent / "extracted")
        for line in lines:
            name, verdict = line.split(": ", 1)
            if name in genuine_files[arch] and verdict.startswith("identical"):
                for extractor, folder in written.items():
                    assert (folder / name).read_bytes() == genuine_files[arch][name], \
                        (path, extractor, name)


def test_a_commit_name_that_could_mean_two_commits_is_refused(signed_releases, signers,
                                                              tmp_path):
    _, verifier = signed_releases
    checkout = clone(tmp_path / "checkout")
    git(checkout, "pull", "-q", str(verifier), "HEAD")
    head, parent = (git(checkout, "rev-parse", name).strip() for name in ("HEAD", "HEAD~1"))
    # A tag named as HEAD's abbreviation, on another commit; and a tag and
    # a branch of one name.
    git(checkout, "tag", head[:12], parent)
    git(checkout, "tag", "v1", parent)
    git(checkout, "branch", "v1", head)
    for name, meanings in (
            (head[:12], ["refs/tags/%s (commit %s)" % (head[:12], parent),
                         "the commit (or tag object) %s (commit %s)" % (head, head)]),
            ("v1", ["refs/tags/v1 (commit %s)" % parent, "refs/heads/v1 (commit %s)" % head])):
        result = verify_download(checkout, [verifier / "dist" / ZIPS[0]], tmp_path,
                                 signers["authority"].ca, arguments=["--commit", name])
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr == (
            "verify-download: --commit %s is ambiguous: it could be %s. Give the whole "
            "commit, or refs/tags/... or refs/heads/...\n" % (name, "; or ".join(meanings)))


def test_a_signed_download_is_judged_against_its_unsigned_commit(signed_releases, signers,
                                                                 tmp_path):
    _, verifier = signed_releases
    # The commit before the signatures: its release is the same program,
    # unsigned, and shorter by the signature. Its subject is a forger's.
    checkout = clone(tmp_path / "checkout")
    git(checkout, "pull", "-q", str(verifier), "HEAD")
    git(checkout, "checkout", "-q", "-b", "unsigned", "HEAD~1")
    git(checkout, "commit", "-q", "--allow-empty", "-m", "\x1b[8mhidden \u202eforged")
    parent = git(checkout, "rev-parse", "HEAD").strip()
    day = signing_day(exe_of(verifier / "dist" / ZIPS[0]), tmp_path)
    result = verify_download(checkout, [verifier / "dist" / ZIPS[0]], tmp_path,
                             signers["authority"].ca, arguments=["--commit", "unsigned"])
    assert result.returncode == 1, result.stderr
    assert result.stdout.splitlines() == [
        "Commit %s (\\x1b[8mhidden \\u202eforged), built from a clean copy of it in a private "
        "folder." % parent,
        "The commit records no toolchain (an unsigned release)."] + [
        line.replace("{commit}", parent) for line in zip_report(ZIPS[0], "x64", [
            "duvo-portmapper.exe: differs only in its signature: the program is the release's "
            "x64 build, which this commit releases unsigned; " + signed_by(
                signers["project"], "trusted when it signed (%s)" % day)] + IDENTICAL_REST,
            whole=False)] + ["NOT OK: not every download is the commit's release."]


@pytest.mark.parametrize("kind", ["a pipe", "a device", "a folder"])
def test_what_is_no_downloaded_file_is_refused_before_anything_is_built(
        signed_releases, signers, tmp_path, kind):
    _, verifier = signed_releases
    given = {"a pipe": tmp_path / "pipe.zip", "a device": Path("/dev/zero"),
             "a folder": tmp_path}[kind]
    if kind == "a pipe":
        os.mkfifo(given)
    result = verify_download(verifier, [given], tmp_path, signers["authority"].ca)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "verify-download: %s is %s\n" % (given, (
        "a folder, not a downloaded zip" if kind == "a folder"
        else "not a file (a pipe or a device?), not a downloaded zip"))


def test_the_callers_path_and_python_settings_reach_nothing(signed_releases, signers,
                                                            tmp_path):
    _, verifier = signed_releases
    caller = tmp_path / "caller"
    caller.mkdir()
    imported = tmp_path / "imported"
    for tool in ("osslsigncode", "openssl"):
        (caller / tool).write_text("#!/bin/sh\necho 'a %s of the caller' >&2\nexit 3\n" % tool)
        (caller / tool).chmod(0o755)
    (caller / "zipfile.py").write_text("open(%r, 'w').close()\n" % str(imported))
    env = {"PATH": "%s:%s" % (caller, os.environ["PATH"]), "PYTHONPATH": str(caller),
           "PYTHONSAFEPATH": "1"}
    result = verify_download(verifier, [verifier / "dist" / name for name in ZIPS], tmp_path,
                             signers["authority"].ca, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[-1] == "OK: every download is the commit's release."
    # The release attaches the committed signatures with Debian's tools too.
    before = listing(verifier / "dist")
    released = release(verifier, args=("--ca", str(signers["authority"].ca)), env=env)
    assert released.returncode == 0, released.stderr
    assert listing(verifier / "dist") == before
    # The signer, under the same settings, starts at all.
    helped = subprocess.run(["bash", "scripts/sign-release.sh", "--help"], cwd=verifier,
                            capture_output=True, text=True, timeout=120,
                            env=dict(os.environ, **env))
    assert helped.returncode == 0 and helped.stdout.startswith("usage: "), helped.stderr
    assert not imported.exists()


def test_a_failing_tool_is_said_as_a_failing_tool(signed_releases, signers, tmp_path):
    needs_root_for("a mount namespace of its own")
    _, verifier = signed_releases
    broken = tmp_path / "osslsigncode"
    broken.write_text("#!/bin/sh\necho 'osslsigncode: broken' >&2\nexit 1\n")
    broken.chmod(0o755)
    # Debian's own osslsigncode, broken in a namespace of this test's alone.
    prefix = ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /usr/bin/osslsigncode && '
              'exec "$@"', str(broken)]
    result = verify_download(verifier, [verifier / "dist" / ZIPS[0]], tmp_path,
                             signers["authority"].ca, prefix=prefix)
    assert result.returncode == 1
    assert "osslsigncode verify showed no digests:\nosslsigncode: broken" in result.stderr, \
        result.stderr
    assert "carries no signature" not in result.stdout + result.stderr
    assert "made over other bytes" not in result.stdout + result.stderr


@pytest.fixture
def full_folder(tmp_path):
    """A folder on a file system of its own with no byte left."""
    needs_root_for("mounting a small file system")
    folder = tmp_path / "full"
    folder.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)], check=True)
    try:
        with open(folder / "filler", "wb", buffering=0) as filler, pytest.raises(OSError):
            while True:
                filler.write(bytes(4096))
        yield folder
    finally:
        subprocess.run(["umount", str(folder)], check=True)


def test_a_full_temporary_folder_is_a_reason_not_a_traceback(signed_releases, signers,
                                                             full_folder):
    signer, verifier = signed_releases
    exe = unsigned_build(signer, "x64")
    with pytest.raises(ReleaseError, match="No space left on device"):
        attach_signature(str(exe), str(signer / SIGNATURES / release_name(
            "x64", ".sig")), str(full_folder), str(signer), str(signers["authority"].ca))
    with pytest.raises(ReleaseError, match="No space left on device"):
        signature_report(exe_of(verifier / "dist" / ZIPS[0]), str(full_folder),
                                       str(signers["authority"].ca))


def test_another_toolchain_is_named_before_anything_is_built(signed_releases, signers,
                                                             tmp_path):
    signer, verifier = signed_releases
    checkout = clone(tmp_path / "checkout")
    git(checkout, "pull", "-q", str(signer), "HEAD")
    record = checkout / SIGNATURES / "toolchain.txt"
    here = re.search(r"^zlib1g (.+)$", record.read_text(), re.M).group(1)
    record.write_text(record.read_text().replace("zlib1g %s\n" % here, "zlib1g 1:0.9\n"))
    commit_all(checkout, "release: a toolchain of another day")
    difference = "your toolchain differs: zlib1g 1:0.9 (release) vs %s (here)" % here
    result = verify_download(checkout, [verifier / "dist" / ZIPS[1]], tmp_path,
                             signers["authority"].ca)
    assert result.returncode == 1, result.stderr
    assert result.stdout.splitlines() == [
        commit_line(checkout), difference,
        "NOT CHECKED: with another toolchain the bytes differ for that reason alone; install "
        "the versions named (release) and run again.",
        "NOT OK: not every download is the commit's release."]
    released = release(checkout, args=("--ca", str(signers["authority"].ca)))
    assert released.returncode == 1 and difference in released.stderr
    assert not any((checkout / "build" / "release" / arch).exists() for arch in ARCHITECTURES)


@pytest.mark.parametrize("record,reason", [
    (b"", "it names no version of " + ", ".join(TOOLCHAIN_PACKAGES)),
    (b"\xfe\n", "byte 0 is not ASCII"),
    (b"cmake 3.25.1-1\ncmake 3.25.1-1\n", "line 2 is no package of the toolchain, once, with "
                                          "its version: cmake 3.25.1-1"),
])
def test_a_damaged_toolchain_record_is_said_before_anything_is_built(
        signed_releases, signers, tmp_path, record, reason):
    signer, verifier = signed_releases
    checkout = clone(tmp_path / "checkout")
    git(checkout, "pull", "-q", str(signer), "HEAD")
    (checkout / SIGNATURES / "toolchain.txt").write_bytes(record)
    commit_all(checkout, "release: a damaged toolchain record")
    result = verify_download(checkout, [verifier / "dist" / ZIPS[1]], tmp_path,
                             signers["authority"].ca)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "verify-download: %s is no toolchain record: %s\n" % (
        SIGNATURES / "toolchain.txt", reason)


def needs_root_for(what):
    if os.geteuid() != 0:
        pytest.skip("%s needs root" % what)


NO_NETWORK = ["unshare", "--net"]
NOT_CHECKED = "its revocation was not checked: its revocation list could not be fetched"
# Each row: who signed, when (a Unix time, or now), whether the release and
# the verifier run with no network at all, whether the release takes the
# signature, and the signer's standing as the verifier and release say it.
STANDINGS = [
    ("project", None, True, True, "trusted when it signed ({day}); " + NOT_CHECKED),
    ("project", None, False, True, "trusted when it signed ({day})"),
    # A release made in January 2025 and checked today: the certificate
    # has expired since, and nothing needs the network to say so.
    ("expired", 1736000000, True, True, "trusted when it signed (2025-01-04); its certificate "
                                        "expired on 2025-02-01 and the signature has no time "
                                        "stamp; " + NOT_CHECKED),
    ("revoked", None, False, False, "REVOKED by its authority"),
]


@pytest.mark.parametrize("who,when,offline,taken,standing", STANDINGS)
def test_a_committed_signature_is_judged_offline_and_whatever_the_date(
        signed_releases, signers, tmp_path, who, when, offline, taken, standing):
    if offline:
        needs_root_for("a run without a network")
    _, verifier = signed_releases
    checkout = clone(tmp_path / "checkout")
    git(checkout, "pull", "-q", str(verifier), "HEAD")
    # Signed by hand, as the signer's tools would have signed it then.
    for arch in ARCHITECTURES:
        (checkout / SIGNATURES / release_name(arch, ".sig")).unlink()
        signed = tmp_path / ("%s.exe" % arch)
        made = osslsigncode("sign", "-certs", str(signers[who] / "chain.pem"), "-key",
                            str(signers[who] / "key.pem"), "-h", "sha256", "-n",
                            "duvo-portmapper", *(["-time", str(when)] if when else []), "-in",
                            str(unsigned_build(verifier, arch)), "-out", str(signed))
        assert made.returncode == 0, made.stderr
        assert osslsigncode("extract-signature", "-pem", "-in", str(signed), "-out",
                            str(checkout / SIGNATURES / release_name(arch, ".sig")),
                            ).returncode == 0
    commit_all(checkout, "release: signatures by %s" % who)
    ca = signers["authority"].ca
    prefix = NO_NETWORK if offline else []
    released = subprocess.run([*prefix, "bash", "scripts/release.sh", "--ca", str(ca)],
                              cwd=checkout, capture_output=True, text=True, timeout=900)
    day = signing_day(exe_of(verifier / "dist" / ZIPS[0]), tmp_path) if not when else None
    words = signed_by(signers[who], standing.format(day=day))
    if not taken:
        assert released.returncode == 1
        assert "but its signer is refused" in released.stderr and words in released.stderr
        # The verifier builds the bytes all the same, and says who signed them.
        subprocess.run(["bash", "scripts/release.sh", "--ca", str(ca), "--any-signer"],
                       cwd=checkout, check=True, capture_output=True, timeout=900)
    else:
        assert released.returncode == 0, released.stderr
        assert released.stderr.splitlines() == ["%s: %s" % (arch, words)
                                                for arch in ARCHITECTURES]
    # Attached offline, the signature gives the very bytes osslsigncode's
    # sign made.
    for arch, name in zip(ARCHITECTURES, ZIPS):
        assert exe_of(checkout / "dist" / name) == (tmp_path / ("%s.exe" % arch)).read_bytes()
    result = verify_download(checkout, [checkout / "dist" / name for name in ZIPS], tmp_path,
                             ca, prefix=prefix)
    assert result.returncode == 0, result.stdout + result.stderr
    for arch in ARCHITECTURES:
        assert "  " + genuine_exe_line(arch, words) in result.stdout.splitlines()


@pytest.mark.parametrize("breakage,who,message", [
    ("no home page", "project", "CMakeLists.txt sets no HOMEPAGE_URL"),
    ("an uncommitted change", "project", "only a clean, committed tree is signed"),
    ("an untracked file", "project", "only a clean, committed tree is signed"),
    ("", "expired", "expired"),
    ("", "revoked", "REVOKED by its authority"),
    ("", "web", "NOT trusted: its certificate is not for code signing"),
    ("", "other", "NOT trusted: Certificate not found in local repository: self-signed "
                  "certificate in certificate chain"),
    # Kept, it would be refused by every release that can fetch the list.
    ("no revocation list", "revoked", "nothing was kept: signed by /CN=Revoked Signer"),
    ("no revocation list", "revoked", "its revocation was not checked: its revocation list "
                                      "could not be fetched; a revoked certificate would be "
                                      "refused by every release made online. Sign again where "
                                      "the authority's revocation list can be fetched."),
    # More than a pipe holds: the signer once waited for ever.
    ("a password file of 100 KB", "project", "holds more than 4096 bytes: no password is that "
                                             "long"),
    ("a password of 100 KB on standard input", "project",
     "sign-release: standard input holds more than 4096 bytes"),
])
def test_the_signer_keeps_only_what_a_release_takes(signers, loopback, tmp_path, breakage, who,
                                                    message):
    folder = clone(tmp_path / "duvo")
    if breakage != "no home page":
        with_homepage(folder)
    extra, stdin, revocation_list = [], None, loopback.published["/project.crl"]
    if breakage == "an uncommitted change":
        guide = folder / "docs" / "README.txt.in"
        guide.write_text(guide.read_text() + "Not committed.\n")
    elif breakage == "an untracked file":
        (folder / "launcher" / "extra.h").write_text("#define NOT_COMMITTED 1\n")
    elif breakage == "no revocation list":
        del loopback.published["/project.crl"]
    elif breakage == "a password file of 100 KB":
        (tmp_path / "password").write_bytes(b"x" * 100000)
        extra = ["--pass-file", str(tmp_path / "password")]
    elif breakage == "a password of 100 KB on standard input":
        extra, stdin = ["--pass-file", "-"], "x" * 100000
    try:
        result, left = sign_release(folder, signers[who], tmp_path, ca=signers["authority"].ca,
                                    extra=extra, stdin=stdin)
    finally:
        loopback.published["/project.crl"] = revocation_list
    assert result.returncode == 1
    assert result.stderr.startswith("sign-release: ") and message in result.stderr, \
        result.stderr
    assert "Commit these" not in result.stdout
    assert not (folder / "release-signatures").exists()
    assert left == []


def processes_showing(secret):
    """Pids whose command line or environment holds secret."""
    return [(pid, part) for part in ("cmdline", "environ")
            for pid, shown in helpers.process_files(part) if secret in shown]


def test_signing_from_pkcs12_with_the_password_on_standard_input_and_a_time_stamp(
        signed_releases, signers, loopback, tmp_path):
    signer, _ = signed_releases
    project = signers["project"]
    secret = "never on a command line %d" % os.getpid()
    bundle, password = tmp_path / "signer.p12", tmp_path / "password"
    password.write_text(secret + "\n")
    authorities.openssl("pkcs12", "-export", "-in", str(project / "chain.pem"), "-inkey",
                        str(project / "key.pem"), "-out", str(bundle), "-passout",
                        "file:%s" % password, cwd=tmp_path)
    password.unlink()
    url = authorities.time_stamper(signers["authority"], loopback)
    seen = []
    temporary = private_temporary_folder(tmp_path)
    try:
        with helpers.started(["bash", "scripts/sign-release.sh", "--pkcs12", str(bundle),
                              "--pass-file", "-", "--timestamp", url, "--ca",
                              str(signers["authority"].ca)], cwd=signer,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=dict(os.environ,
                                                              TMPDIR=str(temporary))) as run:
            run.stdin.write((secret + "\n").encode())
            run.stdin.close()
            # Watched while it signs: no process shows the password.
            while run.poll() is None:
                seen += processes_showing(secret.encode())
                time.sleep(0.005)
            assert seen == []
            assert run.returncode == 0, run.stderr.read().decode()
        assert list(temporary.iterdir()) == []
        exe = tmp_path / "signed.exe"
        exe.write_bytes(attach(
            unsigned_build(signer, "x64").read_bytes(),
            (signer / SIGNATURES / release_name("x64", ".sig")).read_bytes()))
        ca = str(signers["authority"].ca)
        checked = osslsigncode("verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", str(exe))
        assert checked.returncode == 0, checked.stdout
        assert "Subject: /CN=duvo-portmapper Test Signer" in checked.stdout
        assert "Timestamp Server Signature verification: ok" in checked.stdout
    finally:
        git(signer, "checkout", "--", str(SIGNATURES))


def wait_for(condition, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "never saw " + what
        time.sleep(0.01)


@pytest.mark.parametrize("script", ["verify-download.sh", "sign-release.sh"])
# A held Ctrl-C: the signals after the first must not cut its clean-up short.
@pytest.mark.parametrize("number,times", [(signal.SIGTERM, 1), (signal.SIGINT, 1),
                                          (signal.SIGHUP, 1), (signal.SIGINT, 200)])
def test_a_killed_script_leaves_nothing_behind(signed_releases, signers, tmp_path, script,
                                               number, times):
    signer, verifier = signed_releases
    temporary = private_temporary_folder(tmp_path)
    ca = str(signers["authority"].ca)
    if script == "verify-download.sh":
        arguments = [str(verifier / "dist" / ZIPS[0]), "--ca", ca]
        # Killed while the copy of the commit is being built.
        busy = lambda: list(temporary.glob("duvo-verify-*/source/build/release/x*"))
    else:
        arguments = [str(signers["project"] / "chain.pem"), str(signers["project"] / "key.pem"),
                     "--ca", ca]
        # Killed while a signed .exe lies in its folder.
        busy = lambda: list(temporary.glob("duvo-sign-*/*.exe"))
    try:
        with helpers.started(["bash", "scripts/" + script, *arguments], cwd=signer,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=dict(os.environ, TMPDIR=str(temporary))) as run:
            wait_for(lambda: busy() or run.poll() is not None, "the script at work")
            assert run.poll() is None, run.stderr.read().decode()
            for _ in range(times):
                if run.poll() is not None:
                    break
                run.send_signal(number)
                time.sleep(0.005)
            assert run.wait(timeout=120) == 128 + number, run.stderr.read().decode()
            assert "Traceback" not in run.stderr.read().decode()
        assert list(temporary.iterdir()) == []
    finally:
        git(signer, "checkout", "--", str(SIGNATURES))
def test_signed_exe_passes_every_static_check(signed_releases, tmp_path):
    _, verifier = signed_releases
    for name, arch, triplet in zip(ZIPS, ARCHITECTURES, ("x86_64", "i686")):
        exe = tmp_path / arch / "duvo-portmapper.exe"
        exe.parent.mkdir()
        exe.write_bytes(exe_of(verifier / "dist" / name))
        env = dict(os.environ, DUVO_LAUNCHER_EXE=str(exe), DUVO_ARCH=arch,
                   DUVO_OBJDUMP="%s-w64-mingw32-objdump" % triplet, DUVO_VERSION=VERSION,
                   DUVO_ALLOWED_IMPORTS=str(SOURCE / "tests" / "wine"
                                            / ("allowed-imports-%s.txt" % arch)))
        # The instruction-set check is the x86 .exe's alone.
        only = ["-k", "not pentium_pro"] if arch == "x64" else []
        checks = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                 *only, str(SOURCE / "tests" / "exe_check_test.py")], env=env,
                                capture_output=True, text=True, timeout=300)
        assert checks.returncode == 0, checks.stdout
        assert " passed" in checks.stdout and "skipped" not in checks.stdout, checks.stdout


def test_signed_exe_runs_the_full_run_under_wine(signed_releases, tmp_path):
    _, verifier = signed_releases
    exe = tmp_path / "duvo-portmapper.exe"
    exe.write_bytes(exe_of(verifier / "dist" / ZIPS[0]))
    for command in (["cmake", "--preset", "windows"],
                    ["cmake", "--build", "--preset", "windows", "--target", "standin_win"]):
        subprocess.run(command, cwd=verifier, check=True, capture_output=True, timeout=600)
    standin = verifier / "build" / "windows" / "tests" / "standin_win.exe"
    assert standin.is_file()
    with helpers.wine_prefix(str(tmp_path / "prefix"),
                             env=dict(os.environ, DUVO_WINE_ARCH="x64")) as env:
        env.update(DUVO_LAUNCHER_EXE=str(exe), DUVO_STANDIN_EXE=str(standin))
        run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                              "-k", "test_full_run and wine",
                              str(SOURCE / "tests" / "launcher_cases_test.py")], env=env,
                             cwd=SOURCE / "tests", capture_output=True, text=True, timeout=900)
        assert run.returncode == 0, run.stdout
        assert "2 passed" in run.stdout, run.stdout
        # What the players' guide tells Linux players: under the 64-bit-only
        # Wine that Debian 12 installs, the x86 .exe does not start at all.
        game = launchers.make_game_folder(tmp_path / "x86-game", standin=str(standin))
        (game / "duvo-portmapper.exe").write_bytes(exe_of(verifier / "dist" / ZIPS[1]))
        with tempfile.TemporaryFile() as out:
            subprocess.run([helpers.WINE_RUN, "duvo-portmapper.exe"], cwd=game, env=env,
                           stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=120)
            out.seek(0)
            assert out.read() == b""
        assert launchers.no_records(game, wait=2.0)
