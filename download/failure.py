"""Errors the download's commands stop with: each says why, in a line a
person can act on."""


class ReleaseError(Exception):
    pass


class SignatureError(Exception):
    pass


def missing(program, error=ReleaseError):
    """The error for a program the commands run that is not installed."""
    return error("%s is missing (scripts/install-deps.sh release installs it)" % program)
