"""Authenticode signatures of the release's .exe files, split into what is
decided offline from the bytes alone and what depends on the day and on
the network.

Attaching a detached signature is done here, not by osslsigncode's
attach-signature, because that command also checks the signer's chain and
fetches its revocation list, and refuses the signature when either fails:
with the authority's server down, with no network, or after the
certificate expired, a signature that fits the bytes would be refused as if
it were made over others. Here attaching is a byte operation that gives
what osslsigncode's sign makes, and whether the signature fits is the
digest comparison alone; who signed, whether the chain was trusted when
the signature was made, whether the certificate has expired since and
whether it was revoked are reported beside it, in words that say which."""

import base64
import calendar
import os
import re
import struct
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

# PE optional header: the checksum's offset, and where the data
# directories start, for PE32 and PE32+.
CHECKSUM_OFFSET = 64
DATA_DIRECTORIES = {0x10B: 96, 0x20B: 112}
SECURITY_DIRECTORY = 4
# WIN_CERTIFICATE: revision 2.0, type PKCS#7 signed data.
CERTIFICATE_REVISION = 0x0200
CERTIFICATE_TYPE_PKCS7 = 2


class SignatureError(Exception):
    pass


def pem_to_der(pem):
    lines = [line for line in pem.splitlines() if line and not line.startswith(b"-----")]
    try:
        return base64.b64decode(b"".join(lines), validate=True)
    except ValueError as error:
        raise SignatureError("the signature is no PEM file: %s" % error)


def pe_header_offset(exe):
    """Where the PE header ("PE\\0\\0", then the machine) starts in exe."""
    if len(exe) < 0x40 or exe[:2] != b"MZ":
        raise SignatureError("not a PE file")
    header = struct.unpack_from("<I", exe, 0x3C)[0]
    if len(exe) < header + 26 or exe[header:header + 4] != b"PE\0\0":
        raise SignatureError("not a PE file")
    return header


def machine(exe):
    """The PE header's machine field: the architecture exe is for."""
    return struct.unpack_from("<H", exe, pe_header_offset(exe) + 4)[0]


def security_directory_offset(exe):
    """(offset of the optional header, offset of its security directory)."""
    optional = pe_header_offset(exe) + 24
    magic = struct.unpack_from("<H", exe, optional)[0]
    if magic not in DATA_DIRECTORIES:
        raise SignatureError("a PE optional header of unknown kind %#x" % magic)
    directory = optional + DATA_DIRECTORIES[magic] + SECURITY_DIRECTORY * 8
    if len(exe) < directory + 8:
        raise SignatureError("a PE header cut short")
    return optional, directory


def pe_checksum(data, checksum_at):
    """The PE header's checksum: 16-bit one's-complement sum of the file,
    its own field left out, plus the file's length."""
    total = 0
    words = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", words):
        total += word
    # The checksum field's two words were counted: take them off again.
    total -= sum(struct.unpack_from("<HH", words, checksum_at))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def attach(exe, pem):
    """exe's bytes (unsigned) with the detached PEM signature attached, as
    osslsigncode sign lays them out: the file padded to 8 bytes, one
    WIN_CERTIFICATE padded to 8 bytes, the security directory and the
    checksum set."""
    optional, directory = security_directory_offset(exe)
    if struct.unpack_from("<II", exe, directory) != (0, 0):
        raise SignatureError("the .exe is signed already")
    der = pem_to_der(pem)
    size = 8 + len(der) + (-(8 + len(der)) % 8)
    certificate = struct.pack("<IHH", size, CERTIFICATE_REVISION, CERTIFICATE_TYPE_PKCS7) + der
    signed = bytearray(exe + b"\0" * (-len(exe) % 8))
    struct.pack_into("<II", signed, directory, len(signed), size)
    signed += certificate + b"\0" * (size - len(certificate))
    checksum_at = optional + CHECKSUM_OFFSET
    struct.pack_into("<I", signed, checksum_at, pe_checksum(bytes(signed), checksum_at))
    return bytes(signed)


def osslsigncode_verify(path, *options, timeout=60):
    """osslsigncode verify's whole output. It never reaches the network
    unless options leave revocation lists on."""
    try:
        result = subprocess.run(["osslsigncode", "verify", *options, "-in", path],
                                capture_output=True, text=True, timeout=timeout,
                                stdin=subprocess.DEVNULL)
    except FileNotFoundError:
        raise SignatureError("osslsigncode is missing (scripts/install-deps.sh release "
                             "installs it)")
    except subprocess.TimeoutExpired:
        return None
    return result.stdout + result.stderr


def authority_options(ca):
    """osslsigncode's options that trust the authorities in ca, for the
    signature and for its time stamp alike; none for the system's."""
    return ["-CAfile", ca, "-TSA-CAfile", ca] if ca else []


def digests(output):
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", output)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", output)
    return (current and current.group(1)), (calculated and calculated.group(1))


def fits(signed_path):
    """Whether the signature in the signed .exe was made over exactly its
    bytes: decided offline, whatever the date and whoever signed."""
    output = osslsigncode_verify(signed_path, "-ignore-crl", "-ignore-timestamp")
    current, calculated = digests(output or "")
    return current is not None and current == calculated


