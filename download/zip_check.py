"""A downloaded zip held against the commit's: a line for each entry
(identical only when every extractor writes the release's bytes under
its name), a line for each file it lacks, and why the whole differs."""

import os
import stat
import tempfile

import ziplayout
from failure import ReleaseError, SignatureError
from files import read_file, write_file
from output import shown
from pe import machine, signature_der
from project import EXE_NAME
from repository import git
from signatures import describe_signer, examine
from tools import osslsigncode
from zips import zip_time


# PE machine field: the architecture an .exe is for.
MACHINES = {0x8664: "x64", 0x14C: "x86"}
# More than any zip of the release; a larger file is not read.
ZIP_LIMIT = 64 << 20
# Room for a signature that the commit's release may not carry: a signed
# download checked against its unsigned commit, or one re-signed with a
# longer chain, is compared program to program before its size is judged.
SIGNATURE_ROOM = 1 << 20
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {"%s%d" % (kind, number) for kind in ("COM", "LPT")
                                          for number in range(1, 10)}


def architecture(exe):
    """x64 or x86 from the PE header, or None for anything else."""
    try:
        return MACHINES.get(machine(exe))
    except (SignatureError, IndexError, ValueError):
        return None


def unsafe_kind(name, entry):
    """Why an entry of that name cannot be one of the release's files, or
    None."""
    if "\\" in name:
        return "UNSAFE name: it holds a backslash"
    if name.startswith("/") or (len(name) > 1 and name[1] == ":"):
        return "UNSAFE name: an absolute path"
    if ".." in name.split("/"):
        return "UNSAFE name: it climbs out of the folder (..)"
    if name.endswith("/"):
        return "a folder, which the release does not hold"
    if entry.create_system == 3 and stat.S_ISLNK(entry.external_attributes >> 16):
        return "a symbolic link, not a file"
    if entry.central.flags & ziplayout.ENCRYPTED:
        return "encrypted, which the release never is"
    if entry.central.method not in (ziplayout.STORED, ziplayout.DEFLATED):
        return "compressed with method %d, which the release never uses" % entry.central.method
    return None


def windows_file(name):
    """(the file Windows writes name to, what Windows makes of the name
    that it does not say)."""
    parts, notes = [], []
    for part in name.split("/"):
        if ":" in part:
            part = part.split(":", 1)[0]
            notes.append("a colon, which Windows takes for a stream of %s" % shown(part))
        trimmed = part.rstrip(". ")
        if trimmed != part and trimmed:
            notes.append("a trailing dot or space, which Windows drops: it writes %s"
                         % shown(trimmed))
        if trimmed.split(".")[0].upper() in DEVICES:
            notes.append("%s is a device on Windows, not a file" % shown(trimmed))
        parts.append(trimmed)
    return "/".join(parts), notes


def file_key(name):
    """What two names share when Windows writes them to one file."""
    return windows_file(name)[0].casefold()


def extra_field_words(entry):
    words = []
    for header in (entry.central, entry.local):
        for number, body in header.extra_fields():
            said = ziplayout.extra_field_name(number)
            if number == ziplayout.UNICODE_PATH and len(body) > 5:
                said += " naming it %s" % shown(body[5:].decode("utf-8", "replace"))
            if said not in words:
                words.append(said)
    return words


def structural_problems(entry, shared):
    """What in the entry's headers lets extractors write something else
    than one plain file under its name."""
    problems = []
    names = entry.names()
    if len(names) > 1:
        problems.append("its headers name it differently (%s): extractors may write any"
                        % ", ".join(shown(name) for name in names))
    extras = extra_field_words(entry)
    if extras:
        problems.append("extra fields, which the release's entries never have: %s"
                        % ", ".join(extras))
    differing = [name for name in entry.differing_fields() if name != "extra"]
    if differing:
        problems.append("its local header differs from the central directory in: %s"
                        % ", ".join(differing))
    if entry.central.flags & ziplayout.DATA_DESCRIPTOR:
        problems.append("a data descriptor, which the release's entries never have")
    if entry.index in shared:
        problems.append("it shares its bytes with entry %d" % shared[entry.index])
    if entry.comment:
        problems.append("a comment, which the release's entries never have")
    for name in names:
        for problem in [unsafe_kind(name, entry)] + windows_file(name)[1]:
            if problem and problem not in problems:
                problems.append(problem)
    return problems


def read_entry(entry, limit, shown_limit):
    """(the entry's bytes, None), or (None, why not)."""
    if entry.central.size > limit:
        return None, "DIFFERS: %d bytes, more than %s" % (entry.central.size, shown_limit)
    try:
        data = entry.read(limit)
    except ziplayout.LayoutError as error:
        return None, "unreadable: %s" % error
    if len(data) > limit:
        return None, "DIFFERS: more bytes than %s" % shown_limit
    return data, None


