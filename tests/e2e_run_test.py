"""The built launcher run in temporary game folders with recording stand-ins,
in the machine's own network namespace: no UPnP client ever runs here."""

import contextlib
import fcntl
import os
import pty
import pwd
import re
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import termios
import time
import tty
from pathlib import Path

import pytest

from game_folder import REQUIRED
from helpers import (MISSING, Terminal, banner, children_of, cpu_seconds, known_address,
                     needs_program, over_empty_folders, process_stat, reachable_folder, started,
                     transcript)
from launchers import LAUNCHER, by_program, make_game_folder, no_records, records, run_native

BANNER = banner()

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root for a mount namespace")


@pytest.fixture(autouse=True)
def built_launcher(built_programs):
    """Every test here runs the native launcher: none passes without it."""


def without_proc(command):
    """command run where /proc is an empty folder, as in bare sandboxes."""
    if os.environ.get("DUVO_SANITIZED"):
        pytest.skip("the sanitizers' own runtime cannot work without /proc")
    return over_empty_folders(["/proc"], command)


def ignoring(*numbers):
    """What a child runs before the program, so that the program starts
    with those signals ignored, as a caller may leave them."""
    def ignore():
        for number in numbers:
            signal.signal(number, signal.SIG_IGN)
    return ignore


ignore_hang_ups = ignoring(signal.SIGHUP, signal.SIGINT, signal.SIGTERM)


# The full run itself is in launcher_cases_test.py; here, what only POSIX
# has: the started programs begin as from a fresh shell, whatever signals
# the caller left ignored.
@pytest.mark.parametrize("ignored", [(), (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)])
def test_started_programs_start_clean(game, ignored):
    result = run_native(game, preexec_fn=ignoring(*ignored))
    assert result.returncode == 0
    upnp, duvo = by_program(records(game, 3))
    for record in upnp:  # hidden: no console, a session of its own
        assert (record["stdin"], record["stdout"], record["stderr"]) == ("/dev/null",) * 3
        assert record["sid"] == record["pid"]
    for record in upnp + duvo:
        assert record["extra_fds"] == []
        assert record["sig_ignored"] == record["sig_blocked"] == "0000000000000000"


def test_shown_client_shares_the_launchers_streams(game, tmp_path):
    out_path = tmp_path / "out.txt"
    with open(out_path, "wb") as out:
        result = run_native(game, stdout=out)
    assert result.returncode == 0
    _, duvo = by_program(records(game, 3))
    assert duvo[0]["stdout"] == str(out_path)
    assert duvo[0]["sid"] != duvo[0]["pid"]


def run_removed_while_running(folder, launcher):
    """Runs launcher in folder and removes its file while it runs: its
    first write blocks on a full pipe until the file is gone."""
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    with contextlib.suppress(BlockingIOError):
        while True:
            os.write(writer, b"x" * 4096)
    os.set_blocking(writer, True)
    with started([str(launcher)], cwd=folder, stdin=subprocess.DEVNULL, stdout=writer,
                 stderr=subprocess.PIPE, start_new_session=True) as process:
        os.close(writer)
        time.sleep(0.3)
        launcher.unlink()
        with os.fdopen(reader, "rb") as drained:
            drained.read()
        stderr = process.stderr.read()
        code = process.wait(timeout=30)
    return code, stderr


# Each row: the executable's name, how it is started, and the title.
@pytest.mark.parametrize("executable,start,title", [
    ("DUVO.PortMapper.bin", "by its path", "Duvo"),
    # Anyone can name the file: its control characters never reach the
    # terminal.
    ("\x1b]0;owned\x07\x1b[2J.bin", "by its path", "?]0;owned??[2j"),
    # A leading dot hides the file; it is no part of the name.
    (".duvo-portmapper", "by its path", "duvo-portmapper"),
    # Without /proc the executable's own path is unknown: the title comes
    # from the name it was started by, or is the program's own.
    pytest.param("Renamed.Launcher", "without /proc", "Renamed", marks=needs_root),
    pytest.param(".duvo-portmapper", "as ./NAME without /proc", "duvo-portmapper",
                 marks=needs_root),
    pytest.param("duvo-portmapper", "with an empty argv[0] without /proc", "duvo-portmapper",
                 marks=needs_root),
    ("duvo-portmapper", "removed while it runs", "duvo-portmapper"),
])
def test_message_is_titled_after_the_executable(tmp_path, executable, start, title):
    folder = tmp_path / "empty"
    folder.mkdir()
    renamed = (folder if start.startswith("as ./") else tmp_path) / executable
    shutil.copy(LAUNCHER, renamed)
    if start == "removed while it runs":
        code, stderr = run_removed_while_running(folder, renamed)
    else:
        prefix = []
        launcher = str(renamed)
        if start.startswith("as ./"):
            launcher = "./" + executable
        elif start.startswith("with an empty argv[0]"):
            prefix = ["bash", "-c", 'exec -a "" "$0"']
        if start.endswith("without /proc"):
            prefix = without_proc(prefix)
        result = run_native(folder, stdin=b"", prefix=prefix, launcher=launcher)
        code, stderr = result.returncode, result.stderr
    assert code == 1
    assert stderr.decode() == title + ": duvo.exe" + MISSING + "\n"


# The system calls that change a file system: any open for writing or
# creating, and every call that makes, removes, renames or alters a file.
CHANGING_CALLS = ("creat", "mkdir", "mkdirat", "mknod", "mknodat", "unlink", "unlinkat",
                  "rmdir", "rename", "renameat", "renameat2", "link", "linkat", "symlink",
                  "symlinkat", "truncate", "ftruncate", "fallocate", "chmod", "fchmod",
                  "fchmodat", "chown", "fchown", "lchown", "fchownat", "utime", "utimes",
                  "utimensat", "futimesat", "setxattr", "lsetxattr", "fsetxattr",
                  "removexattr", "lremovexattr", "fremovexattr", "mount", "umount2")
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE")
# The terminal (the message box) and the null device (the hidden runs'
# streams) are opened for writing, and are no files.
DEVICES = ("/dev/tty", "/dev/null")


def file_changes(log):
    """The calls in an strace log that would change a file, and how many
    calls the log holds."""
    found, calls = [], 0
    for line in log.read_text().splitlines():
        call = re.match(r"(\w+)\((.*)", line)
        if not call:
            continue
        calls += 1
        name, arguments = call.groups()
        if name in ("open", "openat", "openat2"):
            path = re.search(r'"((?:[^"\\]|\\.)*)"', arguments)
            if path and path.group(1) not in DEVICES and any(flag in arguments
                                                              for flag in WRITE_FLAGS):
                found.append(line)
        elif name in CHANGING_CALLS:
            found.append(line)
    return found, calls


