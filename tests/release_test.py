"""The players' download (scripts/release.sh): built twice from the same
commit in two clones at different paths, under other time zones and umasks,
its bytes are the same; what the zips hold is what players need; and a run
that fails leaves nothing half-written in dist/."""

import hashlib
import os
import re
import subprocess
import zipfile
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parent.parent
VERSION = re.search(r"project\(duvo_portmapper VERSION (\S+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
ZIPS = ["duvo-portmapper-%s-windows-%s.zip" % (VERSION, arch) for arch in ("x64", "x86")]

pytestmark = pytest.mark.skipif(not (SOURCE / ".git").exists(),
                                reason="needs the project's git history to clone")


def clone(folder):
    subprocess.run(["git", "clone", "--quiet", str(SOURCE), str(folder)], check=True,
                   timeout=120)
    return folder


def release(folder, umask=0o022, tz="UTC"):
    old = os.umask(umask)
    try:
        return subprocess.run(["bash", "scripts/release.sh"], cwd=folder, capture_output=True,
                              text=True, timeout=1800, env=dict(os.environ, TZ=tz))
    finally:
        os.umask(old)


@pytest.fixture(scope="module")
def two_releases(tmp_path_factory):
    first = clone(tmp_path_factory.mktemp("a") / "duvo")
    second = clone(tmp_path_factory.mktemp("release") / "some" / "deeper" / "place")
    results = [release(first), release(second, umask=0o077, tz="Pacific/Kiritimati")]
    for result in results:
        assert result.returncode == 0, result.stderr
    return first, second


def test_two_releases_are_byte_identical(two_releases):
    first, second = two_releases
    names = sorted(p.name for p in (first / "dist").iterdir())
    assert names == sorted(ZIPS + ["SHA256SUMS"])
    for name in names:
        assert (first / "dist" / name).read_bytes() == (second / "dist" / name).read_bytes(), name


def test_zips_hold_what_players_need(two_releases):
    folder = two_releases[0]
    sums = (folder / "dist" / "SHA256SUMS").read_text().splitlines()
    assert sums == ["%s  %s" % (hashlib.sha256((folder / "dist" / name).read_bytes()).hexdigest(),
                                name) for name in sorted(ZIPS)]
    licence = (folder / "LICENSE").read_bytes()
    assert b"the duvo-portmapper authors" in licence
    for name, preset in zip(ZIPS, ("windows", "windows-x86")):
        with zipfile.ZipFile(folder / "dist" / name) as archive:
            assert archive.namelist() == ["duvo-portmapper.exe", "README.txt", "LICENSE.txt"]
            exe = archive.read("duvo-portmapper.exe")
            assert exe == (folder / "build" / preset / "duvo-portmapper.exe").read_bytes()
            assert archive.read("LICENSE.txt") == licence.replace(b"\n", b"\r\n")
            guide = archive.read("README.txt")
        text = guide.decode("ascii")  # plain ASCII, or this raises
        lines = text.split("\r\n")
        assert "\n" not in text.replace("\r\n", "") and lines[-1] == ""
        assert max(len(line) for line in lines) <= 78
        for needed in ("duvo.exe", "upnp.exe", "miniupnpc.dll", "UPnP", "SHA256SUMS",
                       "does not exist", "XP", VERSION, ZIPS[0], ZIPS[1]):
            assert needed in text, needed


@pytest.mark.parametrize("breakage,message", [
    ("missing guide", "README.txt.in is missing"),
    ("failed build", "failed"),
    ("dist not writable", "cannot make"),
])
def test_a_failed_release_says_why_and_leaves_no_zip(tmp_path, breakage, message):
    folder = clone(tmp_path / "duvo")
    if breakage == "missing guide":
        (folder / "docs" / "README.txt.in").unlink()
    elif breakage == "failed build":
        (folder / "launcher" / "launch_sequence.cpp").write_text("this is not C++\n")
    else:
        (folder / "dist").write_text("a file where the folder should be\n")
    result = release(folder)
    assert result.returncode != 0
    assert result.stderr.startswith("release: ") and message in result.stderr, result.stderr
    dist = folder / "dist"
    assert not dist.is_dir() or list(dist.iterdir()) == []
