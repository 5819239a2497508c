"""What the download is made of in this project: where the checkout is,
its version and home page, the architectures, and the names of the zips
and their signatures."""

import os
import re

from failure import ReleaseError
from files import read_file


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST = os.path.join(ROOT, "dist")
RELEASE_BUILDS = os.path.join(ROOT, "build", "release")
# The commit's files alone, checked out anew for each release: what the
# working tree holds (changes, untracked or ignored files) never reaches it.
SOURCE_COPY = os.path.join(RELEASE_BUILDS, "source")
# Architecture as the zip names it, and the toolchain file of its compilers.
ARCHITECTURES = [("x64", "x86_64"), ("x86", "i686")]
EXE_NAME = "duvo-portmapper.exe"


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


def release_name(version, arch):
    """The zip's name without .zip; its detached signature is this name
    with .sig."""
    return "duvo-portmapper-%s-windows-%s" % (version, arch)


def signature_folder(version, root=ROOT):
    return os.path.join(root, "release-signatures", version)
