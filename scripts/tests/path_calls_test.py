#!/usr/bin/python3
"""Calls that give the kernel a path with a folder in it, after the door.

Every named file is walked by the door (runtime/files/walk.cpp), and what the run does afterwards goes
through the folder the walk holds (renameat, linkat, mkdirat, unlinkat, fstatat, openat on a held
descriptor). A call that takes a whole path (rename, link, mkdir, unlink, open, stat of a joined name,
an *at call from AT_FDCWD with a path, std::filesystem's acts and looks) resolves that path again, and a
folder of it swapped for a link since the walk would take the run elsewhere. This test lists every such
call in runtime/ and the programs and fails on one that the list below does not name with a reason.

usage: path_calls_test.py SOURCE_TREE
"""
import argparse
import pathlib
import re
import sys

# Calls that take a path: the plain system calls, the C and C++ libraries' file calls, and an *at call
# made from the current folder with a name.
CALL = re.compile(
    r"(?:::|std::)(?:rename|link|mkdir|unlink|rmdir|open|stat|lstat|access|chmod|chown|symlink|truncate|"
    r"pathconf|readlink|realpath|remove|opendir|utime|utimes|mkfifo|mknod)\(|"
    r"\bfopen\(|std::(?:i|o)?fstream\b|"
    r"(?:std::)?filesystem::(?:remove|remove_all|exists|create_directory|create_directories|rename|status|"
    r"symlink_status|is_directory|is_regular_file|file_size|copy|copy_file|canonical|weakly_canonical|"
    r"last_write_time|permissions)\(|"
    r"\b\w+at2?\(AT_FDCWD,"
)

# Each allowed call: (file, a text its line holds, why it resolves no path after a walk).
ALLOWED = [
    ("runtime/files/walk.cpp", '::open("/", O_PATH', "the walk's own start at the root folder: nothing walked yet"),
    ("runtime/files/walk.cpp", '::open(".", O_PATH', "the current folder held as a place: no folder in the name"),
    ("runtime/files/own_folder.cpp", '::open(".", O_PATH', "the current folder held as the folder of a private folder: no folder in the name"),
    ("runtime/files/file_door.cpp", "::open(self.c_str()", "/proc/self/fd/N: the file the door holds, reopened as that file"),
    ("runtime/files/identity.cpp", "::readlink(self.c_str()", "/proc/self/fd/N: where a held descriptor's file is"),
    ("runtime/files/file_door.cpp", "::chmod(self.c_str()", "/proc/self/fd/N: the owner's bit of the held file lent and given back"),
    ("runtime/files/file_door.cpp", '::open("/", O_PATH);', "the standard descriptors filled with the root folder held"),
    ("runtime/files/file_door.cpp", "::linkat(AT_FDCWD, self.c_str()", "/proc/self/fd/N: a second name of the held file"),
    ("runtime/files/replace.cpp", '::pathconf(".",', "the current folder: no folder in the name"),
    ("runtime/files/replace.cpp", '::open(".", O_PATH', "the current folder held, to come back to it from a scratch folder"),
    ("runtime/files/experiment_lock.cpp", "::linkat(AT_FDCWD, self.c_str()", "/proc/self/fd/N: the nameless lock file linked into the held folder"),
    ("runtime/files/units.cpp", "::open(self.c_str()", "/proc/self/fd/N: a held descriptor reopened"),
    ("runtime/records/compact.cpp", "::stat(name.c_str(), &st) != 0 || !S_ISREG",
     "other_names: counts the experiment's hard links for a warning; no removal, mode or place of writing follows"),
    ("runtime/records/compact.cpp", "::lstat(candidate.c_str(), &at)",
     "other_names: compares identities of candidate names for the warning's count only"),
    ("runtime/records/compact.cpp", "std::filesystem::weakly_canonical(", "other_names: spells a folder once, to count each name once for the warning"),
    ("runtime/dialogue/listing.cpp", "::stat(program.c_str(), &info)", "the program's own file, for the date in a listing's heading: text only"),
    ("runtime/files/file_door.cpp", "open_at(AT_FDCWD, at.path, how, mode)",
     "a nameless file opened by its folder's whole path (so that a trace names the folder), kept only where "
     "the process table shows it made in the very folder the walk holds"),
    ("convert/rastove/rastove.cpp", "std::filesystem::weakly_canonical(std::filesystem::absolute(a)",
     "same_path: whether the user's two names are one file: it only refuses the run, nothing is removed, "
     "made or written by what it found"),
    ("convert/rastove/rastove.cpp", "std::filesystem::weakly_canonical(std::filesystem::absolute(b)",
     "same_path, the second name"),
]


