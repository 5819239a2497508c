"""Debian's osslsigncode and openssl, by path, wherever the caller's PATH
leads: one of another build or version would change what the signatures
are found to be. A tool that fails says so; it is never a verdict."""

import subprocess

from failure import ReleaseError, SignatureError
from output import shown
from processes import SEALED_ENVIRONMENT, run_command


OSSLSIGNCODE = "/usr/bin/osslsigncode"
OPENSSL = "/usr/bin/openssl"


def tool(command, timeout=60, text=True, input=None):
    """One of Debian's tools run with output captured, or a SignatureError
    that says it is missing or hung: never taken for a verdict on the
    signature."""
    try:
        return subprocess.run(command, capture_output=True, text=text, timeout=timeout,
                              input=input, stdin=None if input is not None else subprocess.DEVNULL,
                              env=SEALED_ENVIRONMENT)
    except FileNotFoundError:
        raise SignatureError("%s is missing (scripts/install-deps.sh release installs it)"
                             % command[0])
    except subprocess.TimeoutExpired:
        raise SignatureError("%s %s did not end within %d s" % (command[0], command[1], timeout))


def last_lines(result, count=8):
    lines = [line for line in (result.stdout + result.stderr).splitlines() if line.strip()]
    return "\n".join(lines[-count:]) or "exit code %d" % result.returncode


def osslsigncode(*arguments, pass_fds=()):
    """Runs Debian's osslsigncode; its output, or a ReleaseError with its
    last lines."""
    try:
        result = run_command([OSSLSIGNCODE, *arguments], pass_fds=pass_fds,
                             env=SEALED_ENVIRONMENT)
    except FileNotFoundError:
        raise ReleaseError("osslsigncode is missing (scripts/install-deps.sh release installs it)")
    if result.returncode != 0:
        raise ReleaseError("osslsigncode %s failed:\n%s" % (arguments[0], shown(
            last_lines(result), keep_backslash=True)))
    return result.stdout
