import authorities
from authorities import signed_program
from pe import signature_der
from signatures import examine
from signer_certificate import certificate_subject, fingerprint, signing_certificate


def test_the_signer_is_the_certificate_whose_key_signed(tiny_exe, authority, tmp_path):
    der = signature_der(signed_program(authority["signer"], tiny_exe["x64"], tmp_path))
    certificate = signing_certificate(der, str(tmp_path))
    assert fingerprint(certificate) == authorities.fingerprint(authority["signer"])
    assert certificate_subject(certificate, str(tmp_path)) == "/CN=Test Signer"


def test_a_look_alike_carrying_the_genuine_certificate_is_named_by_its_own(tiny_exe, authority,
                                                                         tmp_path):
    # Same subject, same serial, same issuer name: only the keys differ.
    signed = signed_program(authority["lookalike"], tiny_exe["x64"], tmp_path,
                  also_carried=authority["signer"])
    certificate = signing_certificate(signature_der(signed), str(tmp_path))
    assert fingerprint(certificate) == authorities.fingerprint(authority["lookalike"])
    (tmp_path / "checked.exe").write_bytes(signed)
    signer = examine(str(tmp_path / "checked.exe"), str(authority["ca"]))
    assert (signer.subject, signer.fingerprint, signer.trusted) == (
        "/CN=Test Signer", authorities.fingerprint(authority["lookalike"]), False)


def test_the_genuine_signer_is_trusted_under_its_authority(tiny_exe, authority, tmp_path):
    (tmp_path / "checked.exe").write_bytes(signed_program(authority["signer"], tiny_exe["x86"],
                                                tmp_path))
    signer = examine(str(tmp_path / "checked.exe"), str(authority["ca"]))
    assert (signer.fingerprint, signer.trusted, signer.revocation) == (
        authorities.fingerprint(authority["signer"]), True,
        "its revocation was not checked: its revocation list could not be fetched")
