"""The launcher under test, on either system, in game folders with stand-ins
that record how they were started. What differs between the native program
and the .exe under Wine (line ends, the stand-ins' records, how a run is
started and where the message box's text goes) lives here, so that one
table of cases runs against both."""

import ntpath
import os
import shutil
import subprocess
import time
from dataclasses import dataclass

import game_folder
from game_folder import REQUIRED
import standin_records
from helpers import WINE_RUN, process_files, run_through_files

LAUNCHER = os.environ.get("DUVO_LAUNCHER", "")
STANDIN = os.environ.get("DUVO_STANDIN", "")
LAUNCHER_EXE = os.environ.get("DUVO_LAUNCHER_EXE", "")
STANDIN_EXE = os.environ.get("DUVO_STANDIN_EXE", "")
RESTRICTED_RUN = os.environ.get("DUVO_RESTRICTED_RUN", "")
# The launcher's own object files (folders, ':' between them) and the nm
# that reads them.
PRODUCT_OBJECTS = [folder for folder in os.environ.get("DUVO_PRODUCT_OBJECTS", "").split(":")
                   if folder]
NM = os.environ.get("DUVO_NM", "nm")

# An environment that no launcher should heed: other locales, a dumb
# terminal, no HOME, an odd time zone, and on Windows odd PATHEXT and
# COMSPEC. The native program gets an empty PATH too (Wine needs its own).
# What a C or C++ runtime, a terminal, a shell or Windows' own runtime and
# shell are known to read, each set to a value that would show if read: a
# run with all of them must be byte for byte a run with none.
KNOWN_VARIABLES = {
    # The C library: locales, time, messages, name lookups.
    "LANG": "tr_TR.UTF-8", "LANGUAGE": "tr", "LC_ALL": "ja_JP.EUC-JP",
    "LC_CTYPE": "zh_CN.GB18030", "LC_MESSAGES": "de_DE.UTF-8", "LC_NUMERIC": "de_DE.UTF-8",
    "LC_TIME": "fa_IR.UTF-8", "LC_COLLATE": "tr_TR.UTF-8", "LOCPATH": "/nonexistent",
    "GCONV_PATH": "/nonexistent", "NLSPATH": "/nonexistent/%N", "TZ": "XXX+13:45",
    "TZDIR": "/nonexistent", "POSIXLY_CORRECT": "1", "HOSTALIASES": "/nonexistent",
    "RES_OPTIONS": "ndots:15", "LOCALDOMAIN": "invalid",
    # Terminals and colours.
    "TERM": "dumb", "TERMINFO": "/nonexistent", "COLUMNS": "7", "LINES": "3", "NO_COLOR": "1",
    "CLICOLOR_FORCE": "1", "FORCE_COLOR": "3", "COLORTERM": "truecolor",
    # Shells and users.
    "SHELL": "/nonexistent/sh", "USER": "nobody-else", "LOGNAME": "nobody-else",
    "PWD": "/nonexistent", "OLDPWD": "/nonexistent", "IFS": ":", "ENV": "/nonexistent",
    "BASH_ENV": "/nonexistent", "CDPATH": "/nonexistent",
    # Windows' runtime and shell.
    "COMSPEC": "C:\\nowhere\\cmd.exe", "PATHEXT": ".XYZ", "TEMP": "C:\\nowhere",
    "TMP": "C:\\nowhere", "PROMPT": "$E[31m$P", "DIRCMD": "/w",
}
# Natively the search path, the home, the temporary folder and the C
# library's allocator settings too; under Wine these are Wine's own.
NATIVE_ONLY_VARIABLES = {"PATH": "", "HOME": "/nonexistent", "TMPDIR": "/nonexistent",
                         "MALLOC_CHECK_": "3", "MALLOC_PERTURB_": "165",
                         "GLIBC_TUNABLES": "glibc.malloc.check=3"}


# Every way the C library, the C++ runtime and Windows give a program its
# environment, by the name an object file refers to it: any of them in the
# launcher's own code would be a read of some variable, whatever its name.
ENVIRONMENT_READERS = {
    "getenv", "secure_getenv", "__secure_getenv", "environ", "__environ", "_environ",
    "_wenviron", "__p__environ", "__p__wenviron", "_wgetenv", "getenv_s", "_wgetenv_s",
    "_dupenv_s", "_wdupenv_s", "__getmainargs", "__wgetmainargs", "GetEnvironmentVariableA",
    "GetEnvironmentVariableW", "GetEnvironmentStrings", "GetEnvironmentStringsA",
    "GetEnvironmentStringsW", "ExpandEnvironmentStringsA", "ExpandEnvironmentStringsW",
}


def environment_readers():
    """(object file, name) for each reference to a reader of the
    environment in the launcher's own object files, and how many object
    files were read. x86 names carry a leading underscore and an @N."""
    found, objects = [], 0
    for folder in PRODUCT_OBJECTS:
        for root, _, names in os.walk(folder):
            for name in names:
                if not name.endswith((".o", ".obj")):
                    continue
                objects += 1
                path = os.path.join(root, name)
                listing = subprocess.run([NM, "-u", path], capture_output=True, text=True,
                                         check=True).stdout
                for symbol in listing.split():
                    plain = symbol.removeprefix("__imp_").split("@")[0]
                    if plain in ENVIRONMENT_READERS or plain[1:] in ENVIRONMENT_READERS:
                        found.append((os.path.relpath(path, folder), symbol))
    return found, objects


