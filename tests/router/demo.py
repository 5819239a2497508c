#!/usr/bin/python3
"""The launcher's main job, shown for real: a home network in throw-away
network namespaces (an Internet host, a UPnP home router, the player's PC),
the launcher run on the PC as a player would, and then traffic from the
Internet reaching the game through the ports it had forwarded."""

import argparse
import contextlib
import os
import signal
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [os.path.join(ROOT, "tests"), os.path.join(ROOT, "tests", "router")]
import helpers  # noqa: E402
import homenet  # noqa: E402

def say(text=""):
    print(text, flush=True)


def heading(text):
    say()
    say("== " + text)


def indented(text):
    return textwrap.indent(text.rstrip("\n"), "   | ", lambda line: True)


def probe_all(net):
    results = {}
    for protocol, port in helpers.PORTS:
        results[(protocol, port)] = net.probe(protocol, port, timeout=2.0)
        say("   %s %s:%d from the Internet -> %s" % (protocol, homenet.WAN_ROUTER, port,
                                                     results[(protocol, port)]))
    return results


def run_launcher(net, game, launcher, env):
    """Runs the launcher on the PC, Wine's if env holds a Wine prefix."""
    if env is not None:
        command = [helpers.WINE_RUN, os.path.basename(launcher)]
    else:
        command = ["./" + os.path.basename(launcher)]
    code, output = helpers.run_with_enter(command, game, net.pc, env)
    return code, output.decode(errors="replace").replace("\r\n", "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("launcher", help="the built launcher (native, or .exe with --windows)")
    parser.add_argument("--windows", action="store_true", help="run the Windows .exe under Wine")
    parser.add_argument("--windows-client", metavar="DIR",
                        help="the genuine Windows UPnP client (upnp.exe, miniupnpc.dll) for "
                             "the game folder; without it, a wrapper around Debian's upnpc")
    args = parser.parse_args()

    problem = homenet.missing_requirements()
    if problem:
        say("The demo can't run here: " + problem + ".")
        return 2
    if not os.path.isfile(args.launcher):
        say("No launcher at %s: build it first." % args.launcher)
        return 2
    # An interrupt or termination still removes the namespaces and processes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))

    heading("Building a home network in throw-away network namespaces")
    with homenet.HomeNetwork() as net, contextlib.ExitStack() as stack:
        say("   Internet host  %-15s (%s)" % (homenet.WAN_INTERNET, net.internet))
        say("   home router    %-15s WAN, %s LAN, running miniupnpd (%s)"
            % (homenet.WAN_ROUTER, homenet.LAN_ROUTER, net.router))
        say("   player's PC    %-15s behind the router (%s)" % (homenet.LAN_PC, net.pc))

        heading("Before the launcher: the game's ports, tried from the Internet")
        probe_all(net)

        game = homenet.make_router_game_folder(os.path.join(net.workdir, "game"), [args.launcher],
                                        windows_client=args.windows_client)
        heading("The player runs the launcher in their game folder (Enter pressed for them)")
        say("   the game folder, each file with its kind as file(1) reports it:")
        for name in sorted(os.listdir(game)):
            kind = helpers.run_command(["file", "-b", os.path.join(game, name)],
                                       check=False).stdout.strip()
            say("     %s: %s" % (name, kind))
        env = None
        if args.windows:
            # Kept until the end: the hidden UPnP clients live in it.
            say("   (booting a Wine prefix inside the PC's namespace...)")
            env = stack.enter_context(
                helpers.wine_prefix(os.path.join(net.workdir, "wineprefix"), net.pc))
        code, transcript = run_launcher(net, game, args.launcher, env)
        say(indented(transcript))
        say("   launcher exit code: %d" % code)

        heading("Waiting for the UPnP client to reach the router (at most 30 s)")
        forwarded = net.wait_for_forwarding(helpers.PORTS)
        for (protocol, port), (address, internal) in sorted(forwarded.items()):
            say("   router forwards %s %d -> %s:%d" % (protocol, port, address, internal))

        heading("The router's port-mapping table, as its UPnP service reports it")
        table = [line for line in net.mapping_table().splitlines()
                 if "->" in line or "ExternalIPAddress" in line or "protocol exPort" in line]
        say(indented("\n".join(table) or "(empty)"))
        say("   (the external address is the one the router was told to announce;"
            " nothing is sent to it)")

        heading("After the launcher: the same ports, tried from the Internet")
        net.wait_for_file_text(os.path.join(game, "duvo-server.log"), "listening", timeout=10)
        results = probe_all(net)

        opened = all(answer.startswith("answer:") for answer in results.values())
        heading("Result")
        if opened and code == 0:
            say("   Both ports are open: players on the Internet reach the game on this PC.")
        else:
            say("   The ports did not open. What the components said:")
            say(indented(net.failure_logs(game, tail=3000)))
    say("   (the namespaces, the router daemon and the game server are gone again)")
    return 0 if opened and code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
