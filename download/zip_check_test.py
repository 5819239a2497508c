import struct
import zipfile
import zlib

import pytest

from zip_check import entry_lines, whole_zip_reasons, windows_file
from repository import git
from zipfixtures import (commented, extracted, plain_zip, release_zip, rename_local_header,
                         unicode_path, with_extra, with_gap)
from ziplayout import read_layout
from zips import zip_bytes, zip_time

FILES = [("README.txt", b"the guide\r\n"), ("LICENSE.txt", b"the licence\r\n")]
GENUINE_ZIP = release_zip(FILES)
GENUINE = dict(arch="x64", name="duvo.zip", zip=GENUINE_ZIP, layout=read_layout(GENUINE_ZIP),
               entries=dict(FILES), unsigned=None)
def stored(name):
    """An entry as the release writes it, but stored, not deflated."""
    info = zipfile.ZipInfo(name, date_time=(2027, 1, 4, 12, 0, 0))
    info.create_system, info.external_attr = 3, 0o100644 << 16
    return info


OTHER_CASE = "NOT what every player gets: entry %d (%s) is extracted to the same file; its " \
             "own bytes: identical"


@pytest.mark.parametrize("name,written,notes", [
    ("README.txt", "README.txt", []),
    ("README.txt.", "README.txt", ["a trailing dot or space, which Windows drops: it writes "
                                   "README.txt"]),
    ("README.txt ", "README.txt", ["a trailing dot or space, which Windows drops: it writes "
                                   "README.txt"]),
    ("README.txt::$DATA", "README.txt", ["a colon, which Windows takes for a stream of "
                                         "README.txt"]),
    ("con", "con", ["con is a device on Windows, not a file"]),
    ("docs/LPT1.txt", "docs/LPT1.txt", ["LPT1.txt is a device on Windows, not a file"]),
])
def test_names_are_seen_as_windows_writes_them(name, written, notes):
    assert windows_file(name) == (written, notes)


# Each row: the zip, and its lines as the verifier gives them.
ROWS = [
    ("the release's own", GENUINE_ZIP,
     ["README.txt: identical", "LICENSE.txt: identical"]),
    ("a name in other case after the genuine one", release_zip(FILES + [("readme.TXT", b"x")]),
     ["README.txt: " + OTHER_CASE % (3, "readme.TXT"), "LICENSE.txt: identical",
      "readme.TXT: EXTRA: the release has no such file (only README.txt, in other case)"]),
    ("a Unicode Path field naming the guide", plain_zip(FILES + [(
        with_extra("notes.txt", unicode_path("README.txt", "notes.txt")), b"forged\r\n")]),
     ["README.txt: " + OTHER_CASE % (3, "notes.txt"), "LICENSE.txt: identical",
      "notes.txt: its headers name it differently (notes.txt, README.txt): extractors may "
      "write any; extra fields, which the release's entries never have: Info-ZIP Unicode "
      "Path (0x7075) naming it README.txt"]),
    ("a local header naming another file", rename_local_header(GENUINE_ZIP, "LICENSE.txt",
                                                               "LICENSE.exe"),
     ["README.txt: identical", "LICENSE.txt: its headers name it differently (LICENSE.txt, "
      "LICENSE.exe): extractors may write any",
      "LICENSE.txt: MISSING: the release holds it, the zip does not"]),
    ("a changed zip before the genuine one", plain_zip([("README.txt", b"forged\r\n")])
     + GENUINE_ZIP,
     ["%s: NOT certain to be what a player gets: the zip holds entries outside its "
      "directory, which some extractors write instead; its own bytes: identical" % name
      for name, _ in FILES]),
    ("a CRC that does not match", release_zip(FILES[:1] + [("LICENSE.txt", b"the licence\r\n")])
     .replace(struct.pack("<I", zlib.crc32(b"the licence\r\n")),
              struct.pack("<I", zlib.crc32(b"the licence\r\n") ^ 1)),
     ["README.txt: identical", "LICENSE.txt: unreadable: its bytes do not match its header's "
      "size and CRC (extractors refuse or warn)"]),
    ("a trailing dot on a changed guide", release_zip(FILES + [("README.txt.", b"forged")]),
     ["README.txt: " + OTHER_CASE % (3, "README.txt."),
      "LICENSE.txt: identical", "README.txt.: a trailing dot or space, which Windows drops: "
      "it writes README.txt"]),
]


@pytest.mark.parametrize("row,data,lines", ROWS, ids=[row[0] for row in ROWS])
def test_identical_is_said_only_of_what_every_extractor_writes(tmp_path, row, data, lines):
    matched, said = entry_lines(read_layout(data), data, GENUINE, str(tmp_path), None)
    assert said == lines
    assert matched == (data == GENUINE_ZIP)
    (tmp_path / "download.zip").write_bytes(data)
    for extractor, out in extracted(tmp_path / "download.zip", tmp_path).items():
        for line in said:
            name, verdict = line.split(": ", 1)
            if verdict == "identical":
                assert (out / name).read_bytes() == GENUINE["entries"][name], (extractor, name)


@pytest.mark.parametrize("data,reasons", [
    (GENUINE_ZIP + b"junk", ["4 bytes after its end"]),
    (with_gap(GENUINE_ZIP, 2, b"padding"), ["7 bytes between entries"]),
    (commented(GENUINE_ZIP, b"made elsewhere"), ["a comment"]),
    (plain_zip([(stored(name), data) for name, data in FILES]),
     ["other compressed bytes than the release's"]),
    (zip_bytes(FILES, (2030, 1, 1, 0, 0, 0)),
     ["its entries carry the time 2030-01-01 00:00:00, the commit's is 2027-01-04 12:00:00"]),
    (zip_bytes(FILES[::-1], (2027, 1, 4, 12, 0, 0)), ["its entries in another order"]),
    (plain_zip([(with_extra(name, b""), data) for name, data in FILES]),
     ["other file attributes than the release's"]),
])
def test_the_whole_zip_says_why_it_differs(tmp_path, data, reasons):
    layout = read_layout(data)
    matched, _ = entry_lines(layout, data, GENUINE, str(tmp_path), None)
    assert matched
    assert whole_zip_reasons(layout, data, GENUINE, matched) == reasons


def test_another_time_is_named_as_the_commits_that_have_it(tmp_path):
    commit, seconds = git("log", "-1", "--format=%H %ct").split()
    data = zip_bytes(FILES, zip_time(seconds))
    layout = read_layout(data)
    matched, _ = entry_lines(layout, data, GENUINE, str(tmp_path), None)
    reasons = whole_zip_reasons(layout, data, GENUINE, matched)
    assert len(reasons) == 1 and reasons[0].startswith("its entries carry the time ")
    assert commit in reasons[0].split("(the time of commit ", 1)[1]
