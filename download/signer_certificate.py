"""Which certificate made a signature: among those a PKCS#7 signature
carries, the one whose key verifies the signer's signature over its
signed attributes, checked by the key, never by a name or serial that
anyone can copy."""

import hashlib
import os

from failure import SignatureError
from tools import OPENSSL, tool, tool_words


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


def written(work, name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as out:
        out.write(data)
    return path


def key_made(certificate, digest, attributes_file, value_file, work):
    """Whether the certificate's public key made the signature value over
    the signed attributes, each in a file."""
    key = os.path.join(work, "key.pem")
    extracted = tool([OPENSSL, "x509", "-inform", "DER", "-in",
                      written(work, "certificate.der", certificate), "-noout", "-pubkey",
                      "-out", key])
    if extracted.returncode != 0:
        return False
    checked = tool([OPENSSL, "dgst", "-" + digest, "-verify", key, "-signature", value_file,
                    attributes_file])
    if checked.returncode not in (0, 1) or (checked.returncode == 0) != (
            "Verified OK" in checked.stdout):
        raise SignatureError("openssl dgst -verify failed:\n%s" % tool_words(checked))
    return checked.returncode == 0


def signing_certificate(der, work):
    """The DER of the certificate, among those the signature carries, whose
    key made its signature (the one its signer info names first, where two
    keys could), or None when none did: checked by the key, never by a
    name or serial that anyone can copy."""
    certificates, named, digest, attributes, value = signer_parts(der)
    if digest is None:
        return None
    # Written once: each certificate's key is tried on the same two files.
    attributes_file = written(work, "attributes.der", attributes)
    value_file = written(work, "value.bin", value)
    made = [certificate for certificate in certificates
            if key_made(certificate, digest, attributes_file, value_file, work)]
    made.sort(key=lambda certificate: issuer_and_serial(certificate) != named)
    return made[0] if made else None


def certificate_subject(certificate, work):
    shown = tool([OPENSSL, "x509", "-inform", "DER", "-in",
                  written(work, "signer.der", certificate), "-noout", "-subject", "-nameopt",
                  "compat"])
    if shown.returncode != 0 or not shown.stdout.startswith("subject="):
        raise SignatureError("openssl x509 -subject failed:\n%s" % tool_words(shown))
    return shown.stdout.strip().split("=", 1)[1]


def fingerprint(certificate):
    """The SHA-256 fingerprint, as openssl shows it."""
    return ":".join("%02X" % byte for byte in hashlib.sha256(certificate).digest())