@pytest.mark.parametrize("program,writes", [
    (LAUNCHER, False),
    # The control: a program that writes one file is seen to.
    ("/usr/bin/touch", True),
])
def test_a_run_writes_no_file_anywhere(game, tmp_path, program, writes):
    # Every system call of the launcher's own (its started programs are
    # not traced: the stand-ins write their records), on any path.
    needs_program(shutil.which("strace"), "strace")
    log = tmp_path / "calls.log"
    trace = ["strace", "-qq", "-o", str(log), "-e", "trace=%file,%desc,ftruncate,fchmod,"
             "fchown,fallocate,fsetxattr,fremovexattr,mount,umount2"]
    # LeakSanitizer cannot work under ptrace; the leaks are memcheck's.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0") if os.environ.get(
        "DUVO_SANITIZED") else None
    result = run_native(game, prefix=trace, launcher=program, env=env,
                        args=(str(tmp_path / "touched"),) if writes else ())
    assert result.returncode == 0, result.stderr
    changes, calls = file_changes(log)
    assert calls > 10, log.read_text()
    assert bool(changes) == writes, changes
    if not writes:
        assert result.stdout == transcript(known_address(result.stdout))


def elf_program_headers(path):
    """The types of an ELF file's program headers (64-bit, little-endian)."""
    data = Path(path).read_bytes()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1
    offset, = struct.unpack_from("<Q", data, 0x20)
    size, count = struct.unpack_from("<HH", data, 0x36)
    return [struct.unpack_from("<I", data, offset + i * size)[0] for i in range(count)]


PT_DYNAMIC, PT_INTERP = 2, 3


@pytest.mark.skipif(bool(os.environ.get("DUVO_SANITIZED")),
                    reason="the sanitizers' runtime needs the dynamic loader")
def test_native_program_is_one_static_binary():
    # No loader to name, nothing to relocate at start: the run's cost is its
    # own work.
    headers = elf_program_headers(LAUNCHER)
    assert headers and PT_INTERP not in headers and PT_DYNAMIC not in headers


