#!/usr/bin/python3 -I
"""Writes the players' download to dist/: for each architecture a zip with
duvo-portmapper.exe, README.txt and LICENSE.txt, and SHA256SUMS over both.

    release.py [--ca FILE] [--any-signer]

When release-signatures/<version>/ holds the detached signatures that
scripts/sign-release.sh made for this version, each is attached to its own
build of the .exe. A signature made over other bytes is refused; so is one
whose signer was not trusted when it signed (by the system's authorities,
or the one in FILE) or has been revoked, unless --any-signer (the
verifier's: it reports the signer instead). Whether a signature fits is
decided offline, whatever the date. Without signatures the zips hold the
unsigned .exe files.

Sealed from the machine it runs on: the .exe files are built in a folder of
their own, configured anew each time, with an environment of the release's
own (nothing of the caller's compiler flags, compilers, search paths or
SOURCE_DATE_EPOCH reaches them), and carry no time stamp and no build path
(see cmake/win32_exe.cmake). The zips hold their entries in a fixed order
with the time of the last commit, fixed permissions and no extra fields, so
that neither the clock, the time zone, the folder, the user nor the umask
shows in the bytes. The toolchain that made a signed release is recorded
beside its signatures, and a differing one is named before anything is
built. Everything is written under temporary names and renamed at the end:
a failed run leaves no half-written file in dist/; a second release in the
same clone waits for the first."""

import argparse
import contextlib
import ctypes
import fcntl
import hashlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import stat
import time
import unicodedata
import zipfile

# Run isolated (python3 -I), the scripts' own folder is not on the path:
# they import the standard library and each other, nothing of the caller's.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import authenticode  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.path.join(ROOT, "dist")
RELEASE_BUILDS = os.path.join(ROOT, "build", "release")
# The commit's files alone, checked out anew for each release: what the
# working tree holds (changes, untracked or ignored files) never reaches it.
SOURCE_COPY = os.path.join(RELEASE_BUILDS, "source")
# Architecture as the zip names it, and the toolchain file of its compilers.
ARCHITECTURES = [("x64", "x86_64"), ("x86", "i686")]
EXE_NAME = "duvo-portmapper.exe"
TOOLCHAIN_RECORD = "toolchain.txt"
# Far more than any record of the packages below takes.
TOOLCHAIN_RECORD_LIMIT = 1 << 16
# All the release's children see: compilers come from Debian's own folders,
# messages are untranslated, and nothing else of the caller's environment
# (CC, CXXFLAGS, LDFLAGS, CPATH, CMAKE_*, SOURCE_DATE_EPOCH, ...) is passed
# on but the folder for temporary files, which no byte depends on.
SEALED_ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC"}
if os.environ.get("TMPDIR"):
    SEALED_ENVIRONMENT["TMPDIR"] = os.environ["TMPDIR"]
# The Debian packages whose files make the release's bytes: the compilers,
# binutils and runtime of both architectures, CMake, and Python's zipfile
# with the zlib that deflates the zips.
TOOLCHAIN_PACKAGES = [
    "cmake", "gcc-mingw-w64-base", "mingw-w64-common", "python3.11-minimal",
    "libpython3.11-stdlib", "zlib1g",
] + [name for arch in ("x86-64", "i686") for name in (
    "g++-mingw-w64-%s-win32" % arch, "gcc-mingw-w64-%s-win32" % arch,
    "gcc-mingw-w64-%s-win32-runtime" % arch, "binutils-mingw-w64-%s" % arch,
    "mingw-w64-%s-dev" % arch)]


class ReleaseError(Exception):
    pass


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


def shown(text, keep_backslash=False):
    """Outside text (a name from a zip, a path, git's words) as it may be
    shown: every control, format or separator character, which a terminal
    would act on or which would start a forged line, written as an escape,
    and the backslash too, so that an escape cannot be forged either."""
    out = []
    for char in str(text):
        if char == "\\" and not keep_backslash:
            out.append("\\\\")
        elif unicodedata.category(char) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"):
            code = ord(char)
            out.append("\\x%02x" % code if code < 0x100 else "\\u%04x" % code
                       if code < 0x10000 else "\\U%08x" % code)
        else:
            out.append(char)
    return "".join(out)


