import pytest

from failure import ReleaseError
from toolchain import TOOLCHAIN_PACKAGES, parse_toolchain, toolchain_differences, toolchain_text

RECORD = {name: "1.%d-1" % number for number, name in enumerate(TOOLCHAIN_PACKAGES)}


def test_a_record_reads_back_as_written():
    assert parse_toolchain(toolchain_text(RECORD).encode(), "toolchain.txt") == RECORD


@pytest.mark.parametrize("data,reason", [
    (b"", "it names no version of " + ", ".join(TOOLCHAIN_PACKAGES)),
    (b"cmake 3.25\xff\n", "byte 10 is not ASCII"),
    (b"cmake 3.25\ncmake 3.25\n", "line 2 is no package of the toolchain, once, with its "
                                  "version: cmake 3.25"),
    (b"cowsay 3.03\n", "line 1 is no package of the toolchain, once, with its version: "
                       "cowsay 3.03"),
    (b"cmake\n", "line 1 is no package of the toolchain, once, with its version: cmake"),
    (b"cmake 3.25 and more\n", "line 1 is no package of the toolchain, once, with its "
                               "version: cmake 3.25 and more"),
    (b"x" * 70000, "more than 65536 bytes"),
    (b"cmake \x1b[8m\n", "line 1 is no package of the toolchain, once, with its version: "
                         "cmake \\x1b[8m"),
])
def test_a_damaged_record_is_refused_with_what_is_wrong(data, reason):
    with pytest.raises(ReleaseError) as refused:
        parse_toolchain(data, "release-signatures/1.0.0/toolchain.txt")
    assert str(refused.value) == ("release-signatures/1.0.0/toolchain.txt is no toolchain "
                                  "record: " + reason)


def test_a_package_missing_here_is_named_as_not_installed():
    here = dict(RECORD, cmake="9.9-1")
    del here["zlib1g"]
    assert toolchain_differences(RECORD, here) == [
        "your toolchain differs: cmake %s (release) vs 9.9-1 (here)" % RECORD["cmake"],
        "your toolchain differs: zlib1g %s (release) vs not installed (here)" % RECORD["zlib1g"]]
