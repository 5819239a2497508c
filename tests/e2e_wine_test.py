"""The Windows launcher, run under Wine in temporary game folders with
stand-in duvo.exe and upnp.exe (small Windows programs that log how they
were started). The prefix is made and removed by the CTest fixture."""

import contextlib
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import helpers
import launchers
from helpers import (MISSING, WINE_RUN, Terminal, known_address, process_files, set_wine_version,
                     run_through_files, started, wine_quietly)
from launchers import LAUNCHER_EXE, STANDIN_EXE, run_wine, windows_path

MARLETT = "/usr/share/wine/fonts/marlett.ttf"  # Debian's fonts-wine

# Module-wide, so that it comes before the desktop's seconds of booting.
@pytest.fixture(scope="module", autouse=True)
def built_exe_and_prefix():
    helpers.needs_program(os.path.isfile(LAUNCHER_EXE) and os.path.isfile(STANDIN_EXE)
                          and os.environ.get("DUVO_WINEPREFIX"),
                          "the .exe, its stand-in or the Wine prefix (ctest --preset windows)")


# The .exe and its stand-ins, as the shared table of cases uses them.
WINE = launchers.WineLauncher()


# The shared cases (full run, missing files, input and output failures) are
# in launcher_cases_test.py; here, what only Windows has.

@pytest.fixture(scope="module")
def desktop(built_exe_and_prefix):
    """An X display of our own (Xvfb) and a Wine prefix booted on it, for
    every test of the module that needs one: booting takes seconds."""
    helpers.needs_program(shutil.which("Xvfb") and shutil.which("xdotool")
                          and shutil.which("import"), "Xvfb, xdotool or imagemagick")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as display_number:
            display = ":" + display_number.readline().strip()
        prefix = tempfile.mkdtemp(prefix="duvo-wine-desktop-")
        with helpers.wine_prefix(prefix, env=dict(os.environ, DISPLAY=display)) as env:
            # No window manager runs on this display: Wine draws each window's
            # frame and title bar itself, as a player sees them, with the
            # symbol font of its caption buttons in the prefix's own font folder.
            fonts = Path(prefix, "drive_c", "windows", "Fonts")
            fonts.mkdir(parents=True, exist_ok=True)
            if os.path.isfile(MARLETT):
                shutil.copy(MARLETT, fonts)
            for name in ("Managed", "Decorated"):
                wine_quietly(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", name,
                              "/d", "N" if name == "Managed" else "Y", "/f"], env)
            set_wine_version(env)
            yield env
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=30)


def find_window(display, *criteria, timeout=60):
    """The first visible window on display that xdotool's criteria (--name
    TITLE, --pid PID) match, waited for; None if none shows in time. A
    search ends at once, with an X error and nothing found, when a window
    goes away while it is being looked at (Wine makes and drops windows as
    a program starts, more so on a busy machine): it is made again until
    the time is up."""
    deadline = time.monotonic() + timeout
    while (left := deadline - time.monotonic()) > 0:
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", *criteria],
                                   env=display, capture_output=True, text=True, timeout=left)
        except subprocess.TimeoutExpired:
            return None
        windows = found.stdout.split()
        if windows:
            return windows[0]
        time.sleep(0.2)
    return None


def window_title(display, window):
    return subprocess.run(["xdotool", "getwindowname", window], env=display,
                          capture_output=True, text=True, timeout=30).stdout.strip()


def artifacts_folder(tmp_path):
    """Where the pictures go: DUVO_ARTIFACTS (scripts/screenshots.sh takes
    them from there, each with its window's title in a .title file beside
    it), or the test's own folder."""
    folder = Path(os.environ.get("DUVO_ARTIFACTS", tmp_path))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def press_enter(display, window, ended, tries=10):
    """Clicks into the window and presses Enter until ended() says the
    launcher has ended: a window that has just shown may not take the
    keyboard yet. True when it ended."""
    for _ in range(tries):
        subprocess.run(["xdotool", "mousemove", "--window", window, "100", "100", "click", "1",
                        "sleep", "0.5", "key", "Return"], env=display, capture_output=True,
                       timeout=30)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            if ended():
                return True
            time.sleep(0.2)
    return False