def print_lines(text, file=sys.stdout):
    """Prints our lines, with anything that a terminal would act on escaped
    in each: a last guard behind shown()."""
    for line in text.split("\n"):
        print(shown(line, keep_backslash=True), file=file, flush=True)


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


def project_setting(pattern, what, required=True, root=ROOT):
    text = read_file(os.path.join(root, "CMakeLists.txt")).decode("utf-8", "replace")
    match = re.search(r"project\(duvo_portmapper\b[^)]*?" + pattern, text)
    if not match and required:
        raise ReleaseError("no project(%s) in CMakeLists.txt" % what)
    return match.group(1) if match else None


def project_version(root=ROOT):
    return project_setting(r"VERSION (\d+\.\d+\.\d+)", "VERSION", root=root)


def project_homepage(root=ROOT):
    """The project's own home page, which the signatures name, or None
    while no maintainer has set HOMEPAGE_URL (the signer then refuses)."""
    return project_setting(r'HOMEPAGE_URL "([^"]+)"', "HOMEPAGE_URL", required=False, root=root)


def git_environment():
    """The sealed environment with git's own settings (HOME), so that a
    clone git refuses as another user's is said as git says it."""
    return dict(SEALED_ENVIRONMENT, HOME=os.environ.get("HOME", "/"))


def git(*arguments, root=ROOT):
    """git's output in the checkout at root, or a ReleaseError that says
    what git said and what to do about it."""
    try:
        result = run_command(["git", "-C", root, *arguments], env=git_environment())
    except FileNotFoundError:
        raise ReleaseError("git is missing (scripts/install-deps.sh release installs it)")
    if result.returncode != 0:
        said = result.stderr.strip() or "exit code %d" % result.returncode
        advice = ""
        if "dubious ownership" in said:
            advice = ("\nThe clone belongs to another user. Run the release as that user, or "
                      "trust the clone with: git config --global --add safe.directory %s" % root)
        elif "not a git repository" in said:
            advice = "\nThe release is made from a git clone of the project, with its history."
        raise ReleaseError("git %s failed: %s%s" % (shown(" ".join(arguments)), shown(said),
                                                    advice))
    return result.stdout.strip()


def clone_at(commit, folder, root=ROOT):
    """A clone of root at commit in folder, with the commit's files alone.
    Shared objects reach a commit that no branch holds."""
    git("clone", "--quiet", "--shared", "--no-checkout", root, folder)
    git("checkout", "--quiet", "--detach", commit, root=folder)
    return folder


def head_commit():
    return git("rev-parse", "--verify", "HEAD^{commit}")


def uncommitted_changes(root=ROOT):
    return git("status", "--porcelain", "--untracked-files=no", root=root) != ""


def committed_source(commit):
    """build/release/source at commit, and nothing else: checked out anew,
    every other file removed. It stays between releases at one path, so
    that a build after the first is incremental."""
    for attempt in range(2):
        try:
            if not os.path.isdir(os.path.join(SOURCE_COPY, ".git")):
                remove_tree(SOURCE_COPY)
                clone_at(commit, SOURCE_COPY)
            git("checkout", "--quiet", "--force", "--detach", commit, root=SOURCE_COPY)
            git("clean", "--quiet", "-ffdx", root=SOURCE_COPY)
            return SOURCE_COPY
        except ReleaseError:
            # A copy whose clone moved or broke is made again, once.
            if attempt:
                raise
            remove_tree(SOURCE_COPY)


