#!/usr/bin/python3
"""Captures real rtnetlink dump replies (links, then addresses), one file per
datagram, as the fuzzer's seed corpus. Run it inside a throw-away network
namespace with a few made-up links, so that no machine's data is kept:

    ip netns add seeds
    ip -n seeds link set lo up
    ip -n seeds link add lan type veth peer name wan
    ip -n seeds link add wan2 type veth peer name wan2-peer
    ip -n seeds addr add 192.168.7.20/24 dev lan
    ip -n seeds addr add 10.1.0.5/24 dev wan
    ip -n seeds addr add 2001:db8::2/64 dev wan
    ip -n seeds addr add 10.3.0.5/24 dev wan2-peer
    ip -n seeds addr add 10.3.0.6/24 dev wan2-peer
    for link in lan wan wan2 wan2-peer; do ip -n seeds link set $link up; done
    ip netns exec seeds fuzz/capture_seeds.py fuzz/seeds
    ip netns del seeds

The committed seeds were captured from links and addresses of this shape
(loopback, and those five addresses: a secondary one among them). A new
capture gives seeds of the same shape, not the same bytes: link indexes,
hardware and link-local addresses differ from one namespace to the next.
"""

import os
import socket
import struct
import sys

RTM_GETLINK, RTM_GETADDR = 18, 22
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
NLMSG_DONE = 3


def dump(kind, sequence, out_dir, name):
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0) as s:
        request = struct.pack("=IHHII", 20, kind, NLM_F_REQUEST | NLM_F_DUMP, sequence, 0)
        s.send(request + struct.pack("=B3x", socket.AF_UNSPEC))
        count = 0
        while True:
            datagram = s.recv(65536)
            with open(os.path.join(out_dir, "%s-%d.bin" % (name, count)), "wb") as out:
                out.write(datagram)
            count += 1
            if struct.unpack_from("=H", datagram, 4)[0] == NLMSG_DONE:
                return
            offset = 0
            while offset < len(datagram):
                length, kind_seen = struct.unpack_from("=IH", datagram, offset)
                if kind_seen == NLMSG_DONE:
                    return
                offset += (length + 3) & ~3


if __name__ == "__main__":
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    dump(RTM_GETLINK, 1, out_dir, "links")
    dump(RTM_GETADDR, 2, out_dir, "addresses")
