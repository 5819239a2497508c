"""The players' download (scripts/release.sh): built twice from the same
commit in two clones at different paths, under other time zones and umasks,
its bytes are the same; what the zips hold is what players need; and a run
that fails leaves nothing half-written in dist/. Signed
(scripts/sign-release.sh, with a throw-away certificate authority made
here), the download is the same again in anyone's clone of the commit that
holds the signatures, and scripts/verify-download.sh tells a genuine zip
from a changed or re-signed one."""

import contextlib
import hashlib
import http.server
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

import pytest

import helpers

SOURCE = Path(__file__).resolve().parent.parent
VERSION = re.search(r"project\(duvo_portmapper VERSION (\S+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
ARCHITECTURES = ("x64", "x86")


def release_name(arch, extension):
    """A zip's name, or with ".sig" its detached signature's."""
    return "duvo-portmapper-%s-windows-%s%s" % (VERSION, arch, extension)


ZIPS = [release_name(arch, ".zip") for arch in ARCHITECTURES]


def sums_of(dist):
    """SHA256SUMS's lines as they must read for the zips in dist."""
    return ["%s  %s" % (hashlib.sha256((dist / name).read_bytes()).hexdigest(), name)
            for name in sorted(ZIPS)]

pytestmark = pytest.mark.skipif(not (SOURCE / ".git").exists(),
                                reason="needs the project's git history to clone")


def clone(folder):
    subprocess.run(["git", "clone", "--quiet", str(SOURCE), str(folder)], check=True,
                   timeout=120)
    return folder


def release(folder, umask=0o022, tz="UTC", args=(), user=None):
    """scripts/release.sh in folder, under that umask and time zone, as user
    (a name) if given."""
    as_user = ["runuser", "-u", user, "--"] if user else []
    return subprocess.run([*as_user, "bash", "-c", "umask %03o && exec bash scripts/release.sh"
                           ' "$@"' % umask, "release", *args], cwd=folder,
                          capture_output=True, text=True, timeout=1800,
                          env=dict(os.environ, TZ=tz))


def commit_time(folder):
    seconds = int(subprocess.run(["git", "-C", str(folder), "log", "-1", "--format=%ct"],
                                 capture_output=True, text=True, check=True).stdout)
    stamp = time.gmtime(seconds)
    return stamp[:5] + (stamp.tm_sec // 2 * 2,)


@pytest.fixture(scope="module")
def two_releases(tmp_path_factory):
    """Two clones released: the second at a deeper path, in another time
    zone, under another umask and, where this runs as root, by another
    user (who owns that clone)."""
    first = clone(tmp_path_factory.mktemp("a") / "duvo")
    user = "nobody" if os.geteuid() == 0 else None
    # Somewhere the other user can reach: pytest's own folders are private.
    with helpers.reachable_folder("duvo-release-") as top:
        second = clone(top / "some" / "deeper" / "place")
        if user:
            subprocess.run(["chown", "-R", user, str(top / "some")], check=True)
        results = [release(first),
                   release(second, umask=0o077, tz="Pacific/Kiritimati", user=user)]
        for result in results:
            assert result.returncode == 0, result.stderr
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


def test_zips_hold_what_players_need(two_releases):
    folder = two_releases[0]
    assert (folder / "dist" / "SHA256SUMS").read_text().splitlines() == sums_of(folder / "dist")
    licence = (folder / "LICENSE").read_bytes()
    assert b"the duvo-portmapper authors" in licence
    for name, preset in zip(ZIPS, ("windows", "windows-x86")):
        with zipfile.ZipFile(folder / "dist" / name) as archive:
            assert archive.namelist() == ["duvo-portmapper.exe", "README.txt", "LICENSE.txt"]
            exe = archive.read("duvo-portmapper.exe")
            assert exe == (folder / "build" / preset / "duvo-portmapper.exe").read_bytes()
            assert archive.read("LICENSE.txt") == licence.replace(b"\n", b"\r\n")
            guide = archive.read("README.txt")
        template = (folder / "docs" / "README.txt.in").read_bytes()
        homepage = re.search(r'HOMEPAGE_URL "([^"]+)"', (SOURCE / "CMakeLists.txt").read_text())
        assert guide == (template.replace(b"@VERSION@", VERSION.encode())
                         .replace(b"@HOMEPAGE@", homepage.group(1).encode())
                         .replace(b"\n", b"\r\n"))
        text = guide.decode("ascii")  # plain ASCII, or this raises
        lines = text.split("\r\n")
        assert "\n" not in text.replace("\r\n", "") and lines[-1] == ""
        assert max(len(line) for line in lines) <= 78
        for needed in ("duvo.exe", "upnp.exe", "miniupnpc.dll", "UPnP", "SHA256SUMS",
                       "does not exist", "XP", VERSION, ZIPS[0], ZIPS[1]):
            assert needed in text, needed


@pytest.mark.parametrize("breakage,message", [
    ("missing guide", "README.txt.in is missing"),
    ("failed build", "failed"),
    ("dist not writable", "cannot make"),
])
def test_a_failed_release_says_why_and_leaves_no_zip(tmp_path, breakage, message):
    folder = clone(tmp_path / "duvo")
    if breakage == "missing guide":
        (folder / "docs" / "README.txt.in").unlink()
    elif breakage == "failed build":
        (folder / "launcher" / "launch_sequence.cpp").write_text("this is not C++\n")
    else:
        (folder / "dist").write_text("a file where the folder should be\n")
    result = release(folder)
    assert result.returncode != 0
    assert result.stderr.startswith("release: ") and message in result.stderr, result.stderr
    dist = folder / "dist"
    assert not dist.is_dir() or list(dist.iterdir()) == []


def listing(folder):
    return {path.name: path.read_bytes() for path in folder.iterdir()}


@pytest.mark.parametrize("breakage,message", [
    ("a signature of other bytes", "does not fit build/windows/duvo-portmapper.exe"),
    ("one signature only", "lacks " + release_name("x86", ".sig")),
    ("dist full while writing", "cannot write to"),
])
def test_a_release_that_fails_late_leaves_dist_as_it_was(two_releases, breakage, message):
    # In an already built clone, so that these fail after the builds.
    folder = two_releases[0]
    dist = folder / "dist"
    before = listing(dist)
    signatures = folder / SIGNATURES
    signatures.mkdir(parents=True)
    try:
        if breakage == "dist full while writing":
            if os.geteuid() != 0:
                pytest.skip("mounting a small file system needs root")
            # Too small for even one zip: the write fails half-way.
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(dist)],
                           check=True)
            before = {}
        for arch in ARCHITECTURES[:1 if breakage == "one signature only" else 2]:
            if breakage != "dist full while writing":
                (signatures / release_name(arch, ".sig")).write_text(
                    "-----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n")
        try:
            result = release(folder)
            after = listing(dist)
        finally:
            if breakage == "dist full while writing":
                subprocess.run(["umount", str(dist)], check=True)
    finally:
        subprocess.run(["rm", "-rf", str(folder / "release-signatures")], check=True)
    assert result.returncode == 1
    assert result.stderr.startswith("release: ") and message in result.stderr, result.stderr
    assert after == before


