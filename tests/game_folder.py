#!/usr/bin/python3
"""A game folder as a player's install has it: duvo.exe, upnp.exe and
miniupnpc.dll. The one place that builds one, for the tests, the demo and
the scripts; from a shell:

    game_folder.py FOLDER DUVO UPNP [LIBRARY]

copies DUVO and UPNP in as the two programs and LIBRARY, or an empty file,
as the library."""

import os
import shutil
import sys
from pathlib import Path

REQUIRED = ("duvo.exe", "upnp.exe", "miniupnpc.dll")


def make_game_folder(folder, duvo, upnp, library=None, files=REQUIRED):
    """The folder, made if need be, with those required files that files
    names: the programs copied from duvo and upnp, the library from library
    or empty."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    sources = {"duvo.exe": duvo, "upnp.exe": upnp, "miniupnpc.dll": library}
    for name in files:
        target = folder / name
        if sources[name] is None:
            target.write_bytes(b"")
            continue
        shutil.copy(sources[name], target)
        if name.endswith(".exe"):
            os.chmod(target, 0o755)
    return folder


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    make_game_folder(*sys.argv[1:])
