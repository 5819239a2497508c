#!/usr/bin/python3
"""What the native stand-ins record of each start (a JSON line in the game
folder's standin.jsonl), read and judged in one place for the tests and
scripts/run-sample.sh; from a shell:

    standin_records.py FOLDER COUNT

waits (5 s at most) for COUNT records and lists each start, shown or
hidden; ends with 1 when there is none."""

import json
import sys
import time
from pathlib import Path

LOG = "standin.jsonl"


def read(folder, count, timeout):
    """The records once count of them have arrived, or (after timeout) the
    ones there are, None if there is no log at all."""
    log = Path(folder) / LOG
    deadline = time.monotonic() + timeout
    while True:
        # A line not yet ended is one still being written.
        lines = log.read_text().split("\n")[:-1] if log.exists() else None
        if lines is not None and len(lines) >= count or time.monotonic() >= deadline:
            return lines if lines is None else [json.loads(line) for line in lines]
        time.sleep(0.05)


def hidden(record):
    """A hidden start on POSIX: no stream of the launcher's (each on the null
    device), and a session of its own, so no controlling terminal."""
    return (record["stdin"], record["stdout"], record["stderr"]) == ("/dev/null",) * 3 \
        and record["sid"] == record["pid"]


def by_program(found, program, protocol):
    """(the upnp.exe starts, TCP first; the duvo.exe starts) of found, with
    program and protocol telling each start's program and last argument."""
    upnp = sorted((start for start in found if program(start) == "upnp.exe"),
                  key=lambda start: protocol(start) != "TCP")
    return upnp, [start for start in found if program(start) == "duvo.exe"]


def main(folder, count):
    found = read(folder, int(count), timeout=5.0)
    if not found:
        print("  none")
        return 1
    for record in found:
        print("  %-60s %s" % (" ".join(record["argv"]), "hidden" if hidden(record) else "shown"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
