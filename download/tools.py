"""Debian's osslsigncode and openssl, by path, wherever the caller's PATH
leads: one of another build or version would change what the signatures
are found to be. A tool that fails says so; it is never a verdict."""

import subprocess

from failure import ReleaseError, SignatureError, missing
from output import shown
from processes import SEALED_ENVIRONMENT, run_command


OSSLSIGNCODE = "/usr/bin/osslsigncode"
OPENSSL = "/usr/bin/openssl"


def tool(command, timeout=60):
    """One of Debian's tools run with output captured (in a session of its
    own, ended with the run), or a SignatureError that says it is missing
    or hung: never taken for a verdict on the signature."""
    try:
        return run_command(command, env=SEALED_ENVIRONMENT, timeout=timeout)
    except FileNotFoundError:
        raise missing(command[0], SignatureError)
    except subprocess.TimeoutExpired:
        raise SignatureError("%s %s did not end within %d s" % (command[0], command[1], timeout))


def last_lines(output, count=8):
    """The last lines of a tool's output that say anything."""
    return "\n".join([line for line in output.splitlines() if line.strip()][-count:])


def tool_words(result):
    """What a tool that failed said last, or its exit code."""
    return last_lines(result.stdout + result.stderr) or "exit code %d" % result.returncode


def osslsigncode(*arguments, pass_fds=()):
    """Runs Debian's osslsigncode; its output, or a ReleaseError with its
    last lines."""
    try:
        result = run_command([OSSLSIGNCODE, *arguments], pass_fds=pass_fds,
                             env=SEALED_ENVIRONMENT)
    except FileNotFoundError:
        raise missing("osslsigncode")
    if result.returncode != 0:
        raise ReleaseError("osslsigncode %s failed:\n%s" % (arguments[0], shown(
            tool_words(result), keep_backslash=True)))
    return result.stdout
