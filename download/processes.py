"""The children the download's commands start, and what is left of them:
each in a session of its own, ended with everything it started on any
way out, so that nothing still writes into a folder being removed; and
the signals that end a command through its clean-ups."""

import contextlib
import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time


# All the release's children see: compilers come from Debian's own folders,
# messages are untranslated, and nothing else of the caller's environment
# (CC, CXXFLAGS, LDFLAGS, CPATH, CMAKE_*, SOURCE_DATE_EPOCH, ...) is passed
# on but the folder for temporary files, which no byte depends on.
SEALED_ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC"}
if os.environ.get("TMPDIR"):
    SEALED_ENVIRONMENT["TMPDIR"] = os.environ["TMPDIR"]


class Interrupted(BaseException):
    """A signal ended the run: every clean-up on the way out still runs."""


ENDING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def exit_cleanly_on_signals():
    """SIGTERM, SIGINT and SIGHUP end the run through its clean-ups, so that
    no temporary folder (with a copy of an .exe) is left behind. Only the
    first does: a held Ctrl-C, or a second signal, would otherwise cut
    short the clean-up that the first started (each clean-up is bounded)."""
    def interrupt(number, _frame):
        for each in ENDING_SIGNALS:
            signal.signal(each, signal.SIG_IGN)
        raise Interrupted(number)
    for number in ENDING_SIGNALS:
        signal.signal(number, interrupt)


PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    """Makes this run the parent of whatever its children leave when they
    end (Linux's child subreaper), so that end_session finds it below this
    run, however its children started it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def process_table():
    """(pid, parent pid, session) of every process that can be read."""
    table = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        table.append((int(entry), int(fields[1]), int(fields[3])))
    return table


def ours_left(session):
    """The pids of a child's session (it was started in one of its own),
    and of every process below this one: what a child started in a
    session of its own (ninja puts each compiler in a process group of its
    own; a release.py of ours starts each command in a session of its
    own) comes to this run when the child ends, as adopt_orphans asks."""
    table = process_table()
    children = {}
    for member, parent, _ in table:
        children.setdefault(parent, []).append(member)
    left = {member for member, _, member_session in table if member_session == session}
    waiting = [os.getpid()]
    while waiting:
        below = children.get(waiting.pop(), [])
        left.update(below)
        waiting.extend(below)
    return left - {os.getpid()}


def end_session(process):
    """Ends a child and everything it started: asked first, so that a child
    of ours cleans up as this run does, then made to; then whatever it
    started and left, so that nothing still writes into a folder about to
    be removed."""
    for number, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, None)):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, number)
        try:
            process.wait(wait)
            break
        except subprocess.TimeoutExpired:
            pass
    left = ours_left(process.pid)
    for pid in left:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    for pid in left:
        with contextlib.suppress(ChildProcessError):
            os.waitpid(pid, 0)


def remove_tree(path):
    """Removes a folder and all it holds, trying again for up to 30 s while
    anything of a just-ended build still settles (a busy machine takes its
    time)."""
    for _ in range(300):
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.exists(path):
            return
        time.sleep(0.1)


@contextlib.contextmanager
def private_folder(prefix):
    """A temporary folder only this user may enter, removed on every way
    out."""
    path = tempfile.mkdtemp(prefix=prefix)
    try:
        yield path
    finally:
        remove_tree(path)


def run_command(command, cwd=None, env=None, input=None, pass_fds=(), timeout=None):
    """Runs command with its output captured, in a process group of its
    own: on any way out, a signal included, the whole group is ended
    before this returns, so that no compiler is still writing into a
    folder being removed."""
    process = subprocess.Popen(command, cwd=cwd, env=env, text=True, start_new_session=True,
                               stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               pass_fds=pass_fds)
    try:
        stdout, stderr = process.communicate(input, timeout=timeout)
    except BaseException:
        end_session(process)
        raise
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)