def without_signature(exe, work):
    """The .exe's bytes with its signature taken off (or as they are when it
    carries none), or None when osslsigncode cannot take it off."""
    try:
        if signature_der(exe) is None:
            return exe
    except (SignatureError, IndexError, ValueError):
        return None
    # A folder for each .exe: osslsigncode writes no file that exists.
    folder = tempfile.mkdtemp(dir=work)
    path, out = os.path.join(folder, "downloaded.exe"), os.path.join(folder, "unsigned.exe")
    write_file(path, exe)
    try:
        osslsigncode("remove-signature", "-in", path, "-out", out)
    except ReleaseError:
        return None
    return read_file(out)


def signature_report(exe, work, ca):
    path = os.path.join(work, "checked.exe")
    write_file(path, exe)
    try:
        return describe_signer(examine(path, ca))
    except SignatureError as error:
        return "its signature cannot be read: %s" % shown(error)


def compare_exe(downloaded, genuine, work, ca):
    """(matched, verdict) for the downloaded .exe against the genuine one."""
    arch = genuine["arch"]
    signer = signature_report(downloaded, work, ca)
    if downloaded == genuine["entries"][EXE_NAME]:
        return not signer.startswith("its signature cannot"), \
            "identical to the release's %s build; %s" % (arch, signer)
    program = without_signature(downloaded, work)
    if program is None:
        what = "DIFFERS: its signature cannot be taken off to compare the program"
    elif program == genuine["unsigned"]:
        what = "differs only in its signature: the program is the release's %s build" % arch
        if genuine["entries"][EXE_NAME] == genuine["unsigned"]:
            what += ", which this commit releases unsigned"
    else:
        what = "DIFFERS: the program itself is not the release's %s build" % arch
    return False, "%s; %s" % (what, signer)


def entry_verdict(entry, genuine, shared, claimed, work, ca):
    """(matched, the words after the entry's name)."""
    expected = genuine["entries"]
    problems = structural_problems(entry, shared)
    if problems:
        return False, "; ".join(problems)
    name = entry.name
    key = file_key(name)
    if name not in expected:
        twin = [known for known in expected if known.casefold() == key]
        return False, ("EXTRA: the release has no such file (only %s, in other case)" % twin[0]
                       if twin else "EXTRA: the release has no such file")
    if key in claimed:
        return False, "DUPLICATE: a second entry of this name; the release holds one"
    claimed.add(key)
    limit, shown_limit = len(expected[name]), "the release's %d" % len(expected[name])
    if name == EXE_NAME:
        limit += SIGNATURE_ROOM
        shown_limit += " and room for a signature"
    data, problem = read_entry(entry, limit, shown_limit)
    if problem:
        return False, problem
    if name == EXE_NAME:
        return compare_exe(data, genuine, work, ca)
    same = data == expected[name]
    return same, "identical" if same else "DIFFERS from the release's"


def others_writing(entry, layout):
    """The other entries that an extractor writes to this entry's file."""
    key = file_key(entry.name)
    return [other for other in layout.entries if other is not entry
            and key in {file_key(name) for name in other.names()}]


def holds_entries(data, stray):
    """Whether bytes outside the zip's entries hold entries of their own,
    which an extractor that reads from the start (7-Zip does, with a zip
    before the one the end record names) would write instead."""
    offset, length, _ = stray
    return ziplayout.LOCAL_SIGNATURE in data[offset:offset + length]


def stray_words(layout, data):
    words = []
    for stray in layout.strays:
        kind = " (entries of their own)" if holds_entries(data, stray) else ""
        words.append("%d bytes %s%s" % (stray[1], stray[2], kind))
    if layout.comment:
        words.append("a comment")
    return words


def entry_lines(layout, data, genuine, work, ca):
    """(matched, lines): one line for each entry of the zip, then one for
    each file of the release that the zip lacks."""
    shared = ziplayout.shared_bytes(layout.entries)
    hidden = any(holds_entries(data, stray) for stray in layout.strays)
    lines, claimed, matched = [], set(), True
    for entry in layout.entries:
        same, verdict = entry_verdict(entry, genuine, shared, claimed, work, ca)
        if same:
            others = others_writing(entry, layout)
            if others:
                same = False
                verdict = "NOT what every player gets: %s extracted to the same file; its " \
                    "own bytes: %s" % (" and ".join("entry %d (%s)" % (
                        other.index, shown(other.name)) for other in others) + (
                        " is" if len(others) == 1 else " are"), verdict)
            elif hidden:
                same = False
                verdict = ("NOT certain to be what a player gets: the zip holds entries "
                           "outside its directory, which some extractors write instead; its "
                           "own bytes: %s" % verdict)
        matched = matched and same
        lines.append("%s: %s" % (shown(entry.name), verdict))
    for name in genuine["entries"]:
        if file_key(name) not in claimed:
            matched = False
            lines.append("%s: MISSING: the release holds it, the zip does not" % name)
    return matched, lines