# Calls of the plotting library that open or write its file by the name it was handed (a file device's
# open, and its close, which writes a page file by name): each is made inside the held scratch folder
# (in_screen_folder / InScratchFolder, runtime/files/replace.h) with the bare name of the file, so that no path
# with a folder in it reaches the kernel. Any other such call fails this test until it is listed here.
LIBRARY_CALL = re.compile(r"\bcpg(?:open|beg|clos|end|page)\(")
LIBRARY_ALLOWED = [
    ("plot/device.cpp", "in_screen_folder([&] { id = cpgopen(device.c_str()); });", "opened inside the held folder"),
    ("plot/device.cpp", "in_screen_folder([] { cpgclos(); });", "closed inside the held folder"),
    ("plot/device.cpp", "if (inside.error() == 0) cpgclos();", "given up inside the held folder, or left open"),
    ("plot/device.cpp", "cpgclos();", "a device without a file (the screen): nothing named"),
]

# Looks at a name: the calls above that are allowed as looks, and the runtime's own looks by name (which
# walk the name through the door but still answer from a name, not from what the run holds). What such a
# look finds must never decide a removal: no removal may sit in the function that looks, on a line that
# uses its result (the call itself, or a variable given its value), or in the block of a condition that
# does. A look that must lead to a removal is made by an open instead, and the removal acts on what the
# open holds.
LOOKS = {
    "runtime/records/compact.cpp": ["::stat(name.c_str(), &st)", "::lstat(candidate.c_str(), &at)"],
    "runtime/dialogue/listing.cpp": ["::stat(program.c_str(), &info)"],
    "convert/rastove/rastove.cpp": ["std::filesystem::weakly_canonical("],
}
# The files of the move aside, where same_file is the overload that compares a look already made
# (same_file(st, dev, ino), identity.h) with the file held: no name is looked at by it.
LOOKS_COMPARED = {"runtime/files/move_aside.cpp", "runtime/files/own_folder.cpp", "runtime/files/dead_runs.cpp"}
LOOK_FUNCTIONS = ["file_exists", "same_file", "file_size", "is_file_open", "name_exists", "file_is_regular",
                  "other_names", "same_path", "loadate"]
REMOVAL = re.compile(
    r"\b(?:unlink|unlinkat|rmdir|remove|remove_all|remove_as_looked_at|remove_made_at|discard_folder|"
    r"discard_beside|remove_leftover|remove_stale_scratch|empty_and_remove_folder)\(|\"DELETE\"|O_TRUNC|\bftruncate\(")


def strip_comment(line: str) -> str:
    return line.split("//", 1)[0]


def functions(lines):
    """(first, last) line index of every top-level block that is no namespace: the functions."""
    spans, stack = [], []
    for i, line in enumerate(lines):
        code = strip_comment(line)
        for ch in code:
            if ch == "{":
                stack.append((i, code.lstrip().startswith("namespace") or code.lstrip().startswith("extern")))
            elif ch == "}" and stack:
                start, ns = stack.pop()
                if not ns and all(n for _, n in stack):
                    spans.append((start, i))
    return spans


def block_after(lines, i):
    """The lines of the block a condition on line i opens (up to its closing brace), or the next line."""
    depth, seen = 0, False
    for j in range(i, len(lines)):
        for ch in strip_comment(lines[j]):
            if ch == "{":
                depth += 1
                seen = True
            elif ch == "}":
                depth -= 1
        if seen and depth <= 0:
            return lines[i:j + 1]
        if not seen and j > i:
            return lines[i:j + 1]
    return lines[i:]


