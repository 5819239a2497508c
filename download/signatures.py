"""Whether a signature fits the bytes (decided offline, whatever the
date) and who made it: trusted when it signed, expired since, revoked, or
not checked, in words that say which."""

import calendar
import os
import re
import tempfile
import time
from dataclasses import dataclass, field

from failure import ReleaseError, SignatureError
from files import read_file, write_file
from output import shown, shown_path
from pe import attach, signature_der
from project import ROOT
from signer_certificate import certificate_subject, fingerprint, signing_certificate
from tools import OSSLSIGNCODE, last_lines, tool


def osslsigncode_verify(path, *options, timeout=60):
    """osslsigncode verify's whole output. It never reaches the network
    unless options leave revocation lists on."""
    result = tool([OSSLSIGNCODE, "verify", *options, "-in", path], timeout=timeout)
    return result.stdout + result.stderr


def authority_options(ca):
    """osslsigncode's options that trust the authorities in ca, for the
    signature and for its time stamp alike; none for the system's."""
    return ["-CAfile", ca, "-TSA-CAfile", ca] if ca else []


def digests(output):
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", output)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", output)
    return (current and current.group(1)), (calculated and calculated.group(1))


def fits(signed_path):
    """Whether the signature in the signed .exe was made over exactly its
    bytes: decided offline, whatever the date and whoever signed. An
    osslsigncode that shows no digests failed, and says so."""
    output = osslsigncode_verify(signed_path, "-ignore-crl", "-ignore-timestamp")
    current, calculated = digests(output)
    if current is None or calculated is None:
        raise SignatureError("osslsigncode verify showed no digests:\n%s" % last_lines(output))
    return current == calculated


OPENSSL_TIME = "%b %d %H:%M:%S %Y GMT"


def parse_time(text):
    return calendar.timegm(time.strptime(re.sub(r"\s+", " ", text.strip()), OPENSSL_TIME))


@dataclass
class Signer:
    """What the signature says of its signer, and what was found of it."""
    subject: str
    fingerprint: str = ""
    not_after: int = 0
    signed_at: int = 0
    time_stamped: bool = False
    trusted: bool = False
    untrusted_because: str = ""
    revocation: str = ""
    notes: list = field(default_factory=list)

    def status(self, now=None):
        """Which of trusted, revoked, expired, or not trusted it is, in words."""
        now = time.time() if now is None else now
        if not self.trusted:
            words = ["NOT trusted: %s" % self.untrusted_because]
        elif self.revocation == "revoked":
            words = ["REVOKED by its authority"]
        else:
            words = ["trusted when it signed (%s)" % time.strftime("%Y-%m-%d", time.gmtime(
                self.signed_at))]
        if self.not_after and now > self.not_after:
            words.append("its certificate expired on %s%s" % (
                time.strftime("%Y-%m-%d", time.gmtime(self.not_after)),
                "" if self.time_stamped else " and the signature has no time stamp"))
        if self.revocation not in ("", "revoked", "not revoked"):
            words.append(self.revocation)
        return "; ".join(words)


def error_reason(output):
    """osslsigncode's reason for a failed verification, in its own words."""
    if "Unsupported Signer's certificate purpose" in output:
        return "its certificate is not for code signing"
    reasons = re.findall(r"^\s*Error: (.+)$", output, re.MULTILINE)
    for reason in reasons:
        if "no certificate found" not in reason:
            return reason.strip()
    return "its chain leads to no trusted authority"


def examine(signed_path, ca=None):
    """The Signer of a signed .exe, or None when it carries no signature.
    An .exe that carries one that cannot be read gives a SignatureError."""
    with open(signed_path, "rb") as exe:
        der = signature_der(exe.read())
    if der is None:
        return None
    output = osslsigncode_verify(signed_path, "-ignore-crl", *authority_options(ca))
    named = re.search(r"Signer's certificate:\s*-+\s*Signer #0:\s*Subject: (.+)\s*"
                      r"Issuer : (.+)\s*Serial : (\S+)\s*Certificate expiration date:\s*"
                      r"notBefore : (.+)\s*notAfter : (.+)", output)
    if not named:
        raise SignatureError("osslsigncode verify could not read its signature:\n%s"
                             % last_lines(output))
    with tempfile.TemporaryDirectory(prefix="duvo-certs-") as work:
        certificate = signing_certificate(der, work)
        if certificate is None:
            return Signer(subject=named.group(1).strip(),
                          untrusted_because="no certificate it carries made its signature")
        result = Signer(subject=certificate_subject(certificate, work),
                        fingerprint=fingerprint(certificate),
                        not_after=parse_time(named.group(5)))
    stamped = re.search(r"Timestamp time: (.+)", output) or re.search(r"Signing time: (.+)",
                                                                      output)
    result.time_stamped = "Timestamp time" in (stamped.group(0) if stamped else "")
    result.signed_at = parse_time(stamped.group(1)) if stamped else int(time.time())
    # The chain as it stood when the signature was made, offline.
    then = osslsigncode_verify(signed_path, "-ignore-crl", "-time", str(result.signed_at),
                               *authority_options(ca))
    result.trusted = "Signature verification: ok" in then
    if not result.trusted:
        result.untrusted_because = error_reason(then)
        return result
    result.revocation = revocation(signed_path, result.signed_at, ca)
    return result


def revocation(signed_path, signed_at, ca):
    """Whether the signer's authority has revoked it: the one question that
    needs the network. An unreachable list is said, never taken for a
    revocation."""
    try:
        output = osslsigncode_verify(signed_path, "-time", str(signed_at),
                                     *authority_options(ca), timeout=30)
    except SignatureError:
        return "its revocation was not checked: the revocation list did not answer"
    if "certificate revoked" in output:
        return "revoked"
    if "CRL distribution point" not in output:
        return "not revoked"  # it names no revocation list to look in
    if "Signature verification: ok" in output:
        return "not revoked"
    return "its revocation was not checked: its revocation list could not be fetched"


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
        signed = attach(read_file(exe), read_file(signature))
        write_file(path, signed)
        if not fits(path):
            raise ReleaseError("%s does not fit %s: it was made over other bytes"
                               % (named, built))
        signer = examine(path, ca)
    except SignatureError as error:
        raise ReleaseError("%s cannot be attached to %s: %s" % (named, built, error))
    if not any_signer and (signer is None or not signer.trusted
                           or signer.revocation == "revoked"):
        raise ReleaseError("%s fits %s, but its signer is refused (trusting %s): %s"
                           % (named, built, shown(ca or "the system's authorities"),
                              describe_signer(signer)))
    return signed, signer
