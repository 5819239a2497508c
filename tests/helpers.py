"""What the tests and tests/router/demo.py share: the launcher's transcript, the
address it reports, the `ip` command, throw-away network namespaces and runs
inside them, the /proc scan for a process's children, and Wine prefixes."""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import uuid

import pytest
from pathlib import Path

TESTS = os.path.dirname(os.path.abspath(__file__))
WINE_TOOLS = os.path.join(TESTS, "wine")
WINE_RUN = os.path.join(WINE_TOOLS, "wine-run")
WINE_PREFIX = os.path.join(WINE_TOOLS, "wine-prefix")

# The ports the launcher asks the router to forward.
PORTS = (("TCP", 8501), ("UDP", 23513))
BANNER_LINE = "DUVO (Duvolink) Auto Port Mapper v1.0 - Programmed by Quimber"
MISSING = (" does not exist, please place all the files into your DUVO installation"
           " directory before running the application!")


def transcript(address, newline="\n"):
    """The exact standard output of a full run, redirected (no colours)."""
    lines = [BANNER_LINE, "",
             "Detected Network Adapter LAN IP Address for Port Forwarding: " + address, "",
             "Now attempting to forward the ports %s." % " and ".join(
                 '"%s %d"' % port for port in PORTS),
             "Completed UPnP attempt.", "",
             "Now trying to start \"duvo.exe\", make sure the location of the files are in your"
             " DUVO directory...", "",
             "Now you can try to host games on DUVO, and good luck!", "",
             "Operations completed... Press the ENTER key to exit"]
    return "".join(line + newline for line in lines).encode()


def mapping_arguments(address):
    """The arguments of each upnp.exe start, TCP first: an empty address is
    left out, as the client's own splitting of the text does."""
    return [["-a", *([address] if address else []), str(port), str(port), protocol]
            for protocol, port in PORTS]


def banner(newline="\n"):
    return (BANNER_LINE + newline + newline).encode()


def reported_address(stdout):
    """The address on the report line of a transcript, possibly empty."""
    match = re.search(rb"Port Forwarding: ((?:\d{1,3}\.){3}\d{1,3})?\r?\n", stdout)
    assert match, stdout
    return (match.group(1) or b"").decode()


def machine_addresses():
    """This machine's IPv4 addresses but loopback ones, as ip lists them in
    the network namespace the suites run the launcher in."""
    shown = run_command(["ip", "-4", "-o", "addr", "show"]).stdout
    found = {line.split()[3].split("/")[0] for line in shown.splitlines()}
    return {address for address in found if not address.startswith("127.")}


def known_address(stdout):
    """The reported address, which must be one of this machine's: an
    expected transcript is built from what the test knows, never from an
    address the launcher could have got wrong or left empty."""
    address = reported_address(stdout)
    assert address in machine_addresses(), "reported %r, the machine has %s" % (
        address, sorted(machine_addresses()))
    return address


def clone_checkout(folder):
    """A fresh clone of this checkout's committed history in folder: what a
    newcomer or another machine would have."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    run_command(["git", "clone", "--quiet", source, str(folder)], timeout=120)
    return folder


def picture_size(png):
    """(width, height) of a picture, as ImageMagick reads it."""
    shown = run_command(["identify", "-format", "%w %h", str(png)]).stdout
    return tuple(map(int, shown.split()))


# -- what a test needs ------------------------------------------------------------------

def needs_program(present, what):
    """A test whose program (a build, a tool) is missing: skipped, with why,
    where a person runs one suite by hand; failed under ctest, where every
    workflow and CI set DUVO_REQUIRE_PROGRAMS, since there a missing program
    is a broken build, never a pass."""
    if present:
        return
    if os.environ.get("DUVO_REQUIRE_PROGRAMS"):
        pytest.fail("%s is missing: the workflow should have built or installed it" % what,
                    pytrace=False)
    pytest.skip("%s is missing (run through ctest, which builds it)" % what)


# -- the ip command and network namespaces --------------------------------------------

class CommandError(Exception):
    pass


def run_command(command, check=True, timeout=30, **options):
    """Runs a command, its output captured as text; a failure names it."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **options)
    if check and result.returncode != 0:
        raise CommandError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                   (result.stderr or result.stdout).strip()))
    return result


def ip(*args, check=True):
    return run_command(["ip", *args], check=check)


NEEDS_ROOT = "network namespaces need root"