@contextlib.contextmanager
def ended_on_the_way_out(desktop):
    """Ends, on every way out, what is left of the launchers run on
    desktop's prefix (a detached one outlives its starter): a row that
    fails must leave no launcher, nor its window, to the next."""
    try:
        yield
    finally:
        prefix = b"WINEPREFIX=" + os.fsencode(desktop["DUVO_WINEPREFIX"])
        in_prefix = {pid for pid, env in process_files("environ") if prefix in env.split(b"\0")}
        for pid in WINE.own_processes(None):
            if pid in in_prefix:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def test_redirected_text_is_in_the_ansi_code_page(tmp_path):
    # A file or pipe gets the system's ANSI code page (1252 for Wine's
    # English locale): a letter it has is one byte, one it lacks is "?".
    # Without a display the message's text goes to standard error, titled
    # after the executable's name.
    folder = WINE.make_game_folder(tmp_path / "game", ("upnp.exe", "miniupnpc.dll"))
    shutil.copy(LAUNCHER_EXE, folder / "Caf\u00e9\u4e2d.exe")
    env = {key: value for key, value in os.environ.items() if key != "DISPLAY"}
    result = run_wine(folder, stdin=b"", launcher="Caf\u00e9\u4e2d.exe",
                      env=dict(env, LANG="C.UTF-8"))
    assert result.returncode == 1
    assert result.stdout == helpers.banner(WINE.newline)
    assert result.stderr == b"Caf\xe9?: duvo.exe" + MISSING.encode() + b"\r\n"


@pytest.mark.parametrize("exe_name,title", [
    ("duvo-portmapper.exe", "duvo-portmapper"),
    ("\u03a3\u039f\u03a6\u0399\u0391.exe", "\u03a3\u03bf\u03c6\u03b9\u03b1"),
])
def test_message_box_on_a_real_display(tmp_path, desktop, exe_name, title):
    folder = WINE.make_game_folder(tmp_path / "game", ("duvo.exe", "upnp.exe"))
    shutil.copy(LAUNCHER_EXE, folder / exe_name)
    # Wine's own message box traces the text it was given.
    env = dict(desktop, WINEDEBUG_OVERRIDE="-all,trace+msgbox")
    # Files, not pipes: a Wine program that the run starts inherits the
    # streams, and a pipe it holds would keep the run's end from showing.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            started([WINE_RUN, exe_name], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                    stdout=out, stderr=err, start_new_session=True) as launcher:
        window = find_window(desktop, "--pid", str(launcher.pid))
        assert window, "no message box showed"
        shown_title = window_title(desktop, window)
        assert shown_title == title
        assert launcher.poll() is None  # modal: waits for the player
        artifacts = artifacts_folder(tmp_path)
        picture = "message-box.png" if exe_name == "duvo-portmapper.exe" else "message-box-renamed.png"
        subprocess.run(["import", "-window", window, str(artifacts / picture)],
                       env=desktop, check=True, timeout=60)
        # The title beside the picture, for scripts/screenshots.sh's check.
        (artifacts / (picture + ".title")).write_text(shown_title)
        subprocess.run(["xdotool", "mousemove", "--window", window, "5", "5", "key", "Return"],
                       env=desktop, timeout=30)
        launcher.wait(timeout=60)
        out.seek(0)
        err.seek(0)
        shown, traced = out.read(), err.read().decode(errors="replace")
    assert (launcher.returncode, shown) == (1, helpers.banner(WINE.newline))
    assert ('trace:msgbox:MSGBOX_OnInit L"miniupnpc.dll%s"' % MISSING) in traced
    assert WINE.no_starts(folder)