def looks_feeding_removals(rel, lines, members=None):
    """Where a look at a name (LOOKS, LOOK_FUNCTIONS) feeds a removal in this file. A member of a struct
    given a looked value (o->created = looked) is followed into every function of the file that uses it."""
    if members is None:
        members = set()
        looks_feeding_removals(rel, lines, members)
        return looks_feeding_removals(rel, lines, set(members) | {"#done"})
    done = "#done" in members
    found = []
    # (The door's own same_file of a look compares two looks through held places, not names.)
    names = [f for f in LOOK_FUNCTIONS if not (rel in LOOKS_COMPARED and f == "same_file")]
    calls = [re.escape(t) for t in LOOKS.get(rel, [])] + [rf"\b{f}\(" for f in names]
    look = re.compile("|".join(calls))
    for first, last in functions(lines):
        body = lines[first:last + 1]
        header = strip_comment(body[0])
        # The definition of a look is no use of it.
        defines = re.search(rf"\b(?:{'|'.join(LOOK_FUNCTIONS)})\([^;]*$", header) and "=" not in header.split("(")[0]
        tainted = {m for m in members if m != "#done"}
        for k, line in enumerate(body):
            code = strip_comment(line)
            if k == 0 and defines:
                continue
            uses = look.search(code) or any(re.search(rf"\b{re.escape(v)}\b", code) for v in tainted)
            if not uses:
                continue
            assigned = re.search(r"(\w+)\s*(?:=|\{)[^=]", code.split("(")[0] + "(") if "=" in code else None
            m = re.match(r"\s*(?:const\s+)?(?:auto|bool|int|long long|std::string|[\w:]+)\s+(\w+)\s*=", code)
            if m:
                tainted.add(m.group(1))
            member = re.match(r"\s*[\w.\->]*(?:->|\.)(\w+)\s*=[^=]", code)
            if member and not done:
                members.add(member.group(1))
            condition = re.match(r"\s*(?:\}\s*else\s+)?(?:if|while|for)\b", code) or "?" in code
            # A condition that returns early governs the rest of the function.
            reach = body[k:] if condition and re.search(r"\breturn\b", code) else \
                block_after(body, k) if condition else [line]
            for r in reach:
                if REMOVAL.search(strip_comment(r)):
                    found.append(f"{rel}:{first + k + 1}: {line.strip()}  (removal: {r.strip()})")
                    break
        # A look inside a function of its own (LOOKS) with a removal anywhere in that function.
        if any(t in strip_comment(l) for l in body for t in LOOKS.get(rel, [])):
            for l in body:
                if REMOVAL.search(strip_comment(l)):
                    found.append(f"{rel}:{first + 1}: a look at a name in a function that removes ({l.strip()})")
                    break
    return found


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("source_tree", nargs="?", default=".", help="the source tree (default: the working folder)")
    top = pathlib.Path(ap.parse_args().source_tree)
    folders = ["runtime", "cryst", "powder", "plot", "scimport", "screduce", "plotprogs", "structure",
               "reports", "spacegroup", "convert"]
    used = set()
    unlisted = []
    library_used = set()
    library_unlisted = []
    feeding = []
    for folder in folders:
        for path in sorted((top / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or "tests" in path.parts or "bench" in path.parts:
                continue
            rel = path.relative_to(top).as_posix()
            lines = path.read_text(errors="replace").splitlines()
            feeding += looks_feeding_removals(rel, lines)
            for number, line in enumerate(lines, 1):
                code = line.split("//", 1)[0]
                if LIBRARY_CALL.search(code):
                    hit = [i for i, (f, text, _) in enumerate(LIBRARY_ALLOWED) if f == rel and text in code]
                    if hit:
                        library_used.add(hit[0])
                    else:
                        library_unlisted.append(f"{rel}:{number}: {line.strip()}")
                if not CALL.search(code):
                    continue
                # A member function of the unit table named like a call is no call of the system.
                if re.search(r"\bUnits::(open|access)\(", code):
                    continue
                match = [i for i, (f, text, _) in enumerate(ALLOWED) if f == rel and text in code]
                if match:
                    used.update(match)
                else:
                    unlisted.append(f"{rel}:{number}: {line.strip()}")
    stale = [f"{f}: '{text}'" for i, (f, text, _) in enumerate(ALLOWED) if i not in used]
    stale += [f"{f}: '{text}'" for i, (f, text, _) in enumerate(LIBRARY_ALLOWED) if i not in library_used]
    for line in unlisted:
        print(f"a call that takes a path, not listed with a reason: {line}")
    for line in library_unlisted:
        print(f"a call of the plotting library that opens its file by name, not listed: {line}")
    for line in feeding:
        print(f"a look at a name that decides a removal: {line}")
    for line in stale:
        print(f"listed but no longer in the code (take it off the list): {line}")
    return 1 if unlisted or stale or library_unlisted or feeding else 0


if __name__ == "__main__":
    sys.exit(main())
