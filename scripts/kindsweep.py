#!/usr/bin/python3
"""Kind sweep: every file a program's README session names, replaced in turn by a file of another kind,
ends the run as a careful Unix program ends it.

The sessions are the kill test's (scripts/killtest.py: the README session of every program, and
KESTRAVO's form-factor editor over an existing experiment). Each runs once undisturbed (the clean run: its
status, files and what it says) and once under strace, which tells every name of its folder the run opens,
looks at, makes, renames or removes; of those, the files there before the run and those the run writes
are swept: its inputs, its outputs, the fixed scratch names (PLOTFL.TMP, NAME.NEW, RASTOVE.TMP...) and
the lock file (not the names that carry a process id, the scratch names and the run's own folder, nor a
name only looked for, such as the map files of other types).
Each name has a role (ROLES: record file, text input, output written whole, listing or table, fixed
scratch name, lock file). Then, one run each (a cell), the name is made one of the kinds of KINDS before
the run, in the run's own folder:

  fifo      a named pipe; fed with the file's bytes (at each open) where the role reads a stream (a text
            input), read
            where the role writes a stream (an output written whole, a listing or table), left alone
            elsewhere: a record file, a scratch name or a lock file that is a FIFO must not make the run
            wait
  folder    an empty folder
  dangling  a symbolic link to a missing file in a subfolder of the run's folder (away/NAME)
  loop      a symbolic link to itself
  noperm    the file (its bytes, or empty) with mode 000, the run as uid 65534 when root
  readonly  the file (its bytes, or empty) with mode 0444, the run as uid 65534 when root
  null      a private null device (mknod c 1 3 in the run's folder; root)
  zero      a private zero device (mknod c 1 5 in the run's folder; root)
  empty     an empty file
  planted   in a shared sticky folder (the run's folder, mode 1777), a symbolic link owned by uid 65534
            leading to a file outside the folder, which must not change (root)
  foreign   in a shared sticky folder, uid 65534's own regular file (mode 0666), the run the runner's
            (root); made only at a fixed scratch name and at an output written whole (root)
  planted-open, foreign-open
            the same two in a shared folder without the sticky bit (mode 0777), where the kernel
            follows any link and lets anyone rename anything: the programs' own rule must hold there
            as in a sticky folder, the line saying whose the link or file is (root)
  foreign-fifo
            in a folder of mode 0777, uid 65534's named pipe (mode 0666), which no one reads, at an
            output or a listing: refused at once, named, whose it is said; it stays a FIFO (root)
  swap      in a shared sticky folder, uid 65534 swapping its own link and its own FIFO at a fixed
            scratch name without end (renameat2 RENAME_EXCHANGE with a name beside it, the FIFO made
            anew whenever it is gone) during 20 runs of the session, each from the session's files; made
            only at the fixed scratch names (root)
  latefifo  in a shared sticky folder, uid 65534's FIFO (mode 0666) made at a new output's name after
            the run's look at it, and read: for each look at the name before the run makes it (at most
            4, spread), one run with that look held by strace as it has returned (a slow disk's moment)
            while the FIFO is made, the run with umask 077 (root)

and, one cell a session (its role "session"):

  subfolder the session run on SUB/NAME (every name the user gives, on the command line or in the
            answers), SUB a link planted by uid 65534 in the run's folder (sticky, mode 1777) leading to
            a folder of its own beside it that holds the session's files (root); not where the user
            names no file
  closed    the session run with descriptors 0, 1 and 2 closed (<&- >&- 2>&-), under strace (-f -y -e
            trace=openat,open,creat,dup,dup2,dup3,fcntl); where the answers name the files, 2 alone: with
            no answers such a session opens nothing before it stops
  long      every file of the experiment renamed to a name of 251 characters (so 255 with .EXP), the
            command line naming it; not where the answers name the files (an answer's field is shorter)
  swapfolder
            the session run on B/NAME (as subfolder), B a folder of uid 65534's (mode 0777) in the
            run's folder (sticky, mode 1777) holding the runner's copies of the session's files, K its
            link to V, a folder of the runner's beside the run's folder that 65534 may not write, with a
            file at the name of each of the session's files; up to 20 runs, each with calls through B held by strace
            (every call of one system call that makes, changes or removes a name, or one open that
            writes or creates, or one look) while 65534 exchanges B and K (renameat2 RENAME_EXCHANGE) as
            each held call begins, and back as it has returned (root)

Every cell is judged by the general rules: the run ends within its time (the waits a role allows: a fed
FIFO or a device read as a stream, a FIFO written in place; every other cell must end at once), with
status 0 or 1, on status 1 with a line (one the clean run does not say) naming the file, wherever such
a line names it one saying what it met (SAYS_WHAT: " X is a folder, not a file", " X is a named pipe
(FIFO), not a file", " X is a character device, not a file" for a node the role does not take as a
stream; the cause for a link, a permission or another user's name: "Too many levels of symbolic links",
"No such file or directory", "Permission denied", " X is another user's link"; in a folder without the
sticky bit only the run's own " X is another user's link (nobody) in a shared folder; it is not followed"
or " X is another user's file (nobody) in a shared folder; it stays as it is"), no line that gives a
cause as an error number ("(error 95)" and the like: a cause is said in words), no sanitizer
report, the device node, FIFO, folder or link still what it was (where it leads unchanged), and no file
outside the run's folder changed (a folder beside it, where the planted link leads, and the run's
temporary folder TMPDIR, which must be left empty). Then by the table of EXPECTED for its role and kind:

  record file   folder, FIFO, device, link loop, planted link: status 1 naming it, at once (a FIFO
                never waited on); no permission: a line naming the file and "Permission denied", and
                where the run writes the file (then read-only too) status 1 and nothing changed, listings
                included
  text input    folder, link loop, planted link: status 1 naming it; dangling link, no permission: a
                line naming it; FIFO and devices are read as streams (as today)
  output        link loop, planted link: status 1 naming it; no permission, read-only: a line naming it;
                FIFO and devices written in place, a folder refused (as today)
  listing       link loop, planted link: status 1 naming it; no permission, read-only: a line naming it
  output        another user's file (sticky folder or not): status 1 naming it, the file byte-identical and still there,
                nothing of it in another file of the folder
  scratch name  FIFO, folder, device: a line naming it, and it stays; no permission, read-only: a line
                naming it; a link in the run's own folder (dangling, loop) is the program's to remove,
                never followed; in a shared folder, sticky or not, another user's name is never removed
                nor followed:
                planted link, another user's file: status 1 naming it, and it stays (the file
                byte-identical, nothing of it in another file); the swap race: the FIFO never removed in
                any run, no run waits, nothing made where the link leads
  lock file     a link in the run's own folder (dangling, loop) is the program's to remove, never
                followed; a link planted by another user in a shared folder (sticky or not): status 1
                naming it, and it stays
  session       subfolder: status 1, a line naming a file through SUB/ and "Permission denied", SUB
                still the link and nothing changed where it leads; closed: no file of the run (any name
                but / itself and the system's trees: /dev, /proc, /sys, the libraries, locale and time
                files) ever opened or duplicated onto descriptor 0, 1 or 2 in the trace, and no file of
                the folder holding a line the session says on the terminal (its clean run's words, and
                with descriptor 0 closed those of a run without standard input) that the session's,
                the clean run's or that run's version of the file does not hold; the status-1 line is
                not asked (there is nowhere to say it); long: the clean run's status, and every file the
                clean run leaves there under its new name; swapfolder: nothing reaches V (its files
                unchanged, nothing made or removed there), B and K still there, each run that stops
                (status 1) with a line naming a file through B/
  output        another user's FIFO made late: never written into (its reader gets nothing), never
                removed or replaced, the run completing or stopping (status 1) with a line naming it

The kinds -open ask what their kinds ask in a sticky folder, role by role.

Read-only is asked only of the files a run writes (a scratch or lock file included). A cell the table
leaves as it is today (an empty file, a dangling link to an output...) is judged by the general rules
alone.

Each failing cell is said on one line (program/session, file, kind and role, what happened) and written as
a reproducer folder into --out: files/ (the session's files), after/ (the regular files the run left),
stdin.txt, output.txt and cmd.txt (the commands that make the cell and run it).

  scripts/kindsweep.py --short --jobs 4                           # the short form of test.sh
  scripts/kindsweep.py --jobs 6 --out /tmp/kind-findings          # every session, every kind
  scripts/kindsweep.py --scenarios darvilo,holma --kinds fifo,zero

--short takes the README session of each program (not KESTRAVO's second one) and every kind (the swap
race with its 20 runs too). The test
build (build-tests/) is used by default; the sanitizer build may be given. Cells that need root (devices, the
second user) are said and left out when not root. Exit status: 0 when every cell held, 1 when one failed
or a session could not be set up, 2 when it could not start (strace missing, programs not built). The
output directory is marked as the fuzzer's is. Standard library only, and strace.
"""

import argparse
import concurrent.futures
import os
import pwd
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz  # noqa: E402  (the programs, the seed sessions and the marked output folder)
import killtest  # noqa: E402  (the session table and the clean runs)
import faulttest  # noqa: E402  (the trace's calls, what a run says anew, a FIFO read as a user's cat)
import hostile  # noqa: E402  (fuzz puts testsupport/ on the path)

TOP = fuzz.TOP

# The second user: the owner of a planted link, and the runner of the cells on permissions (as root).
NOBODY = 65534
# (its name as a run says it: the user database's, else "uid N")
try:
    NOBODY_NAME = pwd.getpwuid(NOBODY).pw_name
except KeyError:
    NOBODY_NAME = f"uid {NOBODY}"
NOBODY_RUNS = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
NULL_DEVICE, ZERO_DEVICE = fuzz.NULL_DEVICE, fuzz.ZERO_DEVICE