# How front-ends start the launcher unseen (tests/wine/detached_start.c),
# and whether it must open a console window of its own: where its input or
# output would be nowhere or unseen, yes, and Enter is awaited there; where
# both are redirected, no.
# A caller that shares a console window of its own but gives no usable
# input or output: the launcher stays on that window, and waits there.
@pytest.mark.parametrize("mode,window", [
    ("detached", "duvo-portmapper"),
    ("no-window", "duvo-portmapper"),
    ("no-window-unusable", "duvo-portmapper"),
    ("no-window-output", "duvo-portmapper"),
    ("inside-windowless", None),
    # Wine may not yet tell the launcher of the starter's window when it
    # starts; it then opens one of its own, in sight too.
    ("visible-unusable", "visible-starter|duvo-portmapper"),
    ("visible-output", "visible-starter|duvo-portmapper"),
    # Detached, with copies of the starter's own console handles: a console
    # the launcher is not attached to, so they are no use to it.
    ("detached-copies", "duvo-portmapper"),
    # Non-blocking pipes (PIPE_NOWAIT) are waited for, as on POSIX: input
    # whose Enter comes 3 s on, output into 64 bytes read 3 s on.
    ("nowait-input", None),
    ("nowait-output", None),
])
def test_hidden_starts_wait_for_enter_in_sight(game, desktop, tmp_path, mode, window):
    shutil.copy(LAUNCHER_EXE, game / "duvo-portmapper.exe")
    output = tmp_path / "transcript.txt"
    with tempfile.TemporaryFile() as out, ended_on_the_way_out(desktop):
        with started([WINE_RUN, os.environ["DUVO_DETACHED_START_EXE"], "150",
                      windows_path(game / "duvo-portmapper.exe"), mode, windows_path(output)],
                     cwd=game, env=desktop, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                     start_new_session=True) as starter:
            if window:
                # 32-bit Wine under qemu-user may take a minute to show one.
                shown = find_window(desktop, "--name", window, timeout=90)
                assert shown, "no console window showed"
                assert len(WINE.starts(game, 3)) == 3  # the run went on to the prompt
                assert press_enter(desktop, shown, lambda: starter.poll() is not None,
                                   tries=20)
            else:
                # Enter comes through the pipe 5 s on: looked for until the
                # whole run has ended, however slowly it runs, no window
                # may show.
                while starter.poll() is None:
                    assert find_window(desktop, "--name", "duvo-portmapper",
                                       timeout=1) is None, "a console window showed"
            code = starter.wait(timeout=200)
    assert code == 0
    assert len(WINE.starts(game, 3)) == 3
    if mode in ("no-window-output", "inside-windowless", "visible-output", "nowait-input",
                "nowait-output"):
        captured = output.read_bytes()
        assert captured == helpers.transcript(known_address(captured), WINE.newline)


def test_planted_dlls_are_never_loaded(game):
    # Copies of a DLL that leaves a marker when loaded lie in the game folder,
    # beside the launcher as players install it, under the names of the DLLs
    # the launcher loads itself. Wine is told to prefer DLL files to its own
    # built-in copies, so that it loads the first file its search finds, as
    # Windows does for a DLL that is not a KnownDLL.
    for name in ("iphlpapi.dll", "ws2_32.dll"):
        shutil.copy(os.environ["DUVO_PLANTED_DLL"], game / name)
    shutil.copy(LAUNCHER_EXE, game / "duvo-portmapper.exe")
    shutil.copy(os.environ["DUVO_LOAD_BY_NAME_EXE"], game / "load-by-name.exe")
    env = dict(os.environ, WINEDLLOVERRIDES_EXTRA="iphlpapi,ws2_32=n,b")
    control = subprocess.run([WINE_RUN, str(game / "load-by-name.exe")], cwd=game, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=120)
    # The control: a load by bare name does take the planted copy.
    assert control.returncode == 0
    assert (game / "iphlpapi.dll.loaded").exists()
    (game / "iphlpapi.dll.loaded").unlink()

    result = run_wine(game, env=env, launcher=str(game / "duvo-portmapper.exe"))
    assert result.returncode == 0, result.stderr
    assert result.stdout == helpers.transcript(known_address(result.stdout), WINE.newline)
    assert len(WINE.starts(game, 3)) == 3
    assert sorted(p.name for p in game.glob("*.loaded")) == []