# -- the signed download ----------------------------------------------------------------

SIGNATURES = Path("release-signatures") / VERSION
CERTIFICATE_EXTENSIONS = """\
[req]
distinguished_name = name
[name]
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True,
                   timeout=60)


def make_signer(folder, name):
    """A certificate authority of its own and a code-signing certificate it
    issued, in folder: ca.pem, chain.pem (signer, then authority), key.pem."""
    folder.mkdir(parents=True)
    (folder / "openssl.cnf").write_text(CERTIFICATE_EXTENSIONS)
    common = ["-config", "openssl.cnf", "-days", "30"]
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca-key.pem",
            "-out", "ca.pem", "-subj", "/CN=%s Test Authority" % name, "-extensions",
            "authority", *common, cwd=folder)
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
            "request.pem", "-subj", "/CN=%s" % name, "-config", "openssl.cnf", cwd=folder)
    openssl("x509", "-req", "-in", "request.pem", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
            "-set_serial", "1", "-out", "signer.pem", "-extfile", "openssl.cnf",
            "-extensions", "signer", "-days", "30", cwd=folder)
    (folder / "chain.pem").write_bytes((folder / "signer.pem").read_bytes()
                                       + (folder / "ca.pem").read_bytes())
    return folder


@pytest.fixture(scope="module")
def signers(tmp_path_factory):
    top = tmp_path_factory.mktemp("signers")
    return make_signer(top / "project", "duvo-portmapper Test Signer"), \
        make_signer(top / "other", "Someone Else")


def git(folder, *arguments):
    subprocess.run(["git", "-C", str(folder), "-c", "user.name=Release Signer",
                    "-c", "user.email=signer@example.org", *arguments], check=True,
                   capture_output=True, timeout=120)


@pytest.fixture(scope="module")
def signed_releases(tmp_path_factory, signers):
    """The signer's clone after signing, committing the signatures and
    releasing; and a verifier's clone of that commit, at another path,
    released too."""
    project, _ = signers
    signer = clone(tmp_path_factory.mktemp("signer") / "duvo")
    before = set(Path(tempfile.gettempdir()).glob("duvo-sign-*"))
    signed = subprocess.run(["bash", "scripts/sign-release.sh", str(project / "chain.pem"),
                             str(project / "key.pem")], cwd=signer, capture_output=True,
                            text=True, timeout=1800)
    assert signed.returncode == 0, signed.stderr
    assert set(Path(tempfile.gettempdir()).glob("duvo-sign-*")) == before
    git(signer, "add", str(SIGNATURES))
    git(signer, "commit", "-q", "-m", "release: signatures of %s" % VERSION)
    verifier = clone(tmp_path_factory.mktemp("verifier") / "elsewhere" / "duvo-check")
    git(verifier, "pull", "-q", str(signer), "HEAD")
    for folder in (signer, verifier):
        result = release(folder, args=("--ca", str(project / "ca.pem")))
        assert result.returncode == 0, result.stderr
    return signer, verifier


def osslsigncode(*arguments):
    return subprocess.run(["osslsigncode", *arguments], capture_output=True, text=True,
                          timeout=60)


def exe_of(zip_path):
    with zipfile.ZipFile(zip_path) as archive:
        return archive.read("duvo-portmapper.exe")


def test_signed_releases_are_byte_identical(signed_releases, signers, tmp_path):
    signer, verifier = signed_releases
    assert sorted(p.name for p in (signer / SIGNATURES).iterdir()) == \
        [release_name(arch, ".sig") for arch in ARCHITECTURES]
    for name in ZIPS + ["SHA256SUMS"]:
        assert (signer / "dist" / name).read_bytes() == (verifier / "dist" / name).read_bytes()
    assert (verifier / "dist" / "SHA256SUMS").read_text().splitlines() == \
        sums_of(verifier / "dist")
    for name, preset in zip(ZIPS, ("windows", "windows-x86")):
        signed = tmp_path / name.replace(".zip", ".exe")
        signed.write_bytes(exe_of(verifier / "dist" / name))
        unsigned = (verifier / "build" / preset / "duvo-portmapper.exe").read_bytes()
        assert signed.read_bytes() != unsigned
        # The signature is all that was added.
        stripped = tmp_path / "stripped.exe"
        assert osslsigncode("remove-signature", "-in", str(signed), "-out",
                            str(stripped)).returncode == 0
        assert stripped.read_bytes() == unsigned
        stripped.unlink()
    # The key was only read: no copy of it in the signer's tree.
    key_line = (signers[0] / "key.pem").read_text().splitlines()[1].encode()
    listed = subprocess.run(["grep", "-rlF", key_line, str(signer)], capture_output=True)
    assert listed.returncode == 1, listed.stdout


def test_signature_verifies_and_breaks_with_one_byte(signed_releases, signers, tmp_path):
    project, _ = signers
    exe = tmp_path / "duvo-portmapper.exe"
    exe.write_bytes(exe_of(signed_releases[1] / "dist" / ZIPS[0]))
    checked = osslsigncode("verify", "-CAfile", str(project / "ca.pem"), "-in", str(exe))
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "Subject: /CN=duvo-portmapper Test Signer" in checked.stdout
    assert "Text description: duvo-portmapper" in checked.stdout
    assert "Message digest algorithm  : SHA256" in checked.stdout
    data = bytearray(exe.read_bytes())
    data[0x400] ^= 0x01  # the first byte of the first section
    exe.write_bytes(bytes(data))
    broken = osslsigncode("verify", "-CAfile", str(project / "ca.pem"), "-in", str(exe))
    assert broken.returncode != 0 and "MISMATCH" in broken.stdout


def rezip(source, target, exe):
    """source's zip with its .exe replaced, everything else as it was."""
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w") as new:
        for info in old.infolist():
            new.writestr(info, exe if info.filename == "duvo-portmapper.exe"
                         else old.read(info.filename))


