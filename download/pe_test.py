import subprocess

import pytest

from authorities import signed_program
from failure import SignatureError
from pe import attach, machine, pe_checksum, security_directory_offset, signature_der


def test_machine_tells_the_architecture(tiny_exe):
    assert (machine(tiny_exe["x64"]), machine(tiny_exe["x86"])) == (0x8664, 0x14C)


@pytest.mark.parametrize("arch", ["x64", "x86"])
def test_attaching_a_detached_signature_gives_what_osslsigncode_signs(tiny_exe, authority,
                                                                      tmp_path, arch):
    signed = signed_program(authority["signer"], tiny_exe[arch], tmp_path)
    (tmp_path / "signed.exe").write_bytes(signed)
    subprocess.run(["osslsigncode", "extract-signature", "-pem", "-in",
                    str(tmp_path / "signed.exe"), "-out", str(tmp_path / "detached.pem")],
                   check=True, capture_output=True, timeout=60)
    assert attach(tiny_exe[arch], (tmp_path / "detached.pem").read_bytes()) == signed
    optional, _ = security_directory_offset(signed)
    assert pe_checksum(signed, optional + 64) == int.from_bytes(
        signed[optional + 64:optional + 68], "little")
    assert signature_der(tiny_exe[arch]) is None
    assert signature_der(signed)[:1] == b"\x30"


@pytest.mark.parametrize("exe,reason", [
    (b"MZ" + bytes(100), "not a PE file"),
    (b"not a program at all", "not a PE file"),
])
def test_what_is_no_program_is_refused(exe, reason):
    with pytest.raises(SignatureError, match=reason):
        attach(exe, b"-----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n")


def test_a_signed_program_is_not_signed_again(tiny_exe, authority, tmp_path):
    signed = signed_program(authority["signer"], tiny_exe["x64"], tmp_path)
    with pytest.raises(SignatureError, match="signed already"):
        attach(signed, b"-----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n")