def test_launcher_neither_waits_for_nor_leaves_zombies(game):
    env = dict(os.environ, STANDIN_SLEEP="30")
    pids = []
    with started([LAUNCHER], cwd=game, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, start_new_session=True, env=env) as launcher:
        try:
            pids = [r["pid"] for r in records(game, 3)]
            # While the stand-ins still sleep, the launcher has reached its prompt.
            out = b""
            while not out.endswith(b"Press the ENTER key to exit\n"):
                chunk = launcher.stdout.read1(4096)
                assert chunk, out
                out += chunk
            assert all(os.path.exists("/proc/%d" % pid) for pid in pids)
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            deadline = time.monotonic() + 10
            while children_of(launcher.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            assert children_of(launcher.pid) == []  # reaped, no zombie left
            launcher.stdin.write(b"\n")
            launcher.stdin.close()
            assert launcher.wait(timeout=30) == 0
        finally:
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def status_field(pid, field):
    """A field of /proc/<pid>/status, or None once the process has ended."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return line.split()[1]
    except FileNotFoundError:
        pass
    return None


def test_long_input_line_is_read_in_bounded_memory(game):
    with started([LAUNCHER], cwd=game, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, start_new_session=True) as launcher:
        chunk = b"x" * (1 << 20)
        for _ in range(256):
            launcher.stdin.write(chunk)
        launcher.stdin.flush()
        peak_kb = int(status_field(launcher.pid, "VmHWM"))
        launcher.stdin.close()
        assert launcher.wait(timeout=30) == 0
    assert peak_kb < 32 * 1024, "peak resident %d kB after a 256 MB line" % peak_kb


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("setpriv") is None,
                    reason="needs root to run the launcher as another user (setpriv)")
@pytest.mark.parametrize("present,expected_missing", [
    (REQUIRED, None),
    (("duvo.exe", "upnp.exe"), "miniupnpc.dll"),
])
def test_unsearchable_folder_falls_back_to_its_listing(present, expected_missing):
    # A folder we may list but not search: names can't be examined one by one,
    # so the folder's own listing decides.
    nobody = pwd.getpwnam("nobody")
    with reachable_folder("duvo-listing-") as top:
        folder = make_game_folder(top / "game", present)
        for path in [folder, *folder.iterdir()]:
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        # A copy nobody can reach, wherever the build tree lies.
        launcher = shutil.copy(LAUNCHER, top / "duvo-portmapper")
        command = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                   "--clear-groups", "sh", "-c", 'chmod 0555 . && chmod 0444 . && exec "$0"',
                   str(launcher)]
        result = subprocess.run(command, cwd=folder, input=b"\n", capture_output=True,
                                start_new_session=True, timeout=60)
        if expected_missing is None:
            assert result.returncode == 0, result.stderr
            assert result.stdout == transcript(known_address(result.stdout))
        else:
            assert (result.returncode, result.stdout) == (1, BANNER)
            assert result.stderr.decode() == "duvo-portmapper: miniupnpc.dll" + MISSING + "\n"


def start_on_terminal(folder, modes=None, stdout_path=None, program=LAUNCHER, before_exec=None,
                      controlling=True, argv=None):
    """Starts the launcher in folder, in a session of its own, with a new
    pseudo-terminal as its standard streams (unless stdout_path takes
    standard output) and, unless controlling is false, as its controlling
    terminal; in the terminal modes that modes(fd) sets, as a client may
    leave them. Returns (pid, the terminal's master side)."""
    terminal, side = os.openpty()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(terminal)
            os.setsid()
            if controlling:
                fcntl.ioctl(side, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(side, fd)
            os.chdir(folder)
            if modes:
                modes(0)
            if before_exec:
                before_exec()
            if stdout_path:
                out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(out, 1)
            os.execv(program, argv or [program])
        finally:
            os._exit(127)
    os.close(side)
    return pid, terminal


def read_until_shown(terminal, marks, timeout=30):
    """What the terminal shows, read until it shows one of marks or the time
    is up."""
    shown = b""
    deadline = time.monotonic() + timeout
    while not any(mark in shown for mark in marks) and time.monotonic() < deadline:
        if select.select([terminal], [], [], 0.2)[0]:
            shown += os.read(terminal, 4096)
    return shown


def run_on_terminal(folder, keys, stdout_path=None, timeout=30, modes=None, delay=0.0,
                    program=LAUNCHER):
    """Runs the launcher with a pseudo-terminal as its controlling terminal
    (and its standard streams, unless stdout_path takes standard output),
    in the terminal modes that modes(fd) sets, as a client may leave them.
    Sends keys delay seconds after the terminal shows "Press", returns (exit
    code, what the terminal showed); the exit code is None when the launcher
    had ended before the keys were sent."""
    pid, terminal = start_on_terminal(folder, modes, stdout_path, program)
    shown = b""
    sent = False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(terminal, 4096)
                except OSError:  # the terminal closed with the launcher
                    break
                if not chunk:
                    break
                shown += chunk
            if not sent and b"Press" in shown:
                time.sleep(delay)
                if os.waitpid(pid, os.WNOHANG)[0] != 0:
                    return None, shown
                os.write(terminal, keys)
                sent = True
        end = time.monotonic() + 5
        while time.monotonic() < end:
            ended, status = os.waitpid(pid, os.WNOHANG)
            if ended:
                return os.waitstatus_to_exitcode(status), shown
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        pytest.fail("the launcher did not end in time; the terminal showed %r" % shown)
    finally:
        os.close(terminal)


def test_colours_on_a_terminal(game):
    code, shown = run_on_terminal(game, b"\r")
    assert code == 0
    assert shown.startswith(b"\x1b[92mDUVO (Duvolink) Auto Port Mapper v1.0")
    # Bright green for the banner and its empty line, then the terminal's own
    # colours for the rest, which are left set at the end.
    assert b"Quimber\r\n\r\n\x1b[0mDetected Network Adapter" in shown
    assert shown.count(b"\x1b[") == 2


def test_message_box_on_the_controlling_terminal(tmp_path):
    folder = make_game_folder(tmp_path / "game", ("duvo.exe", "upnp.exe"))
    stdout_path = tmp_path / "stdout"
    code, shown = run_on_terminal(folder, b"\r", stdout_path=str(stdout_path))
    assert code == 1
    assert stdout_path.read_bytes() == BANNER  # the box stays off standard output
    rows = [line.strip("| ").strip() for line in shown.decode().splitlines()
            if line.startswith("| ")]
    assert rows[0] == "duvo-portmapper"  # the title
    assert " ".join(row for row in rows[1:] if row and row != "[ OK ]") == "miniupnpc.dll" + MISSING
    assert rows[-1] == "[ OK ]" and "Press Enter to close this message." in shown.decode()
    assert no_records(folder)


def test_message_box_keeps_its_shape_whatever_the_name(tmp_path):
    # A long name and invisible format characters (a right-to-left
    # override, a zero-width space): every row of the box is as wide as its
    # border, and no format character reaches the terminal.
    folder = make_game_folder(tmp_path / "game", ("duvo.exe", "upnp.exe"))
    renamed = tmp_path / ("Port\u202emapper-" + "x" * 90 + "-\u200bend.bin")
    shutil.copy(LAUNCHER, renamed)
    code, shown = run_on_terminal(folder, b"\r", stdout_path=str(tmp_path / "stdout"),
                                  program=str(renamed))
    assert code == 1
    text = shown.decode()
    assert "\u202e" not in text and "\u200b" not in text
    box = [line for line in text.splitlines() if line.startswith(("+", "|"))]
    assert len(box) > 5 and len({len(line) for line in box}) == 1, box
    title = "".join(line.strip("| ") for line in box[1:box.index(box[0], 1)])
    assert title == "Port?mapper-" + "x" * 90 + "-?end"


# A title that only a terminal's own layout measures: Hangul syllables of
# conjoining jamo (the vowels and finals take no column), code points
# Unicode leaves unassigned (terminals differ on them), a line separator,
# ideographs and an emoji.
HARD_TITLE = ("\u1100\u1161\u11a8\u1112\ud7b0\ud7cb-\u0378\U0001f8ff\u2028\u4e2d"
              "\U0001f600x")


@pytest.mark.parametrize("output_modes", ["", "raw", "-opost", "-onlcr"])
def test_message_box_as_a_terminal_draws_it(tmp_path, output_modes):
    # Drawn in tmux over a screen of dots: where a row ends in the
    # terminal's own layout, its dots begin. Every row starts in column 1
    # and ends in the same column, whatever the output modes, and the modes
    # are as the launcher found them.
    folder = make_game_folder(tmp_path / "game", ("duvo.exe", "upnp.exe"))
    renamed = tmp_path / (HARD_TITLE + ".bin")
    shutil.copy(LAUNCHER, renamed)
    modes = tmp_path / "modes"
    script = ("for i in $(seq 38); do printf '%%099d\\r\\n' 0 | tr 0 .; done\n"
              "printf '\\033[H'\n"
              "[ -z '%s' ] || stty %s\n"
              "stty -g >%s.before\n"
              "cd %s && %s >%s\n"
              "stty -g >%s.after\n"
              "sleep 30\n" % (output_modes, output_modes, modes, folder, shlex.quote(str(renamed)),
                               tmp_path / "stdout", modes))
    terminal = Terminal(tmp_path, script, dict(os.environ, LANG="C.UTF-8"), utf8=True)
    try:
        assert terminal.wait_for("Press Enter"), terminal.rows()
        rows = terminal.rows()
        terminal.tmux("send-keys", "Enter")
        wait_for_file = time.monotonic() + 10
        while not Path(str(modes) + ".after").exists() and time.monotonic() < wait_for_file:
            time.sleep(0.1)
    finally:
        terminal.close()
    box = [row for row in rows if row.startswith(("+", "|"))]
    assert len(box) >= 7, rows
    # The rows above and below the box, and the box's own, each start in
    # column 1: no row of dots was left of the box's first column.
    assert all(not row.startswith(".") for row in box), rows
    ends = {len(row) - len(row.rstrip(".")) for row in box}
    assert len(ends) == 1, rows
    assert box[0] == "+" + "-" * 62 + "+" + "." * 35, rows
    assert "\u2028" not in "".join(rows)
    assert Path(str(modes) + ".after").read_text() == Path(str(modes) + ".before").read_text()


def test_message_box_fits_a_narrow_terminal_in_screen_columns(tmp_path):
    # A terminal 40 columns wide, and a title of wide characters: the box is
    # drawn 40 columns wide, each line's right border in the last column.
    folder = make_game_folder(tmp_path / "game", ("duvo.exe", "upnp.exe"))
    renamed = tmp_path / ("\u7aef\u53e3" * 12 + ".bin")
    shutil.copy(LAUNCHER, renamed)

    def narrow(fd):
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
    code, shown = run_on_terminal(folder, b"\r", stdout_path=str(tmp_path / "stdout"),
                                  modes=narrow, program=str(renamed))
    assert code == 1
    box = [line for line in shown.decode().splitlines() if line.startswith(("+", "|"))]
    assert box[0] == "+" + "-" * 38 + "+"
    # 18 ideographs fill the 36 columns inside; the other 6 go below.
    assert box[1:3] == ["| " + "\u7aef\u53e3" * 9 + " |", "| " + "\u7aef\u53e3" * 3 + " " * 24 + " |"]
    assert all(line.endswith(("|", "+")) for line in box)


# --- A hostile environment: streams, terminal modes, a limited system -----

RESTRICTED_RUN = os.environ.get("DUVO_RESTRICTED_RUN", "")
FAIL_ALLOC = os.environ.get("DUVO_FAIL_ALLOC", "")
# The same program linked dynamically, so that a preloaded library reaches
# its allocations.
DYNAMIC = os.environ.get("DUVO_LAUNCHER_DYNAMIC", "")
def nonblocking_pipe(size=None):
    read_end, write_end = os.pipe()
    for fd in (read_end, write_end):
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
    if size:
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, size)
    return read_end, write_end


def test_streams_that_are_not_ready_are_waited_for(game):
    # Both streams non-blocking, as a client sharing them may leave them:
    # standard output is full when the run starts, and Enter comes late.
    in_read, in_write = nonblocking_pipe()
    out_read, out_write = nonblocking_pipe(size=4096)
    filler = b"f" * 4096
    assert os.write(out_write, filler) == 4096
    with started([LAUNCHER], cwd=game, stdin=in_read, stdout=out_write,
                 stderr=subprocess.PIPE, start_new_session=True) as launcher:
        os.close(in_read)
        os.close(out_write)
        try:
            time.sleep(0.5)
            assert launcher.poll() is None  # waiting for room, not failed
            out = b""
            deadline = time.monotonic() + 30
            while not out.endswith(b"Press the ENTER key to exit\n") and time.monotonic() < deadline:
                try:
                    out += os.read(out_read, 65536)
                except BlockingIOError:
                    time.sleep(0.05)
            time.sleep(0.3)
            assert launcher.poll() is None  # no key yet: still waiting
            os.write(in_write, b"\n")
            assert launcher.wait(timeout=30) == 0, launcher.stderr.read()
            assert out == filler + transcript(known_address(out[4096:]))
        finally:
            os.close(in_write)
            os.close(out_read)


@pytest.mark.skipif(not (FAIL_ALLOC and DYNAMIC),
                    reason="the allocation-failure library is not built here")
def test_memory_running_out_anywhere_never_aborts(game, tmp_path):
    # Fails each allocation of a full run in turn (and, in a second pass,
    # every one from there on, so that even the failure's own memory is
    # gone): the run always ends with 0 or with one line and 1.
    count_file = tmp_path / "count"
    env = dict(os.environ, LD_PRELOAD=FAIL_ALLOC, FAIL_ALLOC_COUNT=str(count_file))
    assert run_native(game, env=env, launcher=DYNAMIC).returncode == 0
    allocations = int(count_file.read_text())
    assert allocations > 10
    for mode in ("once", "from"):
        for number in range(allocations):
            env = dict(os.environ, LD_PRELOAD=FAIL_ALLOC, FAIL_ALLOC_AT=str(number),
                       FAIL_ALLOC_MODE=mode)
            result = run_native(game, env=env, launcher=DYNAMIC)
            case = "%s %d: %r %r" % (mode, number, result.returncode, result.stderr)
            assert result.returncode in (0, 1), case
            errors = result.stderr.decode().splitlines()
            if result.returncode == 0:
                assert result.stdout.endswith(b"Press the ENTER key to exit\n"), case
                assert errors == [], case
            else:
                last_out = result.stdout.decode().splitlines()[-1:]
                reported_on_console = last_out and re.match(r"\w+Error: ", last_out[0])
                assert len(errors) == (0 if reported_on_console else 1), case
                assert all(re.match(r"(OutOfMemory|FatalError): ", line) for line in errors), case


@pytest.mark.parametrize("error", ["ENOSYS", "EPERM"])
@pytest.mark.parametrize("proc", ["with /proc", pytest.param("without /proc", marks=needs_root)])
def test_no_descriptor_or_signal_leaks_without_close_range(game, error, proc):
    # A descriptor above a lowered soft limit, close_range refused, and
    # signals the caller left ignored; without /proc the ignored ones are
    # found by asking each signal in turn.
    command = [RESTRICTED_RUN, "--hold-fd", "900", "--soft-nofile", "64",
               "--deny-close-range", error, LAUNCHER]
    if proc == "without /proc":
        command = without_proc(command)
    result = run_native(game, prefix=command[:-1], args=(), preexec_fn=ignore_hang_ups)
    assert result.returncode == 0, result.stderr
    found = records(game, 3)
    assert [r["extra_fds"] for r in found] == [[], [], []]
    assert [r["sig_ignored"] for r in found] == ["0000000000000000"] * 3


@pytest.mark.parametrize("restriction", [
    pytest.param("no null device", marks=needs_root),
    "new session refused",
])
def test_hidden_programs_are_not_started_when_they_cannot_be_hidden(game, restriction):
    # Without the null device, or without a session of its own, the UPnP
    # client could write on the player's terminal, so it is not started at
    # all; the shown client still is.
    if restriction == "no null device":
        command = over_empty_folders(["/dev"], [])
    else:
        command = [RESTRICTED_RUN, "--deny-setsid", "EPERM"]
    result = run_native(game, prefix=command)
    assert result.returncode == 0, result.stderr
    assert result.stdout == transcript(known_address(result.stdout))
    time.sleep(0.5)
    upnp, duvo = by_program(records(game, 1))
    assert (len(upnp), len(duvo)) == (0, 1)


def raw_mode(fd):
    tty.setraw(fd)


def non_canonical(fd, minimum, echo=False):
    """Non-canonical input with VMIN minimum and no VTIME, echo off unless
    asked for."""
    attributes = termios.tcgetattr(fd)
    attributes[3] &= ~(termios.ICANON | (0 if echo else termios.ECHO))
    attributes[6][termios.VMIN] = minimum
    attributes[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


def no_minimum_mode(fd):
    # VMIN 0: a read answers nothing while no key is down.
    non_canonical(fd, 0)


def no_cr_mapping_mode(fd):
    # Canonical, but CR is not mapped to NL: Enter alone would end no line.
    attributes = termios.tcgetattr(fd)
    attributes[0] &= ~(termios.ICRNL | termios.IGNCR)
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


def two_key_minimum_mode(fd):
    # VMIN 2: poll announces nothing until two keys are there.
    non_canonical(fd, 2)


def cr_dropped_mode(fd):
    # igncr: the terminal drops CR before any program sees it; only Ctrl-J
    # ends a line, and the launcher leaves that as it is.
    attributes = termios.tcgetattr(fd)
    attributes[0] |= termios.IGNCR
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


@pytest.mark.parametrize("modes,keys", [
    *[(modes, keys) for modes in (None, raw_mode, no_minimum_mode, two_key_minimum_mode,
                                  no_cr_mapping_mode)
      for keys in (b"\r", b"\n")],
    (cr_dropped_mode, b"\n"),
])
def test_prompt_and_box_close_on_enter_in_any_terminal_mode(tmp_path, modes, keys):
    game = make_game_folder(tmp_path / "game")
    code, shown = run_on_terminal(game, keys, modes=modes, delay=0.3)
    assert code == 0, shown
    assert len(records(game, 3)) == 3
    folder = make_game_folder(tmp_path / "partial", ("duvo.exe", "upnp.exe"))
    code, shown = run_on_terminal(folder, keys, modes=modes, delay=0.3,
                                  stdout_path=str(tmp_path / "stdout"))
    assert code == 1, shown
    assert b"[ OK ]" in shown


def one_key_mode(fd):
    # VMIN 1, with echo: each key is a read of its own.
    non_canonical(fd, 1, echo=True)


def hang_up_while_waiting(folder, modes, controlling):
    """Runs the launcher on a pseudo-terminal in the terminal modes that
    modes(fd) sets, either its controlling terminal with SIGHUP ignored or
    one it does not control, and closes the terminal's master side once it
    waits. Returns (exit code, seconds it took to end after the hang-up,
    CPU seconds it used from then on); exit code None when it had not ended
    5 s on."""
    # On a terminal it does not control, no SIGHUP comes when it hangs up.
    pid, terminal = start_on_terminal(folder, modes, controlling=controlling,
                                      before_exec=ignoring(signal.SIGHUP) if controlling else None)
    read_until_shown(terminal, (b"Press", b"[ OK ]"))
    time.sleep(0.3)  # waiting now
    before = cpu_seconds(pid)
    os.close(terminal)
    hung_up = time.monotonic()
    while time.monotonic() < hung_up + 5:
        ended, status, usage = os.wait4(pid, os.WNOHANG)
        if ended:
            return (os.waitstatus_to_exitcode(status), time.monotonic() - hung_up,
                    usage.ru_utime + usage.ru_stime - before)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    _, _, usage = os.wait4(pid, 0)
    return None, 5.0, usage.ru_utime + usage.ru_stime - before


TERMINAL_MODES = [None, raw_mode, one_key_mode, no_minimum_mode, two_key_minimum_mode,
                  no_cr_mapping_mode]
MODE_IDS = ["canonical", "raw", "vmin1", "vmin0", "vmin2", "no-icrnl"]


# The box is drawn on the controlling terminal only: without one it waits
# for nothing.
@pytest.mark.parametrize("files,code,controlling", [
    (REQUIRED, 0, True), (REQUIRED, 0, False), (("duvo.exe", "upnp.exe"), 1, True),
], ids=["prompt-sighup-ignored", "prompt-not-controlling", "box-sighup-ignored"])
@pytest.mark.parametrize("modes", TERMINAL_MODES, ids=MODE_IDS)
def test_hang_up_ends_the_wait_without_spinning(tmp_path, files, code, controlling, modes):
    # The player closed the window: the end of input, not a failure.
    folder = make_game_folder(tmp_path / "game", files)
    exit_code, seconds, cpu = hang_up_while_waiting(folder, modes, controlling)
    assert exit_code == code
    assert seconds < 1.0
    assert cpu < 0.2


def test_terminal_switched_to_no_minimum_while_waiting_still_waits_for_enter(tmp_path):
    # The game client shares the terminal: it may leave it non-canonical
    # with no minimum after the launcher began to wait. A key then is no
    # end of input; only Enter is.
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = start_on_terminal(folder)
    try:
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.3)
        no_minimum_mode(terminal)
        os.write(terminal, b"x")
        time.sleep(0.5)
        assert os.waitpid(pid, os.WNOHANG) == (0, 0), "a key ended the wait"
        os.write(terminal, b"\r")
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
    finally:
        os.close(terminal)


def links_into(real, folder):
    """folder, made, with the three game files as links to those in real."""
    folder.mkdir()
    for name in REQUIRED:
        (folder / name).symlink_to(real / name)
    return folder


def linked_game_folder(folder):
    """A game folder whose three files are links into a folder beside it."""
    real = make_game_folder(folder.parent / (folder.name + "-files"))
    return links_into(real, folder), real


@pytest.mark.parametrize("limit", [3, 4])
def test_running_out_of_descriptors_is_a_failure_not_a_missing_file(tmp_path, limit):
    # With the three standard streams only, not even a link's path handle
    # can be taken: a failure. One descriptor more is all a run needs, since
    # each step holds one at a time.
    if os.environ.get("DUVO_SANITIZED"):
        pytest.skip("the sanitizers' runtime needs descriptors of its own to load")
    folder, _ = linked_game_folder(tmp_path / "game")
    result = run_native(folder, preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_NOFILE, (limit, limit)))
    assert MISSING.encode() not in result.stderr
    if limit == 3:
        assert result.returncode == 1
        assert result.stdout == BANNER + b"SystemError: open(duvo.exe): Too many open files\n"
        assert no_records(folder)
    else:
        assert result.returncode == 0, result.stderr
        assert result.stdout == transcript(known_address(result.stdout))


@contextlib.contextmanager
def file_system_for_leases(where, folder):
    """A folder for the game's real files, on the file system that where
    names, and the prefix that runs the launcher as that case needs."""
    mounts = []
    try:
        if where == "overlayfs over tmpfs":
            # Files of a lower folder on this file system, seen through an
            # overlay whose upper layer is a tmpfs: another device.
            lower, upper, merged = folder / "lower", folder / "upper", folder / "merged"
            for path in (lower, upper, merged):
                path.mkdir(parents=True)
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(upper)], check=True)
            mounts.append(upper)
            (upper / "upper").mkdir()
            (upper / "work").mkdir()
            make_game_folder(lower)
            subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                            "lowerdir=%s,upperdir=%s,workdir=%s"
                            % (lower, upper / "upper", upper / "work"), str(merged)], check=True)
            mounts.append(merged)
            yield merged, ()
        elif where == "btrfs":
            needs_program(shutil.which("mkfs.btrfs"), "mkfs.btrfs (btrfs-progs)")
            image, mounted = folder / "btrfs.img", folder / "btrfs"
            mounted.mkdir(parents=True)
            with open(image, "wb") as out:
                out.truncate(128 << 20)
            subprocess.run(["mkfs.btrfs", "-q", str(image)], check=True, capture_output=True)
            if subprocess.run(["mount", "-o", "loop", str(image), str(mounted)],
                              capture_output=True).returncode != 0:
                pytest.skip("this machine allows no loop mount")
            mounts.append(mounted)
            yield make_game_folder(mounted / "files"), ()
        elif where == "another PID namespace":
            # The launcher cannot see the lease holder there.
            yield make_game_folder(folder / "files"), ("unshare", "--pid", "--fork",
                                                       "--mount-proc")
        else:
            yield make_game_folder(folder / "files"), ()
    finally:
        # A stand-in still ending keeps its file system busy a moment: then
        # the mount goes once it is free (lazily), never left behind.
        for mount in reversed(mounts):
            if subprocess.run(["umount", str(mount)], capture_output=True).returncode != 0:
                subprocess.run(["umount", "--lazy", str(mount)], check=False)