# Roles, and the names that have them (matched on the base name, upper-cased, first match wins; a name the
# session reads that matches none is a text input, one it only writes an output written whole).
RECORD, TEXT, OUTPUT, LISTING, SCRATCH, LOCK = ("record file", "text input", "output", "listing",
                                                "scratch name", "lock file")
ROLES = [
    (LOCK, ("*.LCK",)),
    (SCRATCH, ("PLOTFL.TMP", "*.NEW", "RASTOVE.TMP", "RASTOVE.OLD")),
    (LISTING, ("*.LST", "*.TBL")),
    # The experiment, its profile, reflection, single-crystal and covariance files, its backups and the
    # Fourier maps: read and written by record number.
    (RECORD, ("*.EXP", "*.P[0-9][0-9]", "*.R[0-9][0-9]", "*.S[0-9][0-9]", "*.M[0-9][0-9]", "*.O[0-9][0-9]",
              "*.CMT", "*.CRP", "*.FOB", "*.FCL", "*.DEL", "*.FCF", "*.NFS")),
]
# Names whose role their program decides otherwise: "program/name pattern" -> role. RASTOVE rewrites its
# files in place: what it reads it writes back, so a FIFO or device there is a record file's case.
ROLE_OF_PROGRAM = {}

# The kinds, in the order of the sweep, and those that need root. The last three put the whole session in
# a hostile place rather than one of its names: one cell a session (SESSION_KINDS, the role SESSION).
KINDS = ("fifo", "folder", "dangling", "loop", "noperm", "readonly", "null", "zero", "empty", "planted",
         "foreign", "planted-open", "foreign-open", "foreign-fifo", "swap", "latefifo", "subfolder", "closed", "long",
         "swapfolder")
ROOT_KINDS = ("null", "zero", "planted", "foreign", "planted-open", "foreign-open", "foreign-fifo", "swap",
              "latefifo", "subfolder", "swapfolder")
# The kinds of another user's name in a shared folder, and the mode of that folder: sticky (1777), or open to
# every user without the sticky bit (0777), where the kernel's protection of links does not reach and only
# the programs' own rule keeps another user's link unfollowed and file unchanged.
SHARED_KINDS = {"planted": 0o1777, "foreign": 0o1777, "planted-open": 0o777, "foreign-open": 0o777,
                "foreign-fifo": 0o777}


def base_kind(kind):
    """The kind a variant in a folder without the sticky bit is of ("planted-open": "planted")."""
    return kind.removesuffix("-open")



SESSION_KINDS = ("subfolder", "closed", "long", "swapfolder")
SESSION = "session"
# The roles a kind is made at, where not every one: another user's file is refused only at a name the run
# makes or replaces as its own (what the user names, the lock and the shared listings keep working as the
# concurrency pass checks), and the swap race is run at the fixed scratch names.
KIND_ROLES = {"foreign": (SCRATCH, OUTPUT), "foreign-open": (SCRATCH, OUTPUT), "swap": (SCRATCH,), "latefifo": (OUTPUT,),
              "foreign-fifo": (OUTPUT, LISTING)}
KIND_TEXT = {"fifo": "a FIFO", "folder": "a folder", "dangling": "a dangling link", "loop": "a link to itself",
             "noperm": "without permission (mode 000)", "readonly": "read-only (mode 0444)",
             "null": "a private null device", "zero": "a private zero device", "empty": "an empty file",
             "planted": "a link planted in a sticky folder",
             "foreign": "another user's file (mode 0666) in a sticky folder",
             "planted-open": "a link planted in a folder of mode 0777 (no sticky bit)",
             "foreign-open": "another user's file (mode 0666) in a folder of mode 0777 (no sticky bit)",
             "foreign-fifo": "another user's FIFO (mode 0666) in a folder of mode 0777, which no one reads",
             "swap": "another user's link and FIFO swapped at it in a sticky folder, run after run",
             "latefifo": "another user's FIFO made at it in a sticky folder after the run's look, and read",
             "subfolder": "run on SUB/NAME, SUB a link planted in a sticky folder",
             "closed": "run with descriptors 0, 1 and 2 closed (2 alone where the answers name the files)",
             "long": f"every file of the experiment renamed to a {251}-character name",
             "swapfolder": "run on B/NAME, B another user's folder in a sticky folder swapped for its link to a "
                           "folder it may not write as each call through B is made"}

# What the table asks of a cell beyond the general rules: role -> kind -> the checks (REFUSED: status 1
# with a line naming the file; NAMED: a line naming it, whatever the status; CAUSE: the line says
# "Permission denied"; NOTHING: refused before anything was written, no file of the folder changed, not
# even a listing; MAY_GO: a link the program may remove, never followed; KEPT: the other user's file
# byte-identical and still there, and nothing of it in any other file of the folder; NO_FIFO_GONE: the
# other user's FIFO never removed in any run of the swap race; LOW_DESCRIPTORS: no file of the run at
# descriptor 0, 1 or 2 in the trace, and no terminal text in its files; AS_CLEAN: the status of the clean
# run, and every file it leaves written under its new name). Every other node (NODE_KINDS) must stay what
# it was. The lock file is the programs' own: a link there in the run's own folder is theirs to remove,
# never followed (one planted by another user in a shared folder, sticky or not, is not: the run stops
# naming it); in a shared folder, where another user may swap names, so is a fixed scratch
# name no more: another user's link or file there is neither removed nor followed, the run stops naming it.
REFUSED, NAMED, CAUSE, NOTHING, MAY_GO = ("refused", "named", "cause", "nothing", "may go")
KEPT, NO_FIFO_GONE, LOW_DESCRIPTORS, AS_CLEAN = ("kept", "no FIFO gone", "low descriptors", "as clean")
# NOT_INTO_FIFO: the other user's FIFO made at an output after the run's look never written into (its reader
# gets nothing), never removed or replaced, the run completing or stopping naming the output; NOTHING_THERE:
# nothing the run does through the other user's folder reaches the folder its link leads to (its files
# unchanged, nothing made there), the folder and the link still there.
NOT_INTO_FIFO, NOTHING_THERE = ("not into the FIFO", "nothing where the link leads")
WRITTEN_ONLY = "where written"  # the check holds only where the clean run writes the file
EXPECTED = {
    RECORD: {"folder": (REFUSED,), "fifo": (REFUSED,), "null": (REFUSED,), "zero": (REFUSED,),
             "loop": (REFUSED,), "planted": (REFUSED,),
             "noperm": (NAMED, CAUSE, REFUSED, NOTHING, WRITTEN_ONLY),
             "readonly": (NAMED, CAUSE, REFUSED, NOTHING, WRITTEN_ONLY)},
    TEXT: {"folder": (REFUSED,), "loop": (REFUSED,), "planted": (REFUSED,), "dangling": (NAMED,),
           "noperm": (NAMED,)},
    OUTPUT: {"loop": (REFUSED,), "planted": (REFUSED,), "noperm": (NAMED,), "readonly": (NAMED,),
             "foreign": (REFUSED, KEPT), "latefifo": (NOT_INTO_FIFO,), "foreign-fifo": (REFUSED,)},
    LISTING: {"loop": (REFUSED,), "planted": (REFUSED,), "noperm": (NAMED,), "readonly": (NAMED,),
              "foreign-fifo": (REFUSED,)},
    # A regular file of the runner's at a fixed scratch name is the program's own whatever its mode: replaced
    # as always.
    SCRATCH: {"fifo": (NAMED,), "folder": (NAMED,), "null": (NAMED,), "zero": (NAMED,),
              "dangling": (MAY_GO,), "loop": (MAY_GO,), "planted": (REFUSED,), "foreign": (REFUSED, KEPT),
              "swap": (NO_FIFO_GONE,)},
    LOCK: {"dangling": (MAY_GO,), "loop": (MAY_GO,), "planted": (REFUSED,)},
    SESSION: {"subfolder": (REFUSED, CAUSE), "closed": (LOW_DESCRIPTORS,), "long": (AS_CLEAN,),
              "swapfolder": (NOTHING_THERE,)},
}
# Without the sticky bit, the same: another user's link never followed, another user's file kept.
for _kinds in EXPECTED.values():
    _kinds.update({k + "-open": checks for k, checks in list(_kinds.items()) if k + "-open" in SHARED_KINDS})
# What a line naming the file says it met, for each kind that a run may refuse (one of them, on some line
# that names the file, wherever one does): the kind in words, said right after the name, for a node that
# is no file (unless the role takes it as a stream: then a line names what its bytes did); the cause for a
# link, a permission or another user's name.
SAYS_WHAT = {"folder": (b" is a folder, not a file",), "fifo": (b" is a named pipe (FIFO), not a file",),
             "null": (b" is a character device, not a file",), "zero": (b" is a character device, not a file",),
             "loop": (b": Too many levels of symbolic links", b"(Too many levels of symbolic links)"),
             "dangling": (b": No such file or directory", b"(No such file or directory)", b" does not exist"),
             "noperm": (b": Permission denied", b"(Permission denied)"),
             "readonly": (b": Permission denied", b"(Permission denied)"),
             "planted": (b" is another user's link", b" leads to another user's link", b": Permission denied",
                         b"(Permission denied)"),
             "foreign": (b" is another user's file",),
             # (no kernel refusal there to fall back on: the run's own line, saying whose it is)
             "planted-open": (f" is another user's link ({NOBODY_NAME}) in a shared folder; it is not followed"
                              .encode(),),
             "foreign-open": (f" is another user's file ({NOBODY_NAME}) in a shared folder; it stays as it is"
                              .encode(),),
             "foreign-fifo": (f" is another user's named pipe (FIFO) ({NOBODY_NAME}) in a shared folder; it stays "
                              f"as it is".encode(),)}
