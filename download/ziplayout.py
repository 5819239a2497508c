"""A zip as extractors read it: every byte of the file placed (before the
first entry, each entry's local header and data, the central directory,
the end record, after it), both headers of each entry, and every name an
extractor may write an entry under.

Python's zipfile reads the central directory alone, forgives bytes before
the archive and ignores extra fields; unzip and 7-Zip do not all do the
same (7-Zip may read a zip prepended to the one the end record names, both
take an Info-ZIP Unicode Path field's name over the header's). So the
verifier reads the layout itself, and tells each of these apart rather
than trust one reader's view."""

import struct
import zlib
from dataclasses import dataclass, field

END_SIGNATURE = b"PK\x05\x06"
CENTRAL_SIGNATURE = b"PK\x01\x02"
LOCAL_SIGNATURE = b"PK\x03\x04"
ZIP64_LOCATOR_SIGNATURE = b"PK\x06\x07"
END_RECORD = struct.Struct("<4s4H2IH")
CENTRAL_HEADER = struct.Struct("<4s6H3I5H2I")
LOCAL_HEADER = struct.Struct("<4s5H3I2H")
UNICODE_PATH = 0x7075
UTF8_NAMES = 0x800
DATA_DESCRIPTOR = 0x8
ENCRYPTED = 0x1
STORED, DEFLATED = 0, 8
EXTRA_FIELD_NAMES = {0x0001: "Zip64", 0x000A: "NTFS times", 0x5455: "extended timestamp",
                     0x7875: "Unix owner", UNICODE_PATH: "Info-ZIP Unicode Path",
                     0x6375: "Info-ZIP Unicode Comment"}


class LayoutError(Exception):
    pass


@dataclass
class Header:
    """The fields that an entry's local header and its central record both
    carry."""
    flags: int
    method: int
    time: int
    date: int
    crc: int
    compressed_size: int
    size: int
    raw_name: bytes
    extra: bytes

    def name(self):
        return decode_name(self.raw_name, self.flags)

    def extra_fields(self):
        return parse_extra(self.extra)

    def unicode_path(self):
        """The name an Info-ZIP Unicode Path field gives, when extractors
        take it: version 1, and a check that matches this header's name."""
        for number, body in self.extra_fields():
            if number == UNICODE_PATH and len(body) >= 5 and body[0] == 1 and \
                    struct.unpack_from("<I", body, 1)[0] == zlib.crc32(self.raw_name):
                return body[5:].decode("utf-8", "replace")
        return None


@dataclass
class Entry:
    index: int
    central: Header
    local: Header
    create_version: int
    create_system: int
    external_attributes: int
    internal_attributes: int
    comment: bytes
    header_offset: int
    data_offset: int
    end: int
    raw: bytes = field(repr=False)

    @property
    def name(self):
        return self.central.name()

    def names(self):
        """Every name an extractor may write this entry under, the central
        directory's first."""
        found = []
        for header in (self.central, self.local):
            for name in (header.name(), header.unicode_path()):
                if name is not None and name not in found:
                    found.append(name)
        return found

    def differing_fields(self):
        """The fields in which the local header says other than the central
        directory (the names are compared apart)."""
        return [name for name in ("flags", "method", "time", "date", "crc", "compressed_size",
                                  "size", "extra")
                if getattr(self.central, name) != getattr(self.local, name)
                and not (name in ("crc", "compressed_size", "size")
                         and self.local.flags & DATA_DESCRIPTOR)]

    def read(self, limit):
        """The entry's bytes, never inflating more than limit + 1 of them,
        or a LayoutError saying why they cannot be read."""
        if self.central.flags & ENCRYPTED:
            raise LayoutError("encrypted")
        if self.central.method == STORED:
            data = self.raw[:limit + 1]
        elif self.central.method == DEFLATED:
            inflater = zlib.decompressobj(-15)
            try:
                data = inflater.decompress(self.raw, limit + 1)
            except zlib.error as error:
                raise LayoutError("its deflated bytes are broken: %s" % error)
            if len(data) <= limit and not inflater.eof:
                raise LayoutError("its deflated bytes end early")
        else:
            raise LayoutError("compressed with method %d" % self.central.method)
        if len(data) <= limit and (len(data) != self.central.size
                                   or zlib.crc32(data) != self.central.crc):
            raise LayoutError("its bytes do not match its header's size and CRC "
                              "(extractors refuse or warn)")
        return data


@dataclass
class Layout:
    entries: list
    # Bytes that belong to no entry, as (offset, length, what).
    strays: list
    comment: bytes
    central_offset: int


def decode_name(raw, flags):
    if flags & UTF8_NAMES:
        return raw.decode("utf-8", "replace")
    return raw.decode("cp437")


def parse_extra(extra):
    fields, offset = [], 0
    while offset + 4 <= len(extra):
        number, length = struct.unpack_from("<HH", extra, offset)
        fields.append((number, extra[offset + 4:offset + 4 + length]))
        offset += 4 + length
    if offset != len(extra):
        fields.append((None, extra[offset:]))
    return fields


