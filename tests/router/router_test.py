"""Proof against a real home router: Debian's UPnP daemon in an emulated
home network (see homenet.py), Debian's UPnP client as upnp.exe, and real
traffic from the Internet side. The launcher is the only thing under test."""

import os
import re
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
import helpers  # noqa: E402
import homenet  # noqa: E402

NATIVE = os.environ.get("DUVO_LAUNCHER", "")
GENUINE_CLIENT = os.environ.get("DUVO_GENUINE_UPNP_CLIENT", "")
WINDOWS = os.environ.get("DUVO_LAUNCHER_EXE", "")


@pytest.fixture(autouse=True)
def usable_home_network():
    helpers.needs_namespaces(*homenet.TOOLS)


def needs_launcher(program):
    """A test of the native or the Windows launcher: skipped where this
    run names none of that kind (the other build's suite), and a missing
    program where the one named is not there."""
    path, variable = (NATIVE, "DUVO_LAUNCHER") if program == "native" else \
        (WINDOWS, "DUVO_LAUNCHER_EXE")
    if not path:
        pytest.skip("%s names no %s launcher here" % (variable, program))
    helpers.needs_program(os.path.isfile(path), "the %s launcher %s" % (program, path))


def expected_transcript(newline):
    return helpers.transcript(homenet.LAN_PC, newline)


def check_ports_open_after_launch(net, game, command, newline, env=None, stderr=None):
    assert [net.probe(*port, timeout=1.0) for port in helpers.PORTS] == ["refused", "refused"]

    code, transcript = helpers.run_with_enter(command, game, net.pc, env, stderr=stderr)
    assert (code, transcript) == (0, expected_transcript(newline)), net.failure_logs(game)

    forwarded = net.wait_for_forwarding(helpers.PORTS)
    wanted = {(protocol, port): (homenet.LAN_PC, port) for protocol, port in helpers.PORTS}
    assert forwarded == wanted, net.failure_logs(game)
    server_log = os.path.join(game, "duvo-server.log")
    assert "listening" in net.wait_for_file_text(server_log, "listening"), net.failure_logs(game)
    answers = [net.probe(*port) for port in helpers.PORTS]
    assert answers == ["answer: DUVO game on TCP 8501 got: hello from the Internet",
                       "answer: DUVO game on UDP 23513 got: hello from the Internet"], \
        net.failure_logs(game)
    visitors = net.wait_for_file_text(server_log, "UDP visitor")
    assert "TCP visitor %s" % homenet.WAN_INTERNET in visitors
    assert "UDP visitor %s" % homenet.WAN_INTERNET in visitors


def test_native_launcher_opens_both_ports():
    needs_launcher("native")
    with homenet.HomeNetwork() as net:
        game = homenet.make_router_game_folder(os.path.join(net.workdir, "game"), [NATIVE])
        check_ports_open_after_launch(net, game, ["./" + os.path.basename(NATIVE)], "\n")


def loaded_dlls_by_process(trace):
    """{Wine process id: [DLL paths it loaded]} from a +pid,+loaddll trace,
    in the order the processes first loaded something."""
    loaded = {}
    for match in re.finditer(r"^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\S+ Loaded L\"([^\"]+)\"",
                             trace, re.M):
        loaded.setdefault(match.group(1), []).append(match.group(2).replace("\\\\", "\\"))
    return loaded


def test_windows_launcher_opens_both_ports():
    needs_launcher("windows")
    # The genuine Windows client of a player's game folder: miniupnpc's
    # upnpc-shared.exe as upnp.exe with its miniupnpc.dll, built from
    # Debian's source package. Never the wrapper around the Linux client.
    assert GENUINE_CLIENT and all(
        os.path.isfile(os.path.join(GENUINE_CLIENT, name)) for name in ("upnp.exe", "miniupnpc.dll")), \
        "the genuine Windows UPnP client was not built (DUVO_GENUINE_UPNP_CLIENT): see its fixture"
    with homenet.HomeNetwork() as net:
        game = homenet.make_router_game_folder(os.path.join(net.workdir, "game"), [WINDOWS],
                                        windows_client=GENUINE_CLIENT)
        trace_path = os.path.join(net.workdir, "wine-trace.log")
        # Wine lists the adapters through its server, so it needs a prefix
        # booted inside the PC's namespace.
        with helpers.wine_prefix(os.path.join(net.workdir, "wineprefix"), net.pc) as env:
            env["WINEDEBUG_OVERRIDE"] = "-all,+pid,+loaddll"
            check_ports_open_after_launch(
                net, game, [helpers.WINE_RUN, os.path.basename(WINDOWS)], "\r\n", env,
                stderr=trace_path)
        # The library is the client's, not the launcher's: the launcher (the
        # first process to load anything) never had it loaded; the client did.
        loaded = loaded_dlls_by_process(open(trace_path, errors="replace").read())
        processes = list(loaded)
        assert processes, "no DLL loads were traced"
        is_library = lambda path: path.lower().endswith("\\miniupnpc.dll")  # noqa: E731
        assert not any(is_library(path) for path in loaded[processes[0]]), loaded[processes[0]]
        assert any(is_library(path) for pid in processes[1:] for path in loaded[pid])


@pytest.mark.parametrize("program", ["native", "windows"])
def test_without_a_router_the_run_looks_the_same(program):
    needs_launcher(program)
    with homenet.HomeNetwork(with_router_daemon=False) as net:
        if program == "native":
            game = homenet.make_router_game_folder(os.path.join(net.workdir, "game"), [NATIVE])
            code, transcript = helpers.run_with_enter(["./" + os.path.basename(NATIVE)], game,
                                                      net.pc)
            newline = "\n"
        else:
            game = homenet.make_router_game_folder(os.path.join(net.workdir, "game"), [WINDOWS],
                                                   windows_client=GENUINE_CLIENT)
            with helpers.wine_prefix(os.path.join(net.workdir, "wineprefix"), net.pc) as env:
                code, transcript = helpers.run_with_enter(
                    [helpers.WINE_RUN, os.path.basename(WINDOWS)], game, net.pc, env)
                # The genuine clients look for a gateway for a few seconds.
                time.sleep(8)
            newline = "\r\n"
        assert (code, transcript) == (0, expected_transcript(newline))
        if program == "native":
            # Both clients looked for a gateway, found none, and said so only
            # to their own log (Debian's client behind the wrapper keeps one).
            log_path = os.path.join(game, "upnp.log")
            deadline = time.monotonic() + 30
            log = ""
            while log.count("No IGD UPnP Device found") < 2 and time.monotonic() < deadline:
                time.sleep(0.2)
                log = net.wait_for_file_text(log_path, "", timeout=1)
            assert log.count("upnp.exe -a %s" % homenet.LAN_PC) == 2, log
            assert log.count("No IGD UPnP Device found") == 2, log
        assert net.forwarded_ports() == {}
        assert net.probe("TCP", 8501, timeout=1.0) == "refused"
