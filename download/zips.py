"""The release's zips as written: entries in a fixed order, with the
commit's time, fixed permissions and no extra fields."""

import io
import time
import zipfile


def zip_time(epoch):
    """A Unix time as a zip entry carries it: from 1980 on, in two-second
    steps."""
    stamp = time.gmtime(max(int(epoch), 315532800))
    return (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min,
            stamp.tm_sec // 2 * 2)


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def zip_bytes(entries, date):
    """A zip of (name, bytes) in the order given, with fixed metadata."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o100644 if not name.endswith(".exe") else 0o100755) << 16
            archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()
