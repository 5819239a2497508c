"""One table of end-to-end cases, run against the native program and the
.exe under Wine alike: whichever the environment names (see launchers.py).
Stand-ins only, in the machine's own network namespace: no UPnP client ever
runs here."""

import os

import pytest

from helpers import MISSING, banner, reported_address, transcript
from launchers import launcher_kinds

KINDS = launcher_kinds()


@pytest.fixture(params=KINDS or [None], ids=lambda kind: kind.name if kind else "none")
def launcher(request):
    if request.param is None:
        pytest.skip("no launcher named: run through ctest")
    return request.param()


@pytest.fixture
def game(launcher, tmp_path):
    return launcher.make_game_folder(tmp_path / "game")


def full_transcript(launcher, stdout):
    return transcript(reported_address(stdout), launcher.newline)


@pytest.mark.parametrize("args", [(), ("--help", "/?", "-a", "1.2.3.4 9 9 TCP")])
def test_full_run(launcher, game, args):
    # Extra arguments change nothing.
    result = launcher.run(game, args=args)
    address = reported_address(result.stdout)
    assert (result.returncode, result.stdout) == (0, full_transcript(launcher, result.stdout))
    launcher.check_quiet(result)

    starts = launcher.starts(game, 3)
    upnp = sorted((s for s in starts if s.program == "upnp.exe"), key=lambda s: s.arguments[-1])
    duvo = [s for s in starts if s.program == "duvo.exe"]
    address_argument = [address] if address else []
    assert [s.arguments for s in upnp] == [["-a", *address_argument, "8501", "8501", "TCP"],
                                          ["-a", *address_argument, "23513", "23513", "UDP"]]
    assert [s.hidden for s in upnp] == [True, True]
    assert [(s.arguments, s.hidden) for s in duvo] == [([], False)]
    assert {s.folder for s in starts} == {launcher.folder_name(game)}


def test_starts_the_programs_of_the_current_folder(launcher, tmp_path):
    # Older copies lie beside the launcher: the programs started must be the
    # ones the check found in the current folder, never those.
    own_folder = launcher.make_game_folder(tmp_path / "launcher")
    game = launcher.make_game_folder(tmp_path / "game")
    result = launcher.run(game, launcher=launcher.copy_launcher(own_folder))
    assert (result.returncode, result.stdout) == (0, full_transcript(launcher, result.stdout))
    starts = launcher.starts(game, 3)
    assert sorted(s.program for s in starts) == ["duvo.exe", "upnp.exe", "upnp.exe"]
    assert {s.started_from for s in starts} == {launcher.folder_name(game)}
    assert not (own_folder / "standin.jsonl").exists()


@pytest.mark.parametrize("present,missing", [
    ((), "duvo.exe"),
    (("upnp.exe", "miniupnpc.dll"), "duvo.exe"),
    (("duvo.exe", "miniupnpc.dll"), "upnp.exe"),
    (("duvo.exe", "upnp.exe"), "miniupnpc.dll"),
])
def test_missing_file_stops_with_a_message(launcher, tmp_path, present, missing):
    folder = launcher.make_game_folder(tmp_path / "game", present)
    result = launcher.run(folder)
    assert (result.returncode, result.stdout) == (1, banner(launcher.newline))
    launcher.check_message(result, missing + MISSING)
    assert launcher.no_starts(folder)


def test_directory_named_like_a_required_file_is_missing(launcher, tmp_path):
    folder = launcher.make_game_folder(tmp_path / "game", ("duvo.exe", "miniupnpc.dll"))
    (folder / "upnp.exe").mkdir()
    result = launcher.run(folder)
    assert (result.returncode, result.stdout) == (1, banner(launcher.newline))
    launcher.check_message(result, "upnp.exe" + MISSING)
    assert launcher.no_starts(folder)


def test_input_at_its_end_finishes_the_run(launcher, game):
    result = launcher.run(game, stdin=open(os.devnull, "rb"))
    assert (result.returncode, result.stdout) == (0, full_transcript(launcher, result.stdout))


def test_closed_input_is_reported(launcher, game):
    result = launcher.run(game, stdin=None, preexec_fn=lambda: os.close(0))
    assert result.returncode == 1
    expected = full_transcript(launcher, result.stdout) + launcher.failed_read.encode()
    assert result.stdout.startswith(expected)
    assert len(launcher.starts(game, 3)) == 3


def test_failed_output_goes_to_standard_error(launcher, game):
    with open("/dev/full", "wb") as full:
        result = launcher.run(game, stdout=full)
    assert result.returncode == 1
    assert result.stderr.decode().startswith(launcher.failed_write)
    assert launcher.no_starts(game)
