"""Throw-away certificate authorities for the release tests: an authority
valid from 2024 on that issues code-signing certificates (and others) with
a revocation list served on loopback, a time-stamping authority, and the
server that answers for both."""

import contextlib
import http.server
import subprocess
import threading
from pathlib import Path

AUTHORITY_SETTINGS = """\
[req]
distinguished_name = name
[name]
[ca]
default_ca = authority_settings
[authority_settings]
database = index.txt
serial = serial
crlnumber = crlnumber
new_certs_dir = issued
certificate = ca.pem
private_key = ca-key.pem
default_md = sha256
policy = any_name
default_crl_days = 3650
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:{crl_url}
[web_server]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[time_stamping]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
default_tsa = stamper_settings
[stamper_settings]
serial = ./stamp-serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
"""


def openssl(*arguments, cwd, input=None):
    return subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True,
                          timeout=60, input=input).stdout


class Authority:
    """A certificate authority of its own in folder: ca.pem, and for each
    certificate it issues a folder with chain.pem (the certificate, then
    the authority), key.pem and certificate.pem."""

    def __init__(self, folder, name, crl_url="http://127.0.0.1:9/none.crl"):
        self.folder = Path(folder)
        (self.folder / "issued").mkdir(parents=True)
        (self.folder / "index.txt").write_text("")
        (self.folder / "serial").write_text("10\n")
        (self.folder / "crlnumber").write_text("10\n")
        (self.folder / "stamp-serial").write_text("01\n")
        (self.folder / "openssl.cnf").write_text(AUTHORITY_SETTINGS.format(crl_url=crl_url))
        self.ca = self.folder / "ca.pem"
        self.run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca-key.pem",
                 "-out", "ca-request.pem", "-subj", "/CN=%s" % name, "-config", "openssl.cnf")
        # Valid from long before any signature made here, so that a
        # certificate's own dates are what a test varies.
        self.run("ca", "-batch", "-selfsign", "-config", "openssl.cnf", "-in", "ca-request.pem",
                 "-keyfile", "ca-key.pem", "-out", "ca.pem", "-extensions", "authority",
                 "-startdate", "20240101000000Z", "-enddate", "20400101000000Z")

    def run(self, *arguments):
        return openssl(*arguments, cwd=self.folder)

    def issue(self, name, kind="code_signing", start="20240101000000Z",
              end="20390101000000Z"):
        """A certificate for name of the given kind (a section of the
        settings), valid from start to end."""
        folder = self.folder / name.replace(" ", "-")
        folder.mkdir()
        self.run("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 str(folder / "key.pem"), "-out", str(folder / "request.pem"), "-subj",
                 "/CN=%s" % name, "-config", "openssl.cnf")
        self.run("ca", "-batch", "-config", "openssl.cnf", "-in", str(folder / "request.pem"),
                 "-out", str(folder / "certificate.pem"), "-extensions", kind,
                 "-startdate", start, "-enddate", end, "-notext")
        (folder / "chain.pem").write_bytes((folder / "certificate.pem").read_bytes()
                                           + self.ca.read_bytes())
        return folder

    def revoke(self, issued):
        self.run("ca", "-config", "openssl.cnf", "-revoke", str(issued / "certificate.pem"))

    def revocation_list(self):
        """The authority's revocation list as it stands, in DER, with its
        content type, as a server publishes it."""
        self.run("ca", "-config", "openssl.cnf", "-gencrl", "-out", "crl.pem")
        return "application/pkix-crl", self.run("crl", "-in", "crl.pem", "-outform", "DER")


def fingerprint(issued):
    """The SHA-256 fingerprint of an issued certificate, as openssl shows it."""
    shown = openssl("x509", "-noout", "-fingerprint", "-sha256", "-in",
                    str(issued / "certificate.pem"), cwd=issued).decode()
    return shown.strip().split("=", 1)[1]


class LoopbackServer:
    """An HTTP server on 127.0.0.1: GET answers with the (content type,
    bytes) published under a path, POST with what the handler for that
    path returns for the request's body."""

    def __init__(self):
        self.published = {}
        self.handlers = {}
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, found):
                if found is None:
                    self.send_error(404)
                    return
                content_type, body = found
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.answer(owner.published.get(self.path))

            def do_POST(self):
                request = self.rfile.read(int(self.headers["Content-Length"]))
                handler = owner.handlers.get(self.path)
                self.answer(handler(request) if handler else None)

            def log_message(self, *_):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.thread.join()
        self.server.server_close()


@contextlib.contextmanager
def loopback_server():
    server = LoopbackServer()
    try:
        yield server
    finally:
        server.close()


def time_stamper(authority, server):
    """An RFC 3161 time-stamping service under authority, answering on
    server with openssl ts; returns its URL."""
    stamper = authority.issue("Test Time Stamper", kind="time_stamping")
    (stamper / "stamp-serial").write_text("01\n")

    def reply(query):
        (stamper / "query.tsq").write_bytes(query)
        openssl("ts", "-reply", "-config", str(authority.folder / "openssl.cnf"), "-queryfile",
                "query.tsq", "-signer", "certificate.pem", "-inkey", "key.pem", "-chain",
                str(authority.ca), "-out", "reply.tsr", cwd=stamper)
        return "application/timestamp-reply", (stamper / "reply.tsr").read_bytes()

    server.handlers["/stamp"] = reply
    return server.url + "/stamp"


def signed_program(issued, exe, folder, also_carried=None):
    """exe's bytes signed anew by the certificate in issued, the signature
    carrying also_carried's certificate too if given; made in folder."""
    unsigned, signed = Path(folder) / "unsigned.exe", Path(folder) / "signed.exe"
    unsigned.write_bytes(exe)
    extra = ["-ac", str(also_carried / "certificate.pem")] if also_carried else []
    subprocess.run(["osslsigncode", "sign", "-certs", str(issued / "chain.pem"), "-key",
                    str(issued / "key.pem"), *extra, "-h", "sha256", "-in", str(unsigned),
                    "-out", str(signed)], check=True, capture_output=True, timeout=60)
    data = signed.read_bytes()
    unsigned.unlink()
    signed.unlink()
    return data
