"""Which address the launcher reports and hands to the UPnP client, on
adapters made up for the purpose inside throw-away network namespaces.
Stand-ins only: no UPnP traffic is sent anywhere."""

import re
import subprocess

import pytest

from helpers import mapping_arguments, namespace, needs_namespaces, transcript
from launchers import by_program, records, run_native


@pytest.fixture(autouse=True)
def usable_namespaces():
    needs_namespaces()


# Each layout is a list of `ip -batch` lines. Links are given their index, so
# that the link a case is named after really comes first: left alone, a veth
# pair's peer would get the lower index.
LAYOUTS = {
    "loopback_only": [],
    "ipv6_only_link_first": [
        "link add a0 index 20 type veth peer name a1 index 21",
        "addr add 2001:db8::2/64 dev a0 nodad",
        "addr add 192.168.7.20/24 dev a1",
        "link set a0 up", "link set a1 up"],
    "deprecated_address_first": [
        "link add a0 index 20 type veth peer name a1 index 21",
        "addr add 10.1.0.5/24 dev a0 preferred_lft 0",
        "addr add 10.2.0.5/24 dev a1",
        "link set a0 up", "link set a1 up"],
    "only_address_deprecated": [
        "link add a0 index 20 type veth peer name a1 index 21",
        "addr add 10.1.0.5/24 dev a0 preferred_lft 0",
        "link set a0 up", "link set a1 up"],
    "down_link_first": [
        "link add a0 index 20 type veth peer name a1 index 21",
        "link add b0 index 30 type veth peer name b1 index 31",
        "addr add 10.3.0.5/24 dev a0",
        "addr add 10.4.0.5/24 dev b0",
        "link set b0 up", "link set b1 up"],
    "several_addresses": [
        "link add a0 index 20 type veth peer name a1 index 21",
        "addr add 10.5.0.9/24 dev a0",
        "addr add 10.5.0.1/24 dev a0",
        "addr add 10.6.0.1/24 dev a0",
        "link set a0 up", "link set a1 up"],
}


def links_with_many_alternative_names():
    """Links whose listings grow from one to the next (about 17, 43, 46, 49
    and 52 KB), so that each dump datagram is larger than the one before."""
    lines = []
    for i, (name, count) in enumerate(zip("abcde", (120, 350, 375, 400, 410))):
        lines.append("link add %s0 index %d type veth peer name %s1 index %d"
                     % (name, 20 + 2 * i, name, 21 + 2 * i))
        lines += ["link property add dev %s0 altname %s0-%04d-%s" % (name, name, k, "x" * 100)
                  for k in range(count)]
    return lines + ["addr add 10.9.0.5/24 dev a0", "link set a0 up", "link set a1 up"]


LAYOUTS["links_with_many_alternative_names"] = links_with_many_alternative_names()


def links_in_index_order(ns):
    listing = subprocess.run(["ip", "-n", ns, "-o", "link"], capture_output=True, text=True,
                             check=True).stdout
    found = [(int(index), name) for index, name in re.findall(r"^(\d+): ([^:@]+)", listing, re.M)]
    return [name for _, name in sorted(found)]


@pytest.mark.parametrize("layout,first_links,address", [
    ("loopback_only", ["lo"], ""),
    ("ipv6_only_link_first", ["lo", "a0", "a1"], "192.168.7.20"),
    ("deprecated_address_first", ["lo", "a0", "a1"], "10.2.0.5"),
    ("only_address_deprecated", ["lo", "a0", "a1"], ""),
    ("down_link_first", ["lo", "a0", "a1", "b0"], "10.4.0.5"),
    ("several_addresses", ["lo", "a0"], "10.5.0.9"),
    ("links_with_many_alternative_names", ["lo", "a0", "a1"], "10.9.0.5"),
])
def test_reported_and_requested_address(game, layout, first_links, address):
    with namespace() as ns:
        subprocess.run(["ip", "-n", ns, "-batch", "-"], input="\n".join(LAYOUTS[layout]) + "\n",
                       text=True, check=True, capture_output=True)
        # The case tests what it is named after only in this order.
        assert links_in_index_order(ns)[:len(first_links)] == first_links
        result = run_native(game, prefix=("ip", "netns", "exec", ns))
        assert (result.returncode, result.stdout, result.stderr) == (0, transcript(address), b"")
        upnp, _ = by_program(records(game, 3))
    assert [r["argv"][1:] for r in upnp] == mapping_arguments(address)
