"""Which address the launcher reports and hands to the UPnP client, on
adapters made up for the purpose inside throw-away network namespaces.
Stand-ins only: no UPnP traffic is sent anywhere."""

import pytest

from helpers import transcript
from launchers import by_program, run, starts
from helpers import namespace, namespaces_usable, run_in, veth

pytestmark = pytest.mark.skipif(namespaces_usable() is not None,
                                reason=namespaces_usable() or "")


def loopback_only(ns):
    pass


def ipv6_only_link_first(ns):
    veth(ns, "a0", "a1")
    run_in(ns, "addr", "add", "2001:db8::2/64", "dev", "a0", "nodad")
    run_in(ns, "addr", "add", "192.168.7.20/24", "dev", "a1")
    run_in(ns, "link", "set", "a0", "up")
    run_in(ns, "link", "set", "a1", "up")


def deprecated_address_first(ns):
    veth(ns, "a0", "a1")
    run_in(ns, "addr", "add", "10.1.0.5/24", "dev", "a0", "preferred_lft", "0")
    run_in(ns, "addr", "add", "10.2.0.5/24", "dev", "a1")
    run_in(ns, "link", "set", "a0", "up")
    run_in(ns, "link", "set", "a1", "up")


def only_address_deprecated(ns):
    veth(ns, "a0", "a1")
    run_in(ns, "addr", "add", "10.1.0.5/24", "dev", "a0", "preferred_lft", "0")
    run_in(ns, "link", "set", "a0", "up")
    run_in(ns, "link", "set", "a1", "up")


def down_link_first(ns):
    veth(ns, "a0", "a1")
    veth(ns, "b0", "b1")
    run_in(ns, "addr", "add", "10.3.0.5/24", "dev", "a0")
    run_in(ns, "addr", "add", "10.4.0.5/24", "dev", "b0")
    run_in(ns, "link", "set", "b0", "up")
    run_in(ns, "link", "set", "b1", "up")


def several_addresses(ns):
    veth(ns, "a0", "a1")
    run_in(ns, "addr", "add", "10.5.0.9/24", "dev", "a0")
    run_in(ns, "addr", "add", "10.5.0.1/24", "dev", "a0")
    run_in(ns, "addr", "add", "10.6.0.1/24", "dev", "a0")
    run_in(ns, "link", "set", "a0", "up")
    run_in(ns, "link", "set", "a1", "up")


@pytest.mark.parametrize("setup,address", [
    (loopback_only, ""),
    (ipv6_only_link_first, "192.168.7.20"),
    (deprecated_address_first, "10.2.0.5"),
    (only_address_deprecated, ""),
    (down_link_first, "10.4.0.5"),
    (several_addresses, "10.5.0.9"),
])
def test_reported_and_requested_address(game, setup, address):
    with namespace() as ns:
        setup(ns)
        result = run(game, prefix=("ip", "netns", "exec", ns))
        assert (result.returncode, result.stdout, result.stderr) == (0, transcript(address), b"")
        upnp, _ = by_program(starts(game, 3))
    address_args = [address] if address else []
    assert [r["argv"][1:] for r in upnp] == [["-a", *address_args, "8501", "8501", "TCP"],
                                            ["-a", *address_args, "23513", "23513", "UDP"]]
