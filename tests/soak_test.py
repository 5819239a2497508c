"""A thousand runs in a row in one game folder with stand-ins: every run ends
the same way, no started program is left a zombie, and no descriptor of the
launcher leaks into the programs it starts."""

import ctypes
import os
import subprocess

from helpers import children_of, known_address, started, transcript
from launchers import LAUNCHER, by_program, records, run_native

RUNS = int(os.environ.get("DUVO_SOAK_RUNS", "1000"))
PR_SET_CHILD_SUBREAPER = 36


def zombie_children(pid):
    return [child for child, state in children_of(pid) if state == "Z"]


def test_thousand_runs(game):
    first = run_native(game, stdin=subprocess.DEVNULL)
    assert first.returncode == 0
    expected = (0, first.stdout, b"")
    assert first.stdout == transcript(known_address(first.stdout))

    # Orphaned stand-ins come to us, so that none is left unreaped on a host
    # whose first process does not reap.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        for number in range(1, RUNS):
            if number % 100 == 0:
                # Now and then, look at the launcher's children while it waits.
                with started([LAUNCHER], cwd=game, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, start_new_session=True) as launcher:
                    records(game, 3 * (number + 1))
                    assert zombie_children(launcher.pid) == [], "run %d" % number
                    launcher.stdin.close()
                    assert launcher.wait(timeout=30) == 0
                continue
            result = run_native(game, stdin=subprocess.DEVNULL)
            assert (result.returncode, result.stdout, result.stderr) == expected, "run %d" % number
        found = records(game, 3 * RUNS, timeout=60)
    finally:
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG) == (0, 0):
                    break
            except ChildProcessError:
                break
    upnp, duvo = by_program(found)
    assert (len(upnp), len(duvo)) == (2 * RUNS, RUNS)
    leaked = [r for r in found if r["extra_fds"]]
    assert leaked == []
