"""The parts of a PE file that a signature touches: the header, the
checksum and the security directory. Attaching a detached signature is
done here, as a byte operation that gives what osslsigncode's sign
makes."""

import base64
import struct

from failure import SignatureError


# PE optional header: the checksum's offset, and where the data
# directories start, for PE32 and PE32+.
CHECKSUM_OFFSET = 64
DATA_DIRECTORIES = {0x10B: 96, 0x20B: 112}
SECURITY_DIRECTORY = 4
# WIN_CERTIFICATE: revision 2.0, type PKCS#7 signed data.
CERTIFICATE_REVISION = 0x0200
CERTIFICATE_TYPE_PKCS7 = 2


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
