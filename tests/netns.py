"""Throw-away network namespaces for tests: unique names, links made inside
them, and removal on every way out. Nothing links them to the machine's own
namespace."""

import contextlib
import os
import subprocess
import uuid


def ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True, timeout=30)


def namespaces_usable():
    if os.geteuid() != 0:
        return "network namespaces need root"
    if subprocess.run(["which", "ip"], capture_output=True).returncode != 0:
        return "the ip command (iproute2) is missing"
    return None


@contextlib.contextmanager
def namespace(prefix="duvo-test"):
    name = "%s-%s" % (prefix, uuid.uuid4().hex[:10])
    ip("netns", "add", name)
    try:
        ip("-n", name, "link", "set", "lo", "up")
        yield name
    finally:
        ip("netns", "del", name, check=False)


def run_in(name, *command):
    """ip arguments run inside the namespace, e.g. run_in(ns, "addr", "add", ...)."""
    return ip("-n", name, *command)


def veth(name, left, right):
    run_in(name, "link", "add", left, "type", "veth", "peer", "name", right)
