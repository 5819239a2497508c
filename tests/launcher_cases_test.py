"""One table of end-to-end cases, run against the native program and the
.exe under Wine alike: whichever the environment names (see launchers.py).
Stand-ins only, in the machine's own network namespace: no UPnP client ever
runs here."""

import os
import re
import resource
import shutil
import subprocess
import time
from pathlib import Path

import pytest

import helpers
import launchers
from helpers import MISSING, banner, known_address, mapping_arguments, transcript
from game_folder import REQUIRED
from launchers import launcher_kinds, starts_by_program

SOURCE = Path(__file__).resolve().parent.parent

KINDS = launcher_kinds()


@pytest.fixture(params=KINDS or [None], ids=lambda kind: kind.name if kind else "none")
def launcher(request):
    helpers.needs_program(request.param is not None, "the launcher this suite runs")
    return request.param()


def full_transcript(launcher, stdout):
    return transcript(known_address(stdout), launcher.newline)


@pytest.mark.parametrize("args", [(), ("--help", "/?", "-a", "1.2.3.4 9 9 TCP")])
def test_full_run(launcher, game, args):
    # Extra arguments change nothing.
    result = launcher.run(game, args=args)
    # A run that shows nothing says how it ended (seen twice under Wine on
    # a busy machine, with the extra arguments).
    assert result.stdout, (result.returncode, result.stderr)
    address = known_address(result.stdout)
    assert (result.returncode, result.stdout) == (0, full_transcript(launcher, result.stdout))
    launcher.check_quiet(result)

    starts = launcher.starts(game, 3)
    upnp, duvo = starts_by_program(starts)
    assert [s.arguments for s in upnp] == mapping_arguments(address)
    assert [s.hidden for s in upnp] == [True, True]
    assert [(s.arguments, s.hidden) for s in duvo] == [([], False)]
    assert {s.folder for s in starts} == {launcher.folder_name(game)}


@pytest.mark.parametrize("current_folder_holds", [REQUIRED, ()], ids=["all three", "none"])
def test_only_the_current_folders_files_count(launcher, tmp_path, current_folder_holds):
    # Copies lie beside the launcher: the files checked and the programs
    # started are the current folder's, never those.
    own_folder = launcher.make_game_folder(tmp_path / "launcher")
    game = launcher.make_game_folder(tmp_path / "game", current_folder_holds)
    result = launcher.run(game, launcher=launcher.copy_launcher(own_folder))
    if current_folder_holds:
        assert (result.returncode, result.stdout) == \
            (0, full_transcript(launcher, result.stdout))
        starts = launcher.starts(game, 3)
        assert sorted(s.program for s in starts) == ["duvo.exe", "upnp.exe", "upnp.exe"]
        assert {s.started_from for s in starts} == {launcher.folder_name(game)}
    else:
        assert (result.returncode, result.stdout) == (1, banner(launcher.newline))
        launcher.check_message(result, "duvo.exe" + MISSING)
        assert launcher.no_starts(game)
    assert not (own_folder / "standin.jsonl").exists()


@pytest.mark.parametrize("program", ["upnp.exe", "duvo.exe"])
@pytest.mark.parametrize("kind", ["empty", "text", "not executable"])
def test_programs_that_cannot_run_leave_the_run_as_it_was(launcher, game, program, kind):
    # The starts are handed over and their results not looked at: a
    # program that cannot run changes neither transcript nor exit code.
    if kind == "not executable" and launcher.name != "native":
        pytest.skip("Windows has no execute bit")
    path = game / program
    if kind == "empty":
        path.write_bytes(b"")
    elif kind == "text":
        path.write_text("this is no program\n")
    else:
        os.chmod(path, 0o644)
    result = launcher.run(game)
    assert (result.returncode, result.stdout) == (0, full_transcript(launcher, result.stdout))
    launcher.check_quiet(result)
    expected = ["duvo.exe"] if program == "upnp.exe" else ["upnp.exe", "upnp.exe"]
    launcher.starts(game, len(expected))
    time.sleep(0.5)  # no more arrive
    assert sorted(s.program for s in launcher.starts(game, len(expected))) == expected


@pytest.mark.parametrize("present,missing,as_folder", [
    ((), "duvo.exe", False),
    (("upnp.exe", "miniupnpc.dll"), "duvo.exe", False),
    (("duvo.exe", "miniupnpc.dll"), "upnp.exe", False),
    (("duvo.exe", "upnp.exe"), "miniupnpc.dll", False),
    # A folder of the right name is not the file.
    (("duvo.exe", "miniupnpc.dll"), "upnp.exe", True),
])
def test_missing_file_stops_with_a_message(launcher, tmp_path, present, missing, as_folder):
    folder = launcher.make_game_folder(tmp_path / "game", present)
    if as_folder:
        (folder / missing).mkdir()
    result = launcher.run(folder)
    assert (result.returncode, result.stdout) == (1, banner(launcher.newline))
    launcher.check_message(result, missing + MISSING)
    assert launcher.no_starts(folder)


def test_failed_address_lookup_is_one_line_and_starts_nothing(launcher, game):
    result = launcher.run_with_failing_lookup(game)
    assert (result.returncode, result.stdout) == \
        (1, banner(launcher.newline) + launcher.failed_lookup.encode())
    assert launcher.no_starts(game)


