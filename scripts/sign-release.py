#!/usr/bin/python3
"""Signs both .exe files of this checkout's release with Authenticode over
SHA-256 and writes their detached signatures to
release-signatures/<version>/, to be committed. Run by whoever holds the
project's code-signing certificate:

    sign-release.sh CERT KEY [--pass-file FILE] [--timestamp URL]
    sign-release.sh --pkcs12 FILE [--pass-file FILE] [--timestamp URL]
    sign-release.sh CERT KEY_ID --pkcs11-module MODULE [--timestamp URL]

CERT is the code-signing certificate with its chain and KEY its private
key, both PEM files; or a PKCS#12 file holds both; or the key stays on a
PKCS#11 token, named by KEY_ID. A password is read from a file (or "-",
standard input), never from the command line. The key is only read: the
signed .exe files are made in a private temporary folder and removed, and
only the signatures are kept.

The signatures do not depend on where or when the release is built:
scripts/release.sh attaches them to anyone's build of this commit and gets
the same signed bytes."""

import argparse
import os
import shutil
import tempfile

import release
from release import ReleaseError

PRODUCT = "duvo-portmapper"


def signing_options(options):
    """osslsigncode's options that name the certificate and the key."""
    if options.pkcs12:
        if options.cert or options.key or options.pkcs11_module:
            raise ReleaseError("--pkcs12 holds the certificate and the key: give neither CERT nor KEY")
        chosen = ["-pkcs12", options.pkcs12]
    else:
        if not (options.cert and options.key):
            raise ReleaseError("give CERT and KEY, or --pkcs12 FILE")
        chosen = ["-certs", options.cert, "-key", options.key]
        if options.pkcs11_module:
            chosen = ["-pkcs11module", options.pkcs11_module] + chosen
    for path in [options.cert, options.pkcs12, options.pass_file]:
        if path and path != "-" and not os.path.isfile(path):
            raise ReleaseError("%s does not exist" % path)
    if not options.pkcs11_module and options.key and not os.path.isfile(options.key):
        raise ReleaseError("%s does not exist" % options.key)
    if options.pass_file:
        chosen += ["-readpass", options.pass_file]
    for url in options.timestamp:
        chosen += ["-ts", url]
    return chosen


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
    options = parser.parse_args(arguments)
    chosen = signing_options(options)

    version = release.project_version()
    folder = release.signature_folder(version)
    # Private: the signed files are nobody else's to read while they exist.
    work = tempfile.mkdtemp(prefix="duvo-sign-")
    try:
        signatures = []
        for preset, arch in release.BUILDS:
            built = release.build(preset)
            signed = os.path.join(work, arch + ".exe")
            release.osslsigncode("sign", *chosen, "-h", "sha256", "-n", PRODUCT,
                                 "-i", release.project_homepage(), "-in", built, "-out", signed)
            signature = os.path.join(work, release.release_name(version, arch) + ".sig")
            release.osslsigncode("extract-signature", "-pem", "-in", signed, "-out", signature)
            signatures.append(signature)
        os.makedirs(folder, exist_ok=True)
        for signature in signatures:
            shutil.copyfile(signature, os.path.join(folder, os.path.basename(signature)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for signature in signatures:
        print(os.path.relpath(os.path.join(folder, os.path.basename(signature)), release.ROOT))
    print("Commit these, then run scripts/release.sh to make the signed download.")
    return 0


if __name__ == "__main__":
    release.run(main)