def missing_tool(tools):
    """The first of tools (names on PATH, or paths) that is not here, or None."""
    return next((tool for tool in tools
                 if shutil.which(tool) is None and not os.path.exists(tool)), None)


def namespaces_usable(tools=()):
    """Why throw-away network namespaces (and tools, run in them) cannot be
    used here, or None."""
    if os.geteuid() != 0:
        return NEEDS_ROOT
    tool = missing_tool(("ip", *tools))
    return tool and "%s is missing" % tool


def needs_namespaces(*tools):
    """Without root a test of network namespaces is skipped, with why, even
    under ctest: a person chose to run without it (CI runs as root). A
    missing tool is a missing program, as needs_program says."""
    if os.geteuid() != 0:
        pytest.skip(NEEDS_ROOT)
    tool = missing_tool(("ip", *tools))
    needs_program(tool is None, tool)


@contextlib.contextmanager
def namespace(prefix="duvo-test"):
    """A network namespace of a unique name, linked to nothing, removed on
    every way out."""
    name = "%s-%s" % (prefix, uuid.uuid4().hex[:10])
    ip("netns", "add", name)
    try:
        ip("-n", name, "link", "set", "lo", "up")
        yield name
    finally:
        ip("netns", "del", name, check=False)


def run_in(name, *command):
    """ip arguments run inside the namespace, e.g. run_in(ns, "addr", "add", ...)."""
    return ip("-n", name, *command)


def veth(name, left, right):
    run_in(name, "link", "add", left, "type", "veth", "peer", "name", right)


