"""README's quick start, run as a newcomer runs it. scripts/demo.sh (or, as
DUVO_DEMO_ARGS says, --windows or --windows-x86) must end with both ports
open, each answered from the Internet side, and leave no network namespace
behind; scripts/run-sample.sh must run the launcher in a sample folder, as
root and as an unprivileged user, and name what is missing when it cannot."""

import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

import helpers
from helpers import BANNER_LINE, PORTS, needs_program
from router import homenet
from router.homenet import WAN_ROUTER

SOURCE = Path(__file__).resolve().parent.parent
DEMO_ARGS = os.environ.get("DUVO_DEMO_ARGS", "").split()


def namespaces():
    """The names of the machine's network namespaces."""
    return {line.split()[0] for line in helpers.ip("netns", "list").stdout.splitlines()}


def write_stub(path, body):
    """An executable shell script at path running body: a stand-in for a
    tool that a script under test calls."""
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)


def copied_scripts(top, install_deps):
    """A copy of scripts/ under top/project, its install-deps.sh running
    install_deps instead, so that a script runs there without installing."""
    scripts = top / "project" / "scripts"
    shutil.copytree(SOURCE / "scripts", scripts)
    write_stub(scripts / "install-deps.sh", install_deps)
    return scripts


def machine_links():
    """The links in the machine's own network namespace: each one's name,
    with its line (which names the namespace of a veth's peer)."""
    return {line.split(":")[1].strip().split("@")[0]: line
            for line in helpers.ip("-o", "link", "show").stdout.splitlines()}


def demo_namespaces(shown):
    """The network namespaces that the demo says it made."""
    return set(re.findall(r"\((duvo-(?:inet|router|pc)-[0-9a-f]+)\)\n", shown))


def demos_own_links(links, own_namespaces):
    """Of links (name: line), those that are the home network's: by name,
    or by a peer in one of its namespaces. Other work on the machine may
    add and remove links of its own meanwhile."""
    return {name for name, line in links.items()
            if name in (homenet.WAN_LINK, homenet.LAN_LINK, homenet.HOST_LINK)
            or any(re.search(r"\blink-netns %s\b" % re.escape(namespace), line)
                   for namespace in own_namespaces)}


# What file(1) says of the launcher and of the UPnP client's two files, for
# each kind of demo: on Windows these are the genuine client's.
KINDS = {
    "": ("duvo-portmapper", "ELF 64-bit LSB executable", "POSIX shell script", "ELF 64-bit"),
    "--windows": ("duvo-portmapper.exe", "PE32+ executable (console) x86-64",
                  "PE32+ executable (console) x86-64", "PE32+ executable (DLL)"),
    "--windows-x86": ("duvo-portmapper.exe", "PE32 executable (console) Intel 80386",
                      "PE32 executable (console) Intel 80386", "PE32 executable (DLL)"),
}


def demo_output_and_leftovers(tmp_path):
    """Runs the demo with a temporary folder of its own; returns what it
    showed, and the links that showed up in the machine's own namespace
    while it ran (looked at until it ends)."""
    private = tmp_path / "demo-tmp"
    private.mkdir()
    before = machine_links()
    appeared = {}
    with open(tmp_path / "demo.out", "wb") as out, \
            helpers.started(["bash", str(SOURCE / "scripts" / "demo.sh"), *DEMO_ARGS],
                            cwd=SOURCE, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT,
                            env=dict(os.environ, TMPDIR=str(private))) as demo:
        deadline = time.monotonic() + 1200
        while demo.poll() is None and time.monotonic() < deadline:
            appeared.update((name, line) for name, line in machine_links().items()
                            if name not in before)
            time.sleep(0.1)
        code = demo.wait(timeout=1)
    shown = (tmp_path / "demo.out").read_bytes().decode(errors="replace")
    return code, shown, appeared, private


