"""The .exe files built from a commit's files alone, in the release's own
folders, configured anew with the sealed environment."""

import contextlib
import fcntl
import os
import sys

from failure import ReleaseError, missing
from processes import SEALED_ENVIRONMENT, remove_tree, run_command
from project import ARCHITECTURES, EXE_NAME, RELEASE_BUILDS, SOURCE_COPY
from repository import clone_at, git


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
            raise missing("cmake")
        if result.returncode != 0:
            raise ReleaseError("%s failed:\n%s" % (" ".join(command),
                                                   (result.stdout + result.stderr)[-4000:]))
    exe = os.path.join(folder, EXE_NAME)
    if not os.path.isfile(exe):
        raise ReleaseError("the build left no %s" % exe)
    return exe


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
