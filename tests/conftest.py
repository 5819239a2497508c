"""Shared helpers for the end-to-end tests: a game folder with stand-ins, a
run of the launcher without a controlling terminal, and the stand-ins' log."""

import json
import os
import re
import shutil
import subprocess
import time

import pytest

LAUNCHER = os.environ.get("DUVO_LAUNCHER", "")
STANDIN = os.environ.get("DUVO_STANDIN", "")
REQUIRED = ("duvo.exe", "upnp.exe", "miniupnpc.dll")

BANNER_LINE = "DUVO (Duvolink) Auto Port Mapper v1.0 - Programmed by Quimber"
BANNER = (BANNER_LINE + "\n\n").encode()
MISSING = (" does not exist, please place all the files into your DUVO installation"
           " directory before running the application!")


def transcript(address, newline="\n"):
    """The exact standard output of a full run, redirected (no colours)."""
    lines = [BANNER_LINE, "",
             "Detected Network Adapter LAN IP Address for Port Forwarding: " + address, "",
             "Now attempting to forward the ports \"TCP 8501\" and \"UDP 23513\".",
             "Completed UPnP attempt.", "",
             "Now trying to start \"duvo.exe\", make sure the location of the files are in your"
             " DUVO directory...", "",
             "Now you can try to host games on DUVO, and good luck!", "",
             "Operations completed... Press the ENTER key to exit"]
    return "".join(line + newline for line in lines).encode()


def reported_address(stdout):
    """The address on the report line of a transcript, possibly empty."""
    match = re.search(rb"Port Forwarding: ((?:\d{1,3}\.){3}\d{1,3})?\r?\n", stdout)
    assert match, stdout
    return (match.group(1) or b"").decode()


@pytest.fixture(scope="session")
def built_programs():
    if not (os.path.isfile(LAUNCHER) and os.path.isfile(STANDIN)):
        pytest.fail("DUVO_LAUNCHER and DUVO_STANDIN must name the built programs (run via ctest)")


def make_game_folder(path, files=REQUIRED, standin=None):
    """A folder with the named required files: stand-in programs (the native
    one unless told otherwise) and an empty library file."""
    path.mkdir(parents=True, exist_ok=True)
    for name in files:
        if name == "miniupnpc.dll":
            (path / name).write_bytes(b"")
        else:
            shutil.copy(standin or STANDIN, path / name)
    return path


@pytest.fixture
def game(tmp_path, built_programs):
    return make_game_folder(tmp_path / "game")


def run(cwd, stdin=b"\n", args=(), prefix=(), env=None, **popen):
    """Runs the launcher in its own session, so it has no controlling terminal
    and its message box reports on standard error."""
    options = dict(cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   start_new_session=True, env=env)
    options.update(popen)
    if isinstance(stdin, bytes):
        options["input"] = stdin
    else:
        options["stdin"] = stdin
    return subprocess.run([*prefix, LAUNCHER, *args], timeout=60, **options)


def starts(folder, count, timeout=10.0):
    """The stand-ins' records once count of them have arrived (bounded wait)."""
    log = folder / "standin.jsonl"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if log.exists():
            lines = log.read_text().splitlines()
            if len(lines) >= count:
                return [json.loads(line) for line in lines]
        time.sleep(0.05)
    found = log.read_text() if log.exists() else "(no log)"
    pytest.fail("expected %d stand-in starts within %.0fs, saw: %s" % (count, timeout, found))


def no_starts(folder, wait=0.5):
    time.sleep(wait)
    return not (folder / "standin.jsonl").exists()


def by_program(records):
    """Splits records into (upnp runs sorted TCP first, duvo runs)."""
    upnp = sorted((r for r in records if r["argv"][0] == "./upnp.exe"),
                  key=lambda r: r["argv"][-1] != "TCP")
    duvo = [r for r in records if r["argv"][0] == "./duvo.exe"]
    return upnp, duvo
