#!/usr/bin/python3 -I
"""Signs both .exe files of this checkout's release with Authenticode over
SHA-256 and writes their detached signatures to
release-signatures/<version>/, to be committed. Run by whoever holds the
project's code-signing certificate:

    sign-release.sh CERT KEY [--pass-file FILE] [--timestamp URL] [--ca FILE]
    sign-release.sh --pkcs12 FILE [--pass-file FILE] [--timestamp URL] [--ca FILE]
    sign-release.sh CERT KEY_ID --pkcs11-module MODULE [--timestamp URL] [--ca FILE]

CERT is the code-signing certificate with its chain and KEY its private
key, both PEM files; or a PKCS#12 file holds both; or the key stays on a
PKCS#11 token, named by KEY_ID. A password is read from a file (or "-",
standard input) and handed to osslsigncode through a pipe: it is never on
a command line or in an environment. The key is only read: the signed .exe
files are made in a private temporary folder and removed (on SIGTERM,
SIGINT and SIGHUP too), and only the signatures are kept, with the
toolchain that made the signed bytes (toolchain.txt).

Only a clean, committed tree is signed, and only with the project's home
page set (HOMEPAGE_URL in CMakeLists.txt): the signature names it. What
is signed is built from the commit's files alone, as scripts/release.sh
builds them. What was made is checked as scripts/release.sh will check
it, trusting the same authorities (the system's, or those in FILE): a
signature whose signer is not trusted, not for code signing, expired or
revoked is not kept, nor is one whose revocation could not be checked.

The signatures do not depend on where or when the release is built:
scripts/release.sh attaches them to anyone's build of this commit and gets
the same signed bytes."""

import argparse
import os
import select
import shutil
import sys
import tempfile
import time

# Run isolated (python3 -I), this folder is not on the path: the
# commands import the standard library and their own modules, nothing of
# the caller's.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from build import build, committed_source, release_lock  # noqa: E402
from command import run  # noqa: E402
from failure import ReleaseError  # noqa: E402
from output import shown  # noqa: E402
from processes import remove_tree  # noqa: E402
from project import (  # noqa: E402
    ARCHITECTURES, ROOT, SOURCE_COPY, project_homepage, project_version, release_name,
    signature_folder)
from repository import git, head_commit  # noqa: E402
from signatures import attach_signature, describe_signer  # noqa: E402
from toolchain import TOOLCHAIN_RECORD, toolchain, toolchain_text  # noqa: E402
from tools import osslsigncode  # noqa: E402


PRODUCT = "duvo-portmapper"
# osslsigncode reads no longer a password; more would also fill the pipe
# it is handed through before osslsigncode starts to read.
PASSWORD_LIMIT = 4096
PASSWORD_WAIT = 60


def signing_options(options):
    """osslsigncode's options that name the certificate and the key."""
    if options.pkcs12:
        if options.cert or options.key or options.pkcs11_module:
            raise ReleaseError("--pkcs12 holds the certificate and the key: give neither CERT "
                               "nor KEY")
        chosen = ["-pkcs12", options.pkcs12]
    else:
        if not (options.cert and options.key):
            raise ReleaseError("give CERT and KEY, or --pkcs12 FILE")
        chosen = ["-certs", options.cert, "-key", options.key]
        if options.pkcs11_module:
            chosen = ["-pkcs11module", options.pkcs11_module] + chosen
    for path in [options.cert, options.pkcs12]:
        if path and not os.path.isfile(path):
            raise ReleaseError("%s does not exist" % shown(path))
    if options.pass_file and options.pass_file != "-" and not os.path.exists(options.pass_file):
        raise ReleaseError("%s does not exist" % shown(options.pass_file))
    if not options.pkcs11_module and options.key and not os.path.isfile(options.key):
        raise ReleaseError("%s does not exist" % shown(options.key))
    for url in options.timestamp:
        chosen += ["-ts", url]
    return chosen


def dirty_tree():
    """What keeps the tree from being the commit: changed, staged or
    untracked files. Signatures left by an earlier signing are not."""
    listed = git("status", "--porcelain", "--untracked-files=all", "--",
                 ".", ":(exclude)release-signatures")
    return listed.splitlines()


def read_bounded(descriptor, shown_name):
    """At most PASSWORD_LIMIT bytes from descriptor (a file, a pipe,
    standard input) until its end, within PASSWORD_WAIT seconds; or a
    ReleaseError that says which bound it broke."""
    data, deadline = b"", time.monotonic() + PASSWORD_WAIT
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([descriptor], [], [], left)[0]:
            raise ReleaseError("%s gave no end of its password within %g s"
                               % (shown_name, PASSWORD_WAIT))
        block = os.read(descriptor, PASSWORD_LIMIT + 1 - len(data))
        if not block:
            return data
        data += block
        if len(data) > PASSWORD_LIMIT:
            raise ReleaseError("%s holds more than %d bytes: no password is that long"
                               % (shown_name, PASSWORD_LIMIT))


