import os
import threading

import pytest

import sign
from failure import ReleaseError


def pipe_with(data, keep_open=False):
    """The reading end of a pipe fed data by a thread (more than a pipe
    holds, too), closed after unless keep_open."""
    reader, writer = os.pipe()

    def feed():
        try:
            os.write(writer, data)
        except BrokenPipeError:
            pass
        if not keep_open:
            os.close(writer)
    threading.Thread(target=feed, daemon=True).start()
    return reader


def test_a_password_is_read_to_its_end():
    assert sign.read_bounded(pipe_with(b"secret\n"), "FILE") == b"secret\n"


def test_more_than_a_password_is_refused_without_waiting_for_its_end():
    with pytest.raises(ReleaseError, match="FILE holds more than 4096 bytes: no password is "
                                           "that long"):
        sign.read_bounded(pipe_with(b"x" * 100000, keep_open=True), "FILE")


def test_a_password_that_never_ends_is_given_up_on(monkeypatch):
    monkeypatch.setattr(sign, "PASSWORD_WAIT", 0.2)
    with pytest.raises(ReleaseError, match="standard input gave no end of its password "
                                           "within 0.2 s"):
        sign.read_bounded(pipe_with(b"part", keep_open=True), "standard input")