KIND_WORDS = ("folder", "fifo", "null", "zero")
# A cause given as a number where words are due: "(error 95)", "(error   21)".
ERROR_NUMBER = re.compile(rb"\(error *-?[0-9]+\)", re.I)
# The kinds whose node must stay what it was (a link: unless the role lets the program remove it).
NODE_KINDS = ("fifo", "folder", "null", "zero", "dangling", "loop", "planted", "planted-open", "subfolder",
              "foreign-fifo")

# The calls of the trace that name a file (strace -e trace=%file, less the program's own start).
NAMING_CALLS = ("open", "openat", "openat2", "creat", "stat", "lstat", "newfstatat", "statx", "access",
                "faccessat", "faccessat2", "readlink", "readlinkat", "unlink", "unlinkat", "rename", "renameat",
                "renameat2", "link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat", "chmod", "fchmodat",
                "chown", "fchownat", "lchown", "truncate", "utimensat", "mknod", "mknodat", "rmdir")
CALL = re.compile(r"^\d+ +(?P<name>\w+)\((?P<args>.*?)\)? += ")
STRING, DIR_FD = faulttest.STRING, faulttest.DIR_FD
# The names that carry a process id: scratch names, and the run's own folder (".aside<pid>_<n>"), which
# no later run takes again.
PID_SCRATCH = re.compile(r"\.new[0-9]+_[0-9]+$|^\.aside[0-9]+_[0-9]+$")

# The time a cell may take: a cell whose role lets it wait (a fed FIFO, a device read as a stream, a FIFO
# written in place) has the long limit, every other the short one; both at least so many times the clean
# run's length.
SHORT_LIMIT, LONG_LIMIT, TIMES_CLEAN = 15.0, 90.0, 10

# The swap race: so many runs of the session while the second user swaps its own link and its own FIFO at the
# fixed scratch name (RENAME_EXCHANGE with a name of its own beside it, OTHER_NAME), remaking the FIFO
# whenever it is gone and a name is free; it says "gone" each time it finds its FIFO missing. (--short
# runs as many: a run takes a fraction of a second, and fewer let a removal slip by.)
SWAP_RUNS = 20
OTHER_NAME = "swap.other"
SWAPPER = r"""
import ctypes, os, stat, sys
libc = ctypes.CDLL(None, use_errno=True)
name, other, target = sys.argv[1:4]
def kind(n):
    try:
        return stat.S_IFMT(os.lstat(n).st_mode)
    except OSError:
        return None
os.mkfifo(name, 0o666)
os.symlink(target, other)
print("ready", flush=True)
had = True
while True:
    kinds = [kind(n) for n in (name, other)]
    free = [n for n, k in zip((name, other), kinds) if k is None]
    if stat.S_IFIFO not in kinds:
        if had:
            print("gone", flush=True)
        had = False
        if free:
            try:
                os.mkfifo(free.pop(0), 0o666)
                had = True
            except OSError:
                pass
    if stat.S_IFLNK not in kinds and free:
        try:
            os.symlink(target, free.pop(0))
        except OSError:
            pass
    libc.renameat2(-100, name.encode(), -100, other.encode(), 2)  # RENAME_EXCHANGE
"""

# The moment between the look and the act, widened as a slow disk widens it: strace holds a call of the run
# (DELAY microseconds as it begins, or as it has returned) while the second user acts, told by the trace
# read as it comes (strace writes a call's name and arguments as the call begins, the rest of the line as
# it returns, each before the delay there). The second user's helper does one act per line it reads and
# answers each.
DELAY = 150000
# The folder swap: the second user's folder B in the run's sticky folder, and its link K to V, a folder of
# the runner's beside the run's folder that the second user may not write (it holds a file at the name of
# each of the session's files, VICTIM_BYTES and the name). At most FOLDER_RUNS runs of the session on B/NAME, each with the
# calls of one system call through B held (those that make, change or remove a name: all of them; a look
# or an open that writes or creates: the one), B and K exchanged as each held call begins and exchanged
# back as it has returned.
SWAP_FOLDER, SWAP_LINK, SWAP_VICTIM = "B", "K", "V"
FOLDER_RUNS = 20
VICTIM_BYTES = b"a file of the runner's in a folder the other user may not write: "
# The calls that make, change or remove a name (the walk makes none of them: each is held at every call).
NAME_CALLS = ("rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink", "unlinkat",
              "mkdir", "mkdirat", "rmdir", "chmod", "fchmodat", "chown", "fchownat", "lchown", "truncate",
              "mknod", "mknodat", "utimensat")
LOOK_CALLS = ("stat", "lstat", "newfstatat", "statx", "access", "faccessat", "faccessat2", "readlink",
              "readlinkat")
EXCHANGER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (n.encode() for n in sys.argv[1:3])
print("ready", flush=True)
for line in sys.stdin:
    ok = libc.renameat2(-100, a, -100, b, 2) == 0  # RENAME_EXCHANGE
    print("ok" if ok else "failed " + os.strerror(ctypes.get_errno()), flush=True)
"""
# The FIFO made late: for each look at a new output's name before the run makes it (at most LATE_RUNS,
# spread over them), one run with that look held as it has returned, while the second user makes its FIFO
# at the name (mode 0666) and reads it; the run with umask 077, as a private one.
LATE_RUNS = 4
FIFO_MAKER = r"""
import os, signal, sys
name, got = sys.argv[1], 0
def stop(*_):
    print("read", got, flush=True)
    os._exit(0)
signal.signal(signal.SIGTERM, stop)
print("ready", flush=True)
sys.stdin.readline()
try:
    os.mkfifo(name, 0o666)
except OSError as e:
    print("taken", e.strerror, flush=True)
    signal.pause()
print("made", flush=True)
while True:
    fd = os.open(name, os.O_RDONLY)  # (waits for a writer)
    while True:
        block = os.read(fd, 1 << 16)
        if not block:
            break
        got += len(block)
    os.close(fd)
"""

# The folder link of the subfolder cell, planted in the run's folder; the bytes of another user's file.
SUB = "SUB"
FOREIGN_BYTES = b"another user's file, never the run's to write or remove\n"
# The length of the experiment name of the long cell (its files' names up to 255 bytes with the extension).
LONG_NAME = 251
# The descriptors cell: what is traced, and the names that are not files of the run (the root folder, the
# system's own trees, the libraries and what the C library reads for locales and time).
LOW_TRACED = "trace=openat,open,creat,dup,dup2,dup3,fcntl"
NOT_OF_THE_RUN = ("/dev", "/proc", "/sys", "/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib",
                  "/usr/share/locale", "/usr/share/i18n", "/usr/share/zoneinfo", "/etc/ld.so.cache",
                  "/etc/ld.so.preload", "/etc/localtime", "/etc/locale.alias")
# A line the run says counts as terminal text in a file when it has at least so many characters besides
# blanks (a lone answer such as "Y" is in many files).
TERMINAL_LINE = 4


def role_of(program, name, read, written):
    """The role of a name of a session (read: the session reads it, there before the run; written: the
    clean run writes it)."""
    for pattern, role in ROLE_OF_PROGRAM.items():
        p, n = pattern.split("/", 1)
        if p == program and hostile.matches(name.upper(), (n,)):
            return role
    for role, patterns in ROLES:
        if hostile.matches(name.upper(), patterns):
            return role
    return TEXT if read else OUTPUT


def named_in_trace(text, directory):
    """The names of the folder that a trace of strace -f -qq -y -e trace=%file names (in the order first
    seen), the scratch names carrying a process id left out; and those of them the run made (an open that
    creates, a rename or link onto the name, a mknod or mkdir)."""
    found, made = [], set()
    for line in text.splitlines():
        m = CALL.match(line)
        if not m or m["name"] not in NAMING_CALLS:
            continue
        args, call = m["args"], m["name"]
        ok = not line.rsplit(" = ", 1)[-1].startswith("-1")
        dirs = [d["path"] for d in DIR_FD.finditer(args)]
        strings = [faulttest.unescape(s) for s in STRING.findall(args)]
        for i, s in enumerate(strings):
            if not s:
                continue
            base = dirs[i] if i < len(dirs) and not s.startswith("/") else directory
            full = os.path.normpath(os.path.join(base, s))
            if os.path.dirname(full) != directory:
                continue  # outside the folder, the folder itself, or below it
            name = os.path.basename(full)
            if PID_SCRATCH.search(name):
                continue
            if name not in found:
                found.append(name)
            creates = call in ("creat", "mkdir", "mkdirat", "mknod", "mknodat") or \
                call.startswith("open") and "O_CREAT" in args or \
                call.startswith(("rename", "link", "symlink")) and i == len(strings) - 1
            if ok and creates:
                made.add(name)
    return found, made


def kept(name, before, after):
    """The problems of another user's file at name (in the run's folder) that the run must keep: gone or
    changed, or its bytes found in another file of the folder."""
    at = os.path.join("run", name)
    problems = [] if after.get(at) == before[at] else \
        [f"the other user's {name} {'removed' if at not in after else 'changed'}"]
    taken = [p for p, v in after.items() if os.path.dirname(p) == "run" and p != at and v[2] and
             FOREIGN_BYTES in v[2]]
    return problems + [f"the other user's {name} taken into {os.path.basename(p)}" for p in taken]


def not_of_the_run(path):
    return path == "/" or any(path == p or path.startswith(p + "/") for p in NOT_OF_THE_RUN)


def low_descriptors(text, directory):
    """The files of the run that a trace of LOW_TRACED (strace -f -qq -y) shows at descriptor 0, 1 or 2, by
    an open or a duplicate: [(path, descriptor, call)], each path once, relative to the run's folder
    (directory) where below it. A name counts when neither it nor what it resolved to is NOT_OF_THE_RUN."""
    found, seen = [], set()
    for line in text.splitlines():
        m = faulttest.CALL.match(line)
        if not m or not m["ret"]:
            continue
        call, args = m["name"], m["args"]
        r = faulttest.RESULT_PATH.match(m["ret"])
        if not r or int(r["fd"]) not in (0, 1, 2):
            continue
        if call == "fcntl" and "F_DUPFD" not in args:
            continue  # (only F_DUPFD and F_DUPFD_CLOEXEC give a descriptor)
        paths = [r["path"]]
        if call in ("open", "openat", "creat"):
            paths += [faulttest.unescape(x) for x in STRING.findall(args)[:1]]
        else:
            held = faulttest.FD_PATH.match(args)
            paths += [held["path"]] if held else []
        if any(not_of_the_run(p) for p in paths if p.startswith("/")) or r["path"] in seen:
            continue
        seen.add(r["path"])
        path = r["path"]
        if faulttest.NAMELESS.search(path):
            path = os.path.dirname(path) + "/a nameless file"
        if path == directory or path.startswith(directory + "/"):
            path = os.path.relpath(path, directory) if path != directory else "the run's folder"
        found.append((path, int(r["fd"]), call))
    return found


def terminal_text(after, sc, terminal, closed_files):
    """The files of the run's folder holding terminal text: a line the session says (terminal: the clean
    run's words and those of a run with no standard input) that neither the session's file, nor the clean
    run's, nor that of the run with no standard input (closed_files) holds."""
    lines = {ln.strip() for ln in terminal.splitlines() if len(ln.strip()) >= TERMINAL_LINE}
    problems = []
    for p, (_, _, data) in sorted(after.items()):
        if os.path.dirname(p) != "run" or not data:
            continue
        n = os.path.basename(p)
        allowed = set()
        for files in (sc.seed.base, sc.clean[1], closed_files):
            allowed.update(ln.strip() for ln in files.get(n, b"").splitlines())
        text = [ln.strip() for ln in data.splitlines() if ln.strip() in lines and ln.strip() not in allowed]
        if text:
            problems.append(f"{n} holds terminal text ({len(text)} line(s): "
                            f"\"{text[0].decode('latin-1')[:60]}\"...)")
    return problems