def read_password(options):
    """The key's password, or None when none is given."""
    if not options.pass_file:
        return None
    if options.pass_file == "-":
        return read_bounded(sys.stdin.fileno(), "standard input")
    try:
        descriptor = os.open(options.pass_file, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as error:
        raise ReleaseError("cannot read %s: %s" % (shown(options.pass_file), error.strerror))
    try:
        os.set_blocking(descriptor, True)
        return read_bounded(descriptor, shown(options.pass_file))
    finally:
        os.close(descriptor)


def sign(built, chosen, password, work, arch, version):
    """The detached signature of built, made in work. The password goes
    through a pipe of this process's, never a command line or an
    environment."""
    signed = os.path.join(work, arch + ".exe")
    command = ["sign", *chosen, "-h", "sha256", "-n", PRODUCT, "-i",
               project_homepage(SOURCE_COPY), "-in", built, "-out", signed]
    if password is None:
        osslsigncode(*command)
    else:
        reader, writer = os.pipe()
        try:
            # A pipe holds far more than PASSWORD_LIMIT: the write does not block.
            os.write(writer, password)
            os.close(writer)
            writer = None
            osslsigncode(*command, "-readpass", "/dev/fd/%d" % reader,
                         pass_fds=(reader,))
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
    signature = os.path.join(work, release_name(version, arch) + ".sig")
    osslsigncode("extract-signature", "-pem", "-in", signed, "-out", signature)
    return signature


def refuse_unchecked_revocation(signer):
    """The release takes a signature whose revocation it cannot check (it
    must rebuild offline); the signer is where that is checked, once,
    online: otherwise a revoked certificate's signatures would be committed
    and refused by every release that can reach the list."""
    if signer.revocation.startswith("its revocation was not checked"):
        raise ReleaseError("nothing was kept: %s; %s. Sign again where the authority's "
                           "revocation list can be fetched." % (
                               describe_signer(signer), "a revoked certificate "
                               "would be refused by every release made online"))


def refuse_unready_tree():
    if project_homepage() is None:
        raise ReleaseError("CMakeLists.txt sets no HOMEPAGE_URL: the signature names the "
                           "project's home page, so set it to the project's own page first")
    dirty = dirty_tree()
    if dirty:
        raise ReleaseError("only a clean, committed tree is signed; commit or remove these "
                           "first:\n%s" % "\n".join(dirty[:20]))


def main(arguments):
    parser = argparse.ArgumentParser(prog="sign-release.sh",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("cert", nargs="?", metavar="CERT",
                        help="PEM file: the code-signing certificate and its chain")
    parser.add_argument("key", nargs="?", metavar="KEY",
                        help="PEM file of the private key (with --pkcs11-module: the key's id)")
    parser.add_argument("--pkcs12", metavar="FILE", help="PKCS#12 file with certificate and key")
    parser.add_argument("--pkcs11-module", metavar="MODULE", help="PKCS#11 module of the token")
    parser.add_argument("--pass-file", metavar="FILE",
                        help="file holding the key's password, or - for standard input")
    parser.add_argument("--timestamp", metavar="URL", action="append", default=[],
                        help="RFC 3161 time-stamp server (may be given more than once)")
    parser.add_argument("--ca", metavar="FILE",
                        help="trust the authority in FILE instead of the system's, as "
                             "scripts/release.sh --ca FILE will")
    options = parser.parse_args(arguments)
    chosen = signing_options(options)
    refuse_unready_tree()
    password = read_password(options)

    commit = head_commit()
    # Private: the signed files are nobody else's to read while they exist.
    work = tempfile.mkdtemp(prefix="duvo-sign-")
    try:
        signatures = []
        with release_lock():
            source = committed_source(commit)
            version = project_version(source)
            folder = signature_folder(version)
            for arch, _ in ARCHITECTURES:
                built = build(arch, source)
                signature = sign(built, chosen, password, work, arch, version)
                # As the release will: a signature it would refuse is not kept.
                _, signer = attach_signature(built, signature, work, work, options.ca)
                refuse_unchecked_revocation(signer)
                signatures.append(signature)
        os.makedirs(folder, exist_ok=True)
        for signature in signatures:
            shutil.copyfile(signature, os.path.join(folder, os.path.basename(signature)))
        with open(os.path.join(folder, TOOLCHAIN_RECORD), "w") as record:
            record.write(toolchain_text(toolchain()))
    finally:
        remove_tree(work)
    for name in sorted(os.listdir(folder)):
        print(os.path.relpath(os.path.join(folder, name), ROOT))
    print("Commit these, then run scripts/release.sh%s to make the signed download."
          % (" --ca " + options.ca if options.ca else ""))
    return 0


if __name__ == "__main__":
    run(main, "sign-release")