def exe_architecture(layout):
    """The architecture of the first entry that may be written as the .exe
    and can be read, or None."""
    for entry in layout.entries:
        if EXE_NAME in entry.names():
            try:
                # The PE header is in the first few hundred bytes: no more is read.
                found = architecture(entry.read(1 << 16))
            except ziplayout.LayoutError:
                continue
            if found:
                return found
    return None


def dos_time(date_time):
    year, month, day, hour, minute, second = date_time
    return (year - 1980) << 9 | month << 5 | day, hour << 11 | minute << 5 | second // 2


def shown_dos_time(date, time_):
    return "%04d-%02d-%02d %02d:%02d:%02d" % (
        (date >> 9) + 1980, date >> 5 & 15, date & 31, time_ >> 11, time_ >> 5 & 63,
        (time_ & 31) * 2)


def commits_of_time(date, time_):
    """The commits of this checkout whose time a zip entry would carry as
    (date, time)."""
    listed = git("log", "--all", "--format=%H %ct")
    return [line.split()[0] for line in listed.splitlines()
            if dos_time(zip_time(line.split()[1])) == (date, time_)]


def whole_zip_reasons(layout, data, genuine, entries_matched):
    """Why a zip whose bytes are not the release's zip differs from it."""
    reasons = stray_words(layout, data)
    if not entries_matched:
        return reasons + ["entries that are not the release's (above)"]
    ours = genuine["layout"].entries
    if [entry.name for entry in layout.entries] != [entry.name for entry in ours]:
        return reasons + ["its entries in another order"]
    times = {(entry.central.date, entry.central.time) for entry in layout.entries}
    commit_time = (ours[0].central.date, ours[0].central.time)
    if times != {commit_time}:
        for date, time_ in sorted(times - {commit_time}):
            reason = "its entries carry the time %s, the commit's is %s" % (
                shown_dos_time(date, time_), shown_dos_time(*commit_time))
            others = commits_of_time(date, time_)
            if others:
                reason += " (the time of commit %s)" % ", ".join(others[:3])
            reasons.append(reason)
    for what, field in (("file attributes", lambda entry: (entry.create_system,
                                                           entry.external_attributes,
                                                           entry.internal_attributes)),
                        ("compressed bytes", lambda entry: entry.raw),
                        ("header fields", lambda entry: (entry.create_version,
                                                         entry.central.flags,
                                                         entry.local.flags))):
        if [field(entry) for entry in layout.entries] != [field(entry) for entry in ours]:
            reasons.append("other %s than the release's" % what)
    return reasons or ["other bytes in its records"]


def read_download(path):
    """The zip's bytes, or a ReleaseError for what is no downloaded file."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        raise ReleaseError("%s is missing" % shown(path))
    if stat.S_ISDIR(info.st_mode):
        raise ReleaseError("%s is a folder, not a downloaded zip" % shown(path))
    if not stat.S_ISREG(info.st_mode):
        raise ReleaseError("%s is not a file (a pipe or a device?), not a downloaded zip"
                           % shown(path))
    return read_file(path, ZIP_LIMIT)


def check_zip(path, data, genuines, commit, work, ca):
    """(matched, lines) for one downloaded zip, of data (read_download's)."""
    name = os.path.basename(path)
    shown_name = shown(name)
    try:
        layout = ziplayout.read_layout(data)
    except ziplayout.LayoutError as error:
        return False, ["%s: no readable zip: %s" % (shown_name, error)]
    arch = exe_architecture(layout)
    by_name = [genuine["arch"] for genuine in genuines.values() if genuine["name"] == name]
    if arch is None and not by_name:
        return False, ["%s: holds no %s for x64 or x86 Windows" % (shown_name, EXE_NAME)]
    lines = []
    if arch is None:
        arch = by_name[0]
        lines.append("DIFFERS: no entry gives a %s for x64 or x86 Windows; compared with the "
                     "%s zip, whose name it has" % (EXE_NAME, arch))
    elif by_name and by_name[0] != arch:
        # The name tells the player which Windows it is for.
        lines.append("DIFFERS: its name is the %s zip's, but its .exe is for %s"
                     % (by_name[0], arch))
    genuine = genuines[arch]
    matched, entries = entry_lines(layout, data, genuine, work, ca)
    matched = matched and not lines
    lines += entries
    whole = data == genuine["zip"]
    said = "the whole zip: %s %s as commit %s makes it" % (
        "identical to" if whole else "DIFFERS from", genuine["name"], commit)
    if not whole:
        said += ": " + "; ".join(whole_zip_reasons(layout, data, genuine, matched))
    lines.append(said)
    matched = matched and whole
    lines.append("OK: %s is the commit's release." % shown_name if matched
                 else "NOT OK: %s is not the commit's release." % shown_name)
    return matched, ["%s:" % shown_name] + ["  " + line for line in lines]
