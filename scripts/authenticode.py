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
import hashlib
import os
import re
import struct
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

# Debian's own tools, wherever the caller's PATH leads: one of another
# build or version would change what the signatures are found to be.
OSSLSIGNCODE = "/usr/bin/osslsigncode"
OPENSSL = "/usr/bin/openssl"
TOOL_ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC"}
if os.environ.get("TMPDIR"):
    TOOL_ENVIRONMENT["TMPDIR"] = os.environ["TMPDIR"]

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


def tool(command, timeout=60, text=True, input=None):
    """One of Debian's tools run with output captured, or a SignatureError
    that says it is missing or hung: never taken for a verdict on the
    signature."""
    try:
        return subprocess.run(command, capture_output=True, text=text, timeout=timeout,
                              input=input, stdin=None if input is not None else subprocess.DEVNULL,
                              env=TOOL_ENVIRONMENT)
    except FileNotFoundError:
        raise SignatureError("%s is missing (scripts/install-deps.sh release installs it)"
                             % command[0])
    except subprocess.TimeoutExpired:
        raise SignatureError("%s %s did not end within %d s" % (command[0], command[1], timeout))


def last_lines(result, count=8):
    lines = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
    return "\n".join(lines[-count:]) or "exit code %d" % result.returncode


def osslsigncode_verify(path, *options, timeout=60):
    """osslsigncode verify's whole output. It never reaches the network
    unless options leave revocation lists on."""
    result = tool([OSSLSIGNCODE, "verify", *options, "-in", path], timeout=timeout)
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
    bytes: decided offline, whatever the date and whoever signed. An
    osslsigncode that shows no digests failed, and says so."""
    output = osslsigncode_verify(signed_path, "-ignore-crl", "-ignore-timestamp")
    current, calculated = digests(output)
    if current is None or calculated is None:
        lines = [line for line in output.splitlines() if line.strip()][-8:]
        raise SignatureError("osslsigncode verify showed no digests:\n%s" % "\n".join(lines))
    return current == calculated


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




def signature_der(exe):
    """The PKCS#7 signature that exe's security directory points at, or
    None when it has none."""
    _, directory = security_directory_offset(exe)
    offset, size = struct.unpack_from("<II", exe, directory)
    if (offset, size) == (0, 0):
        return None
    if size < 8 or offset + size > len(exe):
        raise SignatureError("its security directory points outside the file")
    length, revision, kind = struct.unpack_from("<IHH", exe, offset)
    if (revision, kind) != (CERTIFICATE_REVISION, CERTIFICATE_TYPE_PKCS7) or length > size:
        raise SignatureError("its certificate table holds no Authenticode signature")
    return exe[offset + 8:offset + length]


def der_item(data, offset):
    """(tag, where its content starts, where it ends) of the DER item at
    offset."""
    if offset + 2 > len(data):
        raise SignatureError("its signature is cut short")
    tag, length, start = data[offset], data[offset + 1], offset + 2
    if length & 0x80:
        count = length & 0x7F
        length, start = int.from_bytes(data[start:start + count], "big"), start + count
    if start + length > len(data):
        raise SignatureError("its signature is cut short")
    return tag, start, start + length


def der_children(data, start, end):
    """[(tag, item start, content start, end)] of the items in data[start:end]."""
    children = []
    while start < end:
        tag, content, item_end = der_item(data, start)
        children.append((tag, start, content, item_end))
        start = item_end
    return children


SEQUENCE, SET, OCTET_STRING, CONTEXT_0 = 0x30, 0x31, 0x04, 0xA0
# The digest algorithms' object identifiers, as their DER content.
DIGESTS = {bytes.fromhex("2b0e03021a"): "sha1", bytes.fromhex("608648016503040201"): "sha256",
           bytes.fromhex("608648016503040202"): "sha384",
           bytes.fromhex("608648016503040203"): "sha512"}


def signed_data(der):
    """(the certificates' DER, the signer infos' items) of a PKCS#7
    signature."""
    _, content, end = der_item(der, 0)
    info = der_children(der, content, end)
    if len(info) < 2 or info[1][0] != CONTEXT_0:
        raise SignatureError("its signature is no PKCS#7 signed data")
    _, content, end = der_item(der, info[1][2])
    fields = der_children(der, content, end)
    certificates = [der[start:item_end] for tag, _, content_start, end_ in fields
                    if tag == CONTEXT_0
                    for _, start, _, item_end in der_children(der, content_start, end_)]
    signer_sets = [field for field in fields if field[0] == SET]
    if len(signer_sets) < 2:
        raise SignatureError("its signature names no signer")
    _, _, content, end = signer_sets[-1]
    return certificates, [der_children(der, start_, end_) for _, _, start_, end_ in
                          der_children(der, content, end)], der


def signer_parts(der):
    """(the certificates, issuer and serial DER, digest name, the signed
    attributes as DER, the signature value) of the signature's first
    signer."""
    certificates, signers, der = signed_data(der)
    parts = signers[0]
    # version, issuer and serial, digest, [0] signed attributes, the
    # signature's algorithm, its value: Authenticode's signer always signs
    # attributes.
    if len(parts) < 6 or parts[3][0] != CONTEXT_0 or parts[5][0] != OCTET_STRING:
        raise SignatureError("its signer carries no signed attributes")
    issuer_serial = der[parts[1][1]:parts[1][3]]
    digest_oid = der_children(der, parts[2][2], parts[2][3])[0]
    digest = DIGESTS.get(der[digest_oid[2]:digest_oid[3]])
    attributes = b"\x31" + der[parts[3][1] + 1:parts[3][3]]
    return certificates, issuer_serial, digest, attributes, der[parts[5][2]:parts[5][3]]


def issuer_and_serial(certificate):
    """The DER of a certificate's issuer name and serial, as a signer info
    names its certificate."""
    _, content, end = der_item(certificate, 0)
    tbs = der_children(certificate, *der_item(certificate, content)[1:])
    fields = tbs[1:] if tbs[0][0] == CONTEXT_0 else tbs
    serial, issuer = fields[0], fields[2]
    body = certificate[issuer[1]:issuer[3]] + certificate[serial[1]:serial[3]]
    return der_length_prefixed(SEQUENCE, body)


def der_length_prefixed(tag, body):
    length = len(body)
    if length < 0x80:
        return bytes([tag, length]) + body
    size = (length.bit_length() + 7) // 8
    return bytes([tag, 0x80 | size]) + length.to_bytes(size, "big") + body


def key_made(certificate, digest, attributes, value, work):
    """Whether the certificate's public key made value over attributes."""
    paths = {name: os.path.join(work, name) for name in ("certificate.der", "key.pem",
                                                         "attributes.der", "value.bin")}
    for name, data in (("certificate.der", certificate), ("attributes.der", attributes),
                       ("value.bin", value)):
        with open(paths[name], "wb") as out:
            out.write(data)
    key = tool([OPENSSL, "x509", "-inform", "DER", "-in", paths["certificate.der"], "-noout",
                "-pubkey", "-out", paths["key.pem"]])
    if key.returncode != 0:
        return False
    checked = tool([OPENSSL, "dgst", "-" + digest, "-verify", paths["key.pem"], "-signature",
                    paths["value.bin"], paths["attributes.der"]])
    if checked.returncode not in (0, 1) or (checked.returncode == 0) != (
            "Verified OK" in checked.stdout):
        raise SignatureError("openssl dgst -verify failed:\n%s" % last_lines(checked))
    return checked.returncode == 0