def read_back_console(env, name, folder):
    """[(attribute, text)] of each row of the console of the process name,
    read from its screen buffer by another program attached to it."""
    path = folder / "screen.txt"
    result = subprocess.run([WINE_RUN, os.environ["DUVO_CONSOLE_SCREEN_EXE"], name,
                             windows_path(path)], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if result.returncode != 0 or not path.exists():
        return []
    rows = []
    for line in path.read_text(encoding="utf-8").splitlines():
        attribute, _, text = line.partition(" ")
        rows.append((int(attribute), text))
    return rows


def pixel_rows(png):
    """The picture as rows of (r, g, b) tuples."""
    width, height = helpers.picture_size(png)
    raw = subprocess.run(["convert", str(png), "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def console_area(rows):
    """The rows and columns of the console's own black area, without the
    window's frame and title bar that Wine draws around it."""
    def mostly_black(line):
        return sum(1 for colour in line if colour == BLACK) * 2 > len(line)
    inside_rows = [y for y, row in enumerate(rows) if mostly_black(row)]
    top, bottom = inside_rows[0], inside_rows[-1]
    columns = [x for x in range(len(rows[0]))
               if mostly_black([row[x] for row in rows[top:bottom + 1]])]
    left, right = columns[0], columns[-1]
    return [row[left:right + 1] for row in rows[top:bottom + 1]]


def bands(rows_with_colour):
    """The number of runs of consecutive row numbers."""
    return sum(1 for y in rows_with_colour if y - 1 not in rows_with_colour)


BRIGHT_GREEN, LIGHT_GREY, BLACK = (0, 255, 0), (192, 192, 192), (0, 0, 0)


def test_console_run_shows_its_colours_and_every_line(game, desktop, tmp_path):
    # The path players take: a real console, written with WriteConsoleW and
    # SetConsoleTextAttribute, and Enter read with ReadConsoleW.
    shutil.copy(LAUNCHER_EXE, game / "duvo-portmapper.exe")
    # Started by the path a player's install has, which the console's title
    # shows: C:\Games\DUVO, a link to the game folder.
    games = Path(desktop["DUVO_WINEPREFIX"], "drive_c", "Games")
    games.mkdir(exist_ok=True)
    (games / "DUVO").symlink_to(game)
    with tempfile.TemporaryFile() as out, started(
            [WINE_RUN, "wineconsole", "C:\\Games\\DUVO\\duvo-portmapper.exe"], cwd=game,
            env=desktop, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
            start_new_session=True) as launcher:
        window = find_window(desktop, "--name", "duvo-portmapper")
        assert window, "no console window showed"
        rows = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            rows = read_back_console(desktop, "duvo-portmapper.exe", tmp_path)
            if any(text.startswith("Operations completed") for _, text in rows):
                break
            time.sleep(0.5)
        # Every line of the transcript, as the console wrapped it.
        shown = [(attribute, text) for attribute, text in rows if text]
        expected_lines = [line for line in helpers.transcript(
            known_address("\n".join(text for _, text in rows).encode() + b"\n"),
            WINE.newline).decode().split("\r\n") if line]
        wrapped = [line[i:i + 80].rstrip() for line in expected_lines
                   for i in range(0, len(line), 80)]
        assert [text for _, text in shown] == wrapped
        assert [attribute for attribute, _ in shown] == [10] + [7] * (len(shown) - 1)

        picture = artifacts_folder(tmp_path) / "console.png"
        picture.with_name("console.png.title").write_text(window_title(desktop, window))
        # On the screen: the banner in bright green, the rest in light
        # grey, nothing else but the black background. Left out: the
        # scrollbar at the right edge, and the rows below the last line
        # of text, where the blinking cursor waits. The window may paint
        # a little after the console holds the text: the picture is taken
        # again until every line shows.
        deadline = time.monotonic() + 30
        while True:
            subprocess.run(["import", "-window", window, str(picture)], env=desktop,
                           check=True, timeout=60)
            pixels = [row[:-40] for row in console_area(pixel_rows(picture))]
            green = {y for y, row in enumerate(pixels) if BRIGHT_GREEN in row}
            grey = {y for y, row in enumerate(pixels) if LIGHT_GREY in row}
            if (green and bands(grey) == len(shown) - 1) or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert green and grey
        assert bands(green) == 1 and max(green) < min(grey)
        assert bands(grey) == len(shown) - 1
        colours = {colour for row in pixels[:max(grey) + 1] for colour in row}
        assert colours <= {BRIGHT_GREEN, LIGHT_GREY, BLACK}, colours - {BLACK}

        assert press_enter(desktop, window, lambda: launcher.poll() is not None)
        assert launcher.wait(timeout=60) == 0
    assert len(WINE.starts(game, 3)) == 3


# -- Linux players: the .exe as the players' guide tells them to start it ---------------

def plain_wine_in_a_terminal(game, tmp_path, env):
    """The guide's first way: in a terminal, in the game folder, plain wine
    (here through wine-run, which adds the prefix of env and WINEDEBUG=-all,
    as the guide tells players to). No wineconsole: Wine draws the console
    on the terminal itself. Returns (the rows, the rows with colours)."""
    shutil.copy(LAUNCHER_EXE, game / "duvo-portmapper.exe")
    script = ("cd %s\nstty -g > %s/before\n%s duvo-portmapper.exe\necho exit=$?\n"
              "stty -g > %s/after\nsleep 600\n" % (shlex.quote(str(game)), tmp_path, WINE_RUN,
                                                   tmp_path))
    env = {key: value for key, value in env.items() if key not in ("DISPLAY", "TMUX")}
    terminal = Terminal(tmp_path, script, dict(env, TERM="xterm-256color"))
    try:
        assert terminal.wait_for("Press the ENTER key to exit"), terminal.rows()
        terminal.tmux("send-keys", "Enter")
        assert terminal.wait_for("exit="), terminal.rows()
        return terminal.rows(), terminal.rows(colours=True)
    finally:
        terminal.close()


def test_plain_wine_in_a_players_terminal(game, tmp_path):
    shown, coloured = plain_wine_in_a_terminal(game, tmp_path, os.environ)
    address = known_address("\n".join(shown).encode() + b"\n")
    lines = helpers.transcript(address).decode().split("\n")[:-1]
    # Every line as the transcript has it, the Enter echoed, the exit code.
    assert shown == lines + ["", "exit=0"]
    # The banner in bright green, then the terminal's own colour.
    assert coloured[0] == "\x1b[92m" + helpers.BANNER_LINE
    assert coloured[2].startswith("\x1b[39mDetected Network Adapter")
    assert sum(row.count("\x1b[") for row in coloured) == 2
    assert (tmp_path / "after").read_text() == (tmp_path / "before").read_text()
    starts = WINE.starts(game, 3)
    assert {start.folder for start in starts} == {windows_path(game)}


def test_plain_wine_in_steams_layout(tmp_path):
    # Steam keeps the game in steamapps/common/<game> and its prefix in
    # steamapps/compatdata/<id>/pfx, whose drive_c holds no game folder:
    # the guide's first way, with that folder and that prefix.
    library = tmp_path / "Steam Library" / "steamapps"
    game = WINE.make_game_folder(library / "common" / "DUVO Netplay")
    prefix = library / "compatdata" / "2400180" / "pfx"
    prefix.parent.mkdir(parents=True)
    with helpers.wine_prefix(str(prefix)) as env:
        shown, _ = plain_wine_in_a_terminal(game, tmp_path, env)
        assert shown[-1] == "exit=0" and helpers.BANNER_LINE in shown[0], shown
        starts = WINE.starts(game, 3)
    assert {start.folder for start in starts} == {windows_path(game)}
    assert not list((prefix / "drive_c").glob("**/duvo.exe"))


def test_start_unix_without_a_display_starts_nothing(game, tmp_path):
    # The guide's "if nothing happens": over SSH or on a text console the
    # second way has no desktop for its window, and ends at once.
    shutil.copy(LAUNCHER_EXE, game / "duvo-portmapper.exe")
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = run_through_files([WINE_RUN, "start", "/unix", str(game / "duvo-portmapper.exe")],
                               merged=True, cwd=tmp_path, env=env)
    assert (result.returncode, result.stdout) == (0, b"")
    assert WINE.no_starts(game)


def test_start_unix_from_another_folder_runs_in_the_game_folder(game, desktop, tmp_path):
    # The guide's second way, which file managers take: wine start /unix
    # PATH, from wherever. The game folder's files are the ones checked and
    # started, in a console window of the launcher's own, which Enter closes.
    shutil.copy(LAUNCHER_EXE, game / "duvo-portmapper.exe")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    # Decoys where the player stands: none of them may be used.
    WINE.make_game_folder(elsewhere)
    result = run_through_files([WINE_RUN, "start", "/unix", str(game / "duvo-portmapper.exe")],
                               merged=True, cwd=elsewhere, env=desktop)
    assert result.returncode == 0
    window = find_window(desktop, "--name", "duvo-portmapper")
    assert window, "no console window showed"
    starts = WINE.starts(game, 3)
    # The starts are handed over, not waited for: they record in any order.
    assert sorted(start.program for start in starts) == ["duvo.exe", "upnp.exe", "upnp.exe"]
    assert {start.started_from for start in starts} == {windows_path(game)}
    assert {start.folder for start in starts} == {windows_path(game)}
    assert WINE.no_starts(elsewhere)
    assert press_enter(desktop, window, lambda: find_window(
        desktop, "--name", "duvo-portmapper", timeout=1) is None)


def test_utf16_input_is_given_back_after_its_whole_line_end(game):
    # Windows PowerShell 5 writes "" > enter.txt as UTF-16 LE with its mark.
    # The next reader of the handle (cmd's set /p, reading bytes) must start
    # at the next character, not at the 0x00 that ends the line end.
    shutil.copy(LAUNCHER_EXE, game / "duvo-portmapper.exe")
    (game / "enter.txt").write_bytes("\ufeff\r\nnext\r\n".encode("utf-16-le"))
    with open(game / "enter.txt", "rb") as lines:
        result = run_wine(game, stdin=lines, launcher="cmd",
                          args=("/v:on", "/c", "duvo-portmapper.exe & set /p NEXT= & echo [!NEXT!]"))
    assert result.returncode == 0, result.stderr
    # set /p stops at the 0x00 after "n".
    address = known_address(result.stdout)
    assert result.stdout == helpers.transcript(address, WINE.newline) + b" [n]\r\n"
