#!/usr/bin/python3
"""Calls that give the kernel a path with a folder in it, after the door.

Every named file is walked by the door (runtime/file_door.cpp), and what the run does afterwards goes
through the folder the walk holds (renameat, linkat, mkdirat, unlinkat, fstatat, openat on a held
descriptor). A call that takes a whole path (rename, link, mkdir, unlink, open, stat of a joined name,
an *at call from AT_FDCWD with a path, std::filesystem's acts and looks) resolves that path again, and a
folder of it swapped for a link since the walk would take the run elsewhere. This test lists every such
call in runtime/ and the programs and fails on one that the list below does not name with a reason.

usage: path_calls_test.py SOURCE_TREE
"""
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
    ("runtime/file_door.cpp", '::open("/", O_PATH', "the walk's own start at the root folder: nothing walked yet"),
    ("runtime/file_door.cpp", '::open(".", O_PATH', "the current folder held as a place: no folder in the name"),
    ("runtime/file_door.cpp", "::open(self.c_str()", "/proc/self/fd/N: the file the door holds, reopened as that file"),
    ("runtime/file_door.cpp", "::readlink(self.c_str()", "/proc/self/fd/N: where a held descriptor's file is"),
    ("runtime/file_door.cpp", '::open("/", O_PATH);', "the standard descriptors filled with the root folder held"),
    ("runtime/file_door.cpp", "::linkat(AT_FDCWD, self.c_str()", "/proc/self/fd/N: a second name of the held file"),
    ("runtime/replace.cpp", '::pathconf(".",', "the current folder: no folder in the name"),
    ("runtime/replace.cpp", "::stat(self.c_str()", "/proc/self/fd/N: whether the process table names a held folder"),
    ("runtime/experiment_lock.cpp", "::linkat(AT_FDCWD, self.c_str()", "/proc/self/fd/N: the nameless lock file linked into the held folder"),
    ("runtime/units.cpp", "::open(self.c_str()", "/proc/self/fd/N: a held descriptor reopened"),
    ("runtime/units.cpp", "::stat(trimmed_name(file).c_str(), &want)",
     "is_file_open: a look at a name the caller gives, before any walk; it only compares identities"),
    ("runtime/units.cpp", "return ::stat(trimmed_name(name).c_str(), &st) == 0;",
     "file_exists (INQUIRE EXIST): a look at a name the user gives, nothing acted on through it"),
    ("runtime/units.cpp", "::stat(trimmed_name(a).c_str(), &sa)",
     "same_file: a look at two names the caller gives, nothing acted on through them"),
    ("runtime/units.cpp", "if (::stat(trimmed_name(name).c_str(), &st) != 0) return -1;",
     "file_size (INQUIRE SIZE): a look at a name the user gives"),
    ("runtime/compact.cpp", "::stat(name.c_str(), &st) != 0 || !S_ISREG",
     "other_names: counts the experiment's hard links for a message, before any act"),
    ("runtime/compact.cpp", "::lstat(candidate.c_str(), &at)",
     "other_names: compares identities of candidate names for a message"),
    ("runtime/compact.cpp", "std::filesystem::weakly_canonical(", "other_names: spells a folder once for a message"),
    ("runtime/listing.cpp", "::stat(program.c_str(), &info)", "the program's own file, for the date in a listing's heading"),
    ("runtime/file_door.cpp", "open_at(AT_FDCWD, at.path, how, mode)",
     "a nameless file opened by its folder's whole path (so that a trace names the folder), kept only where "
     "the process table shows it made in the very folder the walk holds"),
    ("runtime/startup.cpp", "::faccessat(AT_FDCWD, folder.empty()",
     "a look before the run's first act on a new experiment, which only chooses to stop early naming it"),
    ("convert/rastove/rastove.cpp", "std::filesystem::weakly_canonical(std::filesystem::absolute(a)",
     "same_path: whether the user's two names are one file, a look that only chooses a refusal"),
    ("convert/rastove/rastove.cpp", "std::filesystem::weakly_canonical(std::filesystem::absolute(b)",
     "same_path, the second name"),
    ("powder/darvilo.cpp", "std::filesystem::is_regular_file(", "whether an earlier run's file is there, before its own open through the door"),
]


def main() -> int:
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    folders = ["runtime", "cryst", "powder", "plot", "scimport", "screduce", "plotprogs", "structure",
               "reports", "spacegroup", "convert"]
    used = set()
    unlisted = []
    for folder in folders:
        for path in sorted((top / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h") or "tests" in path.parts or "bench" in path.parts:
                continue
            rel = path.relative_to(top).as_posix()
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                code = line.split("//", 1)[0]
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
    for line in unlisted:
        print(f"a call that takes a path, not listed with a reason: {line}")
    for line in stale:
        print(f"listed but no longer in the code (take it off the list): {line}")
    return 1 if unlisted or stale else 0


if __name__ == "__main__":
    sys.exit(main())