def signing_certificate(der, work):
    """The DER of the certificate, among those the signature carries, whose
    key made its signature (the one its signer info names first, where two
    keys could), or None when none did: checked by the key, never by a
    name or serial that anyone can copy."""
    certificates, named, digest, attributes, value = signer_parts(der)
    if digest is None:
        return None
    made = [certificate for certificate in certificates
            if key_made(certificate, digest, attributes, value, work)]
    made.sort(key=lambda certificate: issuer_and_serial(certificate) != named)
    return made[0] if made else None


def certificate_subject(certificate, work):
    path = os.path.join(work, "signer.der")
    with open(path, "wb") as out:
        out.write(certificate)
    shown = tool([OPENSSL, "x509", "-inform", "DER", "-in", path, "-noout", "-subject",
                  "-nameopt", "compat"])
    if shown.returncode != 0 or not shown.stdout.startswith("subject="):
        raise SignatureError("openssl x509 -subject failed:\n%s" % last_lines(shown))
    return shown.stdout.strip().split("=", 1)[1]


def fingerprint(certificate):
    """The SHA-256 fingerprint, as openssl shows it."""
    return ":".join("%02X" % byte for byte in hashlib.sha256(certificate).digest())


def examine(signed_path, ca=None):
    """The Signer of a signed .exe, or None when it carries no signature.
    An .exe that carries one that cannot be read gives a SignatureError."""
    with open(signed_path, "rb") as exe:
        der = signature_der(exe.read())
    if der is None:
        return None
    output = osslsigncode_verify(signed_path, "-ignore-crl", *authority_options(ca))
    named = re.search(r"Signer's certificate:\s*-+\s*Signer #0:\s*Subject: (.+)\s*"
                      r"Issuer : (.+)\s*Serial : (\S+)\s*Certificate expiration date:\s*"
                      r"notBefore : (.+)\s*notAfter : (.+)", output)
    if not named:
        lines = [line for line in output.splitlines() if line.strip()][-8:]
        raise SignatureError("osslsigncode verify could not read its signature:\n%s"
                             % "\n".join(lines))
    with tempfile.TemporaryDirectory(prefix="duvo-certs-") as work:
        certificate = signing_certificate(der, work)
        if certificate is None:
            return Signer(subject=named.group(1).strip(),
                          untrusted_because="no certificate it carries made its signature")
        result = Signer(subject=certificate_subject(certificate, work),
                        fingerprint=fingerprint(certificate),
                        not_after=parse_time(named.group(5)))
    stamped = re.search(r"Timestamp time: (.+)", output) or re.search(r"Signing time: (.+)",
                                                                      output)
    result.time_stamped = "Timestamp time" in (stamped.group(0) if stamped else "")
    result.signed_at = parse_time(stamped.group(1)) if stamped else int(time.time())
    # The chain as it stood when the signature was made, offline.
    then = osslsigncode_verify(signed_path, "-ignore-crl", "-time", str(result.signed_at),
                               *authority_options(ca))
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
    try:
        output = osslsigncode_verify(signed_path, "-time", str(signed_at),
                                     *authority_options(ca), timeout=30)
    except SignatureError:
        return "its revocation was not checked: the revocation list did not answer"
    if "certificate revoked" in output:
        return "revoked"
    if "CRL distribution point" not in output:
        return "not revoked"  # it names no revocation list to look in
    if "Signature verification: ok" in output:
        return "not revoked"
    return "its revocation was not checked: its revocation list could not be fetched"
