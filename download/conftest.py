"""Fixtures the download's unit tests share: a small program of each PE
kind, built here, and a throw-away authority with its signers."""

import subprocess

import pytest

import authorities


@pytest.fixture(scope="session")
def tiny_exe(tmp_path_factory):
    """{arch: the bytes of a small unsigned Windows program}."""
    folder = tmp_path_factory.mktemp("tiny")
    (folder / "tiny.c").write_text("int main(void) { return 0; }\n")
    built = {}
    for arch, triplet in (("x64", "x86_64"), ("x86", "i686")):
        out = folder / ("%s.exe" % arch)
        subprocess.run(["%s-w64-mingw32-gcc" % triplet, "-s", "-o", str(out),
                        str(folder / "tiny.c")], check=True, capture_output=True, timeout=120)
        built[arch] = out.read_bytes()
    return built


@pytest.fixture(scope="session")
def authority(tmp_path_factory):
    """A throw-away authority, its signer, and a look-alike authority of the
    same name whose signer has the same name and serial."""
    top = tmp_path_factory.mktemp("authorities")
    project = authorities.Authority(top / "project", "Test Authority")
    lookalike = authorities.Authority(top / "lookalike", "Test Authority")
    return dict(ca=project.ca, signer=project.issue("Test Signer"),
                lookalike=lookalike.issue("Test Signer", start="20230101000000Z"))