@pytest.mark.parametrize("where", [
    "plain",
    pytest.param("another PID namespace", marks=needs_root),
    pytest.param("overlayfs over tmpfs", marks=needs_root),
    pytest.param("btrfs", marks=needs_root),
])
def test_link_to_a_file_in_use_under_a_lease_counts_without_breaking_it(tmp_path, where):
    F_SETLEASE, F_GETLEASE = 1024, 1025  # Linux's fcntl commands
    with file_system_for_leases(where, tmp_path / "fs") as (real, prefix):
        folder = links_into(real, tmp_path / "game")
        # The library: the stand-ins never open it, so only the check could.
        fd = os.open(real / "miniupnpc.dll", os.O_RDONLY)
        broken = []
        previous = signal.signal(signal.SIGIO, lambda *_: broken.append(True))
        try:
            fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)
            result = run_native(folder, prefix=prefix)
            lease = fcntl.fcntl(fd, F_GETLEASE)
        finally:
            fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
            os.close(fd)
            signal.signal(signal.SIGIO, previous)
    assert result.returncode == 0, result.stderr
    assert result.stdout == transcript(known_address(result.stdout))
    # The lease holder was never asked to give it up.
    assert broken == []
    assert lease == fcntl.F_WRLCK


def test_run_is_unchanged_where_binding_and_listening_are_refused(game):
    # The launcher never listens: a sandbox that refuses bind and listen
    # changes nothing of its run.
    result = run_native(game, prefix=(RESTRICTED_RUN, "--deny-bind", "EPERM", "--deny-listen",
                                      "EPERM"))
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == transcript(known_address(result.stdout))
    assert len(records(game, 3)) == 3


