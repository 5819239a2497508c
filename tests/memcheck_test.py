"""One full run of the native launcher under valgrind's memcheck: no leak and
no invalid access, in the launcher itself (the programs it starts are not
traced)."""

import os
import re
import shutil
import subprocess
from pathlib import Path

from helpers import known_address, needs_program, transcript
from launchers import records

# Linked dynamically, so that valgrind can replace its allocator.
LAUNCHER = os.environ.get("DUVO_LAUNCHER_DYNAMIC", "")


def test_full_run_is_clean_under_memcheck(game, tmp_path):
    needs_program(shutil.which("valgrind"), "valgrind")
    needs_program(LAUNCHER and os.path.isfile(LAUNCHER), "the dynamically linked launcher")
    log = tmp_path / "memcheck.log"
    result = subprocess.run(
        ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=all",
         "--errors-for-leak-kinds=all", "--error-exitcode=99", "--trace-children=no",
         "--suppressions=%s" % (Path(__file__).parent / "valgrind.supp"),
         "--log-file=%s" % log, LAUNCHER],
        cwd=game, input=b"\n", capture_output=True, start_new_session=True, timeout=300)
    report = log.read_text()
    assert result.returncode == 0, report
    # Every leak kind counts as an error, so this also says nothing leaked.
    assert "ERROR SUMMARY: 0 errors" in report, report
    if "All heap blocks were freed" not in report:
        for kind in ("definitely lost", "indirectly lost", "possibly lost", "still reachable"):
            assert re.search(r"%s: 0 bytes in 0 blocks" % kind, report), report
    assert result.stdout == transcript(known_address(result.stdout))
    assert len(records(game, 3)) == 3
