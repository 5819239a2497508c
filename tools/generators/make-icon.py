#!/usr/bin/python3
"""Remakes launcher/duvo-portmapper.ico from launcher/duvo-portmapper.svg:
16, 24, 32 and 48 pixels as 32-bit bitmaps (the only kind Windows XP reads)
and 256 pixels as PNG, as Vista and later expect. Needs ImageMagick. The
build uses the committed .ico, so a release never depends on this script or
on the ImageMagick version that ran it."""

import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCE = os.path.join(ROOT, "launcher", "duvo-portmapper.svg")
TARGET = os.path.join(ROOT, "launcher", "duvo-portmapper.ico")
BITMAP_SIZES = (16, 24, 32, 48)
PNG_SIZE = 256


def render(size, folder):
    """The picture at size x size as an 8-bit RGBA PNG file."""
    path = os.path.join(folder, "%d.png" % size)
    # Drawn large and scaled down, so that small sizes are smoothed evenly.
    subprocess.run(["convert", "-background", "none", "-density", "384", SOURCE,
                    "-resize", "%dx%d" % (size, size), "-depth", "8",
                    "-define", "png:exclude-chunks=date,time", "PNG32:" + path], check=True)
    return path


def rgba_pixels(path, size):
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                         check=True).stdout
    assert len(raw) == size * size * 4, path
    return raw


def bitmap_entry(pixels, size):
    """A 32-bit DIB: header, rows bottom-up in BGRA, then the AND mask
    (set where fully transparent, for systems that ignore alpha)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = pixels[(y * size + x) * 4:(y * size + x) * 4 + 4]
            row += bytes((b, g, r, a))
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def main():
    entries = []
    with tempfile.TemporaryDirectory() as folder:
        for size in BITMAP_SIZES:
            entries.append((size, bitmap_entry(rgba_pixels(render(size, folder), size), size)))
        with open(render(PNG_SIZE, folder), "rb") as png:
            entries.append((PNG_SIZE, png.read()))
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for size, data in entries:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data),
                                 offset + len(body))
        body += data
    with open(TARGET, "wb") as icon:
        icon.write(directory + body)
    print("%s: %d bytes" % (TARGET, len(directory) + len(body)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