# How the kernel or a sandbox answers faccessat2, the first way a link's
# target is asked about: each must reach the same answer.
FACCESSAT2 = {"faccessat2": [], "no faccessat2": ["--deny-faccessat2", "ENOSYS"],
              "faccessat2 refused": ["--deny-faccessat2", "EPERM"]}


@pytest.mark.parametrize("kernel", FACCESSAT2)
def test_links_to_readable_files_count_however_faccessat2_answers(tmp_path, kernel):
    folder, _ = linked_game_folder(tmp_path / "game")
    prefix = [RESTRICTED_RUN, *FACCESSAT2[kernel]] if FACCESSAT2[kernel] else []
    result = run_native(folder, prefix=prefix)
    assert (result.returncode, result.stderr) == (0, b"")
    assert len(records(folder, 3)) == 3


@needs_root
@pytest.mark.parametrize("kernel", [*FACCESSAT2, "no faccessat2, no /proc"])
def test_link_to_an_unreadable_file_is_missing_however_it_is_asked(kernel):
    # Asked of the path handle (faccessat2), of its /proc link (older
    # kernels), or of the name (no /proc either); as a user who may not
    # read the library, which a link in the game folder points to.
    with reachable_folder("duvo-unreadable-") as top:
        folder, real = linked_game_folder(top / "game")
        os.chmod(real / "miniupnpc.dll", 0)
        command = ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                   LAUNCHER]
        denied = FACCESSAT2.get(kernel, FACCESSAT2["no faccessat2"])
        if denied:
            command = [RESTRICTED_RUN, *denied, *command]
        if kernel.endswith("no /proc"):
            command = without_proc(command)
        result = run_native(folder, prefix=command[:-1])
    assert (result.returncode, result.stdout) == (1, BANNER)
    assert result.stderr.decode() == "duvo-portmapper: miniupnpc.dll" + MISSING + "\n"