def zip_time(epoch):
    """A Unix time as a zip entry carries it: from 1980 on, in two-second
    steps."""
    stamp = time.gmtime(max(int(epoch), 315532800))
    return (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min,
            stamp.tm_sec // 2 * 2)


def source_date(commit):
    """The commit's time, as the zip entries' time (UTC). Only the commit
    decides it: a SOURCE_DATE_EPOCH of the caller's is not read."""
    return zip_time(git("log", "-1", "--format=%ct", commit))


def build_folder(arch):
    return os.path.join(RELEASE_BUILDS, arch)


def build(arch, source):
    """Builds the shipped .exe of an architecture from source (the commit's
    files) in the release's own folder, configured anew with the sealed
    environment; returns its path."""
    triplet = dict(ARCHITECTURES)[arch]
    folder = build_folder(arch)
    configure = ["cmake", "-S", source, "-B", folder, "--fresh", "-G", "Ninja",
                 "-DCMAKE_TOOLCHAIN_FILE=%s" % os.path.join(source, "cmake",
                                                            "mingw-w64-%s.cmake" % triplet),
                 "-DMINGW_THREADS=win32", "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DDUVO_WERROR=ON",
                 "-DDUVO_TESTS=OFF"]
    for command in (configure, ["cmake", "--build", folder, "--target", "duvo-portmapper"]):
        try:
            result = run_command(command, cwd=source, env=SEALED_ENVIRONMENT)
        except FileNotFoundError:
            raise ReleaseError("cmake is missing (scripts/install-deps.sh release installs it)")
        if result.returncode != 0:
            raise ReleaseError("%s failed:\n%s" % (" ".join(command),
                                                   (result.stdout + result.stderr)[-4000:]))
    exe = os.path.join(folder, EXE_NAME)
    if not os.path.isfile(exe):
        raise ReleaseError("the build left no %s" % exe)
    return exe


def toolchain():
    """{package: version} of the toolchain installed here."""
    result = run_command(["dpkg-query", "-W", "-f", "${Package} ${Version}\n", *TOOLCHAIN_PACKAGES],
                 env=SEALED_ENVIRONMENT)
    found = dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)
    return {name: found.get(name) or "not installed" for name in TOOLCHAIN_PACKAGES}


def toolchain_text(packages):
    return "".join("%s %s\n" % item for item in sorted(packages.items()))


def parse_toolchain(data, shown_path):
    """{package: version} of a toolchain record, or a ReleaseError naming
    what makes it none: each of the packages once, with a version, in
    ASCII."""
    def refuse(why):
        raise ReleaseError("%s is no toolchain record: %s" % (shown(shown_path), why))
    if len(data) > TOOLCHAIN_RECORD_LIMIT:
        refuse("more than %d bytes" % TOOLCHAIN_RECORD_LIMIT)
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as error:
        refuse("byte %d is not ASCII" % error.start)
    packages = {}
    for number, line in enumerate(text.splitlines(), 1):
        name, _, version = line.partition(" ")
        if name not in TOOLCHAIN_PACKAGES or name in packages or not re.fullmatch(
                r"[0-9A-Za-z.+~:-]+|not installed", version):
            refuse("line %d is no package of the toolchain, once, with its version: %s"
                   % (number, shown(line[:100])))
        packages[name] = version
    missing = [name for name in TOOLCHAIN_PACKAGES if name not in packages]
    if missing:
        refuse("it names no version of %s" % ", ".join(missing))
    return packages


def toolchain_differences(recorded, here):
    """Lines naming each package whose version here is not the release's."""
    return ["your toolchain differs: %s %s (release) vs %s (here)"
            % (name, recorded[name], here.get(name, "not installed"))
            for name in sorted(recorded) if here.get(name) != recorded[name]]


def release_name(version, arch):
    """The zip's name without .zip; its detached signature is this name
    with .sig."""
    return "duvo-portmapper-%s-windows-%s" % (version, arch)


def signature_folder(version, root=ROOT):
    return os.path.join(root, "release-signatures", version)


def committed_signatures(version, source):
    """{arch: path} of the signatures committed for version: both or none,
    beside the record of the toolchain that made the signed bytes."""
    folder = signature_folder(version, source)
    if not os.path.isdir(folder):
        return {}
    expected = {release_name(version, arch) + ".sig": arch for arch, _ in ARCHITECTURES}
    present = sorted(name for name in os.listdir(folder) if name != TOOLCHAIN_RECORD)
    stray = [name for name in present if name not in expected]
    if stray:
        raise ReleaseError("%s holds files that are no signature of this version: %s"
                           % (shown_path(folder, source), shown(", ".join(stray))))
    if present and len(present) != len(expected):
        missing = sorted(set(expected) - set(present))
        raise ReleaseError("%s lacks %s: sign both .exe files (scripts/sign-release.sh)"
                           % (shown_path(folder, source), ", ".join(missing)))
    if present and not os.path.isfile(os.path.join(folder, TOOLCHAIN_RECORD)):
        raise ReleaseError("%s lacks %s, the toolchain the signed bytes were made with "
                           "(scripts/sign-release.sh writes it)"
                           % (shown_path(folder, source), TOOLCHAIN_RECORD))
    return {expected[name]: os.path.join(folder, name) for name in present}