def test_demo_opens_both_ports_and_cleans_up(tmp_path):
    helpers.needs_namespaces(*homenet.TOOLS)
    code, shown, appeared, private = demo_output_and_leftovers(tmp_path)
    assert code == 0, shown
    own = demo_namespaces(shown)
    assert len(own) == 3, shown
    after_launcher = shown.split("== After the launcher")[1]
    for protocol, port in PORTS:
        # Refused before, answered by the game after.
        line = "   %s %s:%d from the Internet -> " % (protocol, WAN_ROUTER, port)
        assert line + "refused" in shown.split("== The player runs")[0], shown
        assert re.search(re.escape(line) + "answer: DUVO game on %s %d got: hello from the "
                         "Internet\n" % (protocol, port), after_launcher), shown
        # The router's own table, as its UPnP service lists it.
        assert "   router forwards %s %d -> %s:%d\n" % (protocol, port, homenet.LAN_PC, port) \
            in shown
        table = shown.split("== The router's port-mapping table")[1].split("\n==")[0]
        assert re.search(r"\n   \|\s+\d+ %s\s+%d->%s:%d " % (protocol, port,
                                                          re.escape(homenet.LAN_PC), port),
                         table), shown
    # Each file of the game folder, with its kind.
    launcher, *kinds = KINDS[" ".join(DEMO_ARGS)]
    files = shown.split("each file with its kind as file(1) reports it:\n")[1]
    listed = dict(re.findall(r"^     (\S+): (.+)$", files.split("   | ")[0], re.MULTILINE))
    assert sorted(listed) == sorted([launcher, "duvo.exe", "miniupnpc.dll", "upnp.exe"]), shown
    for name, kind in zip((launcher, "upnp.exe", "miniupnpc.dll"), kinds):
        assert listed[name].startswith(kind), (name, listed[name])
    assert "   | " + BANNER_LINE in shown
    assert "   launcher exit code: 0\n" in shown
    assert shown.endswith(
        "== Result\n"
        "   Both ports are open: players on the Internet reach the game on this PC.\n"
        "   (the namespaces, the router daemon and the game server are gone again)\n"), shown
    # Linked to nothing of the machine's, and nothing left: no namespace,
    # no file, no process (the router daemon, the game server, Wine's)
    # still in or under the demo's temporary folder, nor started with it in
    # its environment (the x86 root's Wine sees that folder by another path).
    assert demos_own_links(appeared, own) == set()
    assert own & namespaces() == set()
    assert list(private.iterdir()) == []
    inside = os.fsencode(private)
    assert [pid for part in ("cmdline", "cwd", "environ")
            for pid, held in helpers.process_files(part)
            if inside in held] == []


needs_native = pytest.mark.skipif(bool(DEMO_ARGS), reason="run-sample.sh is the native program's")


def run_sample(folder, user=None):
    as_user = ["runuser", "-u", user, "--"] if user else []
    return subprocess.run([*as_user, "bash", "scripts/run-sample.sh"], cwd=folder,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)


@needs_native
@pytest.mark.parametrize("user", ["root", "nobody"])
def test_run_sample_shows_what_the_launcher_started(user):
    if user == "nobody":
        if os.geteuid() != 0:
            pytest.skip("running as another user needs root")
        # An unprivileged player's own checkout, built by them.
        with helpers.reachable_folder("duvo-sample-user-") as top:
            folder = top / "duvo"
            helpers.clone_checkout(folder)
            subprocess.run(["chown", "-R", user, str(folder)], check=True)
            result = run_sample(folder, user)
    else:
        result = run_sample(SOURCE)
    assert result.returncode == 0, result.stderr
    sample = re.match(r"Sample game folder: (/tmp/duvo-sample-\w+)\n", result.stdout)
    assert sample, result.stdout
    address = helpers.known_address(result.stdout.encode())
    rule = "-" * 66 + "\n"
    started = ["  %-60s hidden" % " ".join(["./upnp.exe", *arguments])
               for arguments in helpers.mapping_arguments(address)]
    head = (sample.group(0) + rule + helpers.transcript(address).decode()
            + "(Enter pressed for you)\n" + rule + "Launcher exit code: 0\n"
            "Programs the launcher started (as recorded by the stand-ins):\n")
    assert result.stdout.startswith(head), result.stdout
    # In the order the three records arrived, which the starts do not fix.
    assert sorted(result.stdout[len(head):].splitlines()) == \
        sorted(started + ["  %-60s shown" % "./duvo.exe"])
    assert not Path(sample.group(1)).exists()