# Enter, and every signal that ends a process unless caught (an alarm()
# that a caller set survives exec, for one); SIGPIPE and SIGXFSZ the
# launcher ignores.
@pytest.mark.parametrize("way_out", [
    "enter", signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
    signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR,
    signal.SIGSTKFLT, signal.SIGIO, signal.SIGXCPU, signal.SIGRTMIN, signal.SIGRTMAX])
def test_terminal_settings_are_put_back_on_every_way_out(tmp_path, way_out):
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = start_on_terminal(folder, no_cr_mapping_mode)
    try:
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.3)
        # While it waits, CR ends a line...
        assert termios.tcgetattr(terminal)[6][termios.VEOL] == b"\r"
        if way_out == "enter":
            os.write(terminal, b"\r")
        else:
            os.kill(pid, way_out)
        _, status = os.waitpid(pid, 0)
        # ...and afterwards the terminal is as the launcher found it.
        attributes = termios.tcgetattr(terminal)
        assert attributes[6][termios.VEOL] == b"\x00"
        assert attributes[0] & termios.ICRNL == 0 and attributes[3] & termios.ICANON
        if way_out == "enter":
            assert os.waitstatus_to_exitcode(status) == 0
        else:
            assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == way_out
    finally:
        os.close(terminal)


def taking_the_terminal(go, took):
    """A before_exec that leaves a job of the launcher's session behind:
    once go is written to, it makes itself the terminal's foreground
    (tcsetpgrp) and writes to took; it ends when go's writer closes, or
    with the session's hang-up."""
    def before_exec():
        if os.fork() == 0:
            try:
                os.close(go[1])
                os.close(took[0])
                os.setpgid(0, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.read(go[0], 1)
                os.tcsetpgrp(0, os.getpgrp())
                os.write(took[1], b"x")
                os.read(go[0], 1)
            finally:
                os._exit(0)
    return before_exec


def without_leak_checks():
    # LeakSanitizer cannot work in a process that strace traces.
    os.environ["ASAN_OPTIONS"] = "detect_leaks=0"


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to trace a process it did not start")
def test_a_line_another_reader_takes_leaves_the_wait_able_to_decide_again(tmp_path):
    # The game client reads the same terminal. Here it takes the line that
    # woke the launcher before the launcher's read (held 2 s by strace) gets
    # to it; then another launcher ends and takes the CR back. The wait
    # must not be left in a read where it can no longer set its CR again.
    needs_program(shutil.which("strace"), "strace")
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = start_on_terminal(folder, no_cr_mapping_mode, before_exec=without_leak_checks)
    client, ended = None, []
    try:
        read_until_shown(terminal, (b"Press",))
        eventually(lambda: cr_ends_a_line(terminal), "no CR while it waits")
        with started(["strace", "-qq", "-o", "/dev/null", "-p", str(pid), "-e", "trace=read",
                      "-e", "inject=read:delay_enter=2000000"]):
            eventually(lambda: status_field(pid, "TracerPid") != "0", "strace did not attach")
            client = os.open(os.readlink("/proc/%d/fd/0" % pid), os.O_RDONLY | os.O_NOCTTY)
            os.write(terminal, b"for the client\n")
            assert select.select([client], [], [], 1)[0], "the line never came"
            assert os.read(client, 100) == b"for the client\n"
            attributes = termios.tcgetattr(terminal)
            attributes[6][termios.VEOL] = b"\x00"  # the other launcher's end
            termios.tcsetattr(terminal, termios.TCSANOW, attributes)
            eventually(lambda: cr_ends_a_line(terminal), "the CR was not set again")
            os.write(terminal, b"\r")
            eventually(lambda: ended.append(os.waitpid(pid, os.WNOHANG)) or ended[-1][0] == pid,
                       "Enter did not end the wait")
        assert os.waitstatus_to_exitcode(ended[-1][1]) == 0
    finally:
        if client is not None:
            os.close(client)
        os.close(terminal)
        if not ended or ended[-1][0] != pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run the launcher as another user")
def test_a_terminal_it_may_not_open_anew_is_waited_on_as_it_was_given(tmp_path):
    # The terminal is root's (0620): the launcher, run as nobody, holds its
    # standard streams on it but cannot open it anew, and waits on the
    # streams it was given; Enter (a CR, under -icrnl) still ends the wait.
    nobody = pwd.getpwnam("nobody")

    def as_nobody():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
    with reachable_folder("duvo-not-reopened-") as top:
        folder = make_game_folder(top / "game")
        # A copy nobody can reach, wherever the build tree lies.
        launcher = shutil.copy(LAUNCHER, top / "duvo-portmapper")
        pid, terminal = start_on_terminal(folder, no_cr_mapping_mode, program=launcher,
                                          before_exec=as_nobody)
        try:
            read_until_shown(terminal, (b"Press",))
            eventually(lambda: cr_ends_a_line(terminal), "no CR while it waits")
            # On the terminal, its streams and nothing more: no description of its own.
            fds = "/proc/%d/fd/" % pid
            on_terminal = [int(fd) for fd in os.listdir(fds)
                           if os.readlink(fds + fd) == os.readlink(fds + "0")]
            assert sorted(on_terminal) == [0, 1, 2]
            os.write(terminal, b"\r")
            _, status = os.waitpid(pid, 0)
            assert os.waitstatus_to_exitcode(status) == 0
        finally:
            os.close(terminal)


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT])
def test_the_extra_line_end_goes_when_ended_after_losing_the_foreground(tmp_path, number):
    # A job-control program of the launcher's session takes the terminal,
    # then ends the launcher by its pid: what the launcher set and still
    # holds goes with it, though another job holds the terminal.
    folder = make_game_folder(tmp_path / "game")
    go, took = os.pipe(), os.pipe()
    pid, terminal = start_on_terminal(folder, no_cr_mapping_mode,
                                      before_exec=taking_the_terminal(go, took))
    try:
        os.close(go[0])
        os.close(took[1])
        read_until_shown(terminal, (b"Press",))
        eventually(lambda: cr_ends_a_line(terminal), "no CR while it waits")
        os.write(go[1], b"x")
        assert os.read(took[0], 1) == b"x"
        os.kill(pid, number)
        _, status = os.waitpid(pid, 0)
        assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == number
        assert extra_line_end(terminal) == (b"\x00", b"\x00")
    finally:
        os.close(terminal)
        os.close(go[1])
        os.close(took[0])


