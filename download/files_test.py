import os

import pytest

from failure import ReleaseError
from files import read_file


def test_a_file_is_read_within_its_bound(tmp_path):
    (tmp_path / "record").write_bytes(b"12345")
    assert read_file(str(tmp_path / "record"), 5) == b"12345"
    with pytest.raises(ReleaseError, match="record holds more than 4 bytes"):
        read_file(str(tmp_path / "record"), 4)


@pytest.mark.parametrize("kind,reason", [
    ("missing", "is missing"), ("a pipe", "is not a file"), ("a folder", "cannot read"),
    ("a device", "is not a file"),
])
def test_what_is_no_file_is_said_as_what_it_is(tmp_path, kind, reason):
    path = {"missing": tmp_path / "none", "a pipe": tmp_path / "pipe",
            "a folder": tmp_path, "a device": "/dev/zero"}[kind]
    if kind == "a pipe":
        # With no writer: reading it would wait for ever.
        os.mkfifo(path)
    with pytest.raises(ReleaseError, match=reason):
        read_file(str(path), 100)