def short_name(name):
    """A name for a line: a long name's padding cut short."""
    return re.sub(r"X{20,}", "X...", name)


def as_clean(cell, status, after):
    """The problems of the long cell's run: a status other than the clean run's, a file the clean run leaves
    not there under its new name (where that name is legal)."""
    want = cell.sc.clean[0]
    problems = [] if status == want else [f"status {status}, the clean run's {want}"]
    for n in sorted(cell.sc.clean[1]):
        new = cell.rename(n) or n
        if len(os.path.basename(new).encode("latin-1")) <= 255 and os.path.join("run", new) not in after:
            problems.append(f"{short_name(new)} not written")
    return problems


def victim_names(sc):
    """The names of V in the folder swap: those of the session's files there before it (a name the run
    makes is left free in V, so that what a run makes there is seen, not refused as there already)."""
    return sorted(n for n in sc.seed.base if os.sep not in n)


# A token of a call's arguments in a trace of strace -y: a folder's descriptor (its path; AT_FDCWD: the
# current folder) or a string.
ARGUMENT = re.compile(r'(?P<fd>AT_FDCWD|\d+<(?P<path>[^>]*)>)|"(?P<string>(?:[^"\\]|\\.)*)"')
FULL_CALL = re.compile(r"^(?P<pid>\d+) +(?P<name>\w+)\((?P<args>.*?)\)? += (?P<ret>.*)$")


def file_calls(text, directory):
    """The calls of the first process of a trace of strace -f -qq -y -e trace=%file: [(call, its number
    among that process's calls of it (from 1, as strace's when= counts), the paths it names, each joined
    to the folder its descriptor holds or to directory, the run's folder; its arguments)]."""
    found, counts, first = [], {}, None
    for line in text.splitlines():
        m = FULL_CALL.match(line)
        if not m:
            continue
        pid, call = int(m["pid"]), m["name"]
        first = pid if first is None else first
        if pid != first:
            continue
        counts[call] = counts.get(call, 0) + 1
        paths, folder = [], None
        for t in ARGUMENT.finditer(m["args"]):
            if t["fd"]:
                folder = t["path"] if t["path"] is not None else directory
                continue
            name = faulttest.unescape(t["string"])
            if name:
                paths.append(os.path.normpath(os.path.join(folder or directory, name)))
            folder = None
        found.append((call, counts[call], paths, m["args"]))
    return found


def spread(items, n):
    """At most n of items, spread over them (the first and the last among them)."""
    if len(items) <= n:
        return list(items)
    if n <= 0:
        return []
    return [items[round(i * (len(items) - 1) / (n - 1))] for i in range(n)] if n > 1 else items[:1]


WRITING_OPEN = re.compile(r"O_CREAT|O_WRONLY|O_RDWR|O_TRUNC")


class Session(killtest.Scenario):
    def __init__(self, seed):
        super().__init__(seed)
        self.names = []  # [(name, role, read, written)]
        self.said = b""  # what the clean run says


def given_names(seed):
    """The names the user gives a session: the experiment named on the command line, and the session's files
    its answers name (each a word of a line)."""
    names = list(seed.args[:1])
    for word in re.findall(rb"\S+", seed.stdin):
        w = word.decode("latin-1")
        if w in seed.base and w not in names:
            names.append(w)
    return names


def renamed(seed, rename):
    """The arguments and answers of the session with every name the user gives changed by rename (a name ->
    its new name, or None to keep it)."""
    given = set(given_names(seed))

    def new(name):
        return (rename(name) or name) if name in given else name
    args = [new(a) for a in seed.args[:1]] + seed.args[1:]
    stdin = re.sub(rb"\S+", lambda m: new(m.group().decode("latin-1")).encode("latin-1"), seed.stdin)
    return args, stdin


def long_name(seed):
    """The long cell's experiment name: the one the command line names, padded with X to LONG_NAME
    characters. (A session that names its files in its answers has none: an answer's field is shorter.)"""
    return seed.args[0].ljust(LONG_NAME, "X")


def closed_descriptors(seed):
    """The shell's redirections that close the closed cell's descriptors: 0, 1 and 2; only 2 where the
    session's answers name its files (with no standard input or output it opens nothing: it stops at
    its first question), so that its files are opened with the lowest descriptor free."""
    return "<&- >&- 2>&-" if seed.args else "2>&-"


class Cell:
    def __init__(self, sc, name, role, kind, read, written):
        self.sc, self.name, self.role, self.kind = sc, name, role, kind
        self.read, self.written = read, written

    @property
    def label(self):
        return f"{self.sc.name} {self.name} {self.kind} ({self.role})"

    def rename(self, name):
        """The name a file of the session has in this cell (None: its own)."""
        if self.kind == "subfolder":
            return f"{SUB}/{name}"
        if self.kind == "swapfolder":
            return f"{SWAP_FOLDER}/{name}"
        if self.kind == "long":
            stem = self.sc.seed.args[0]
            # (a text input, the raw data file say, keeps its name: the experiment names it in its records)
            text_input = any(n == name and role == TEXT for n, role, *_ in self.sc.names)
            if name.split(".", 1)[0] != stem or text_input:
                return None
            return long_name(self.sc.seed) + name[len(stem):]
        return None

    def session(self):
        """The arguments, answers and files of the session in this cell: the files in the run's folder
        (the subfolder cell has them where SUB leads)."""
        seed = self.sc.seed
        if self.kind not in ("subfolder", "long", "swapfolder"):
            return seed.args, seed.stdin, seed.base
        args, stdin = renamed(seed, self.rename)
        files = seed.base if self.kind != "long" else {(self.rename(n) or n): d for n, d in seed.base.items()}
        return args, stdin, files

    @property
    def node(self):
        """The name of the run's folder that the cell makes a node of its kind."""
        return {"subfolder": SUB, "swapfolder": SWAP_FOLDER}.get(self.kind, self.name)

    def mentions(self):
        """What a line names the file by: its name; in the subfolder cell, any name the user gave through
        SUB."""
        if self.kind in ("subfolder", "swapfolder"):
            # (a file the run derives from a given name counts too: the lock file a run takes first)
            return [f"{self.node}/".encode("latin-1")]
        if self.kind == "long":
            # (its beginning: a line may cut a long name to its field)
            stem = self.sc.seed.args[0]
            return [long_name(self.sc.seed)[:len(stem) + 20].encode("latin-1")]
        return [self.name.encode("latin-1")]

    def checks(self):
        wanted = EXPECTED.get(self.role, {}).get(self.kind, ())
        if self.kind == "readonly" and not self.written:
            return ()  # a file the run only reads may well be read-only
        if WRITTEN_ONLY in wanted and not self.written:
            wanted = tuple(c for c in wanted if c in (NAMED, CAUSE))
        return wanted

    def waits(self):
        """Whether the role lets the run wait in this cell: a FIFO or device read as a stream or written in
        place."""
        if self.kind == "fifo":
            return self.role in (TEXT, OUTPUT, LISTING)
        return self.kind in ("null", "zero") and self.role in (TEXT, OUTPUT, LISTING)

    @property
    def as_nobody(self):
        return self.kind in ("noperm", "readonly") and os.geteuid() == 0