def run_through_files(command, input=b"", merged=False, timeout=120, **options):
    """subprocess.run(command) with its streams in files, never pipes: the
    programs a launcher starts, and Wine's helpers, inherit its streams and
    would hold a pipe open long after it ended. Standard input is input,
    unless options name one, as they may name another output (which is
    then not read); merged puts standard error with the output.
    Returns the CompletedProcess, both outputs as bytes."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as given:
        if "stdin" not in options:
            given.write(input)
            given.seek(0)
            options["stdin"] = given
        options.setdefault("stdout", out)
        options.setdefault("stderr", subprocess.STDOUT if merged else err)
        result = subprocess.run(command, timeout=timeout, **options)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(result.args, result.returncode, out.read(),
                                           err.read())


def run_with_enter(command, cwd, namespace_name=None, env=None, timeout=120, stderr=None):
    """Runs the launcher (command) with Enter pressed, in a namespace if
    named. Returns (exit code, standard output, and standard error too
    unless stderr names a file of its own)."""
    prefix = ["ip", "netns", "exec", namespace_name] if namespace_name else []
    errors = open(stderr, "wb") if stderr else None
    try:
        result = run_through_files([*prefix, *command], input=b"\n", merged=True, cwd=cwd,
                                   env=env, timeout=timeout,
                                   **({"stderr": errors} if errors else {}))
    finally:
        if errors:
            errors.close()
    return result.returncode, result.stdout


# -- processes --------------------------------------------------------------------------

def stat_fields(stat):
    """The fields of a /proc/<pid>/stat text after the command name (state
    first, then the parent's pid...)."""
    return stat.rsplit(")", 1)[1].split()


def process_stat(pid):
    """The stat fields of a process, or None once it has ended."""
    try:
        with open("/proc/%s/stat" % pid) as stat:
            return stat_fields(stat.read())
    except OSError:
        return None


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    fields = process_stat(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def process_files(name):
    """(pid, bytes) of /proc/<pid>/<name> for each process that can be read
    (cmdline, environ, or a link such as cwd, as its target's path)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        path = "/proc/%s/%s" % (entry, name)
        try:
            if os.path.islink(path):
                yield int(entry), os.fsencode(os.readlink(path))
            else:
                with open(path, "rb") as shown:
                    yield int(entry), shown.read()
        except OSError:
            pass


def children_of(pid):
    """(pid, state letter) of each child of pid, from /proc."""
    return [(child, fields[0]) for child, stat in process_files("stat")
            for fields in [stat_fields(stat.decode())] if fields[1] == str(pid)]


@contextlib.contextmanager
def started(command, **options):
    """A process started with subprocess.Popen(command, **options); on every
    way out it is killed if it still runs, and waited for."""
    process = subprocess.Popen(command, **options)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                stream.close()


def searchable_by_others(folder):
    """Whether every user may reach folder: it and each folder above it
    searchable by all."""
    path = Path(folder).resolve()
    return all(os.stat(part).st_mode & 0o001 for part in (path, *path.parents))


@contextlib.contextmanager
def reachable_folder(prefix):
    """A new folder that other users may reach (pytest's own are private to
    the user running it), removed with all it holds on every way out. It
    lies in TMPDIR unless TMPDIR is private (a 0700 one, as Debian's
    libpam-tmpdir gives each user), then in the system's own."""
    parents = [tempfile.gettempdir(), "/tmp", "/var/tmp"]
    parent = next((folder for folder in parents
                   if os.path.isdir(folder) and searchable_by_others(folder)), None)
    if parent is None:
        pytest.fail("no temporary folder that other users may reach among %s"
                    % ", ".join(parents), pytrace=False)
    top = Path(tempfile.mkdtemp(prefix=prefix, dir=parent))
    try:
        os.chmod(top, 0o755)
        yield top
    finally:
        # rm, not shutil.rmtree: tests leave folders nobody may search.
        subprocess.run(["rm", "-rf", str(top)], check=False)


def over_empty_folders(folders, command):
    """command run in a mount namespace of its own, where each of folders is
    an empty tmpfs: what it hides or writes there stays in the namespace."""
    mounts = " && ".join("mount -t tmpfs none '%s'" % folder for folder in folders)
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            mounts + ' && exec "$@"', "sh", *command]


# -- Wine -------------------------------------------------------------------------------

@contextlib.contextmanager
def wine_prefix(prefix, namespace_name=None, env=None):
    """A Wine prefix booted (inside the namespace, if named) and removed at
    the end; yields the environment that runs programs in it."""
    env = dict(env if env is not None else os.environ, DUVO_WINEPREFIX=prefix)
    inside = ["ip", "netns", "exec", namespace_name] if namespace_name else []
    run_command([*inside, WINE_PREFIX, "start", prefix], env=env, timeout=180)
    stop = [*inside, WINE_PREFIX, "stop", prefix]
    try:
        yield env
    except BaseException:
        run_command(stop, env=env, check=False, timeout=60)
        raise
    # A stop that found the prefix's programs outliving its server fails
    # the test that used it.
    run_command(stop, env=env, timeout=60)


# The Windows version that Wine reports, for runs of the suites as an older
# system (XP x64, Vista, 7). It changes the version answers only: Wine still
# exports every function of its newest system.
WINE_VERSION = os.environ.get("DUVO_WINE_VERSION", "")
WINE_VERSION_NUMBERS = {"winxp64": "5.2", "vista": "6.0", "win7": "6.1"}


def wine_quietly(arguments, env=None, check=True):
    """Runs a Wine program, its output through a file; returns that output."""
    return run_through_files([WINE_RUN, *arguments], merged=True, env=env,
                             check=check).stdout


def set_wine_version(env=None):
    """Makes the prefix report WINE_VERSION, if one is asked for."""
    if WINE_VERSION:
        wine_quietly(["reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d",
                      WINE_VERSION, "/f"], env)


def reset_wine_version(env=None):
    if WINE_VERSION:
        wine_quietly(["reg", "delete", "HKCU\\Software\\Wine", "/v", "Version", "/f"], env,
                     check=False)


def reported_windows_version(env=None):
    """The version a Windows program sees, as "major.minor"."""
    return re.search(rb"Windows (\d+\.\d+)", wine_quietly(["cmd", "/c", "ver"], env)).group(1).decode()


# -- a player's terminal ----------------------------------------------------------------

class Terminal:
    """A terminal of tmux's (its server on a socket in folder), 100 columns
    wide unless told, running one shell script: what a Linux player's
    terminal window shows, colours included."""

    def __init__(self, folder, script, env, columns=100, rows=40, utf8=False):
        self.socket = str(folder / "tmux.socket")
        (folder / "run.sh").write_text(script)
        self.tmux(*(["-u"] if utf8 else []), "new-session", "-d", "-x", str(columns), "-y",
                  str(rows), "bash %s" % (folder / "run.sh"), env=env)

    def tmux(self, *arguments, env=None):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *arguments],
                              env=env, capture_output=True, text=True, timeout=30, check=True)

    def rows(self, colours=False):
        """The screen's rows, trailing empty ones left out."""
        shown = self.tmux("capture-pane", "-p", *(["-e"] if colours else [])).stdout
        rows = shown.split("\n")
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in row for row in self.rows()):
                return True
            time.sleep(0.2)
        return False

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       timeout=30)