def extra_field_name(number):
    if number is None:
        return "a malformed extra field"
    return "%s (%#06x)" % (EXTRA_FIELD_NAMES.get(number, "unknown"), number)


def end_record(data):
    """(offset of the end record, its fields): the last one whose comment
    fits in the file, as extractors look for it."""
    start = max(0, len(data) - END_RECORD.size - 0xFFFF)
    offset = data.rfind(END_SIGNATURE, start)
    while offset >= 0:
        if offset + END_RECORD.size <= len(data):
            fields = END_RECORD.unpack_from(data, offset)
            if offset + END_RECORD.size + fields[7] <= len(data):
                return offset, fields
        offset = data.rfind(END_SIGNATURE, start, offset)
    raise LayoutError("File is not a zip file")


def local_header(data, offset, index):
    if data[offset:offset + 4] != LOCAL_SIGNATURE or offset + LOCAL_HEADER.size > len(data):
        raise LayoutError("entry %d: no local header where the central directory puts it"
                          % index)
    (_, _, flags, method, time, date, crc, compressed, size, name_length,
     extra_length) = LOCAL_HEADER.unpack_from(data, offset)
    name_at = offset + LOCAL_HEADER.size
    return Header(flags, method, time, date, crc, compressed, size,
                  data[name_at:name_at + name_length],
                  data[name_at + name_length:name_at + name_length + extra_length]), \
        name_at + name_length + extra_length


def entry_at(data, offset, shift, index):
    """The entry whose central record starts at offset, and where the next
    record starts."""
    if data[offset:offset + 4] != CENTRAL_SIGNATURE or \
            offset + CENTRAL_HEADER.size > len(data):
        raise LayoutError("entry %d: its central record is broken" % index)
    (_, made_by, _, flags, method, time, date, crc, compressed, size, name_length,
     extra_length, comment_length, _, internal, external,
     local_offset) = CENTRAL_HEADER.unpack_from(data, offset)
    name_at = offset + CENTRAL_HEADER.size
    name = data[name_at:name_at + name_length]
    extra = data[name_at + name_length:name_at + name_length + extra_length]
    comment_at = name_at + name_length + extra_length
    central = Header(flags, method, time, date, crc, compressed, size, name, extra)
    header_offset = local_offset + shift
    local, data_offset = local_header(data, header_offset, index)
    end = data_offset + compressed
    if end > len(data):
        raise LayoutError("entry %d: its data runs past the end of the file" % index)
    if flags & DATA_DESCRIPTOR:
        end += 16 if data[end:end + 4] == b"PK\x07\x08" else 12
    return Entry(index, central, local, made_by & 0xFF, made_by >> 8, external, internal,
                 data[comment_at:comment_at + comment_length], header_offset, data_offset,
                 min(end, len(data)), data[data_offset:data_offset + compressed]), \
        comment_at + comment_length


def read_layout(data):
    """The Layout of a zip's bytes, or a LayoutError for what no extractor
    reads as a zip."""
    at, (_, disk, _, _, count, central_size, central_offset,
         comment_length) = end_record(data)
    if disk != 0 or (at >= 20 and data[at - 20:at - 16] == ZIP64_LOCATOR_SIGNATURE):
        raise LayoutError("a multi-part or Zip64 archive, which the release never is")
    central_start = at - central_size
    shift = central_start - central_offset
    if central_start < 0 or shift < 0:
        raise LayoutError("its central directory is not where its end record says")
    entries, offset = [], central_start
    for index in range(1, count + 1):
        entry, offset = entry_at(data, offset, shift, index)
        entries.append(entry)
    if offset != at:
        raise LayoutError("its central directory holds other than its %d entries" % count)
    end = at + END_RECORD.size + comment_length
    return Layout(entries, stray_bytes(data, entries, central_start, end),
                  data[at + END_RECORD.size:end], central_start)


def stray_bytes(data, entries, central_start, end):
    """(offset, length, what) of the bytes that no entry and no record
    holds: before the first entry, between entries, after the end."""
    strays, position = [], 0
    for entry in sorted(entries, key=lambda entry: entry.header_offset):
        if entry.header_offset > position:
            strays.append((position, entry.header_offset - position,
                           "before its first entry" if position == 0 else "between entries"))
        position = max(position, entry.end)
    if central_start > position:
        strays.append((position, central_start - position, "before its central directory"))
    if end < len(data):
        strays.append((end, len(data) - end, "after its end"))
    return strays


def shared_bytes(entries):
    """{index: index of an earlier entry whose bytes it shares}: two
    records over one local header."""
    shared, seen = {}, {}
    for entry in entries:
        if entry.header_offset in seen:
            shared[entry.index] = seen[entry.header_offset]
        seen.setdefault(entry.header_offset, entry.index)
    return shared