def extra_line_end(terminal):
    """(VEOL, VEOL2) of the terminal, as the launcher's settings leave them."""
    characters = termios.tcgetattr(terminal)[6]
    return characters[termios.VEOL], characters[termios.VEOL2]


@pytest.mark.parametrize("change", ["echo off meanwhile", "own VEOL"])
def test_only_the_extra_line_end_is_changed_and_put_back(tmp_path, change):
    # What others change while the launcher waits stays changed; the user's
    # own VEOL stays theirs, and the CR goes into VEOL2.
    def modes(fd):
        no_cr_mapping_mode(fd)
        if change == "own VEOL":
            attributes = termios.tcgetattr(fd)
            attributes[6][termios.VEOL] = b"\x01"
            termios.tcsetattr(fd, termios.TCSANOW, attributes)
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = start_on_terminal(folder, modes)
    try:
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.3)
        if change == "own VEOL":
            assert extra_line_end(terminal) == (b"\x01", b"\r")
        else:
            assert extra_line_end(terminal) == (b"\r", b"\x00")
            attributes = termios.tcgetattr(terminal)
            attributes[3] &= ~termios.ECHO  # the client's stty -echo
            termios.tcsetattr(terminal, termios.TCSANOW, attributes)
        os.write(terminal, b"\r")
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        assert extra_line_end(terminal) == ((b"\x01" if change == "own VEOL" else b"\x00"),
                                            b"\x00")
        if change == "echo off meanwhile":
            assert termios.tcgetattr(terminal)[3] & termios.ECHO == 0
    finally:
        os.close(terminal)


def interactive_shell(shell, folder, home):
    """An interactive shell with job control on a new pseudo-terminal, in
    folder, reading no start-up file of the machine's. Returns (pid, the
    terminal's master side)."""
    argv = {"zsh": ["zsh", "-f", "-i"]}.get(shell, [shell, "-i"])
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.execve(shutil.which(shell), argv, {"PS1": "$ ", "PATH": os.environ["PATH"],
                                                  "TERM": "dumb", "HOME": str(home)})
        finally:
            os._exit(127)
    return pid, terminal


def launcher_children(shell_pid):
    """(pid, state) of the shell's children that run the launcher."""
    return [(pid, state) for pid, state in children_of(shell_pid)
            if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == "duvo-portmapper"]


def end_shell(pid, terminal):
    os.write(terminal, b"exit\n")
    time.sleep(0.2)
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(terminal)


def status_in_shell(terminal):
    os.write(terminal, b"echo status=$?\n")
    return read_until_shown(terminal, (b"status=0", b"status=1"), timeout=10)