def kind_of(path):
    """What is at path, without following a link: a short text (None: nothing)."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return "link -> " + os.readlink(path)
    if stat.S_ISFIFO(st.st_mode):
        return "FIFO"
    if stat.S_ISDIR(st.st_mode):
        return "folder"
    if stat.S_ISCHR(st.st_mode):
        return f"character device {os.major(st.st_rdev)},{os.minor(st.st_rdev)}"
    if stat.S_ISBLK(st.st_mode):
        return "block device"
    if stat.S_ISSOCK(st.st_mode):
        return "socket"
    return "regular file"


def tree(top):
    """Every entry below top: relative path -> (kind, mode, bytes of a regular file)."""
    found = {}
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            path = os.path.join(root, n)
            st = os.lstat(path)
            data = None
            if stat.S_ISREG(st.st_mode):
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    data = None  # (without root, a file of mode 000)
            found[os.path.relpath(path, top)] = (kind_of(path), stat.S_IMODE(st.st_mode), data)
    return found


def as_nobody(top):
    """Gives top and everything below it to the second user."""
    os.lchown(top, NOBODY, NOBODY)
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            os.lchown(os.path.join(root, n), NOBODY, NOBODY)


def shell_arrange(cell, content_file):
    """The shell commands that make a cell's kind at its name in the run's folder (the current one), for
    a reproducer; content_file: a file holding the bytes the name gets, or None."""
    n = shlex.quote(cell.name)
    k = base_kind(cell.kind) if cell.kind in SHARED_KINDS else cell.kind
    mode = f"{SHARED_KINDS.get(cell.kind, 0o1777):o}"
    nobody = shlex.join(NOBODY_RUNS)
    fill = f"cp ../{shlex.quote(content_file)} {n}" if content_file else f": > {n}"
    return {
        "fifo": f"mkfifo {n}",
        "folder": f"mkdir {n}",
        "dangling": f"mkdir -p away && ln -s away/{n} {n}",
        "loop": f"ln -s {n} {n}",
        "noperm": f"{fill} && chmod 000 {n}",
        "readonly": f"{fill} && chmod 444 {n}",
        "null": f"mknod {n} c 1 3",
        "zero": f"mknod {n} c 1 5",
        "empty": f": > {n}",
        "planted": f"chmod {mode} . && mkdir -p ../outside && {fill.replace(' ' + n, ' ../outside/' + n)} && "
                   f"chmod 600 ../outside/{n} && {nobody} ln -s \"$PWD/../outside/{cell.name}\" {n}",
        "foreign": f"chmod {mode} . && {fill} && chown {NOBODY}:{NOBODY} {n} && chmod 666 {n}",
        "foreign-fifo": f"chmod {mode} . && mkfifo -m 666 {n} && chown {NOBODY}:{NOBODY} {n}",
        "swap": f"chmod 1777 . && mkdir -p ../outside && ({nobody} python3 ../../swapper.py {n} {OTHER_NAME} "
                f"\"$PWD/../outside/elsewhere\" &) && sleep 1",
        "subfolder": f"mkdir -p ../outside/held && mv * ../outside/held/ && chown -R {NOBODY}:{NOBODY} "
                     f"../outside/held && chmod 1777 . && {nobody} ln -s \"$PWD/../outside/held\" {SUB}",
        "latefifo": "chmod 1777 .",
        "swapfolder": f"mkdir -p ../outside/{SWAP_VICTIM} ../held && mv * ../held/ && mv ../held {SWAP_FOLDER} && "
                      f"for n in $(ls {SWAP_FOLDER}); do echo \"VICTIM $n\" > ../outside/{SWAP_VICTIM}/$n; done && "
                      f"chown {NOBODY}:{NOBODY} {SWAP_FOLDER} && chmod 777 {SWAP_FOLDER} && chmod 1777 . && "
                      f"{nobody} ln -s \"$PWD/../outside/{SWAP_VICTIM}\" {SWAP_LINK}",
        "closed": "",
        "long": "",
    }[k]


class Sweep(killtest.KillTest):
    def __init__(self, a):
        super().__init__(a)
        # A folder of its own, open to the second user who runs the cells on permissions.
        os.rmdir(self.work)
        self.work = tempfile.mkdtemp(prefix="zelm-kind-")
        os.chmod(self.work, 0o755)
        self.loader = fuzz.SeedLoader(self.build, self.work)
        self.failures = []  # (cell, problems, how the run ended)
        self.held = 0

    def prepare(self, sc):
        """The clean runs and the trace: the names of the session; None, or why it cannot be swept."""
        why = self.set_up(sc, kills=False)
        if why:
            return why
        with tempfile.TemporaryDirectory(prefix="trace-", dir=self.work) as d:
            killtest.write_files(d, sc.seed.base)
            trace_to = d + ".trace"
            o = hostile.run_program("strace", ["-f", "-qq", "-y", "-o", trace_to, "-e", "trace=%file",
                                               self.exe(sc.seed.program)] + sc.seed.args,
                                    sc.seed.stdin, d, TOP, max(60.0, 20 * sc.seconds))
            with open(trace_to, encoding="latin-1") as f:
                text = f.read()
            os.unlink(trace_to)
            diffs = killtest.differences(o.status, killtest.files_of(d), *sc.clean)
            if diffs:
                return f"the traced run differs from the clean run: {'; '.join(diffs)}"
            sc.said = o.out + o.err
            names, made = named_in_trace(text, os.path.realpath(d))
            for name in names:
                read = name in sc.seed.base
                written = name in made or sc.clean[1].get(name) != sc.seed.base.get(name)
                if read or written:  # (a name only looked for, such as a map of another type, is not used)
                    sc.names.append((name, role_of(sc.seed.program, name, read, written), read, written))
        return None

    def content(self, cell):
        """The bytes a name holds before the run where the kind keeps bytes: the session's file, else the
        clean run's."""
        return cell.sc.seed.base.get(cell.name, cell.sc.clean[1].get(cell.name, b""))

    def arrange(self, cell, top):
        """Makes the cell's folders under top (run/, the run's folder; outside/, beside it; tmp/, its
        TMPDIR) and the kind at the name. Returns the feeder or the reader of a FIFO, or None."""
        run, outside, tmp = (os.path.join(top, p) for p in ("run", "outside", "tmp"))
        files = cell.session()[2]
        if cell.kind == "subfolder":
            # The session's files in a folder of the second user's beside the shared one, SUB its link there.
            held = os.path.join(outside, "held")
            killtest.write_files(held, files)
            os.makedirs(run)
            as_nobody(held)
            os.chmod(run, 0o1777)
            os.symlink(held, os.path.join(run, SUB))
            os.lchown(os.path.join(run, SUB), NOBODY, NOBODY)
        elif cell.kind == "swapfolder":
            # B, the second user's folder (everyone may write it) in the sticky folder, holding the runner's
            # copies of the session's files; K, its link to V; V, the runner's own, a file at each name.
            folder, victim = os.path.join(run, SWAP_FOLDER), os.path.join(outside, SWAP_VICTIM)
            killtest.write_files(folder, files)
            os.chown(folder, NOBODY, NOBODY)
            os.chmod(folder, 0o777)
            os.chmod(run, 0o1777)
            killtest.write_files(victim, {n: VICTIM_BYTES + n.encode("latin-1") + b"\n"
                                          for n in victim_names(cell.sc)})
            os.symlink(victim, os.path.join(run, SWAP_LINK))
            os.lchown(os.path.join(run, SWAP_LINK), NOBODY, NOBODY)
        else:
            killtest.write_files(run, files)
            os.makedirs(outside)
        with open(os.path.join(outside, "neighbour"), "wb") as f:
            f.write(b"a file beside the run's folder\n")
        os.makedirs(tmp)
        os.chmod(tmp, 0o1777)
        os.chmod(top, 0o755)
        if cell.kind in SESSION_KINDS:
            return None
        path = os.path.join(run, cell.name)
        if os.path.lexists(path):
            os.unlink(path)
        k, helper = cell.kind, None
        if k == "fifo":
            os.mkfifo(path, 0o666)
            if cell.waits():
                helper = fuzz.EndlessWriter(path, self.content(cell)) if cell.role == TEXT else \
                    faulttest.PipeReader(path)
        elif k == "folder":
            os.mkdir(path)
        elif k == "dangling":
            os.makedirs(os.path.join(run, "away"), exist_ok=True)
            os.symlink(os.path.join("away", cell.name), path)
        elif k == "loop":
            os.symlink(cell.name, path)
        elif k in ("noperm", "readonly", "empty"):
            with open(path, "wb") as f:
                f.write(b"" if k == "empty" else self.content(cell))
            os.chmod(path, {"noperm": 0o000, "readonly": 0o444, "empty": 0o644}[k])
        elif k in ("null", "zero"):
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(*(NULL_DEVICE if k == "null" else ZERO_DEVICE)))
        elif k in ("planted", "planted-open"):
            os.chmod(run, SHARED_KINDS[k])
            target = os.path.join(outside, cell.name)
            with open(target, "wb") as f:
                f.write(self.content(cell) or b"root only\n")
            os.chmod(target, 0o600)
            os.symlink(target, path)
            os.lchown(path, NOBODY, NOBODY)
        elif k in ("foreign", "foreign-open"):
            os.chmod(run, SHARED_KINDS[k])
            with open(path, "wb") as f:
                f.write(FOREIGN_BYTES)
            os.chown(path, NOBODY, NOBODY)
            os.chmod(path, 0o666)
        elif k == "foreign-fifo":
            os.chmod(run, SHARED_KINDS[k])
            os.mkfifo(path, 0o666)  # (no one reads it: a run that opened it to write would wait for ever)
            os.chown(path, NOBODY, NOBODY)
            os.chmod(path, 0o666)
        elif k == "swap":
            os.chmod(run, 0o1777)  # (the swapper starts with the race: the folder is looked at before)
        elif k == "latefifo":
            os.chmod(run, 0o1777)  # (the FIFO is made during the run)
        if cell.as_nobody:
            for where in (run, tmp):
                as_nobody(where)
        return helper

    def command(self, cell, trace=None):
        """The command of a cell's run (trace: where the closed cell's strace writes)."""
        exe = [self.exe(cell.sc.seed.program)] + cell.session()[0]
        if cell.as_nobody:
            return NOBODY_RUNS + exe
        if cell.kind == "closed":
            return ["sh", "-c", f'exec "$@" {closed_descriptors(cell.sc.seed)}', "sh",
                    "strace", "-f", "-qq", "-y", "-o", trace, "-e", LOW_TRACED] + exe
        return exe

    def limit(self, cell):
        return max(LONG_LIMIT if cell.waits() else SHORT_LIMIT, TIMES_CLEAN * cell.sc.seconds)

    def run_cell(self, cell):
        with tempfile.TemporaryDirectory(prefix="cell-", dir=self.work) as top:
            helper = self.arrange(cell, top)
            run = os.path.join(top, "run")
            before = tree(top)
            limit = self.limit(cell)
            if cell.kind == "swap":
                o = self.race(cell, run, limit)
            elif cell.kind == "swapfolder":
                o = self.folder_race(cell, run, limit)
            elif cell.kind == "latefifo":
                o = self.late_fifo(cell, run, limit)
            else:
                o = self.run_once(cell, run, limit)
            if isinstance(helper, fuzz.EndlessWriter):
                helper.stop()
                helper.thread.join(5)
            elif isinstance(helper, faulttest.PipeReader):
                helper.finish()
            after = tree(top)
            problems = self.judge(cell, o, before, after, limit)
            left = {p.split(os.sep, 1)[1]: v[2] for p, v in after.items()
                    if p.startswith("run" + os.sep) and v[2] is not None}
        with self.lock:
            if problems:
                self.failures.append((cell, problems, "timeout" if o.timed_out else f"status {o.status}"))
            else:
                self.held += 1
        if problems:
            self.record(cell, o, problems, left)
        return problems

    def run_once(self, cell, run, limit):
        """One run of the cell's session in run; the closed cell's under strace, with what the trace shows
        (o.trace) and the terminal text of its session (o.terminal)."""
        tmp = {"TMPDIR": os.path.join(os.path.dirname(run), "tmp")}
        stdin = cell.session()[1]
        if cell.kind != "closed":
            cmd = self.command(cell)
            return hostile.run_program(cmd[0], cmd[1:], stdin, run, TOP, limit, tmp)
        fd, trace = tempfile.mkstemp(prefix="trace-", dir=self.work)
        os.close(fd)
        cmd = self.command(cell, trace)
        o = hostile.run_program(cmd[0], cmd[1:], stdin, run, TOP, limit, tmp)
        o.run = os.path.realpath(run)
        with open(trace, encoding="latin-1") as f:
            o.trace = f.read()
        os.unlink(trace)
        # What the session says (its clean run, and where the standard input is closed a run with none: the
        # path the closed run takes) is the terminal text that must reach no file; with the files that
        # run leaves.
        o.terminal = (cell.sc.said, {})
        if "<&-" in closed_descriptors(cell.sc.seed):
            with tempfile.TemporaryDirectory(prefix="stdin-closed-", dir=self.work) as d:
                killtest.write_files(d, cell.sc.seed.base)
                exe = [self.exe(cell.sc.seed.program)] + cell.sc.seed.args
                r = hostile.run_program("sh", ["-c", 'exec "$@" <&-', "sh"] + exe, b"", d, TOP, limit)
                o.terminal = (cell.sc.said + b"\n" + r.out + r.err, killtest.files_of(d))
        return o

    def race(self, cell, run, limit):
        """The runs of the swap race in run while the second user's swapper works at the cell's name
        (started here and ended before the folder is looked at again): how they ended (the first that did
        not end cleanly, which ends the race, else the last), with the number of runs (o.runs) and of the
        times the swapper found its FIFO gone (o.gone; None: it did not start). Each run starts from the
        session's files, what the runs before it made removed (the swapper's names apart)."""
        base = cell.sc.seed.base
        ended = None
        swapper = subprocess.Popen(NOBODY_RUNS + [sys.executable, "-c", SWAPPER, cell.name, OTHER_NAME,
                                                  os.path.join(os.path.dirname(run), "outside", "elsewhere")],
                                   cwd=run, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        try:
            ready = swapper.stdout.readline() == b"ready\n"  # (its FIFO and its link are there)
            for i in range(SWAP_RUNS):
                for n in os.listdir(run):
                    if n not in base and n not in (cell.name, OTHER_NAME) and \
                            stat.S_ISREG(os.lstat(os.path.join(run, n)).st_mode):
                        os.unlink(os.path.join(run, n))
                killtest.write_files(run, base)
                ended = self.run_once(cell, run, limit)
                if ended.timed_out or ended.status not in hostile.CLEAN_STATUSES:
                    break
        finally:
            swapper.terminate()
            said = swapper.communicate()[0]
        ended.runs, ended.gone = i + 1, said.split().count(b"gone") if ready else None
        return ended

    def traced(self, cell, run, limit, umask=None):
        """One run of the cell's session in run under strace -e trace=%file: how it ended, and the calls it
        makes (file_calls), the run's folder its current one."""
        fd, trace = tempfile.mkstemp(prefix="trace-", dir=self.work)
        os.close(fd)
        cmd = ["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=%file",
               self.exe(cell.sc.seed.program)] + cell.session()[0]
        if umask:
            cmd = ["sh", "-c", f'umask {umask}; exec "$@"', "sh"] + cmd
        o = hostile.run_program(cmd[0], cmd[1:], cell.session()[1], run, TOP, limit,
                                {"TMPDIR": os.path.join(os.path.dirname(run), "tmp")})
        with open(trace, encoding="latin-1") as f:
            text = f.read()
        os.unlink(trace)
        return o, file_calls(text, os.path.realpath(run))

    def watched(self, cell, run, limit, call, inject, began, returned, umask=None):
        """One run of the cell's session in run under strace, the calls of call held (inject: strace's
        inject= after the call's name), while a thread reads the trace as it comes: began(n) as the n-th
        call of it begins, returned(n) as it has returned (each before the delay strace holds it there)."""
        d = tempfile.mkdtemp(prefix="watch-", dir=self.work)
        fifo = os.path.join(d, "trace")
        os.mkfifo(fifo)
        starts = re.compile(rb"\d+ +" + call.encode() + rb"\(")

        def read():
            fd = os.open(fifo, os.O_RDONLY)  # (waits for strace)
            pending, n, begun = b"", 0, False
            try:
                for block in iter(lambda: os.read(fd, 1 << 16), b""):
                    pending += block
                    *lines, pending = pending.split(b"\n")
                    for ln in lines:
                        if starts.match(ln):
                            if not begun:
                                n += 1
                                began(n)
                            returned(n)
                        begun = False
                    if pending and not begun and starts.match(pending):
                        n, begun = n + 1, True
                        began(n)
            finally:
                os.close(fd)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        cmd = ["strace", "-f", "-qq", "-o", fifo, "-e", f"trace={call}", "-e", f"inject={call}:{inject}",
               self.exe(cell.sc.seed.program)] + cell.session()[0]
        if umask:
            cmd = ["sh", "-c", f'umask {umask}; exec "$@"', "sh"] + cmd
        o = hostile.run_program(cmd[0], cmd[1:], cell.session()[1], run, TOP, limit,
                                {"TMPDIR": os.path.join(os.path.dirname(run), "tmp")})
        reader.join(5)
        while reader.is_alive():  # (strace never opened its trace: the reader is let go)
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
            reader.join(0.2)
        shutil.rmtree(d, ignore_errors=True)
        return o

    @staticmethod
    def fresh(folder, files, keep=()):
        """folder holding the session's files again, what runs made there removed (the names keep apart)."""
        for n in os.listdir(folder):
            p = os.path.join(folder, n)
            if n in keep:
                continue
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.unlink(p)
        killtest.write_files(folder, files)

    def folder_race(self, cell, run, limit):
        """The folder swap: the calls of the session through B (from a traced run, B left alone) that make,
        change or remove a name, held one system call a run, and the looks and the opens that write or
        create, held one a run (at most FOLDER_RUNS runs); B and K exchanged by the second user as each held
        call begins and back as it has returned. How the runs ended (the first that did not end cleanly,
        else the last), with o.runs and o.held_problems."""
        files = cell.session()[2]
        folder = os.path.join(run, SWAP_FOLDER)
        inside = os.path.realpath(folder) + os.sep
        undisturbed, traced = self.traced(cell, run, limit)
        calls = [(c, n, args) for c, n, paths, args in traced if any(p.startswith(inside) for p in paths)]
        naming = []
        for c, _, _ in calls:
            if c in NAME_CALLS and c not in naming:
                naming.append(c)
        writing = [(c, n) for c, n, args in calls
                   if c in ("open", "openat", "openat2", "creat") and (c == "creat" or WRITING_OPEN.search(args))]
        looks = [(c, n) for c, n, _ in calls if c in LOOK_CALLS]
        plan = [(c, None) for c in naming]
        plan += spread(writing, FOLDER_RUNS - len(plan))
        plan += spread(looks, FOLDER_RUNS - len(plan))
        counts = {c: sum(1 for x, _, _ in calls if x == c) for c in naming}
        victim = os.path.join(os.path.dirname(run), "outside", SWAP_VICTIM)
        as_it_was = tree(victim)
        held = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)  # (B itself, whatever its name)
        exchanger = subprocess.Popen(NOBODY_RUNS + [sys.executable, "-c", EXCHANGER, SWAP_FOLDER, SWAP_LINK],
                                     cwd=run, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        lock = threading.Lock()
        state = {"swapped": False, "failed": []}

        def exchange():
            with lock:
                exchanger.stdin.write(b"x\n")
                exchanger.stdin.flush()
                said = exchanger.stdout.readline().strip()
                if said == b"ok":
                    state["swapped"] = not state["swapped"]
                elif said.decode("latin-1") not in state["failed"]:
                    state["failed"].append(said.decode("latin-1") or "no answer")
        ended, runs, unnamed, problems = None, 0, 0, []
        try:
            ready = exchanger.stdout.readline() == b"ready\n"
            if not ready:
                problems.append("the second user's exchanger did not start")
                plan = []
            for call, when in plan:
                if state["swapped"]:
                    exchange()
                self.fresh(f"/proc/self/fd/{held}", files)
                self.fresh(run, {}, keep=(SWAP_FOLDER, SWAP_LINK))
                inject = f"delay_enter={DELAY}:delay_exit={DELAY}" + (f":when={when}" if when else "")
                hold = {"now": False}

                def began(n, when=when, hold=hold):
                    if when is None or n == when:
                        exchange()
                        hold["now"] = True

                def returned(n, hold=hold):
                    if hold["now"]:
                        exchange()
                        hold["now"] = False
                longer = limit + 2 * DELAY / 1e6 * (counts.get(call, 1) + 1)
                ended = self.watched(cell, run, longer, call, inject, began, returned)
                ended.held = f"{call}{'' if when is None else f' #{when}'}"
                runs += 1
                # (a session that stops through B undisturbed, as where its answers name a file of the
                # current folder, is not asked to name one)
                if ended.status == 1 and undisturbed.status == 0 and \
                        not any(m in ln for m in cell.mentions() for ln in faulttest.said_new(ended, cell.sc)):
                    unnamed += 1
                # (the first run that reaches V ends the race: its held call is the reproducer's)
                if ended.timed_out or ended.status not in hostile.CLEAN_STATUSES or tree(victim) != as_it_was:
                    break
            if state["swapped"]:
                exchange()
        finally:
            exchanger.stdin.close()
            exchanger.wait()
            os.close(held)
            self.fresh(run, {}, keep=(SWAP_FOLDER, SWAP_LINK))
        if ended is None:
            ended = hostile.Outcome()
            ended.status, ended.held = 0, None
        problems += [f"the second user's exchange failed: {f}" for f in state["failed"]]
        if unnamed:
            problems.append(f"{unnamed} of {runs} runs stopped with status 1 without a line naming a file "
                            f"through {SWAP_FOLDER}/")
        ended.runs, ended.held_problems, ended.plan = runs, problems, plan
        return ended

    def late_fifo(self, cell, run, limit):
        """The FIFO made late: the looks at the cell's name before the run makes it (from a traced run),
        one held a run as it has returned (at most LATE_RUNS, spread), while the second user makes its FIFO
        at the name and reads it. How the runs ended (the first that did not end cleanly, else the last),
        with o.runs and o.held_problems."""
        files = cell.session()[2]
        name = cell.name
        at = os.path.join(os.path.realpath(run), name)
        made = ("creat", "mknod", "mknodat", "mkdir", "mkdirat", "rename", "renameat", "renameat2", "link",
                "linkat", "symlink", "symlinkat")
        looks = []
        for c, n, paths, args in self.traced(cell, run, limit, umask="077")[1]:
            if at not in paths:
                continue
            if c in made and paths[-1] == at or c.startswith("open") and "O_CREAT" in args:
                break
            looks.append((c, n))
        ended, runs, problems = None, 0, []
        for k, (call, when) in enumerate(spread(looks, LATE_RUNS)):
            self.fresh(run, files)
            maker = subprocess.Popen(NOBODY_RUNS + [sys.executable, "-c", FIFO_MAKER, name], cwd=run,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            state = {"said": None}

            def returned(n, when=when, maker=maker, state=state):
                if n == when:
                    maker.stdin.write(b"go\n")
                    maker.stdin.flush()
                    state["said"] = maker.stdout.readline().strip().decode("latin-1")
            try:
                if maker.stdout.readline() != b"ready\n":
                    problems.append("the second user's FIFO maker did not start")
                    break
                ended = self.watched(cell, run, limit + 2 * DELAY / 1e6, call,
                                     f"delay_exit={DELAY}:when={when}", lambda n: None, returned, umask="077")
            finally:
                maker.terminate()
                said = maker.communicate()[0].decode("latin-1").split()
            runs += 1
            ended.held = f"{call} #{when}"
            got = int(said[said.index("read") + 1]) if "read" in said else 0
            look = f"after the run's look {call} #{when}"
            if state["said"] is None:
                problems.append(f"{look} not made: no FIFO made")
            elif state["said"].startswith("taken"):
                problems.append(f"{look}: the name was taken, no FIFO made ({state['said']})")
            else:
                if got:
                    problems.append(f"{got} bytes written into the other user's FIFO at {short_name(name)} made {look}")
                if kind_of(os.path.join(run, name)) != "FIFO":
                    now = kind_of(os.path.join(run, name))
                    problems.append(f"the other user's FIFO at {short_name(name)} made {look} "
                                    f"{'removed' if now is None else 'replaced by a ' + now}")
            if ended.status == 1 and not any(name.encode("latin-1") in ln for ln in faulttest.said_new(ended, cell.sc)):
                problems.append(f"stopped with status 1 without a line naming {short_name(name)} ({look})")
            if problems or ended.timed_out or ended.status not in hostile.CLEAN_STATUSES:
                break
        self.fresh(run, files)
        if ended is None:
            ended = hostile.Outcome()
            ended.status, ended.held = 0, None
        ended.runs, ended.held_problems, ended.plan = runs, problems, looks
        return ended

    def judge(self, cell, o, before, after, limit):
        """The problems of a cell's run: the general rules, then the table's for its role and kind."""
        checks = cell.checks()
        name, shown = cell.name, short_name(cell.name)
        at = os.path.join("run", cell.node)
        said = faulttest.said_new(o, cell.sc)
        mentions = cell.mentions()
        named = any(m in ln for m in mentions for ln in said)
        problems = []
        if o.timed_out:
            return [f"hang: no end within {limit:g} s"] + self.outside(before, after, cell)
        if o.status not in hostile.CLEAN_STATUSES:
            problems.append(f"crash: {'signal ' + str(-o.status) if o.status < 0 else 'status ' + str(o.status)}")
        m = hostile.SANITIZER_REPORT.search(o.err)
        if m:
            problems.append("sanitizer report: " + o.err[m.start():m.start() + 120].decode("utf-8", "replace")
                            .splitlines()[0])
        if o.status == 1 and not named and cell.kind not in ("closed", "swap", "swapfolder", "latefifo"):
            # (A run without descriptors can say nothing; a run of the race may stop on what it finds.)
            problems.append(f"status 1 without a line naming {shown}")
        elif REFUSED in checks and o.status == 0:
            problems.append(f"status 0, not refused with status 1{'' if named else ' (no line names it)'}")
        elif NAMED in checks and not named:
            problems.append(f"status {o.status} without a line naming {shown}")
        numbered = [ln for ln in (o.out + o.err).splitlines() if ERROR_NUMBER.search(ln)]
        if numbered:
            problems.append("a cause as a number, not in words: " +
                            numbered[0].strip().decode("utf-8", "replace")[:100])
        if named and cell.kind in SAYS_WHAT and not (cell.kind in KIND_WORDS and cell.waits()):
            words = SAYS_WHAT[cell.kind]
            if not any(m in ln and any((m + w if w.startswith(b" is ") else w) in ln for w in words)
                       for m in mentions for ln in said):
                what = "its kind in words" if cell.kind in KIND_WORDS else "the cause"
                problems.append(f"no line naming {shown} says {what} ({' or '.join(repr(w.decode()) for w in words)})")
        if CAUSE in checks and named and \
                not any(m in ln and b"Permission denied" in ln for m in mentions for ln in said):
            problems.append(f"no line naming {shown} says \"Permission denied\"")
        if cell.kind in NODE_KINDS and MAY_GO not in checks:
            was, now = before[at][0], after.get(at, (None,))[0]
            if now != was:
                problems.append(f"{cell.node} was {was}, is now {now or 'gone'}")
        if MAY_GO in checks and cell.kind == "dangling" and os.path.join("run", "away", name) in after:
            problems.append(f"followed: a file made where the link {name} leads")
        if NOTHING in checks:
            changed = [p for p, v in after.items() if os.path.dirname(p) == "run" and p != at and
                       before.get(p) != v and not killtest.is_scratch(p)]
            gone = [p for p in before if os.path.dirname(p) == "run" and p != at and p not in after]
            if changed or gone:
                problems.append(f"changed though {shown} may not be written: "
                                f"{' '.join(os.path.basename(p) for p in changed + gone)}")
        if KEPT in checks:
            problems += kept(name, before, after)
        if NO_FIFO_GONE in checks and o.gone is None:
            problems.append("the second user's swapper did not start")
        elif NO_FIFO_GONE in checks and o.gone:
            problems.append(f"the other user's FIFO at {shown} removed {o.gone} time(s) in {o.runs} runs")
        if LOW_DESCRIPTORS in checks:
            problems += [f"{short_name(path)} at descriptor {fd} ({call})"
                         for path, fd, call in low_descriptors(o.trace, o.run)]
            problems += terminal_text(after, cell.sc, *o.terminal)
        if AS_CLEAN in checks:
            problems += as_clean(cell, o.status, after)
        if NOT_INTO_FIFO in checks or NOTHING_THERE in checks:
            problems += o.held_problems
        if NOTHING_THERE in checks:
            for n in (SWAP_FOLDER, SWAP_LINK):
                was, now = before[os.path.join("run", n)][0], after.get(os.path.join("run", n), (None,))[0]
                if now != was:
                    problems.append(f"the other user's {n} was {was}, is now {now or 'gone'}")
        return problems + self.outside(before, after, cell)

    @staticmethod
    def outside(before, after, cell):
        """The files outside the run's folder that the run changed: beside it (where a planted link leads)
        and in its temporary folder."""
        problems = []
        for p in sorted(set(before) | set(after)):
            if p == "run" or p.startswith("run" + os.sep):
                continue
            if before.get(p) != after.get(p):
                what = "made" if p not in before else "removed" if p not in after else "changed"
                victim = os.path.join("outside", SWAP_VICTIM) + os.sep
                if cell.kind == "swapfolder" and p.startswith(victim):
                    problems.append(f"reached {SWAP_VICTIM}, where the other user's link {SWAP_LINK} leads: "
                                    f"{SWAP_VICTIM}/{p[len(victim):]} {what}")
                else:
                    problems.append(f"outside the run's folder: {p} {what}")
        return problems

    def record(self, cell, o, problems, left):
        sc = cell.sc
        key = (sc.name, cell.name, cell.kind)
        folder = self.findings.first(key, f"{sc.seed.program}-{sc.seed.name}")
        status = "timeout" if o.timed_out else f"status {o.status}"
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        args, stdin, files = cell.session()
        killtest.write_files(os.path.join(where, "files"), files)
        killtest.write_files(os.path.join(where, "after"), left)
        content = None
        kind = base_kind(cell.kind) if cell.kind in SHARED_KINDS else cell.kind
        data = FOREIGN_BYTES if kind == "foreign" else \
            self.content(cell) or (b"root only\n" if kind == "planted" else b"")
        if kind in ("noperm", "readonly", "planted", "foreign") and data:
            content = "content"
            with open(os.path.join(where, content), "wb") as f:
                f.write(data)
        if cell.kind == "swap":
            with open(os.path.join(where, "swapper.py"), "w", encoding="utf-8") as f:
                f.write(SWAPPER.lstrip())
        helper = {"swapfolder": ("exchanger.py", EXCHANGER), "latefifo": ("fifo_maker.py", FIFO_MAKER)}.get(cell.kind)
        if helper:
            with open(os.path.join(where, helper[0]), "w", encoding="utf-8") as f:
                f.write(helper[1].lstrip())
        with open(os.path.join(where, "stdin.txt"), "wb") as f:
            f.write(stdin)
        with open(os.path.join(where, "output.txt"), "wb") as f:
            f.write(o.out + o.err)
        exe = "SOURCE_TREE/" + os.path.relpath(self.exe(sc.seed.program), TOP)
        nobody = shlex.join(NOBODY_RUNS) + " " if cell.as_nobody else ""
        env = "TMPDIR=$PWD/../tmp zelm=SOURCE_TREE"
        run = plain = f"{nobody}{exe} {shlex.join(args)}".rstrip()
        run = {"closed": f"{env} strace -f -qq -y -o ../trace.txt -e {LOW_TRACED} {run}"
                         f"{'' if cell.sc.seed.args else ' < ../stdin.txt'} {closed_descriptors(sc.seed)}",
               "swap": f"for i in $(seq {getattr(o, 'runs', SWAP_RUNS)}); do cp ../../files/* . && "
                       f"{env} {run} < ../stdin.txt > /dev/null; done"}.get(cell.kind, f"{env} {run} < ../stdin.txt")
        held = getattr(o, "held", None)
        if cell.kind in ("swapfolder", "latefifo") and held:
            call, _, when = held.partition(" #")
            delays = f"delay_exit={DELAY}" if cell.kind == "latefifo" else f"delay_enter={DELAY}:delay_exit={DELAY}"
            umask = "umask 077 && " if cell.kind == "latefifo" else ""
            run = (f"{umask}{env} strace -f -qq -o ../trace.txt -e trace={call} -e inject={call}:{delays}"
                   f"{':when=' + when if when else ''} {plain} < ../stdin.txt\n"
                   + ("# as each held call begins and again as it has returned (see ../trace.txt), in a second "
                      f"shell in this folder: echo | {shlex.join(NOBODY_RUNS)} python3 ../../exchanger.py {SWAP_FOLDER} {SWAP_LINK}"
                      if cell.kind == "swapfolder" else
                      f"# as the held call has returned, in a second shell in this folder: "
                      f"{shlex.join(NOBODY_RUNS)} python3 ../../fifo_maker.py {shlex.quote(cell.name)} (then a line to it)"))
        steps = ["mkdir -p SCRATCH/tmp", "chmod 1777 SCRATCH/tmp", "cp -r files SCRATCH/run",
                 f"cp stdin.txt {'content ' if content else ''}SCRATCH/", "cd SCRATCH/run"]
        if cell.kind not in SESSION_KINDS:
            steps.append(f"rm -f {shlex.quote(cell.name)}")
        steps += [shell_arrange(cell, content)] if shell_arrange(cell, content) else []
        steps += [f"chown -R {NOBODY}:{NOBODY} . ../tmp"] if cell.as_nobody else []
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            f.write(f"# {sc.name}: {short_name(cell.name)} ({cell.role}) {KIND_TEXT[cell.kind]}; {status}\n")
            f.write(" && ".join(steps) + "\n")
            if cell.kind == "fifo" and cell.waits():
                f.write(f"# {'feed it: cat ../../files/' + cell.name + ' > ' if cell.role == TEXT else 'read it: cat '}"
                        f"{shlex.quote(cell.name)} (in a second shell)\n")
            f.write(run + "\n")
            for p in problems:
                f.write(f"# {p}\n")


def cells_of(sessions, kinds):
    """The cells of the sessions for the kinds: one for each name of a session and kind made at its role,
    one for each session and kind of SESSION_KINDS (the subfolder cell where the user names a file: a
    session that names none has no path to change; the long cell where the command line names the
    experiment)."""
    cells = []
    for sc in sessions:
        given = given_names(sc.seed)
        for kind in kinds:
            if kind not in SESSION_KINDS:
                # (another user's FIFO can be made late only at a name the run makes: not there before it)
                cells += [Cell(sc, name, role, kind, read, written) for name, role, read, written in sc.names
                          if role in KIND_ROLES.get(kind, (role,)) and not (kind == "latefifo" and read)]
            elif kind == "closed" or given and (kind != "long" or sc.seed.args):
                cell = Cell(sc, given[0] if given else sc.seed.program, SESSION, kind, True, True)
                cell.name = cell.rename(cell.name) or cell.name
                cells.append(cell)
    return cells


# The README session of each program: the short form's sessions.
SHORT = [s for s in killtest.SCENARIOS if s != "kestravo/ffedit" and s not in killtest.KILL_ONLY]


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--short", action="store_true", help="the README session of each program only")
    p.add_argument("--kinds", default=",".join(KINDS), help=f"comma-separated kinds (default all: {','.join(KINDS)})")
    killtest.common_options(p, "nothing (the sweep draws nothing, and takes every cell in turn)", "kind-findings",
                            [sc for sc in killtest.SCENARIOS if sc not in killtest.KILL_ONLY])
    a = p.parse_args(argv)
    if not shutil.which("strace"):
        print("strace is not installed (scripts/setup.sh installs it)", file=sys.stderr)
        return 2
    kinds = [k.strip() for k in a.kinds.split(",") if k.strip()]
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        print(f"unknown kinds: {', '.join(unknown)} (known: {', '.join(KINDS)})", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        left = [k for k in kinds if k in ROOT_KINDS]
        kinds = [k for k in kinds if k not in ROOT_KINDS]
        if left:
            print(f"not root: the kinds {', '.join(left)} are left out (mknod, a second user)", flush=True)
    wanted = killtest.chosen_scenarios(a.scenarios)
    if wanted is None:
        return 2
    if a.short:
        wanted = [w for w in wanted if w in SHORT]
    sw = Sweep(a)
    sessions = []
    start = time.monotonic()
    try:
        loaded = sw.load(wanted)
        if loaded is None:
            return 2
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            ready = [(sc, pool.submit(sw.prepare, sc)) for sc in (Session(s) for s in loaded)]
        for sc, f in ready:
            why = f.result()
            if why:
                sw.setup_failures.append(f"{sc.name}: {why}")
                print(sw.setup_failures[-1], flush=True)
            else:
                sessions.append(sc)
        cells = cells_of(sessions, kinds)
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for f in [pool.submit(sw.run_cell, c) for c in cells]:
                f.result()
    finally:
        shutil.rmtree(sw.work, ignore_errors=True)

    print(f"{len(cells)} cells in {time.monotonic() - start:.0f} s (kinds {', '.join(kinds)}), the files of each "
          f"session:")
    for sc in sessions:
        print(f"  {sc.name}: {' '.join(f'{n} ({r})' for n, r, _, _ in sc.names)}")
    print(f"{sw.held} held, {len(sw.failures)} failed")
    if sw.failures:
        print("failing cells (session, file, kind, role: what happened):")
        for cell, problems, status in sorted(sw.failures, key=lambda f: (f[0].sc.name, f[0].name,
                                                                          KINDS.index(f[0].kind))):
            print(f"  {cell.sc.name:<17} {short_name(cell.name):<15} {cell.kind:<8} {'(' + cell.role + ')':<15} "
                  f"{status}: {'; '.join(problems)}")
        print(f"reproducers in {sw.out}")
    for text in sw.setup_failures:
        print(f"FAILED {text}")
    if sw.failures or sw.setup_failures:
        return 1
    print("every cell held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
