"""An emulated home network in three throw-away network namespaces: an
Internet host, a home router running Debian's UPnP daemon (miniupnpd) with an
nftables ruleset, and the player's PC behind it. Veth pairs are made inside
the namespaces, so nothing links them to the machine's own namespace, and
everything is removed on the way out, failures and interrupts included.

    internet  eth0 10.99.0.2/24
                 |
    router    wan0 10.99.0.1/24   lan0 192.168.77.1/24
                                     |
    pc                            eth0 192.168.77.20/24, default via router
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from game_folder import make_game_folder  # noqa: E402
from helpers import NEEDS_ROOT, CommandError, namespaces_usable, run_command  # noqa: E402

WAN_ROUTER = "10.99.0.1"
WAN_INTERNET = "10.99.0.2"
LAN_ROUTER = "192.168.77.1"
LAN_PC = "192.168.77.20"
# The links of the home network: the router's two, and each host's one.
WAN_LINK, LAN_LINK, HOST_LINK = "wan0", "lan0", "eth0"
# The daemon refuses to forward for a private or reserved WAN address, so it
# is told of a public-looking one. Nothing is ever sent to it: the Internet
# host reaches the router on its real WAN address above.
DECLARED_EXTERNAL_IP = "11.22.33.44"

UPNPC = "/usr/bin/upnpc"
MINIUPNPD = "/usr/sbin/miniupnpd"
CLIENT_LIBRARY = "/usr/lib/x86_64-linux-gnu/libminiupnpc.so.17"

RULESET = """
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "lan0" oifname "wan0" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        oifname "wan0" masquerade
        jump postrouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