def shown_path(path, root):
    """A path in a copy of the commit as the commit names it."""
    return shown(os.path.relpath(path, root))


def recorded_toolchain(version, root):
    """The toolchain recorded with the signatures, or None for an unsigned
    release."""
    path = os.path.join(signature_folder(version, root), TOOLCHAIN_RECORD)
    if not os.path.lexists(path):
        return None
    return parse_toolchain(read_file(path, TOOLCHAIN_RECORD_LIMIT), os.path.relpath(path, root))


def check_toolchain(version, source):
    """Refuses, naming each package, a toolchain other than the one the
    signed release was made with: its bytes would differ for that reason
    alone, and would be taken for a changed program."""
    recorded = recorded_toolchain(version, source)
    if recorded is not None:
        differences = toolchain_differences(recorded, toolchain())
        if differences:
            raise ReleaseError("\n".join(differences))


def osslsigncode(*arguments, pass_fds=()):
    """Runs Debian's osslsigncode; its output, or a ReleaseError with its
    last lines."""
    try:
        result = run_command([authenticode.OSSLSIGNCODE, *arguments], pass_fds=pass_fds,
                             env=authenticode.TOOL_ENVIRONMENT)
    except FileNotFoundError:
        raise ReleaseError("osslsigncode is missing (scripts/install-deps.sh release installs it)")
    if result.returncode != 0:
        raise ReleaseError("osslsigncode %s failed:\n%s" % (arguments[0], shown(
            authenticode.last_lines(result), keep_backslash=True)))
    return result.stdout


def describe_signer(signer):
    """One line on a signer: name, certificate and what was found of it."""
    if signer is None:
        return "it carries no signature"
    return "signed by %s (certificate SHA-256 %s); %s" % (
        shown(signer.subject), signer.fingerprint or "of none it carries", shown(signer.status()))


def attach_signature(exe, signature, work, source, ca=None, any_signer=False):
    """(the bytes of exe with the detached signature attached, the signer).
    A signature made over other bytes is refused, decided offline; so is a
    signer that was not trusted when it signed or has been revoked, unless
    any_signer."""
    named = shown_path(signature, source)
    built = shown(os.path.relpath(exe, ROOT))
    path = os.path.join(work, os.path.basename(signature) + ".exe")
    try:
        signed = authenticode.attach(read_file(exe), read_file(signature))
        write_file(path, signed)
        if not authenticode.fits(path):
            raise ReleaseError("%s does not fit %s: it was made over other bytes"
                               % (named, built))
        signer = authenticode.examine(path, ca)
    except authenticode.SignatureError as error:
        raise ReleaseError("%s cannot be attached to %s: %s" % (named, built, error))
    if not any_signer and (signer is None or not signer.trusted
                           or signer.revocation == "revoked"):
        raise ReleaseError("%s fits %s, but its signer is refused (trusting %s): %s"
                           % (named, built, shown(ca or "the system's authorities"),
                              describe_signer(signer)))
    return signed, signer


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def read_file(path, limit=None):
    """A file's bytes, or a ReleaseError that says why not: missing, not a
    file, more than limit bytes, or the system's reason."""
    try:
        with open(path, "rb") as source:
            if not stat.S_ISREG(os.fstat(source.fileno()).st_mode):
                raise ReleaseError("%s is not a file" % shown(path))
            data = source.read() if limit is None else source.read(limit + 1)
    except FileNotFoundError:
        raise ReleaseError("%s is missing" % shown(path))
    except OSError as error:
        raise ReleaseError("cannot read %s: %s" % (shown(path), error.strerror))
    if limit is not None and len(data) > limit:
        raise ReleaseError("%s holds more than %d bytes" % (shown(path), limit))
    return data


def write_file(path, data):
    """Writes a file in a temporary folder, or a ReleaseError that says why
    it cannot be (a full disk)."""
    try:
        with open(path, "wb") as out:
            out.write(data)
    except OSError as error:
        raise ReleaseError("cannot write %s: %s" % (shown(path), error.strerror))


