"""Made-up zips for the tests of the zip reader and of the verifier's
lines: the release's own writer, and what it cannot be made to write (a
name in the local header only, an extra field, a zip before a zip)."""

import io
import struct
import subprocess
import zipfile
import zlib

from zips import zip_bytes

DATE = (2027, 1, 4, 12, 0, 0)


def release_zip(files):
    """A zip as the release writes one, of (name, bytes)."""
    return zip_bytes(files, DATE)


def plain_zip(entries):
    """A zip of (name or ZipInfo, bytes) as Python's zipfile writes it."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def unicode_path(name, header_name):
    """An Info-ZIP Unicode Path extra field: unzip and 7-Zip write the entry
    under name when its check matches the header's own name."""
    body = b"\x01" + struct.pack("<I", zlib.crc32(header_name.encode())) + name.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body


def with_extra(name, extra):
    info = zipfile.ZipInfo(name, date_time=DATE)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.extra = extra
    return info


def rename_local_header(data, name, new_name):
    """data with the entry called name given another name of the same
    length in its local header only."""
    data = bytearray(data)
    offset = 0
    while data[offset:offset + 4] == b"PK\x03\x04":
        name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
        if bytes(data[offset + 30:offset + 30 + name_length]) == name.encode():
            data[offset + 30:offset + 30 + name_length] = new_name.encode()
            return bytes(data)
        offset += 30 + name_length + extra_length + struct.unpack_from("<I", data,
                                                                        offset + 18)[0]
    raise ValueError("no entry " + name)


def extracted(zip_path, folder):
    """What Debian's unzip and 7-Zip write of a zip: {extractor: folder}."""
    written = {}
    for extractor, command in (("unzip", ["unzip", "-o", "-q", str(zip_path), "-d", "{out}"]),
                               ("7-Zip", ["7z", "x", "-y", str(zip_path), "-o{out}"])):
        out = folder / extractor
        out.mkdir(parents=True)
        # Either may complain of what it met: only what it wrote counts.
        subprocess.run([part.format(out=out) for part in command], capture_output=True,
                       timeout=120, stdin=subprocess.DEVNULL)
        written[extractor] = out
    return written


def with_gap(data, before_entry, gap):
    """data with the bytes gap put before the local header of the entry
    of that index (1 for the first), every offset moved to match."""
    data = bytearray(data)
    central = data.index(b"PK\x01\x02")
    offsets, record = [], central
    while data[record:record + 4] == b"PK\x01\x02":
        offsets.append(record + 42)
        record += 46 + sum(struct.unpack_from("<HHH", data, record + 28))
    at = struct.unpack_from("<I", data, offsets[before_entry - 1])[0]
    for field in offsets:
        local = struct.unpack_from("<I", data, field)[0]
        if local >= at:
            struct.pack_into("<I", data, field, local + len(gap))
    end = data.rindex(b"PK\x05\x06")
    struct.pack_into("<I", data, end + 16, struct.unpack_from("<I", data, end + 16)[0]
                     + len(gap))
    return bytes(data[:at] + gap + data[at:])


def commented(data, comment):
    """data with a zip comment in its end record."""
    end = data.rindex(b"PK\x05\x06")
    return data[:end + 20] + struct.pack("<H", len(comment)) + comment