OPENSSL_TIME = "%b %d %H:%M:%S %Y GMT"


def parse_time(text):
    return calendar.timegm(time.strptime(re.sub(r"\s+", " ", text.strip()), OPENSSL_TIME))


@dataclass
class Signer:
    """What the signature says of its signer, and what was found of it."""
    subject: str
    fingerprint: str = ""
    not_after: int = 0
    signed_at: int = 0
    time_stamped: bool = False
    trusted: bool = False
    untrusted_because: str = ""
    revocation: str = ""
    notes: list = field(default_factory=list)

    def status(self, now=None):
        """Which of trusted, revoked, expired, or not trusted it is, in words."""
        now = time.time() if now is None else now
        if not self.trusted:
            words = ["NOT trusted: %s" % self.untrusted_because]
        elif self.revocation == "revoked":
            words = ["REVOKED by its authority"]
        else:
            words = ["trusted when it signed (%s)" % time.strftime("%Y-%m-%d", time.gmtime(
                self.signed_at))]
        if self.not_after and now > self.not_after:
            words.append("its certificate expired on %s%s" % (
                time.strftime("%Y-%m-%d", time.gmtime(self.not_after)),
                "" if self.time_stamped else " and the signature has no time stamp"))
        if self.revocation not in ("", "revoked", "not revoked"):
            words.append(self.revocation)
        return "; ".join(words)


def error_reason(output):
    """osslsigncode's reason for a failed verification, in its own words."""
    if "Unsupported Signer's certificate purpose" in output:
        return "its certificate is not for code signing"
    reasons = re.findall(r"^\s*Error: (.+)$", output, re.MULTILINE)
    for reason in reasons:
        if "no certificate found" not in reason:
            return reason.strip()
    return "its chain leads to no trusted authority"


def fingerprints(signed_path, work):
    """{(serial, issuer): SHA-256 fingerprint} of the certificates the
    signature carries."""
    pem = os.path.join(work, "signature.pem")
    subprocess.run(["osslsigncode", "extract-signature", "-pem", "-in", signed_path, "-out",
                    pem], capture_output=True, check=False, stdin=subprocess.DEVNULL)
    if not os.path.isfile(pem):
        return {}
    listed = subprocess.run(["openssl", "pkcs7", "-print_certs", "-in", pem],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL)
    found = {}
    for certificate in re.findall(r"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----",
                                  listed.stdout, re.DOTALL):
        shown = subprocess.run(["openssl", "x509", "-noout", "-serial", "-issuer",
                                "-fingerprint", "-sha256", "-nameopt", "compat"],
                               input=certificate, capture_output=True, text=True)
        values = dict(line.split("=", 1) for line in shown.stdout.splitlines() if "=" in line)
        serial = values.get("serial", "").upper()
        found[(serial, values.get("issuer", ""))] = values.get("sha256 Fingerprint", "")
    return found


def examine(signed_path, ca=None):
    """The Signer of a signed .exe, or None when it carries no signature."""
    output = osslsigncode_verify(signed_path, "-ignore-crl", *authority_options(ca)) or ""
    signer = re.search(r"Signer's certificate:\s*-+\s*Signer #0:\s*Subject: (.+)\s*"
                       r"Issuer : (.+)\s*Serial : (\S+)\s*Certificate expiration date:\s*"
                       r"notBefore : (.+)\s*notAfter : (.+)", output)
    if not signer:
        return None
    subject, issuer, serial = (group.strip() for group in signer.group(1, 2, 3))
    result = Signer(subject=subject, not_after=parse_time(signer.group(5)))
    stamped = re.search(r"Timestamp time: (.+)", output) or re.search(r"Signing time: (.+)",
                                                                      output)
    result.time_stamped = "Timestamp time" in (stamped.group(0) if stamped else "")
    result.signed_at = parse_time(stamped.group(1)) if stamped else int(time.time())
    with tempfile.TemporaryDirectory(prefix="duvo-certs-") as work:
        result.fingerprint = fingerprints(signed_path, work).get((serial.upper(), issuer), "")
    # The chain as it stood when the signature was made, offline.
    then = osslsigncode_verify(signed_path, "-ignore-crl", "-time", str(result.signed_at),
                               *authority_options(ca)) or ""
    result.trusted = "Signature verification: ok" in then
    if not result.trusted:
        result.untrusted_because = error_reason(then)
        return result
    result.revocation = revocation(signed_path, result.signed_at, ca)
    return result


def revocation(signed_path, signed_at, ca):
    """Whether the signer's authority has revoked it: the one question that
    needs the network. An unreachable list is said, never taken for a
    revocation."""
    output = osslsigncode_verify(signed_path, "-time", str(signed_at), *authority_options(ca),
                                 timeout=30)
    if output is None:
        return "its revocation was not checked: the revocation list did not answer"
    if "certificate revoked" in output:
        return "revoked"
    if "CRL distribution point" not in output:
        return "not revoked"  # it names no revocation list to look in
    if "Signature verification: ok" in output:
        return "not revoked"
    return "its revocation was not checked: its revocation list could not be fetched"