def eventually(condition, what, timeout=15):
    """Waits for condition, however loaded the machine: a shell's fg and
    the launcher's next wake-up take their time."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


def cr_ends_a_line(terminal):
    return extra_line_end(terminal)[0] == b"\r"


def fg_then_enter_ends_the_wait(terminal):
    """Brings the launcher to the foreground: it sets its CR again, Enter
    ends it with exit 0, and the CR is gone."""
    os.write(terminal, b"fg\n")
    eventually(lambda: cr_ends_a_line(terminal), "no CR after fg")
    os.write(terminal, b"\r")
    time.sleep(0.5)
    assert b"status=0" in status_in_shell(terminal)
    assert extra_line_end(terminal)[0] == b"\x00"


SHELLS = ["bash", "dash", "zsh"]


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("stop", ["Ctrl-Z", signal.SIGTTIN, signal.SIGTTOU],
                         ids=["ctrl-z", "sigttin", "sigttou"])
def test_stop_and_continue_keep_the_extra_line_end_the_launchers_own(tmp_path, shell, stop):
    # Stopped by Ctrl-Z or by a job-control signal in a shell with job
    # control, then fg: while stopped, the terminal holds no CR of the
    # launcher's (dash puts nothing back itself), and once continued Enter
    # ends the wait again (bash has written its own settings back
    # meanwhile).
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = interactive_shell(shell, folder, tmp_path)
    try:
        # Commands end with Ctrl-J: with CR unmapped, dash's canonical input
        # would take Enter for no line end.
        os.write(terminal, b"stty -icrnl; %s\n" % LAUNCHER.encode())
        read_until_shown(terminal, (b"Press",))
        eventually(lambda: cr_ends_a_line(terminal), "no CR while it waits")
        if stop == "Ctrl-Z":
            os.write(terminal, b"\x1a")
        else:
            [(launcher, _)] = launcher_children(pid)
            os.kill(launcher, stop)
        read_until_shown(terminal, (b"Stopped", b"stopped", b"suspended"), timeout=10)
        time.sleep(0.3)
        assert extra_line_end(terminal)[0] == b"\x00"
        fg_then_enter_ends_the_wait(terminal)
    finally:
        end_shell(pid, terminal)


@pytest.mark.parametrize("shell", ["bash", "zsh"])
def test_started_in_the_background_then_fg_ends_on_enter(tmp_path, shell):
    # While the launcher starts in the background, the shell's line editor
    # holds the terminal non-canonical: no CR is needed then. No key
    # pressed, it tries no read there, which would stop it (SIGTTIN). After
    # fg the shell's own -icrnl mode is back, and the launcher sees it.
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = interactive_shell(shell, folder, tmp_path)
    try:
        os.write(terminal, b"stty -icrnl; %s &\n" % LAUNCHER.encode())
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.8)  # three wake-ups of the wait
        [(_, state)] = launcher_children(pid)
        assert state != "T", "stopped in the background"
        fg_then_enter_ends_the_wait(terminal)
    finally:
        end_shell(pid, terminal)


def test_a_stopped_launcher_continued_in_the_background_leaves_the_terminal_alone(tmp_path):
    # A second launcher waits in the foreground with its own CR; the first,
    # stopped before, is continued in the background: the CR is not its to
    # take.
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = interactive_shell("bash", folder, tmp_path)
    try:
        os.write(terminal, b"stty -icrnl; %s\n" % LAUNCHER.encode())
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.3)
        os.write(terminal, b"\x1a")
        read_until_shown(terminal, (b"Stopped",), timeout=10)
        os.write(terminal, b"%s\n" % LAUNCHER.encode())
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.3)
        assert extra_line_end(terminal)[0] == b"\r"
        [(first, _)] = [(p, state) for p, state in launcher_children(pid) if state == "T"]
        os.kill(first, signal.SIGCONT)
        time.sleep(0.8)
        assert extra_line_end(terminal)[0] == b"\r"
        os.write(terminal, b"\r")
        time.sleep(0.5)
        assert b"status=0" in status_in_shell(terminal)
        os.kill(first, signal.SIGKILL)
    finally:
        end_shell(pid, terminal)


def canonical_without_cr_mapping(fd):
    attributes = termios.tcgetattr(fd)
    attributes[0] &= ~(termios.ICRNL | termios.IGNCR)
    attributes[3] |= termios.ICANON | termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


def own_veol_without_iexten(fd):
    # The user's own VEOL taken, and IEXTEN off: Linux honours VEOL2 only
    # with IEXTEN.
    no_cr_mapping_mode(fd)
    attributes = termios.tcgetattr(fd)
    attributes[6][termios.VEOL] = b"\x01"
    attributes[3] &= ~termios.IEXTEN
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


# Each row: the mode the launcher starts in, the change the client makes a
# moment into the wait, and the VEOL and IEXTEN the client's own modes have
# (what the terminal must hold once the launcher has ended).
@pytest.mark.parametrize("start,change,veol,iexten", [
    (None, no_cr_mapping_mode, b"\x00", True),
    (raw_mode, canonical_without_cr_mapping, b"\x00", False),
    (own_veol_without_iexten, None, b"\x01", False),
    (no_cr_mapping_mode, tty.setcbreak, b"\x00", True),
], ids=["canonical, then -icrnl", "raw, then canonical", "own VEOL and -iexten",
        "-icrnl, then cbreak"])
def test_enter_ends_the_wait_whatever_the_client_does_to_the_terminal(tmp_path, start, change,
                                                                       veol, iexten):
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = start_on_terminal(folder, start)
    try:
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.3)
        if change:
            change(terminal)
        canonical = termios.tcgetattr(terminal)[3] & termios.ICANON
        if canonical:
            # The launcher's next wake-up sets its CR: VEOL, or VEOL2 with
            # IEXTEN.
            def cr_set():
                characters, local = extra_line_end(terminal), termios.tcgetattr(terminal)[3]
                return characters[0] == b"\r" or (characters[1] == b"\r"
                                                   and local & termios.IEXTEN)
            eventually(cr_set, "the launcher never set its CR")
        os.write(terminal, b"\r")
        deadline = time.monotonic() + 5
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            assert time.monotonic() < deadline, "Enter did not end the wait"
            time.sleep(0.05)
        # Whatever the launcher set is gone again; the client's change stays.
        after = termios.tcgetattr(terminal)
        assert bool(after[3] & termios.IEXTEN) == iexten
        assert extra_line_end(terminal) == (veol, b"\x00")
        assert after[3] & termios.ICANON == canonical
    finally:
        os.close(terminal)


def test_a_second_launcher_keeps_enter_when_the_first_ends(tmp_path):
    # Two launchers of one job on one terminal: the first sets the CR, the
    # second finds it set. When the first ends and takes its CR back, the
    # second sets its own.
    folder = make_game_folder(tmp_path / "game")
    script = 'exec 3<&0; "$0" <&3 & echo first=$!; sleep 1; exec "$0"'
    pid, terminal = start_on_terminal(folder, no_cr_mapping_mode, program="/bin/sh",
                                      argv=["sh", "-c", script, LAUNCHER])
    try:
        shown = read_until_shown(terminal, (b"first=",))
        while shown.count(b"Press") < 2:
            shown += read_until_shown(terminal, (b"Press",), timeout=10)
        first = int(re.search(rb"first=(\d+)", shown).group(1))
        eventually(lambda: cr_ends_a_line(terminal), "no CR while both wait")
        os.kill(first, signal.SIGTERM)
        # The first ends and takes its CR back; the second sets its own.
        eventually(lambda: (process_stat(first) or ["Z"])[0] == "Z", "the first did not end")
        eventually(lambda: cr_ends_a_line(terminal), "no CR after the first ended")
        os.write(terminal, b"\r")
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        assert extra_line_end(terminal) == (b"\x00", b"\x00")
    finally:
        os.close(terminal)


def both_line_ends_taken_mode(fd):
    # -icrnl, and the user's own VEOL and VEOL2: no slot is free for a CR.
    no_cr_mapping_mode(fd)
    attributes = termios.tcgetattr(fd)
    attributes[6][termios.VEOL] = b"\x01"
    attributes[6][termios.VEOL2] = b"\x02"
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


# A terminal that drops CR (igncr), one whose line ends are all the
# user's, and a -icrnl one that is not the launcher's controlling terminal
# (it may be another session's, or nobody's: the launcher cannot tell, and
# it is not its to change): only Ctrl-J ends the wait, and the mode is left
# as it is.
@pytest.mark.parametrize("modes,controlling", [
    (cr_dropped_mode, True), (both_line_ends_taken_mode, True), (no_cr_mapping_mode, False),
], ids=["igncr", "own VEOL and VEOL2", "not controlling"])
def test_where_no_cr_can_end_a_line_only_ctrl_j_does_and_the_mode_stays(tmp_path, modes,
                                                                        controlling):
    folder = make_game_folder(tmp_path / "game")
    pid, terminal = start_on_terminal(folder, modes, controlling=controlling)
    try:
        read_until_shown(terminal, (b"Press",))
        time.sleep(0.3)
        before = termios.tcgetattr(terminal)
        os.write(terminal, b"\r")
        time.sleep(0.6)
        assert os.waitpid(pid, os.WNOHANG) == (0, 0), "a CR ended the wait"
        assert termios.tcgetattr(terminal) == before
        os.write(terminal, b"\n")
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        assert termios.tcgetattr(terminal) == before
    finally:
        os.close(terminal)
