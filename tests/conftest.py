"""Fixtures of the end-to-end tests of the native program. The helpers they
use live in launchers.py (the launcher and its stand-ins) and helpers.py
(what scripts share with tests)."""

import os

import pytest

from helpers import (WINE_VERSION, WINE_VERSION_NUMBERS, needs_program, reported_windows_version,
                     reset_wine_version, set_wine_version)
from launchers import LAUNCHER, STANDIN, NativeLauncher, WineLauncher


@pytest.fixture(scope="session")
def built_programs():
    needs_program(os.path.isfile(LAUNCHER) and os.path.isfile(STANDIN),
                  "the native launcher or its stand-in (DUVO_LAUNCHER, DUVO_STANDIN)")


@pytest.fixture
def game(request, tmp_path):
    """A game folder with the three files, stand-ins for the programs: for
    the launcher of the shared table where a test has one, otherwise for
    the program the suite runs (the .exe under Wine, or the native one)."""
    if "launcher" in request.fixturenames:
        kind = request.getfixturevalue("launcher")
    elif os.environ.get("DUVO_WINEPREFIX"):
        kind = WineLauncher()
    else:
        request.getfixturevalue("built_programs")
        kind = NativeLauncher()
    return kind.make_game_folder(tmp_path / "game")


@pytest.fixture(scope="session", autouse=True)
def windows_version():
    """Under Wine, the version the prefix reports for this run, if one is
    asked for (DUVO_WINE_VERSION); proven before any test runs."""
    if WINE_VERSION and os.environ.get("DUVO_WINEPREFIX"):
        set_wine_version()
        assert reported_windows_version() == WINE_VERSION_NUMBERS[WINE_VERSION]
        yield
        reset_wine_version()
    else:
        yield