def sign_with(signer_folder, exe, folder):
    """exe's bytes signed anew by the certificate in signer_folder."""
    unsigned, signed = folder / "unsigned.exe", folder / "signed.exe"
    unsigned.write_bytes(exe)
    result = osslsigncode("sign", "-certs", str(signer_folder / "chain.pem"), "-key",
                          str(signer_folder / "key.pem"), "-h", "sha256", "-in", str(unsigned),
                          "-out", str(signed))
    assert result.returncode == 0, result.stderr
    return signed.read_bytes()


@pytest.mark.parametrize("download,code,exe_line", [
    ("as released", 0,
     "duvo-portmapper.exe: identical to this checkout's build; its signature verifies,"
     " signed by /CN=duvo-portmapper Test Signer"),
    ("program changed, signed by another", 1,
     "duvo-portmapper.exe: DIFFERS: the program itself is not this checkout's build; its"
     " signature does NOT verify against {ca}, signed by /CN=Someone Else"),
    ("signature replaced by another's", 1,
     "duvo-portmapper.exe: differs only in its signature: the program is this checkout's"
     " build; its signature does NOT verify against {ca}, signed by /CN=Someone Else"),
])
def test_verify_download_tells_what_differs(signed_releases, signers, tmp_path, download, code,
                                            exe_line):
    _, verifier = signed_releases
    project, other = signers
    released = verifier / "dist" / ZIPS[0]
    zip_path = tmp_path / ZIPS[0]
    unsigned = (verifier / "build" / "windows" / "duvo-portmapper.exe").read_bytes()
    if download == "as released":
        zip_path.write_bytes(released.read_bytes())
    elif download == "program changed, signed by another":
        changed = bytearray(unsigned)
        changed[0x400] ^= 0x01
        rezip(released, zip_path, sign_with(other, bytes(changed), tmp_path))
    else:
        rezip(released, zip_path, sign_with(other, unsigned, tmp_path))
    ca = str(project / "ca.pem")
    # Run from elsewhere, with the zip named as the caller sees it.
    result = subprocess.run(["bash", str(verifier / "scripts" / "verify-download.sh"),
                             ZIPS[0], "--ca", ca], cwd=tmp_path, capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == code, result.stderr
    verdict = "identical to" if code == 0 else "DIFFERS from"
    assert result.stdout.splitlines() == [
        exe_line.format(ca=ca),
        "README.txt: identical",
        "LICENSE.txt: identical",
        "%s: %s %s as this checkout makes it" % (ZIPS[0], verdict, ZIPS[0]),
        "OK: the download is this checkout's release." if code == 0
        else "NOT OK: the download is not this checkout's release.",
    ]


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
    subprocess.run(["cmake", "--build", "--preset", "windows", "--target", "standin_win"],
                   cwd=verifier, check=True, capture_output=True, timeout=600)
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


TIME_STAMPER_SETTINGS = """
[tsa]
default_tsa = stamper_settings
[stamper_settings]
serial = ./serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
[stamper]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


@contextlib.contextmanager
def time_stamp_server(folder):
    """An RFC 3161 time-stamp server on loopback, answering with openssl ts
    under its own authority (folder/ca.pem); yields its URL."""
    make_signer(folder, "Test Time Stamper")
    with open(folder / "openssl.cnf", "a") as settings:
        settings.write(TIME_STAMPER_SETTINGS)
    (folder / "serial").write_text("01\n")
    openssl("x509", "-req", "-in", "request.pem", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
            "-set_serial", "2", "-out", "stamper.pem", "-extfile", "openssl.cnf",
            "-extensions", "stamper", "-days", "30", cwd=folder)

    class Stamper(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = folder / "query.tsq"
            query.write_bytes(self.rfile.read(int(self.headers["Content-Length"])))
            openssl("ts", "-reply", "-config", "openssl.cnf", "-queryfile", "query.tsq",
                    "-signer", "stamper.pem", "-inkey", "key.pem", "-chain", "ca.pem",
                    "-out", "reply.tsr", cwd=folder)
            reply = (folder / "reply.tsr").read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *_):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Stamper)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d" % server.server_address[1]
    finally:
        server.shutdown()
        thread.join()
        server.server_close()


def test_signing_from_pkcs12_with_a_password_file_and_a_time_stamp(signed_releases, signers,
                                                                    tmp_path):
    signer, _ = signed_releases
    project, _ = signers
    bundle, password = tmp_path / "signer.p12", tmp_path / "password"
    password.write_text("not on the command line\n")
    openssl("pkcs12", "-export", "-in", str(project / "chain.pem"), "-inkey",
            str(project / "key.pem"), "-out", str(bundle), "-passout", "file:%s" % password,
            cwd=tmp_path)
    try:
        with time_stamp_server(tmp_path / "stamper") as url:
            signed = subprocess.run(["bash", "scripts/sign-release.sh", "--pkcs12", str(bundle),
                                     "--pass-file", str(password), "--timestamp", url],
                                    cwd=signer, capture_output=True, text=True, timeout=600)
        assert signed.returncode == 0, signed.stderr
        trusted = tmp_path / "trusted.pem"
        trusted.write_bytes((project / "ca.pem").read_bytes()
                            + (tmp_path / "stamper" / "ca.pem").read_bytes())
        exe = tmp_path / "signed.exe"
        attached = osslsigncode(
            "attach-signature", "-sigin",
            str(signer / SIGNATURES / ("duvo-portmapper-%s-windows-x64.sig" % VERSION)),
            "-CAfile", str(trusted), "-TSA-CAfile", str(trusted),
            "-in", str(signer / "build" / "windows" / "duvo-portmapper.exe"), "-out", str(exe))
        assert attached.returncode == 0, attached.stdout + attached.stderr
        checked = osslsigncode("verify", "-CAfile", str(trusted), "-TSA-CAfile", str(trusted),
                               "-in", str(exe))
        assert checked.returncode == 0, checked.stdout
        assert "Subject: /CN=duvo-portmapper Test Signer" in checked.stdout
        assert "Timestamp Server Signature verification: ok" in checked.stdout
    finally:
        git(signer, "checkout", "--", str(SIGNATURES))
