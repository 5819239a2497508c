#!/usr/bin/python3
"""Stands in for the DUVO client hosting a game: answers on TCP 8501 and
UDP 23513 and notes each visitor in duvo-server.log. It leaves the console
to the launcher, and ends by itself after $DUVO_SERVER_SECONDS (300 s)."""

import os
import selectors
import socket
import time

# The launcher shares its console with us; keep out of its transcript.
null = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(null, fd)

log = open("duvo-server.log", "a", buffering=1)
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("0.0.0.0", 8501))
tcp.listen()
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("0.0.0.0", 23513))
log.write("listening on TCP 8501 and UDP 23513\n")

events = selectors.DefaultSelector()
events.register(tcp, selectors.EVENT_READ)
events.register(udp, selectors.EVENT_READ)
deadline = time.monotonic() + float(os.environ.get("DUVO_SERVER_SECONDS", "300"))
while time.monotonic() < deadline:
    for key, _ in events.select(timeout=1.0):
        if key.fileobj is tcp:
            connection, peer = tcp.accept()
            with connection:
                connection.settimeout(3)
                try:
                    data = connection.recv(4096)
                    connection.sendall(b"DUVO game on TCP 8501 got: " + data)
                except OSError:
                    continue
            log.write("TCP visitor %s:%d\n" % peer)
        else:
            data, peer = udp.recvfrom(4096)
            udp.sendto(b"DUVO game on UDP 23513 got: " + data, peer)
            log.write("UDP visitor %s:%d\n" % peer)