@needs_native
def test_run_sample_sends_nothing_on_the_network(tmp_path):
    # Every socket the sample (its build, the launcher, the stand-ins)
    # opens, and every address anything is sent or connected to: the
    # launcher's address lookup asks the kernel (netlink), nothing else may
    # open an Internet socket at all.
    needs_program(shutil.which("strace"), "strace")
    log = tmp_path / "network.log"
    result = subprocess.run(["strace", "-f", "-qq", "-o", str(log), "-e",
                             "trace=socket,connect,sendto,sendmsg,sendmmsg,bind",
                             "bash", "scripts/run-sample.sh"], cwd=SOURCE,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=900)
    assert result.returncode == 0, result.stderr
    calls = log.read_text().splitlines()
    assert any("socket(AF_NETLINK" in call for call in calls), calls
    assert [call for call in calls if "AF_INET" in call] == []


@needs_native
def test_two_run_samples_at_once_in_a_fresh_clone_both_succeed(tmp_path):
    folder = tmp_path / "duvo"
    helpers.clone_checkout(folder)
    command = ["bash", "scripts/run-sample.sh"]
    with helpers.started(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True) as first, \
            helpers.started(command, cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as second:
        outputs = [first.communicate(timeout=900), second.communicate(timeout=900)]
        assert (first.returncode, second.returncode) == (0, 0), outputs
    for stdout, _ in outputs:
        assert "Launcher exit code: 0\n" in stdout


@needs_native
@pytest.mark.parametrize("arguments,missing,wanted", [
    (["sample"], "libgtest-dev", "libgtest-dev"),
    # The sample needs nothing of the other workflows.
    (["sample"], "wine", None),
    ([], "wine", "wine"),
    ([], "osslsigncode", "osslsigncode/bookworm-backports"),
    # The release, its signer and its verifier need none of the test packages.
    (["release"], "valgrind", None),
    (["release"], "wine", None),
    (["release"], "miniupnpd-nftables", None),
    (["release"], "btrfs-progs", None),
    (["release"], "g++-mingw-w64-i686-win32", "g++-mingw-w64-i686-win32"),
    (["release"], "osslsigncode", "osslsigncode/bookworm-backports"),
])
def test_missing_packages_are_named_without_root(arguments, missing, wanted):
    if os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    # dpkg as a machine that lacks one package would answer, and the script
    # itself, where the other user can reach them (pytest's own folders are
    # private, and so may be the folder this checkout lies in).
    with helpers.reachable_folder("duvo-dpkg-stub-") as stub:
        script = stub / "install-deps.sh"
        script.write_bytes((SOURCE / "scripts" / "install-deps.sh").read_bytes())
        write_stub(stub / "dpkg-query",
                   'for last; do :; done\n[ "$last" = %s ] && exit 1\n'
                   'case "$*" in *Version*) echo 99;; *) echo "install ok installed";; esac\n'
                   % missing)
        result = subprocess.run(["runuser", "-u", "nobody", "--", "env",
                                 "PATH=%s:%s" % (stub, os.environ["PATH"]), "bash",
                                 str(script), *arguments],
                                capture_output=True, text=True, timeout=60)
    if wanted is None:
        assert (result.returncode, result.stderr) == (0, "")
        return
    assert result.returncode == 1
    expected = ("Missing packages: %s\n"
                "Run as root, or install them with: sudo apt-get install -y %s\n" % (wanted, wanted))
    if "backports" in wanted:
        expected += "(the /bookworm-backports ones need bookworm-backports in apt's sources)\n"
    assert result.stderr == expected


def test_packages_are_installed_with_every_service_start_refused(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("installing needs root")
    # A machine lacking every package, apt-get and debconf recording what
    # they were given; /usr/sbin and apt's sources are private to the run.
    stub, record = tmp_path / "stub", tmp_path / "record"
    stub.mkdir()
    for name, body in {
            "dpkg-query": "exit 1",
            "debconf-set-selections": 'echo "debconf: $(cat)" >>%s' % record,
            "apt-get": '[ "$1" = update ] && exit 0\n'
                       '/usr/sbin/policy-rc.d miniupnpd start; echo "apt-get: $? $*" >>%s'
                       % record}.items():
        write_stub(stub / name, body + "\n")
    script = SOURCE / "scripts" / "install-deps.sh"
    result = subprocess.run(
        helpers.over_empty_folders(["/usr/sbin", "/etc/apt/sources.list.d"], [
            "sh", "-c", 'env PATH="$0:$PATH" bash "$1"; echo "exit $?"; ls /usr/sbin',
            str(stub), str(script)]),
        capture_output=True, text=True, timeout=60)
    assert result.stdout.endswith("exit 0\n"), result.stdout + result.stderr
    lines = record.read_text().splitlines()
    # The daemon is told not to start before anything is installed, every
    # install runs while invoke-rc.d is refused (101), and the refusal is
    # gone afterwards.
    assert lines[0] == "debconf: miniupnpd miniupnpd/start_daemon boolean false"
    installs = lines[1:]
    assert len(installs) == 2 and all(line.startswith("apt-get: 101 install ")
                                      for line in installs), lines
    assert "miniupnpd-nftables" in installs[0].split()
    assert "osslsigncode/bookworm-backports" in installs[1].split()


# Each script a newcomer runs, with the install it asks for first.
@pytest.mark.parametrize("script,arguments,install", [
    ("demo.sh", [], ""),
    ("demo.sh", ["--windows"], ""),
    ("test.sh", [], ""),
    ("run-sample.sh", [], "sample"),
    ("bench.sh", [], ""),
    ("screenshots.sh", [], ""),
    ("release.sh", [], "release"),
    ("sign-release.sh", ["cert.pem", "key.pem"], "release"),
    ("verify-download.sh", ["some.zip"], "release"),
])
def test_each_script_installs_what_it_needs_first(tmp_path, script, arguments, install):
    if os.geteuid() != 0:
        pytest.skip("the demo and the scripts it stands for run as root")
    # The scripts beside an install-deps.sh that records its arguments and
    # fails, and build tools that record being run: nothing may run before
    # the install, nor after a failed one.
    record, stubs = tmp_path / "record", tmp_path / "stubs"
    scripts = copied_scripts(tmp_path, 'echo install-deps "$@" >>%s\nexit 7\n' % record)
    stubs.mkdir()
    for tool in ("cmake", "ninja", "git", "clang-format", "osslsigncode", "wine"):
        write_stub(stubs / tool, 'echo "%s $*" >>%s\n' % (tool, record))
    result = subprocess.run(["bash", str(scripts / script), *arguments], cwd=tmp_path,
                            env=dict(os.environ, PATH="%s:%s" % (stubs, os.environ["PATH"])),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert result.returncode == 7, result.stderr
    asked = ["install-deps", *([install] if install else [])]
    assert record.read_text() == " ".join(asked) + "\n"


WORKFLOWS = ("native", "release", "windows", "windows-x86", "asan", "fuzz")


def test_test_sh_runs_every_workflow_in_lanes_and_times_each_step(tmp_path):
    # test.sh beside stand-ins of cmake and ctest that record their calls
    # and pass, but for the asan tests, which fail: every other lane runs
    # to its end, the lane after asan stops (fuzz never runs), the failed
    # lane is named, and the table holds each step's time.
    record, stubs = tmp_path / "record", tmp_path / "stubs"
    copied_scripts(tmp_path, "exit 0\n")
    project = tmp_path / "project"
    shutil.copytree(SOURCE / "platform", project / "platform")  # the tables' check
    shutil.copytree(SOURCE / "tools", project / "tools")  # the checks test.sh runs
    stubs.mkdir()
    write_stub(stubs / "cmake", 'mkdir -p build/native build/asan build/windows '
               'build/windows-x86 build/fuzz\necho "cmake $*" >>%s\n' % record)
    write_stub(stubs / "ctest", 'case "$*" in *json*) echo \'{"tests": []}\'; exit 0 ;; esac\n'
               'echo "ctest $*" >>%s\n[ "$*" != "--preset asan" ]\n' % record)
    for tool in ("git", "clang-format"):
        write_stub(stubs / tool, "exit 0\n")
    result = subprocess.run(["bash", "scripts/test.sh"], cwd=project,
                            env=dict(os.environ, PATH="%s:%s" % (stubs, os.environ["PATH"])),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stderr.endswith("FAILED: lane sanitizers\n"), result.stderr
    calls = record.read_text().splitlines()
    for preset in WORKFLOWS:
        build = "native" if preset == "release" else preset
        run = preset != "fuzz"
        assert ("cmake --preset %s" % build in calls) == run, calls
        assert ("cmake --build --preset %s" % build in calls) == run, calls
        assert ("ctest --preset %s" % preset in calls) == run, calls
    table = result.stdout.split("##### time of each step")[1]
    steps = {" ".join(name.split()): outcome for name, outcome in
             re.findall(r"^(.+?) +\d+ s  (ok|FAILED \(\d+\))$", table, re.MULTILINE)}
    assert steps == {
        "install": "ok", "format": "ok",
        **{"%s %s %s" % (lane, preset, step): "ok"
           for lane, presets in (("native", ("native", "release")), ("windows", ("windows",)),
                                 ("windows-x86", ("windows-x86",)), ("sanitizers", ("asan",)))
           for preset in presets for step in ("build", "tests")},
        "sanitizers asan tests": "FAILED (1)",
    }, table
    assert re.search(r"all of test\.sh +\d+ s\n", table), table
    assert "##### lane sanitizers (build/test-logs/sanitizers.log)" in result.stdout


# Each script's refusals and its one kept result: (script, arguments, user,
# what the folder DIR holds first, exit code, what standard error says, the
# apt-get calls made). apt-get fails here whenever it is called.
GENUINE = "genuine-upnp-client.sh"


@pytest.mark.parametrize("script,arguments,user,holds,code,says,apt", [
    ("demo.sh", [], "nobody", (), 2, "The demo builds network namespaces and a router firewall: "
     "run it as root.\n", []),
    ("demo.sh", ["--bogus"], "root", (), 2, "usage: ", []),
    ("x86-root.sh", ["bogus"], "root", (), 2, "usage: ", []),
    ("x86-root.sh", ["setup"], "nobody", (), 1,
     "x86-root: needs root (binfmt_misc, chroot, mounts)\n", []),
    (GENUINE, [], "root", (), 2, "usage: genuine-upnp-client.sh DIR [x64|x86]\n", []),
    (GENUINE, ["DIR", "arm"], "root", (), 2, "genuine-upnp-client: no architecture arm\n", []),
    # Never a fallback: a source that cannot be fetched is a failure, said.
    (GENUINE, ["DIR", "x64"], "root", (), 1,
     "genuine-upnp-client: cannot fetch Debian's miniupnpc source package:\n",
     ["source --only-source -q miniupnpc", "update -q", "source --only-source -q miniupnpc"]),
    # Built once, then kept: nothing is fetched again.
    (GENUINE, ["DIR", "x86"], "root", ("upnp.exe", "miniupnpc.dll"), 0, "", []),
])
def test_each_scripts_refusals_say_why(script, arguments, user, holds, code, says, apt):
    if os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    with helpers.reachable_folder("duvo-script-refusals-") as top:
        scripts = copied_scripts(top, "exit 0\n")
        stubs, record, folder = top / "stubs", top / "apt-get.log", top / "DIR"
        stubs.mkdir()
        write_stub(stubs / "apt-get", 'echo "$*" >>%s\nexit 100\n' % record)
        folder.mkdir()
        for name in holds:
            (folder / name).write_bytes(b"MZ kept")
        os.chmod(top, 0o777)
        result = subprocess.run(
            ["runuser", "-u", user, "--", "env", "PATH=%s:%s" % (stubs, os.environ["PATH"]),
             "DUVO_X86_CACHE=%s" % (top / "cache"), "bash", str(scripts / script),
             *[str(folder) if argument == "DIR" else argument for argument in arguments]],
            cwd=top, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        calls = record.read_text().splitlines() if record.exists() else []
        kept = [(folder / name).read_bytes() for name in holds]
    assert result.returncode == code, result.stderr
    assert (result.stderr.startswith(says) if says else result.stderr == ""), result.stderr
    assert calls == apt
    assert kept == [b"MZ kept"] * len(holds)
