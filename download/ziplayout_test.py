import zlib

import pytest

from zipfixtures import (plain_zip, release_zip, rename_local_header, unicode_path,
                         with_extra)
from ziplayout import LayoutError, read_layout, shared_bytes

FILES = [("a.exe", b"MZ a program"), ("README.txt", b"a guide\r\n")]


def test_a_release_zip_has_every_byte_placed_and_one_name_per_entry():
    layout = read_layout(release_zip(FILES))
    assert layout.strays == [] and layout.comment == b""
    assert [(entry.names(), entry.differing_fields()) for entry in layout.entries] == [
        (["a.exe"], []), (["README.txt"], [])]
    assert [entry.read(100) for entry in layout.entries] == [data for _, data in FILES]


@pytest.mark.parametrize("made,strays", [
    (lambda zip_: plain_zip([("a.exe", b"MZ changed")]) + zip_,
     [(0, len(plain_zip([("a.exe", b"MZ changed")])), "before its first entry")]),
    (lambda zip_: zip_ + b"trailing", [(len(release_zip(FILES)), 8, "after its end")]),
])
def test_bytes_outside_the_entries_are_placed(made, strays):
    assert read_layout(made(release_zip(FILES))).strays == strays


def test_every_name_an_extractor_may_write_is_listed():
    data = plain_zip([(with_extra("other.exe", unicode_path("a.exe", "other.exe")), b"x"),
                      (with_extra("b.txt", unicode_path("c.txt", "not its name")), b"y"),
                      ("README.txt", b"z")])
    data = rename_local_header(data, "README.txt", "README.exe")
    names = [entry.names() for entry in read_layout(data).entries]
    # A Unicode Path field whose check fails is one extractors ignore.
    assert names == [["other.exe", "a.exe"], ["b.txt"], ["README.txt", "README.exe"]]


def test_reading_is_bounded_and_checked():
    layout = read_layout(plain_zip([("zeros", bytes(50 << 20)), ("small", b"abc")]))
    zeros, small = layout.entries
    assert len(zeros.read(1000)) == 1001
    small.central.crc ^= 1
    with pytest.raises(LayoutError, match="do not match its header's size and CRC"):
        small.read(10)


def test_two_records_over_one_entry_are_found():
    data = bytearray(plain_zip([("a", b"1"), ("b", b"2")]))
    central = data.index(b"PK\x01\x02")
    second = data.index(b"PK\x01\x02", central + 4)
    data[second + 42:second + 46] = data[central + 42:central + 46]
    assert shared_bytes(read_layout(bytes(data)).entries) == {2: 1}


@pytest.mark.parametrize("data,reason", [
    (b"PK\x03\x04 but nothing after", "File is not a zip file"),
    (release_zip(FILES)[:-30] + release_zip(FILES)[-22:], "its central directory"),
])
def test_what_no_extractor_reads_as_a_zip_is_refused(data, reason):
    with pytest.raises(LayoutError, match=reason):
        read_layout(data)


def test_a_broken_deflate_stream_is_unreadable():
    data = bytearray(release_zip([("a", zlib.compress(bytes(range(256)) * 64))]))
    data[40:48] = b"\xff" * 8
    with pytest.raises(LayoutError):
        read_layout(bytes(data)).entries[0].read(1 << 20)
