"""Static checks of a shipped Windows .exe, for either architecture: it must
start on the oldest Windows it is for. A missing import or a too-new header
version stops Windows from starting it before a line is printed."""

import os
import re
import struct
import subprocess
from pathlib import Path

import pytest

import helpers

EXE = os.environ.get("DUVO_LAUNCHER_EXE", "")
ARCH = os.environ.get("DUVO_ARCH", "")
OBJDUMP = os.environ.get("DUVO_OBJDUMP", "")
ALLOWED = os.environ.get("DUVO_ALLOWED_IMPORTS", "")
VERSION = os.environ.get("DUVO_VERSION", "")

@pytest.fixture(autouse=True)
def built_exe():
    helpers.needs_program(os.path.isfile(EXE) and ARCH and OBJDUMP and ALLOWED and VERSION,
                          "the shipped .exe or its settings (ctest in a Windows build)")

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


# DLLs that Windows always loads from its own folder (KnownDLLs), and so can
# never be planted in a game folder.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
              "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "shell32.dll", "shlwapi.dll",
              "user32.dll", "ws2_32.dll"}



def test_imports_only_known_dlls():
    dlls = {dll for dll, _ in imports(private_headers())}
    assert dlls and dlls <= KNOWN_DLLS, dlls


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
        assert version == (major, minor), "%s is %d.%d" % (name, *version)
    assert fields["Subsystem"] == "00000003"  # console
    header = subprocess.run([OBJDUMP, "-f", EXE], capture_output=True, text=True,
                            check=True).stdout
    assert re.search(r"architecture: %s," % re.escape(machine), header), header


# Instructions of MMX, SSE and later extensions that touch no vector
# register; the rest shows by its registers.
VECTOR_ONLY = {"emms", "femms", "ldmxcsr", "stmxcsr", "fxsave", "fxrstor", "movnti", "clflush",
               "lfence", "mfence", "sfence", "prefetchnta", "prefetcht0", "prefetcht1",
               "prefetcht2", "maskmovq"}


# Scalar instructions newer than the Pentium Pro (Pentium 4 to Haswell and
# later): none may appear.
NEWER_SCALAR = {"popcnt", "lzcnt", "movbe", "crc32", "andn", "bextr", "blsi", "blsmsk", "blsr",
                "bzhi", "mulx", "pdep", "pext", "rorx", "sarx", "shlx", "shrx", "adcx", "adox",
                "xgetbv", "rdtscp", "prefetchw", "clflushopt", "clwb", "cmpxchg16b"}
# Newer ones that do appear, and why a Pentium Pro still runs the .exe.
NEWER_BUT_SAFE = {
    # rep bsf: a processor without BMI1 runs it as bsf, which gives the same
    # answer for the nonzero inputs the compiler emits it for.
    "tzcnt",
    # rep nop: a no-op before the Pentium 4.
    "pause",
    # In the C++ runtime's random_device, reached only after cpuid says the
    # processor has them; the launcher makes no random_device.
    "rdrand", "rdseed",
}


def instructions(dump):
    """(line, instruction) of each instruction of a disassembly."""
    for line in dump.splitlines():
        fields = line.split("\t")
        if len(fields) >= 2 and re.match(r"\s*[0-9a-f]+:$", fields[0]):
            yield line.strip(), fields[-1]


def vector_instructions(dump):
    """Lines of a disassembly that use MMX, SSE or AVX."""
    return [line for line, instruction in instructions(dump)
            if re.search(r"%[xyz]?mm\d", instruction) or instruction.split(" ")[0] in VECTOR_ONLY]


def newer_scalar_instructions(dump):
    """The names of scalar instructions newer than the Pentium Pro in a
    disassembly."""
    return {instruction.split(" ")[0] for _, instruction in instructions(dump)} & (
        NEWER_SCALAR | NEWER_BUT_SAFE)