def test_no_variable_changes_a_run_and_no_file_is_written(launcher, game):
    # The launcher reads no environment: a run with every variable a
    # runtime, terminal or shell is known to read gives the bytes of a run
    # with none (natively, an empty environment), and the same starts. The
    # folder holds what it held (but the stand-ins' own record); that
    # nothing is written anywhere is e2e_run_test's, traced.
    before = sorted(os.listdir(game))
    plain = launcher.run_with_variables(game, known=False)
    assert plain.returncode == 0, plain.stderr
    plain_starts = launcher.starts(game, 3)
    (game / "standin.jsonl").unlink()
    full = launcher.run_with_variables(game, known=True)
    assert launcher.shown(full) == launcher.shown(plain)
    full_starts = launcher.starts(game, 3)

    def started(starts):
        return sorted((s.program, s.arguments, s.hidden, s.folder) for s in starts)
    assert started(full_starts) == started(plain_starts)
    assert sorted(name for name in os.listdir(game) if name != "standin.jsonl") == before


def test_no_code_of_its_own_can_read_any_variable(launcher):
    # The run above holds a list; this holds any variable of any name: the
    # launcher's own object files refer to no way of reading the
    # environment (the C library's program start does, to hand it on).
    found, objects = launchers.environment_readers()
    assert objects >= 20, "the launcher's object files were not found: %s" % \
        launchers.PRODUCT_OBJECTS
    assert found == []


def test_every_source_builds_with_the_warnings_readme_names_as_errors(launcher):
    readme = (SOURCE / "README.md").read_text()
    flags = re.search(r"The product\s+builds with `([^`]+)`, as errors", readme).group(1).split()
    commands = launchers.product_compile_commands()
    assert len(commands) >= 20, commands
    for words in commands:
        assert [flag for flag in [*flags, "-Werror"] if flag not in words] == [], words


def test_never_listens_on_the_network(launcher, game):
    # While it waits for Enter, after both requests and the client were
    # started, no socket of the launcher's listens or is bound (ss sees
    # every network namespace's own; this one is the machine's).
    helpers.needs_program(shutil.which("ss"), "ss (iproute2)")
    with helpers.started(launcher.command(), cwd=game, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True) as running:
        launcher.starts(game, 3)
        time.sleep(0.5)
        pids = launcher.own_processes(running)
        listening = subprocess.run(["ss", "-H", "-l", "-n", "-p", "-t", "-u", "-w"],
                                   capture_output=True, text=True, check=True).stdout
        running.stdin.write(b"\n")
        running.stdin.close()
        assert running.wait(timeout=60) == 0
    assert pids, "the launcher's process was not found"
    assert [line for line in listening.splitlines()
            if any("pid=%d," % pid in line for pid in pids)] == []


@pytest.mark.parametrize("first_line", [b"", b"x" * 10000], ids=["enter", "long line"])
def test_prompt_takes_one_line_and_leaves_the_rest(launcher, game, first_line):
    # Like a shell's read, and cmd's own readers: whoever reads the same
    # handle next finds what follows the line.
    newline = launcher.newline.encode()
    rest = b"next line" + newline + b"last line" + newline
    result, found = launcher.run_then_read_on(game, first_line + newline + rest)
    assert result.returncode == 0, result.stderr
    assert found == rest


def test_input_at_its_end_finishes_the_run(launcher, game):
    result = launcher.run(game, stdin=open(os.devnull, "rb"))
    assert (result.returncode, result.stdout) == (0, full_transcript(launcher, result.stdout))


def test_closed_input_is_reported(launcher, game):
    result = launcher.run(game, stdin=None, preexec_fn=lambda: os.close(0))
    assert result.returncode == 1
    expected = full_transcript(launcher, result.stdout) + launcher.failed_read.encode()
    assert result.stdout == expected
    assert len(launcher.starts(game, 3)) == 3


# How standard output fails, what the native program's line says of it, and
# whether the .exe under Wine meets it too: Wine maps a closed descriptor,
# a pipe without reader and the file size limit onto its own handles.
@pytest.mark.parametrize("how,native_error,on_wine", [
    ("full device", "No space left on device", True),
    ("closed", "Bad file descriptor", False),
    ("broken pipe", "Broken pipe", False),
    ("file size limit", "File too large", False),
])
def test_failed_output_goes_to_standard_error(launcher, game, tmp_path, how, native_error,
                                              on_wine):
    if launcher.name != "native" and not on_wine:
        pytest.skip("native only")
    if how == "full device":
        with open("/dev/full", "wb") as full:
            result = launcher.run(game, stdout=full)
    elif how == "closed":
        result = launcher.run(game, stdout=None, preexec_fn=lambda: os.close(1))
    elif how == "file size limit":
        with open(tmp_path / "out.txt", "wb") as out:
            result = launcher.run(game, stdout=out, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_FSIZE, (0, resource.RLIM_INFINITY)))
    else:
        read_end, write_end = os.pipe()
        os.close(read_end)
        result = launcher.run(game, stdout=write_end)
        os.close(write_end)
    assert result.returncode == 1  # not killed by SIGPIPE or SIGXFSZ, not a success
    said = result.stderr.decode()
    assert said.startswith(launcher.failed_write)
    if launcher.name == "native":
        assert said == launcher.failed_write + native_error + "\n"
    assert launcher.no_starts(game)