def product_compile_commands():
    """The compiler commands that build the launcher, as its build's ninja
    lists them (the build holds the object folders)."""
    build = os.path.dirname(os.path.dirname(PRODUCT_OBJECTS[0]))
    listed = subprocess.run(["ninja", "-C", build, "-t", "commands", "duvo-portmapper"],
                            capture_output=True, text=True, check=True).stdout
    return [line.split() for line in listed.splitlines() if " -c " in line]


def without_known_variables(env):
    return {key: value for key, value in env.items()
            if key not in KNOWN_VARIABLES and key not in NATIVE_ONLY_VARIABLES}


@dataclass
class Start:
    """One start of a stand-in, the same on both systems."""
    program: str      # "upnp.exe" or "duvo.exe"
    arguments: list   # the parameter text as the program received it
    hidden: bool      # no window / no console of the launcher's
    folder: str       # its working folder, as this system names it
    record: dict      # the stand-in's own record

    @property
    def started_from(self):
        """The folder of the file that was started, as this system names it."""
        exe = self.record["exe"]
        return exe[:max(exe.rfind("/"), exe.rfind("\\"))]


def make_game_folder(path, files=REQUIRED, standin=None):
    """A folder with the named required files: stand-in programs (the native
    one unless told otherwise) and an empty library file."""
    return game_folder.make_game_folder(path, standin or STANDIN, standin or STANDIN, files=files)


def records(folder, count, timeout=10.0):
    """The stand-ins' records once count of them have arrived (bounded wait)."""
    found = standin_records.read(folder, count, timeout)
    if found is None or len(found) < count:
        raise AssertionError("expected %d stand-in starts within %.0fs, saw: %s"
                             % (count, timeout, found))
    return found


def no_records(folder, wait=0.5):
    time.sleep(wait)
    return not (folder / standin_records.LOG).exists()


def run_native(cwd, stdin=b"\n", args=(), prefix=(), env=None, launcher=None, **popen):
    """Runs the native launcher in its own session, so it has no controlling
    terminal and its message box reports on standard error."""
    options = dict(cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   start_new_session=True, env=env)
    options.update(popen)
    if isinstance(stdin, bytes):
        options["input"] = stdin
    else:
        options["stdin"] = stdin
    return subprocess.run([*prefix, launcher or LAUNCHER, *args], timeout=60, **options)


def run_wine(cwd, stdin=b"\n", args=(), env=None, launcher=None, **popen):
    """Runs the .exe under Wine and waits for it alone. Its output goes
    through files, since Wine's helper processes (explorer, services) inherit
    the streams and would hold pipes open long after the launcher ended."""
    given = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    options = dict(cwd=cwd, start_new_session=True, env=env, **given)
    options.update(popen)
    return run_through_files([WINE_RUN, launcher or LAUNCHER_EXE, *args], **options)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class NativeLauncher:
    name = "native"
    newline = "\n"
    failed_read = "ConsoleError: read(standard input): Bad file descriptor\n"
    failed_write = "ConsoleError: write(standard output): "
    # The address lookup's netlink socket refused, as a sandbox may.
    failed_lookup = "SystemError: socket(AF_NETLINK): Permission denied\n"

    @staticmethod
    def available():
        return os.path.isfile(LAUNCHER) and os.path.isfile(STANDIN)

    def make_game_folder(self, path, files=REQUIRED):
        return make_game_folder(path, files)

    def run(self, cwd, **options):
        return run_native(cwd, **options)

    def run_with_failing_lookup(self, cwd):
        return run_native(cwd, prefix=(RESTRICTED_RUN, "--deny-socket", "EACCES"))

    def run_then_read_on(self, cwd, data):
        """Runs with data in a file as standard input; returns the result and
        what the next reader of that open file finds (a shell's read)."""
        path = cwd / "input.txt"
        path.write_bytes(data)
        with open(path, "rb") as given:
            result = run_native(cwd, stdin=given)
            return result, given.read()

    def run_with_variables(self, cwd, known):
        """A run with an empty environment, or with every known variable."""
        return run_native(cwd, env=dict(KNOWN_VARIABLES, **NATIVE_ONLY_VARIABLES) if known else {})

    # What a run shows that a variable could change.
    shown = staticmethod(lambda result: (result.returncode, result.stdout, result.stderr))

    def command(self):
        return [LAUNCHER]

    def own_processes(self, started):
        return [started.pid]

    def copy_launcher(self, folder):
        return shutil.copy(LAUNCHER, folder / "duvo-portmapper")

    def starts(self, folder, count):
        found = []
        for record in records(folder, count):
            found.append(Start(os.path.basename(record["argv"][0]), record["argv"][1:],
                               standin_records.hidden(record), record["cwd"], record))
        return found

    def no_starts(self, folder):
        return no_records(folder)

    def folder_name(self, folder):
        return str(folder)

    def check_message(self, result, text):
        # Without a terminal the box's text goes to standard error.
        assert result.stderr.decode() == "duvo-portmapper: %s\n" % text

    def check_quiet(self, result):
        assert result.stderr == b""