"""

DAEMON_CONFIG = """
ext_ifname=wan0
ext_ip={ext_ip}
listening_ip=lan0
port=0
enable_upnp=yes
enable_natpmp=no
secure_mode=yes
system_uptime=yes
notify_interval=60
clean_ruleset_interval=0
uuid={uuid}
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
"""




# What the home network runs, beside ip.
TOOLS = ("nft", UPNPC, MINIUPNPD, CLIENT_LIBRARY)


def missing_requirements():
    """What keeps the home network from being built here, or None."""
    problem = namespaces_usable(TOOLS)
    if problem and problem != NEEDS_ROOT:
        problem += " (apt-get install miniupnpc miniupnpd-nftables nftables iproute2)"
    return problem




class HomeNetwork:
    def __init__(self, with_router_daemon=True):
        self.with_router_daemon = with_router_daemon
        tag = uuid.uuid4().hex[:8]
        self.internet = "duvo-inet-" + tag
        self.router = "duvo-router-" + tag
        self.pc = "duvo-pc-" + tag
        self.workdir = tempfile.mkdtemp(prefix="duvo-homenet-")
        self.daemon = None
        self.daemon_log = os.path.join(self.workdir, "miniupnpd.log")
        self._made = []

    # -- building and tearing down -------------------------------------------------

    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _build(self):
        for name in (self.internet, self.router, self.pc):
            run_command(["ip", "netns", "add", name])
            self._made.append(name)
            self.ip(name, "link", "set", "lo", "up")
        self.ip(self.router, "link", "add", WAN_LINK, "type", "veth", "peer", "name", HOST_LINK,
                "netns", self.internet)
        self.ip(self.router, "link", "add", LAN_LINK, "type", "veth", "peer", "name", HOST_LINK,
                "netns", self.pc)
        for name, link, address in ((self.internet, HOST_LINK, WAN_INTERNET),
                                    (self.router, WAN_LINK, WAN_ROUTER),
                                    (self.router, LAN_LINK, LAN_ROUTER),
                                    (self.pc, HOST_LINK, LAN_PC)):
            self.ip(name, "addr", "add", address + "/24", "dev", link)
            self.ip(name, "link", "set", link, "up")
        self.ip(self.pc, "route", "add", "default", "via", LAN_ROUTER)
        # Forwarding is a setting of the namespace: the machine's own stays as it is.
        self.exec_in(self.router, "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward")
        ruleset = os.path.join(self.workdir, "router.nft")
        with open(ruleset, "w") as out:
            out.write(RULESET)
        self.exec_in(self.router, "nft", "-f", ruleset)
        if self.with_router_daemon:
            self._start_daemon()

    def _start_daemon(self):
        config = os.path.join(self.workdir, "miniupnpd.conf")
        with open(config, "w") as out:
            out.write(DAEMON_CONFIG.format(ext_ip=DECLARED_EXTERNAL_IP, uuid=uuid.uuid4()))
        log = open(self.daemon_log, "wb")
        self.daemon = subprocess.Popen(
            # A pid file of its own: another home network (a test and the
            # demo at once) must not make this daemon think it already runs.
            ["ip", "netns", "exec", self.router, MINIUPNPD, "-f", config, "-d",
             "-P", os.path.join(self.workdir, "miniupnpd.pid")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
        log.close()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.daemon.poll() is not None:
                raise CommandError("the router daemon ended at start:\n" + self.daemon_output())
            listening = self.exec_in(self.router, "ss", "-Hlun", "sport", "=", ":1900").stdout
            if listening.strip():
                return
            time.sleep(0.1)
        raise CommandError("the router daemon did not open UDP port 1900 within 20 s:\n" +
                         self.daemon_output())

    def close(self):
        """Ends everything started in the namespaces and removes them."""
        if self.daemon is not None and self.daemon.poll() is None:
            self.daemon.terminate()
            try:
                self.daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        for name in reversed(self._made):
            # Whatever still runs in our namespaces was started by us (the
            # launcher's game server, a client still discovering).
            pids = run_command(["ip", "netns", "pids", name], check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            run_command(["ip", "netns", "del", name], check=False)
        self._made = []
        shutil.rmtree(self.workdir, ignore_errors=True)

    # -- helpers -----------------------------------------------------------------------

    def ip(self, name, *args):
        return run_command(["ip", "-n", name, *args])

    def exec_in(self, name, *command, check=True, timeout=30, **options):
        return run_command(["ip", "netns", "exec", name, *command], check=check, timeout=timeout,
                    **options)

    def daemon_output(self):
        try:
            with open(self.daemon_log, errors="replace") as log:
                return log.read()
        except OSError:
            return "(no daemon log)"

    def failure_logs(self, game, tail=4000):
        """What the client, the game server and the router daemon said, the
        last tail characters of each: the story of ports that did not open."""
        parts = []
        for name in ("upnp.log", "duvo-server.log"):
            path = os.path.join(game, name)
            text = open(path, errors="replace").read() if os.path.exists(path) else "(none)"
            parts.append("--- %s\n%s" % (name, text[-tail:]))
        parts.append("--- router daemon\n" + self.daemon_output()[-tail:])
        return "\n".join(parts)

    def forwarded_ports(self):
        """{(protocol, port): internal address} from the router's NAT rules."""
        ruleset = self.exec_in(self.router, "nft", "list", "chain", "inet", "filter",
                               "prerouting_miniupnpd").stdout
        ports = {}
        protocols = {6: "TCP", 17: "UDP"}
        # The daemon matches the protocol by its header byte: @nh,72,8 0x6.
        rule = re.compile(r"@nh,72,8 (0x[0-9a-f]+) th dport (\d+) dnat ip to ([\d.]+):(\d+)")
        for match in rule.finditer(ruleset):
            protocol = protocols.get(int(match.group(1), 16), match.group(1))
            ports[(protocol, int(match.group(2)))] = (match.group(3), int(match.group(4)))
        return ports

    def wait_for_forwarding(self, wanted, timeout=30.0):
        """Waits until every (protocol, port) in wanted is forwarded; returns
        what is forwarded then."""
        deadline = time.monotonic() + timeout
        while True:
            ports = self.forwarded_ports()
            if all(key in ports for key in wanted) or time.monotonic() > deadline:
                return ports
            time.sleep(0.2)

    def wait_for_file_text(self, path, text, timeout=30.0):
        """Waits until the file holds text; returns its content then."""
        deadline = time.monotonic() + timeout
        content = ""
        while time.monotonic() < deadline:
            try:
                with open(path, errors="replace") as handle:
                    content = handle.read()
            except OSError:
                content = ""
            if text in content:
                break
            time.sleep(0.1)
        return content

    def mapping_table(self):
        """The router's own port-mapping table, asked for over UPnP from the PC."""
        return self.exec_in(self.pc, UPNPC, "-l", check=False, timeout=60).stdout

    # -- traffic from the Internet side ---------------------------------------------------

    def probe(self, protocol, port, payload=b"hello from the Internet", timeout=3.0):
        """Sends payload from the Internet host to the router's WAN address and
        returns the answer as text, or a short description of what went wrong."""
        script = PROBE_SCRIPT % (protocol.lower(), WAN_ROUTER, port, payload, timeout)
        result = self.exec_in(self.internet, "/usr/bin/python3", "-c", script, check=False,
                              timeout=timeout + 20)
        return (result.stdout or result.stderr).strip()


PROBE_SCRIPT = r"""
import socket, sys
protocol, host, port, payload, timeout = %r, %r, %d, %r, %r
kind = socket.SOCK_STREAM if protocol == "tcp" else socket.SOCK_DGRAM
with socket.socket(socket.AF_INET, kind) as s:
    s.settimeout(timeout)
    try:
        s.connect((host, port))
        s.send(payload)
        print("answer: " + s.recv(4096).decode(errors="replace"))
    except ConnectionRefusedError:
        print("refused")
    except socket.timeout:
        print("no answer")
    except OSError as error:
        print("error: %%s" %% error)
"""


def make_router_game_folder(folder, launcher_files, windows_client=None):
    """A game folder for the PC: the given launcher files, the game server
    stand-in as duvo.exe, and the UPnP client: the genuine Windows one from
    the windows_client folder (upnp.exe and miniupnpc.dll), or else a
    wrapper around Debian's upnpc as upnp.exe with that client's real
    library as miniupnpc.dll."""
    if windows_client:
        upnp = os.path.join(windows_client, "upnp.exe")
        library = os.path.join(windows_client, "miniupnpc.dll")
    else:
        upnp, library = os.path.join(HERE, "upnp_wrapper.sh"), CLIENT_LIBRARY
    make_game_folder(folder, os.path.join(HERE, "game_server.py"), upnp, library)
    for source in launcher_files:
        shutil.copy(source, folder)
    return folder