@pytest.mark.skipif(ARCH != "x86", reason="the x86 .exe is the one for old processors")
def test_x86_code_runs_on_a_pentium_pro():
    # The guide promises a Pentium Pro is enough: its instructions (CMOV and
    # FCOMI included), but no MMX, SSE or later, and no newer scalar one
    # that a Pentium Pro would not run.
    dump = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", EXE], capture_output=True,
                          text=True, check=True).stdout
    assert dump.count("\n") > 10000, "no disassembly read"
    found = vector_instructions(dump)
    assert found == [], "%d vector instructions, first: %s" % (len(found), found[:5])
    assert newer_scalar_instructions(dump) <= NEWER_BUT_SAFE, newer_scalar_instructions(dump)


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
    # Common Controls 6 would need initialising, or XP shows no box at all.
    assert "Microsoft.Windows.Common-Controls" not in manifest


def signature_span(data):
    """(offset, size) of the Authenticode signature, (len, 0) if unsigned:
    Windows keeps it in the certificate table, at the file's end."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    offset, size = struct.unpack_from("<II", data, directories + 4 * 8)
    return (offset, size) if size else (len(data), 0)


def test_size():
    # The bound is the program's: a signature (a few KB more with a real
    # certificate chain and a time stamp) comes on top.
    limit = {"x64": 300_000, "x86": 400_000}[ARCH]
    data = Path(EXE).read_bytes()
    offset, size = signature_span(data)
    assert offset + size == len(data), "bytes after the signature"
    assert offset < limit


# -- resources --------------------------------------------------------------------------

RT_ICON, RT_GROUP_ICON = 3, 14


def resources(data):
    """{(type, name): bytes} of the first language of each resource."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = pe + 24 + optional_size
    spans = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(rva):
        for virtual_size, address, raw_size, raw_offset in spans:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise AssertionError("RVA %#x is in no section" % rva)

    base = offset(rsrc_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, kinds in entries(0):
        for name, names in entries(kinds & 0x7FFFFFFF):
            _, leaf = next(entries(names & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            found[(kind, name)] = data[offset(rva):offset(rva) + size]
    return found


def test_icon_has_every_size_and_xp_readable_bitmaps():
    found = resources(Path(EXE).read_bytes())
    groups = sorted(name for kind, name in found if kind == RT_GROUP_ICON)
    assert groups, "no icon"
    # The first group is the one Explorer shows.
    group = found[(RT_GROUP_ICON, groups[0])]
    count = struct.unpack_from("<H", group, 4)[0]
    icons = {}
    for i in range(count):
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group,
                                                                      6 + 14 * i)
        icons[width or 256] = (height or 256, bits, found[(RT_ICON, icon_id)])
    assert sorted(icons) == [16, 24, 32, 48, 256]
    for size, (height, bits, image) in icons.items():
        assert (height, bits) == (size, 32)
        if size == 256:
            assert image.startswith(b"\x89PNG\r\n\x1a\n")
        else:
            # A 32-bit DIB, twice as high for its mask: what Windows XP reads.
            assert struct.unpack_from("<IiiHH", image) == (40, size, 2 * size, 1, 32)


def version_string(data, key):
    """The value of a StringFileInfo entry of the version resource."""
    key_bytes = (key + "\0").encode("utf-16-le")
    start = data.index(key_bytes) + len(key_bytes)
    start += (4 - start % 4) % 4  # the value starts on a 32-bit boundary
    end = start
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[start:end].decode("utf-16-le")


def test_version_resource_names_the_product():
    version = resources(Path(EXE).read_bytes())[(16, 1)]  # RT_VERSION
    assert version_string(version, "ProductName") == "DUVO (Duvolink) Auto Port Mapper"
    assert version_string(version, "OriginalFilename") == "duvo-portmapper.exe"
    for key in ("FileVersion", "ProductVersion"):
        assert version_string(version, key) == VERSION, key


def test_file_details_agree_with_the_licence():
    licence = Path(__file__).resolve().parent.parent.joinpath("LICENSE").read_text()
    copyright_line = re.search(r"^Copyright \(c\) \d+ (.+)$", licence, re.M)
    assert copyright_line
    version = resources(Path(EXE).read_bytes())[(16, 1)]
    assert version_string(version, "LegalCopyright") == copyright_line.group(0)
    assert version_string(version, "CompanyName") == copyright_line.group(1)