WINE_ARCH = os.environ.get("DUVO_WINE_ARCH", "x64")


class WineLauncher:
    name = "wine"
    arch = "x64"
    newline = "\r\n"
    # A closed descriptor 0 is, to Wine, a handle of another kind.
    failed_read = "ConsoleError: ReadFile(standard input): Invalid function. (1)\r\n"
    failed_write = "ConsoleError: WriteFile(standard output): "
    # Wine cannot be made to fail IP Helper itself: with iphlpapi.dll
    # disabled, its built-in one is still loaded as another DLL's
    # dependency. The lookup fails at its socket stack instead.
    failed_lookup = "SocketStackError: LoadLibraryExW(WS2_32.DLL): Module not found. (126)\r\n"

    @classmethod
    def available(cls):
        return (os.path.isfile(LAUNCHER_EXE) and os.path.isfile(STANDIN_EXE)
                and bool(os.environ.get("DUVO_WINEPREFIX")) and WINE_ARCH == cls.arch)

    def make_game_folder(self, path, files=REQUIRED):
        return make_game_folder(path, files, standin=STANDIN_EXE)

    def run(self, cwd, **options):
        return run_wine(cwd, **options)

    def run_with_failing_lookup(self, cwd):
        return run_wine(cwd, env=dict(os.environ, WINEDLLOVERRIDES_EXTRA="ws2_32=d"))

    def run_then_read_on(self, cwd, data):
        """Runs with data in a file as cmd's standard input, and cmd's more
        after the launcher on the same handle; returns the result and what
        more found."""
        self.copy_launcher(cwd)
        path = cwd / "input.txt"
        path.write_bytes(data)
        with open(path, "rb") as given:
            result = run_wine(cwd, stdin=given, launcher="cmd",
                              args=("/c", "duvo-portmapper.exe & more"))
        transcript_end = b"Press the ENTER key to exit\r\n"
        return result, result.stdout.split(transcript_end, 1)[-1]

    def run_with_variables(self, cwd, known):
        """A run with only what Wine itself needs, or with every known
        variable added."""
        env = without_known_variables(os.environ)
        return run_wine(cwd, env=dict(env, **KNOWN_VARIABLES) if known else env)

    # Standard error carries Wine's and bash's own words on the locales.
    shown = staticmethod(lambda result: (result.returncode, result.stdout))

    def command(self):
        return [WINE_RUN, LAUNCHER_EXE]

    def own_processes(self, started):
        """The Linux processes that name the .exe on their command line:
        the one that runs it (whose command line Wine rewrites to the .exe's
        path; under qemu-user it stays the loader's, with the .exe as an
        argument), and those that started it."""
        name = ntpath.basename(LAUNCHER_EXE).encode()
        return [pid for pid, cmdline in process_files("cmdline")
                if any(ntpath.basename(word.replace(b"/", b"\\")) == name
                       for word in cmdline.split(b"\0"))]

    def copy_launcher(self, folder):
        return shutil.copy(LAUNCHER_EXE, folder / "duvo-portmapper.exe")

    def starts(self, folder, count):
        found = []
        for record in records(folder, count, timeout=20.0):
            program, _, parameters = record["command_line"].partition('" ')
            found.append(Start(ntpath.basename(program.strip('"')), parameters.split(),
                               record["show"] == 0,
                               record["cwd"], record))
        return found

    def no_starts(self, folder):
        return no_records(folder, wait=1.0)

    def folder_name(self, folder):
        return windows_path(folder)

    def check_message(self, result, text):
        # These runs have no display, so no box can be shown: its text goes
        # to standard error. The box itself is checked on a display of its
        # own by e2e_wine_test.
        assert result.stderr.decode() == "duvo-portmapper: %s\r\n" % text

    def check_quiet(self, result):
        # Wine's own messages are off (WINEDEBUG=-all): what is left on
        # standard error would be the launcher's.
        assert result.stderr == b""


class WineX86Launcher(WineLauncher):
    """The 32-bit .exe under 32-bit Wine, in the i386 root that qemu-user
    translates (scripts/x86-root.sh); wine-run goes there by itself."""
    name = "wine-x86"
    arch = "x86"


def launcher_kinds():
    return [kind for kind in (NativeLauncher, WineLauncher, WineX86Launcher) if kind.available()]


def by_program(found):
    """Splits native records into (upnp runs sorted TCP first, duvo runs)."""
    return standin_records.by_program(found, lambda record: os.path.basename(record["argv"][0]),
                                      lambda record: record["argv"][-1])


def starts_by_program(starts):
    """Splits Starts into (upnp runs sorted TCP first, duvo runs)."""
    return standin_records.by_program(starts, lambda start: start.program,
                                      lambda start: start.arguments[-1])
