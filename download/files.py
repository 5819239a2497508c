"""Files read with a bound and written with a reason: never a traceback."""

import os
import stat

from failure import ReleaseError
from output import shown


def read_file(path, limit=None):
    """A file's bytes, or a ReleaseError that says why not: missing, not a
    file, more than limit bytes, or the system's reason."""
    try:
        # Opened without waiting: a pipe with no writer would hold the open.
        with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK), "rb") as source:
            if not stat.S_ISREG(os.fstat(source.fileno()).st_mode):
                raise ReleaseError("%s is not a file" % shown(path))
            os.set_blocking(source.fileno(), True)
            data = source.read() if limit is None else source.read(limit + 1)
    except FileNotFoundError:
        raise ReleaseError("%s is missing" % shown(path))
    except OSError as error:
        raise ReleaseError("cannot read %s: %s" % (shown(path), error.strerror))
    if limit is not None and len(data) > limit:
        raise ReleaseError("%s holds more than %d bytes" % (shown(path), limit))
    return data


def write_file(path, data):
    """Writes a file in a temporary folder, or a ReleaseError that says why
    it cannot be (a full disk)."""
    try:
        with open(path, "wb") as out:
            out.write(data)
    except OSError as error:
        raise ReleaseError("cannot write %s: %s" % (shown(path), error.strerror))
