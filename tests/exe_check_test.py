"""Static checks of a shipped Windows .exe, for either architecture: it must
start on the oldest Windows it is for. A missing import or a too-new header
version stops Windows from starting it before a line is printed."""

import os
import re
import subprocess
from pathlib import Path

import pytest

EXE = os.environ.get("DUVO_LAUNCHER_EXE", "")
ARCH = os.environ.get("DUVO_ARCH", "")
OBJDUMP = os.environ.get("DUVO_OBJDUMP", "")
ALLOWED = os.environ.get("DUVO_ALLOWED_IMPORTS", "")

pytestmark = pytest.mark.skipif(not (os.path.isfile(EXE) and ARCH and OBJDUMP and ALLOWED),
                                reason="run through ctest in a Windows build")

# Per architecture: PE magic, machine, oldest Windows (major, minor), manifest
# processor architecture.
EXPECTED = {
    "x64": ("020b", "i386:x86-64", (5, 2), "amd64"),
    "x86": ("010b", "i386", (5, 1), "x86"),
}


def private_headers():
    return subprocess.run([OBJDUMP, "-p", EXE], capture_output=True, text=True, check=True).stdout


def imports(dump):
    """(dll, function) pairs from objdump's import tables."""
    found = []
    dll = None
    for line in dump.splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            dll = match.group(1)
            continue
        if not line.strip():
            dll = None
            continue
        entry = re.match(r"\t[0-9a-f]+\t\s*\d+\s+(\S+)", line)
        if dll and entry:
            found.append((dll.lower(), entry.group(1)))
    return found


def allowed_imports():
    allowed = set()
    for line in Path(ALLOWED).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if fields:
            assert "#" in line, "no confirmation noted for %s" % line
            allowed.add((fields[0].lower(), fields[1]))
    return allowed


def test_imports_only_functions_of_the_oldest_windows():
    found = imports(private_headers())
    assert len(found) > 20, "no import table read"
    unlisted = sorted("%s!%s" % pair for pair in set(found) - allowed_imports())
    assert unlisted == [], "imports not on %s: %s" % (Path(ALLOWED).name, ", ".join(unlisted))


def test_header_lets_the_oldest_windows_start_it():
    magic, machine, (major, minor), _ = EXPECTED[ARCH]
    dump = private_headers()
    fields = dict(re.findall(r"^(\w+)\s+(\S+)", dump, re.M))
    assert fields["Magic"] == magic
    for name in ("OSystemVersion", "SubsystemVersion"):
        version = (int(fields["Major" + name]), int(fields["Minor" + name]))
        assert version <= (major, minor), "%s is %d.%d" % (name, *version)
    assert fields["Subsystem"] == "00000003"  # console
    header = subprocess.run([OBJDUMP, "-f", EXE], capture_output=True, text=True,
                            check=True).stdout
    assert re.search(r"architecture: %s," % re.escape(machine), header), header


def test_manifest_matches_the_binary():
    data = Path(EXE).read_bytes()
    match = re.search(rb"<assembly .*?</assembly>", data, re.S)
    assert match, "no manifest"
    manifest = match.group(0).decode()
    arch = EXPECTED[ARCH][3]
    identity = re.search(r'<assemblyIdentity type="win32" name="Duvo.PortMapper"[^>]*>', manifest)
    assert identity and 'processorArchitecture="%s"' % arch in identity.group(0)
    assert 'requestedExecutionLevel level="asInvoker"' in manifest
    assert re.search(r"<dpiAware[^>]*>true/pm</dpiAware>", manifest)
    assert re.search(r"<dpiAwareness[^>]*>PerMonitorV2", manifest)


def test_size():
    limit = {"x64": 300_000, "x86": 400_000}[ARCH]
    assert os.path.getsize(EXE) < limit