def zip_bytes(entries, date):
    """A zip of (name, bytes) in the order given, with fixed metadata."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the permissions below are read
            info.external_attr = (0o100644 if not name.endswith(".exe") else 0o100755) << 16
            archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def write_dist(files):
    """Writes (name, bytes) into dist/ under temporary names, then renames
    them all; nothing is left half-written."""
    try:
        os.makedirs(DIST, exist_ok=True)
    except OSError as error:
        raise ReleaseError("cannot make %s: %s" % (DIST, error))
    temporary = []
    try:
        for name, data in files:
            path = os.path.join(DIST, ".%s.part" % name)
            # Listed before it is written: a write that fails half-way
            # leaves a part that must go too.
            temporary.append((path, os.path.join(DIST, name)))
            with open(path, "wb") as out:
                out.write(data)
        for path, final in temporary:
            os.replace(path, final)
    except OSError as error:
        for path, _ in temporary:
            if os.path.exists(path):
                os.unlink(path)
        raise ReleaseError("cannot write to %s: %s" % (DIST, error))


@contextlib.contextmanager
def release_lock():
    """Held while a release builds in this clone: a second one waits for
    the first rather than configure the same folders under it."""
    os.makedirs(RELEASE_BUILDS, exist_ok=True)
    with open(os.path.join(RELEASE_BUILDS, ".lock"), "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print("release: waiting for the other release in this clone to end",
                  file=sys.stderr, flush=True)
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def guide_text(version, source):
    guide = read_file(os.path.join(source, "docs", "README.txt.in")).decode("ascii")
    return crlf(guide.replace("@VERSION@", version))


def build_release(commit, ca=None, any_signer=False):
    """Builds everything the download holds from the commit's files alone.
    Returns (the download's files as (name, bytes), {arch: (zip name,
    entries, unsigned .exe path, signer)})."""
    zips = []
    parts = {}
    with release_lock(), private_folder("duvo-release-") as work:
        source = committed_source(commit)
        version = project_version(source)
        signatures = committed_signatures(version, source)
        check_toolchain(version, source)
        date = source_date(commit)
        guide = guide_text(version, source)
        licence = crlf(read_file(os.path.join(source, "LICENSE")).decode("ascii"))
        for arch, _ in ARCHITECTURES:
            built = build(arch, source)
            exe, signer = read_file(built), None
            if signatures:
                exe, signer = attach_signature(built, signatures[arch], work, source, ca,
                                               any_signer)
            name = release_name(version, arch) + ".zip"
            entries = [(EXE_NAME, exe), ("README.txt", guide), ("LICENSE.txt", licence)]
            zips.append((name, zip_bytes(entries, date)))
            parts[arch] = (name, entries, built, signer)
    sums = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(zips))
    return zips + [("SHA256SUMS", sums.encode("ascii"))], parts


def main(arguments):
    parser = argparse.ArgumentParser(prog="release.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--ca", metavar="FILE",
                        help="trust the signatures' authority in FILE instead of the system's")
    parser.add_argument("--any-signer", action="store_true",
                        help="attach a signature that fits whoever signed it (the verifier's)")
    options = parser.parse_args(arguments)
    commit = head_commit()
    if uncommitted_changes():
        print_lines("release: this checkout has uncommitted changes: they are not in the "
                    "release, which is made from commit %s alone" % commit, file=sys.stderr)
    files, parts = build_release(commit, options.ca, options.any_signer)
    write_dist(files)
    for arch, (_, _, _, signer) in parts.items():
        if signer is not None:
            print_lines("%s: %s" % (arch, describe_signer(signer)), file=sys.stderr)
    for name, _ in files:
        print(os.path.join("dist", name))
    return 0


def system_reason(error):
    """An OSError that no step turned into a reason of its own, in one line."""
    if error.filename:
        return "%s: %s" % (shown(error.filename), error.strerror)
    return error.strerror or str(error)


def run(main_function):
    exit_cleanly_on_signals()
    adopt_orphans()
    program = os.path.basename(sys.argv[0]).split(".")[0]
    try:
        sys.exit(main_function(sys.argv[1:]))
    except ReleaseError as error:
        print_lines("%s: %s" % (program, error), file=sys.stderr)
        sys.exit(1)
    except OSError as error:
        print_lines("%s: %s" % (program, system_reason(error)), file=sys.stderr)
        sys.exit(1)
    except Interrupted as stop:
        sys.exit(128 + stop.args[0])


if __name__ == "__main__":
    run(main)
