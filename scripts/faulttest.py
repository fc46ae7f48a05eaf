#!/usr/bin/python3
"""Fault injection: a write, rename, fsync, close, open, read or seek that fails ends the run with a
message naming the file, and leaves every file old or complete.

The sessions are the kill test's (scripts/killtest.py: the README session of every program), and those of
AGAIN once more on the files their first run left (a listing or table is then there before the run); and
each of these again in a folder everyone may write (mode 0777, no sticky bit: "+0777"), where a run moves
a name aside to a private one (.aside<pid>_<n>) before it removes it, so that the steps of that are failed
too (a failed move aside counts as a change of the name moved), and a private name left behind is a file
of no run's. For each, the program first runs undisturbed (the clean run: its status and files), then once under strace,
which tells which files the session writes (a scratch name beside a target, renamed into place, stands
for the target) and which it reads (the files of its folder and of the installation data). Then, one run
each, strace's fault injection (strace -e inject=SYSCALL:error=ERRNO:when=K; an LD_PRELOAD interposer would
not see the writes glibc's stdio makes inside itself) fails one call:

  - the first, a middle and the last (with --every: each) write, writev, pwrite64, rename, fsync,
    fdatasync and close into each file the session writes, the standard output among them (ENOSPC for
    the writes, EIO for fsync and close, EACCES, ENOSPC and EXDEV in turn for rename), the fsync of the
    folder after a rename counting as the renamed file's;
  - the first, a middle and the last (each) ftruncate (EIO), fchmod (EIO: EPERM is a file system
    without Unix modes, where a run goes on as in any folder), flock (ENOLCK), unlink
    (EACCES, EIO) and open that creates a file (EACCES, ENOSPC, EDQUOT) of each file of its folder, the
    lock file and scratch files included (a scratch name stands for the file it is made beside);
  - the first, a middle and the last (each) open of each file it reads (EACCES, EIO, EMFILE in turn);
  - the first, a middle and the last (each) read and pread64 (EIO) and lseek (EIO) of each file of its
    folder and of the installation data, and read (EIO) of the standard input (the answers);
  - interrupted by a signal (EINTR): the first write, writev or pwrite64 into each file, and the first
    call of each other kind the session makes (read, pread64, lseek, fsync, fdatasync, open, rename,
    unlink, ftruncate, fchmod, flock and close: with --every the first, a middle and the last of each of
    these calls of each file);
  - with --every, the run killed (SIGKILL, strace's inject=...:signal=KILL) at the first, a middle and
    the last write of each listing or table, into the part it gathers and into the file;
  - in the folder everyone may write, the steps of the exchanges and moves aside (EIO; the first, a
    middle and the last of each kind, with --every each): a look (newfstatat) at a name in a private
    folder and at what an exchange took out of its target, and a removal in a private folder failed
    together with the put-back that follows it (the rename back and the second name, linkat), so that
    the file can be neither removed nor put back, and for what an exchange took out once more with the
    rename after that (its put-back over the target from the private folder) failed too. A file left in
    a private folder must be said with where it is (its path on a line) by a run that stops with status
    1; a second name left there of a file that is under its own name too is the next run's to remove.
  - in the folder everyone may write, each removal of a private folder (unlinkat with AT_REMOVEDIR, the
    plot library's made from the current folder included) failed once (EIO), and each flock of the run
    interrupted once (EINTR: made again, the run ends as the clean run). There, after any failed call
    (a kill apart), a run that ends with status 0 leaves no private folder (.aside<pid>_<n>, empty or
    not), a run that stops (status 1) says each it leaves on a line (its name), and where one is left the
    next run, undisturbed, ends with the clean run's status and leaves none (but one holding a file the
    run said it left there: that folder is the user's); a run stopped by a failed removal of a private
    folder names it.

A run gathers what it appends to a listing or table in a nameless scratch file (opened O_TMPFILE, shown
by strace as "FOLDER/#INODE", deleted) and appends it whole when it closes the unit. Its inode differs from
run to run: the trace names it as the listing or table opened just before it, with "#part" after the name
(NAME.LST#part), and a stopped run must name the listing or table.

The call is counted per system call of the program's process, as strace counts (the clean trace gives
K; the program's output goes to files, as a terminal would make other calls); the run is traced again,
and the call strace marks "(INJECTED)" (for a kill: the call left without a result) names the file that
failed. A planned failure that strace never made, or made on another file, is a miss and fails the pass
(unless KNOWN).

An interrupted call is made again: the run must end as the clean run, with its status and its files.
A run killed as it gathers the part of a listing or table adds nothing to it (a listing its own open
made may stay empty), killed as it appends the part it leaves a beginning of it; every other file is
old or complete (killtest's rules), a scratch or lock file may stay for the next run. After a failed
call one of two outcomes must hold:

  - the run stopped (status 1) with a line on its terminal, one the clean run does not print, that names
    the file (its base name); after it no line says of that file that a step was done ("is compacted",
    "was written"...) or names a later step (a sync after a failed write or rename), and no success text
    is printed; no line it says (one the clean run does not) is untrue of the file it names: that a file
    is unchanged, kept, not kept, as it was, not put in place or not added to, while it differs from its
    bytes before the run, or that it was written, converted, compacted or saved, while it is the old one
    or not there, or that it is cut short where it stands, while it is not there or is a file the session
    replaces beside its name (a line that names no file and speaks of "the file" or "it" is of the file the line
    before it names; the sessions run once below are held to this too); after a failed write, rename, sync
    or close (ENOSPC, EIO) each file the run had written into or renamed into place up to that call (a
    scratch file for its target, a part for its listing or table; the failed call's own file among them)
    is named on a line the clean run does not say, what it is now; and
    after a failed write or change every file is the old one or the complete new one (killtest's rules:
    the date and time of the run aside; an existing experiment made of old and new records, each
    histogram and phase it counts complete); after a failed write, rename, sync, close, ftruncate or
    creating open (and after a failed read, below) a listing or table holds exactly its bytes from before
    the run, nothing of the run's part; after a failed open of a file it reads, flock, fchmod or unlink
    it holds its bytes from before the run, then nothing or a beginning of the run's own part (what the
    clean run added), then lines the terminal shows too; no file lost, no other file, no scratch file
    left (a lock file whose own flock or unlink failed may stay: the next run removes it);
    after a failed read or seek every file is the old one or the clean run's complete one (the run may
    have completed files before the read that failed; an existing experiment may be made of old and new
    records, each histogram and phase it counts complete, but HOLMA's is put back as it was after a
    failed read of its reflection file: PUT_BACK), while a listing or table holds exactly its bytes from
    before the run, a hardcopy is the old one or absent (never made from data that could not be read),
    and the file whose read failed is old (or the complete one, read again after the run completed it);
    no file lost, no other file, no scratch file left;
  - the run completed (status 0) and every file is the clean run's.

A file under its real name that is neither old nor complete always fails.

Besides, a few sessions run once on files that are not plain files or on bad input (cases(); the short
pass the first of each, --every all): SARPINE's listing a named pipe the pass reads (--every: every
session's, and a link to a pipe too), which must end as on a plain file with its whole part through the
pipe; TRISMEL's (and JOBRIN's) listing a symbolic link to a missing file in a subfolder while the run
stops unfinished, after which the link is still a link and no empty file is where it leads; TRISMEL with
a reflection file shorter than its count, which gives its table up; HOLMA with one, which keeps the
records it reduced and their count corrected (as a run on a file of that many records), says so and
stops with status 1; HOLMA with one cut inside a record, whose whole records are the file (the same
outcome, the cut record's bytes kept after them); HOLMA without one, which stops with status 1 naming
it and leaves the experiment as it was, saying so; and runs stopped by bad input (DARVILO with its profile file a folder, --every
LUNDRIVE with a space group it cannot read), which keep their parts, one of them ending with the
message that stopped the run; and sessions (the short pass DARVILO's, TRISMEL's and JOBRIN's, --every all)
with the standard output a full device (/dev/full) or the standard input a folder, judged as a failed
write or read of any other file (the run names "the standard output" or "the standard input").

Each failing injection is
listed with its strace command in --out/summary.txt; each new kind of failure of a session is written as
a reproducer folder (old/, after/, clean/, stdin.txt, output.txt, cmd.txt) into --out.

  scripts/faulttest.py --jobs 4                                    # the short pass of test.sh
  scripts/faulttest.py --every --jobs 6 --out /tmp/fault-findings  # the long pass: every call in turn
  scripts/faulttest.py --scenarios farnovek,lundrive --sample 5 --seed 2

The test build (build-tests/) is used by default. Exit status: 0 when every injection held, 1 when one failed
or a session could not be set up, 2 when it could not start (strace missing, programs not built). The
output directory is marked as the fuzzer's is. Standard library only, and strace.
"""

import argparse
import concurrent.futures
import copy
import os
import random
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
import fuzz  # noqa: E402  (the seed sessions and the marked output folder)
import killtest  # noqa: E402  (the sessions, the clean runs and the verdicts on files)
import hostile  # noqa: E402  (fuzz puts testsupport/ on the path)

TOP = fuzz.TOP

# The calls the clean trace follows, and the kind each one counts as. Every other call runs untraced.
WRITES = ("write", "writev", "pwrite64", "pwritev", "pwritev2")
RENAMES = ("rename", "renameat", "renameat2")
SYNCS = ("fsync", "fdatasync")
OPENS = ("open", "openat", "creat")
READS = ("read", "pread64", "lseek")
UNLINKS = ("unlink", "unlinkat")
# The other calls that change a file or guard it: cutting it back, its permission bits, its lock, its removal.
CHANGES = ("ftruncate", "fchmod", "flock") + UNLINKS
TRACED = WRITES + RENAMES + SYNCS + ("close",) + OPENS + READS + CHANGES
# Traced besides in a folder others may write: the looks (at a name in a private folder of a move aside,
# at what an exchange took out) and the second name that puts a name moved aside back.
LOOKS = ("newfstatat",)
LINKS = ("linkat",)
ASIDE_TRACED = LOOKS + LINKS
# The errors injected, taken in turn over the calls of a kind that are made to fail (an open that creates
# a file has its own, CREATE_ERRORS).
ERRORS = {**{c: ("ENOSPC",) for c in WRITES}, **{c: ("EIO",) for c in SYNCS}, "close": ("EIO",),
          **{c: ("EACCES", "ENOSPC", "EXDEV") for c in RENAMES}, **{c: ("EACCES", "EIO", "EMFILE") for c in OPENS},
          "read": ("EIO",), "pread64": ("EIO",), "lseek": ("EIO",),
          "ftruncate": ("EIO",), "fchmod": ("EIO",), "flock": ("ENOLCK",),
          **{c: ("EACCES", "EIO") for c in UNLINKS}}
CREATE_ERRORS = ("EACCES", "ENOSPC", "EDQUOT")
# The calls a signal may interrupt (EINTR) before they did anything: a program makes them again, so that
# an interrupted call changes nothing of the run. A close that says EINTR is interrupted too: it has
# closed the descriptor all the same, is not made again, and the run goes on as after any close.
INTERRUPTIBLE = TRACED
INTERRUPTED = "EINTR"
# The failed calls after which nothing of the run's part of a listing or table may stay: a failed read or
# seek (what the part holds was made from data that could not be read) and a failed step of writing (a
# write, sync, close, rename, cutting back, or an open that creates a file). After a failed open of a file
# read, or a failed lock, change of mode or removal, the part may stay as the run wrote it up to its stop.
NOTHING_KEPT = WRITES + RENAMES + SYNCS + READS + ("close", "ftruncate", "create")

# The standard output and input are files the run writes and reads as any other: a write on descriptor 1
# and a read on descriptor 0 are calls on them, whatever they lead to (here files outside the run's folder).
STANDARD_OUTPUT = "the standard output"
STANDARD_INPUT = "the standard input"
STREAMS = (STANDARD_OUTPUT, STANDARD_INPUT)

# One line of `strace -f -qq -y`: the process, the call and its arguments, and what it returned (a call
# another process interrupts is written in two parts; only its first part counts it).
CALL = re.compile(r"^(?P<pid>\d+) +(?P<name>\w+)\((?P<args>.*?)(?:\) += (?P<ret>.*)| <unfinished \.\.\.>)$")
FD_PATH = re.compile(r"^-?\d+<(?P<path>[^>]*)>")
RESULT_PATH = re.compile(r"^(?P<fd>-?\d+)<(?P<path>[^>]*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
# A reopen of a descriptor the process holds, through its own table in /proc: the file is that descriptor's.
OWN_TABLE = re.compile(r"^/proc/(?:self|\d+)/fd/(?P<fd>\d+)$")
DIR_FD = re.compile(r"(?:AT_FDCWD|\d+)<(?P<path>[^>]*)>")
INJECTED = " (INJECTED)"
# The name strace gives a file that has none (O_TMPFILE), and what the key of such a file, the part of a
# listing or table a run gathers before it appends it, ends with.
NAMELESS = re.compile(r"/#[0-9]+(?: \(deleted\))?$")
PART = "#part"


class Call:
    """A traced call: the process, the system call, its number among that process's calls of it
    (counted as strace's injection counts, from 1), and the file it touches as the trace names it."""

    def __init__(self, pid, name, number, path, flags="", ok=True, target=None, injected=False):
        self.pid, self.name, self.number, self.path = pid, name, number, path
        self.flags, self.ok, self.target, self.injected = flags, ok, target, injected


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def parse_trace(text, killed=False):
    """The calls of a trace of TRACED (strace -f -qq -y), in order. Each has its file: the descriptor's
    path (write, fsync, close), the path opened (open), or the new name (rename, with the old name as
    target: the name that was renamed). A nameless scratch file (opened O_TMPFILE, which strace shows as
    "FOLDER/#INODE", deleted) holds the part a run appends to a listing or table, opened just before it
    by the same process, no folder opened between them: its calls name it as that file with PART after
    it, the same in every run whatever its inode. injected: the call strace marked "(INJECTED)", or with killed the call the run
    was killed in (its result unknown: "= ?")."""
    calls, counts = [], {}
    last_opened, parts = {}, {}  # pid -> the path it opened last; a nameless file's path -> what it is part of
    held = {}  # (pid, descriptor) -> the path an open gave it
    for line in text.splitlines():
        m = CALL.match(line)
        if not m or m["name"] not in TRACED + ASIDE_TRACED:
            continue
        pid, name, args, ret = int(m["pid"]), m["name"], m["args"], m["ret"]
        counts[pid, name] = number = counts.get((pid, name), 0) + 1
        injected = ret is not None and (ret.endswith(INJECTED) or killed and ret == "?")
        ret = ret.removesuffix(INJECTED) if injected else ret
        ok = ret is not None and not ret.startswith("-1")
        if name in OPENS and "O_TMPFILE" in args:
            r = RESULT_PATH.match(ret or "")
            if pid in last_opened:
                if r:
                    parts[r["path"]] = last_opened[pid]
                calls.append(Call(pid, name, number, last_opened[pid] + PART, flags=args, ok=bool(r),
                                  injected=injected))
            continue
        if name in RENAMES + LINKS:
            names = [unescape(s) for s in STRING.findall(args)]
            dirs = [d["path"] for d in DIR_FD.finditer(args)]
            if len(names) < 2:
                continue
            old, new = (os.path.join(dirs[i], names[i]) if i < len(dirs) else names[i] for i in (0, 1))
            calls.append(Call(pid, name, number, new, flags=args, ok=ok, target=old, injected=injected))
        elif name in OPENS or name in UNLINKS + LOOKS:
            r = RESULT_PATH.match(ret or "") if name in OPENS else None
            names = STRING.findall(args)
            d = DIR_FD.match(args)
            path = r["path"] if r else (os.path.join(d["path"], unescape(names[0])) if d and names else
                                        unescape(names[0]) if names else None)
            # A failed reopen names no file in its result: it is the file of the descriptor reopened.
            own = OWN_TABLE.match(unescape(names[0])) if name in OPENS and names else None
            if own and not r:
                path = held.get((pid, int(own["fd"])), path)
            if r:
                held[pid, int(r["fd"])] = r["path"]
            if r and "O_DIRECTORY" not in args:
                last_opened[pid] = r["path"]
            elif r:
                # A folder opened to make a file in it (the experiment's lock file, nameless until it
                # is linked to its name): what was opened before it has no part made after it.
                last_opened.pop(pid, None)
            if path is not None:
                calls.append(Call(pid, name, number, path, flags=args, ok=bool(r) if name in OPENS else ok,
                                  injected=injected))
        else:
            f = FD_PATH.match(args)
            path = f["path"] if f else None
            if name in WRITES and args.startswith("1<"):
                path = STANDARD_OUTPUT
            elif name == "read" and args.startswith("0<"):
                path = STANDARD_INPUT
            if path is not None and NAMELESS.search(path):
                # A nameless file that is no part (the lock file before it takes its name) has no name
                # the same from run to run: its calls are judged by the lock's own tests, not here.
                path = parts[path] + PART if path in parts else None
            calls.append(Call(pid, name, number, path, ok=ok, injected=injected))
    return calls


# The private name a name is moved aside to before its removal where others may write the folder: the
# name under its own name in a private folder of the run, ".aside" with the run's process id and a number
# (or that folder's name itself).
ASIDE = re.compile(r"(?:^|/)\.aside(?:<pid>|[0-9]+)_[0-9]+(?:/[^/]+)?$")


# A scratch name in the run's own folder (the same ".aside" folder serves the run's scratch files, and
# the scratch folders that hold a file another library writes by name): a file of the run's, standing for
# its target, not a name moved aside.
OWN_SCRATCH = re.compile(r"^\.aside(?:<pid>|[0-9]+)_[0-9]+/[^/]+\.new(?:<pid>|[0-9]+)_[0-9]+(?:/[^/]+)?$")


def private_folder(key):
    """Whether a key names a private folder of a move aside itself (not a name in one)."""
    return bool(key) and "/" not in key and ASIDE.search(key) is not None


def stands_for(key):
    """The file a key names: the listing or table for the nameless part of it."""
    return key.removesuffix(PART)


# Outcomes the suite is known to have and accepts, said apart and not counted in the exit status:
# (scenario, syscall, file) -> why.
KNOWN = {
    ("kestravo/ffedit", "read", "refl.dat"):
        "KESTRAVO names the data file it cannot read and asks for another, as for one it cannot open (below)",
    ("kestravo/ffedit", "openat", "refl.dat"):
        "KESTRAVO names the data file it cannot read and asks for another; the scripted answers then run out "
        "part way through the phase editor, whose changes the experiment keeps as after any early end of the "
        "answers",
}


class Injection:
    """One call made to fail: syscall, errno, K (strace's when=), the file whose name a stopped run must
    say, and what was aimed at (text)."""

    def __init__(self, syscall, errno, when, name, what, read=False, kind=None, kill=False, part=False):
        self.syscall, self.errno, self.when, self.name, self.what = syscall, errno, when, name, what
        self.read = read  # a read or seek of a file read: judged by the rule for reads
        self.kind = kind or syscall  # write, rename, create, open, read...: what the call does to the file
        self.kill = kill  # the run is killed (SIGKILL) as it makes the call, instead of the call failing
        self.part = part  # the call is into the part a run gathers for a listing or table, not into the file

    @property
    def interrupted(self):
        """The call is interrupted by a signal: made again, the run must end as the clean run."""
        return not self.kill and self.errno == INTERRUPTED

    @property
    def nothing_kept(self):
        """After this failure nothing of the run's part of a listing or table may stay."""
        return self.kind in NOTHING_KEPT or self.kind.split(" ")[0] in NOTHING_KEPT

    def strace(self, trace_to):
        # The opens are traced too, to tell which file a nameless part belongs to (tracing a call does not
        # change how the injected call is counted).
        traced = ",".join([self.syscall] + [c for c in OPENS if c != self.syscall])
        # (A signal alone is not delivered under --seccomp-bpf: a kill is traced the slow way.)
        fault = "signal=KILL" if self.kill else f"error={self.errno}"
        return ["strace", "-f", "-qq", "-y"] + ([] if self.kill else ["--seccomp-bpf"]) + \
            ["-o", trace_to, "-e", f"trace={traced}", "-e", f"inject={self.syscall}:{fault}:when={self.when}"]


class StepsFailed(Injection):
    """Calls of an exchange or a move aside made to fail (EIO) together: calls is [(syscall, when)], the
    first the one aimed at (when: a number, or a range "K..L"). Judged as a failed removal ("move aside"):
    a stopped run names the file; a file left in a private folder is said with where it is, and the run
    stops (status 1)."""

    def __init__(self, calls, name, what):
        super().__init__(calls[0][0], "EIO", calls[0][1], name, what, kind="move aside")
        self.calls = calls

    def strace(self, trace_to):
        syscalls = sorted({c for c, _ in self.calls})
        traced = ",".join(syscalls + [c for c in OPENS if c not in syscalls])
        injects = []
        for c, when in self.calls:
            injects += ["-e", f"inject={c}:error={self.errno}:when={when}"]
        return ["strace", "-f", "-qq", "-y", "--seccomp-bpf", "-o", trace_to, "-e", f"trace={traced}"] + injects


def left_aside(inj, status, said, after):
    """The problems of the files a run left in a private folder of a move aside (after: the files as it
    left them, from which those are taken out): a file kept there must be said with where it is
    (its path on a line of what the run said) by a run that stops (status 1); a second name there of a
    file that is under its own name as well (put back by a link whose private name could not go) is the
    next run's to remove."""
    problems = []
    for f in [f for f in after if ASIDE.search(f) and "/" in f]:
        data = after.pop(f)
        leaf = os.path.basename(f)
        if after.get(leaf) == data or isinstance(inj, StepsFailed) and f.encode("latin-1") in said and status == 1:
            continue
        problems.append(f"{f} left in a private folder" + ("" if f.encode("latin-1") in said else ", not said") +
                        (f" with status {status}" if status != 1 else ""))
    return problems


def names_there(directory):
    """Every name below directory, of any kind (a FIFO or a device too): its path relative to directory."""
    found = set()
    for root, dirs, files in os.walk(directory):
        found.update(os.path.relpath(os.path.join(root, n), directory) for n in dirs + files)
    return found


def replaced_beside(sc):
    """The files the scenario's session replaces whole beside their names (none before its trace)."""
    return sc.session.replaced_beside() if sc.session else ()


def private_folders_left(status, said, directory, pid):
    """The problems of the private folders of moves aside a run left in its folder (directory): none may
    stay after a run that ends with status 0; one that stops (status 1) says each it leaves on a line
    (its name, the run's process id pid in it)."""
    left = [n for n in killtest.aside_names(directory) if "/" not in n]
    if status == 0:
        return [f"the private folder {mask_pid(n, pid)} left by a run that ended with status 0" for n in left]
    return [f"the private folder {mask_pid(n, pid)} left, not said" for n in left if n.encode("latin-1") not in said]


def first_middle_last(items):
    picked = []
    for i in (0, len(items) // 2, len(items) - 1):
        if items and items[i] not in picked:
            picked.append(items[i])
    return picked


class Session:
    """What one run's trace tells: the files it writes and reads, and the calls to fail."""

    def __init__(self, calls, directory, readable, pid_of_run):
        self.directory = os.path.realpath(directory)
        self.pid = pid_of_run
        self.renamed = {}  # a name renamed into place (pid masked) -> its new name
        self.moved_aside = {}  # a private name a name was moved aside to (pid masked) -> that name
        last_renamed = {}
        self.writes, self.reads = {}, {}  # (file, kind) -> [Call]; file -> [Call]
        self.changes = {}  # (file, kind) -> [Call]: ftruncate, fchmod, flock, unlink, an open that creates
        self.io = {}  # (file, kind) -> [Call]: read, pread64 and lseek of the files the session reads or writes
        self.others = sum(c.pid != self.pid for c in calls)  # calls of other processes and threads
        self.own = [c for c in calls if c.pid == self.pid]  # the program's own calls, in order
        self.aside_steps = self.steps_aside(calls)
        # The removals of the run's private folders (each is the folder itself, emptied) and its flocks, in
        # the order made: [(key, Call)].
        self.folder_removals = [(self.key(c.path), c) for c in calls if c.pid == self.pid and c.name in UNLINKS
                                and "AT_REMOVEDIR" in c.flags and private_folder(self.key(c.path))]
        # (a lock file before it has its name is nameless in the trace)
        self.flocks = [(self.key(c.path) or "a nameless lock file", c) for c in calls
                       if c.pid == self.pid and c.name == "flock"]
        for c in calls:
            if c.name in RENAMES and c.ok:
                old, new = self.key(c.target), self.key(c.path)
                if old and new and ASIDE.search(new):
                    self.moved_aside[new] = old  # (a step of removing the name, not a rename into place)
                elif old and new:
                    self.renamed[old] = new
        for c in calls:
            if c.pid != self.pid or c.name in ASIDE_TRACED:
                continue  # strace counts per process: only the program's own calls can be aimed at
            key = self.key(c.path)
            if c.name in RENAMES:
                if key and ASIDE.search(key):
                    # A name moved aside to a private one before its removal (in a folder others may
                    # write): a step of removing the name it was moved from.
                    self.changes.setdefault((self.target(key), "move aside"), []).append(c)
                elif key:
                    self.writes.setdefault((self.resolve(key), "rename"), []).append(c)
                    last_renamed[c.pid] = self.resolve(key)
            elif c.name in OPENS:
                # (The nameless part of a listing or table is made by an open too: its key ends with PART.)
                if c.ok and key and key != "." and (c.name == "creat" or "O_CREAT" in c.flags and
                                                    "O_DIRECTORY" not in c.flags or key.endswith(PART)):
                    self.changes.setdefault((self.target(key), "create"), []).append(c)
                if c.ok and c.name != "creat" and "O_DIRECTORY" not in c.flags and "O_EXCL" not in c.flags \
                        and readable(c.path, key):
                    self.reads.setdefault(key or os.path.basename(c.path), []).append(c)
            elif c.name in UNLINKS:
                if key and key != ".":
                    self.changes.setdefault((self.target(key), c.name), []).append(c)
            elif c.name in READS:
                # Reads and seeks of any file of the folder (its scratch files too: the plot recording is
                # read back), of the installation's data and the reads of the standard input (the answers).
                if key and key != ".":
                    self.io.setdefault((self.target(key), c.name), []).append(c)
                elif key is None and c.path and readable(c.path, None):
                    self.io.setdefault((os.path.basename(c.path), c.name), []).append(c)
            elif c.name in CHANGES:
                if key and key != ".":
                    self.changes.setdefault((self.target(key), c.name), []).append(c)
            elif key == ".":
                # The folder's descriptor: its fsync after a rename makes the rename last.
                if c.name in SYNCS and c.pid in last_renamed:
                    self.writes.setdefault((last_renamed[c.pid], c.name + " of the folder"), []).append(c)
            elif key:
                self.writes.setdefault((self.resolve(key), c.name), []).append(c)
        written = {f for f, kind in self.writes if kind in WRITES or kind == "rename"}
        # Closes and syncs count only for files the session writes (a read-only descriptor's close is not
        # a write).
        self.writes = {(f, kind): cs for (f, kind), cs in self.writes.items() if f in written}

    def steps_aside(self, calls):
        """The steps of the exchanges and moves aside of the run (in a folder others may write), as
        (what, [(syscall, when)], the key of the file it stands for): a look at a name in a private folder
        and at what an exchange took out (failed alone), and each removal in a private folder failed
        together with the put-back that follows it (the rename back and the second name): the file can
        then be neither removed nor put back; once more with the rename after that failed too (an
        exchange's put-back of its target from the private folder)."""
        steps, made, exchanged, taken_out = [], {}, None, None
        for c in calls:
            if c.pid != self.pid:
                continue
            made[c.name] = c.number
            key = self.key(c.path)
            if c.name in RENAMES and "RENAME_EXCHANGE" in c.flags and c.ok:
                exchanged = taken_out = self.key(c.target)  # what came out is under the scratch name now
            elif c.name in LOOKS and key and c.ok and "AT_EMPTY_PATH" not in c.flags:
                # (A look at a name: the fstat of a descriptor is none.)
                if ASIDE.search(key) and "/" in key:
                    steps.append((f"the look at {key} in a private folder", [(c.name, c.number)], key))
                elif exchanged and key == exchanged:
                    steps.append((f"the look at what an exchange took out, under {key}", [(c.name, c.number)], key))
                    exchanged = None
            elif c.name in UNLINKS and key and ASIDE.search(key) and "/" in key and c.ok and \
                    "AT_REMOVEDIR" not in c.flags and os.path.basename(key) == RUN_MARK:
                # The mark of the private folder goes just before the folder: its removal failed alone, as
                # the folder's own is (it is made again at the end of the run).
                steps.append((f"the removal of the mark {key} of a private folder", [(c.name, c.number)], key))
            elif c.name in UNLINKS and key and OWN_SCRATCH.search(key) and c.ok and "AT_REMOVEDIR" not in c.flags:
                # A file of the run's own in its own folder: what an exchange took out (its put-back is the
                # exchange back), or a scratch file given up (nothing to put back).
                if taken_out == key:
                    steps.append((f"the removal of {key}, what an exchange took out, and the exchange back",
                                  [(c.name, c.number), ("renameat2", made.get("renameat2", 0) + 1)], key))
                taken_out = None
            elif c.name in UNLINKS and key and ASIDE.search(key) and "/" in key and c.ok and \
                    "AT_REMOVEDIR" not in c.flags:
                back = [("renameat2", made.get("renameat2", 0) + 1), ("linkat", made.get("linkat", 0) + 1)]
                steps.append((f"the removal of {key} in a private folder, and its put-back",
                              [(c.name, c.number)] + back, key))
                if taken_out and "/" not in taken_out and os.path.basename(key) == os.path.basename(taken_out):
                    # What an exchange took out beside its target and a move aside took on: the rename after
                    # the put-back puts it back over its target. (What an exchange took out into the run's
                    # own folder is removed there, its put-back the exchange back itself.)
                    steps.append((f"the removal of {key} in a private folder, its put-back and the rename after it",
                                  [(c.name, c.number), ("renameat2", f"{back[0][1]}..{back[0][1] + 1}"), back[1]],
                                  key))
                taken_out = None
        return steps

    def written_up_to(self, syscall, when):
        """The files the run was writing when its call syscall #when was made: those it wrote into (a
        scratch file stands for its target, a part for its listing or table) or renamed into place up to
        that call, that call's own included, by their base names in the order first written. The standard
        output, the lock files, the programs' own scratch files that stand for no file of the user's
        (PLOTFL.TMP), the private names of moves aside and files outside the folder are none."""
        found = []
        for c in self.own:
            key = self.key(c.path) if c.name in WRITES + RENAMES else None
            if key and key not in STREAMS and key != "." and (not ASIDE.search(key) or OWN_SCRATCH.search(key)):
                name = os.path.basename(stands_for(self.target(key)))
                if not hostile.matches(name, killtest.LOCK_FILES) and not killtest.is_scratch(name) and \
                        name not in found:
                    found.append(name)
            if c.name == syscall and c.number == when:
                return found
        return found

    def replaced_beside(self):
        """The files the session replaces whole beside their names: those a name is renamed into place over."""
        return sorted({stands_for(new) for new in self.renamed.values()})

    def key(self, path):
        """path relative to the run's folder with the run's process id masked; None outside it (the
        standard output and input stand for themselves)."""
        if path is None or path in STREAMS:
            return path
        full = os.path.realpath(os.path.join(self.directory, path))
        if full != self.directory and not full.startswith(self.directory + os.sep):
            return None
        rel = os.path.relpath(full, self.directory)
        return mask_pid(rel, self.pid)

    def resolve(self, key):
        seen = set()
        while key in self.renamed and key not in seen:
            seen.add(key)
            key = self.renamed[key]
        return key

    def target(self, key):
        """The file a name stands for: where it was renamed to, or for a fresh scratch name never put in
        place (a discarded one, or one removed) the name it was made beside."""
        seen = set()
        while key in self.moved_aside and key not in seen:  # (a private name stands for the name moved)
            seen.add(key)
            key = self.moved_aside[key]
        key = self.resolve(key)
        if OWN_SCRATCH.search(key):  # (in the run's own folder: beside its target, as far as names go)
            key = key.split("/", 1)[1]
        return re.sub(r"\.new(?:<pid>|[0-9]+)_[0-9]+(?:/[^/]+)?$", "", key)

    def injections(self, every=False, shared=False):
        """The calls to fail: the first, a middle and the last of each kind into each file (every: each
        call), the errors taken in turn; interrupted, the first write into each file and the first call of
        each other kind that a signal may interrupt (every: the first, a middle and the last of each kind
        into each file); and with every, the run killed at the first, a middle and the last write of each
        listing or table, into the part it gathers and into the file."""
        found, interrupted = [], set()
        for f, kind, calls in [(f, kind, cs) for (f, kind), cs in sorted(self.writes.items())] + \
                [(f, kind, cs) for (f, kind), cs in sorted(self.changes.items())] + \
                [(f, "open", cs) for f, cs in sorted(self.reads.items())] + \
                [(f, kind, cs) for (f, kind), cs in sorted(self.io.items())]:
            name = os.path.basename(stands_for(self.target(f)))
            # A read or seek of a listing or table (its end, its gathered part) is a step of writing it:
            # judged as a failed write, since nothing else is made from what it holds.
            read = kind in READS and not hostile.matches(stands_for(f), killtest.LOGS)

            def what(c, kind=kind, calls=calls, f=f):
                return (f"{kind} {calls.index(c) + 1} of {len(calls)} "
                        f"{'into' if kind in WRITES or kind == 'rename' else 'of'} {f}")
            for i, c in enumerate(calls if every else first_middle_last(calls)):
                errors = CREATE_ERRORS if kind == "create" else ERRORS[c.name]
                found.append(Injection(c.name, errors[i % len(errors)], c.number, name, what(c), read=read,
                                       kind=kind))
            if calls[0].name in INTERRUPTIBLE and (every or kind in WRITES or kind not in interrupted):
                interrupted.add(kind)
                for c in first_middle_last(calls) if every else calls[:1]:
                    found.append(Injection(c.name, INTERRUPTED, c.number, name, what(c) + " interrupted",
                                           read=read, kind=kind))
            if every and kind in WRITES and hostile.matches(stands_for(f), killtest.LOGS):
                for c in first_middle_last(calls):
                    found.append(Injection(c.name, "SIGKILL", c.number, name, what(c) + ", the run killed",
                                           kind=kind, kill=True, part=f.endswith(PART)))
        # The steps of the exchanges and moves aside (traced in a folder others may write only), each kind
        # of step the first, a middle and the last (every: each).
        by_kind = {}
        for what, calls, key in self.aside_steps:
            by_kind.setdefault(re.sub(r"\.aside\S*|under \S+", "", what), []).append((what, calls, key))
        for _, steps in sorted(by_kind.items()):
            for what, calls, key in steps if every else first_middle_last(steps):
                found.append(StepsFailed(calls, os.path.basename(stands_for(self.target(key))), what))
        if shared:
            # In a folder others may write, each removal of a private folder failed once (the plot library's,
            # made from the current folder, among them), and each flock interrupted once (those of the lock
            # file and of the private folders): whatever comes of it, a run that ends with status 0 leaves no
            # private folder.
            made = {(i.syscall, i.errno, i.when) for i in found}
            for n, (key, c) in enumerate(self.folder_removals):
                found.append(Injection(c.name, FOLDER_ERROR, c.number, key,
                                       f"the removal of the private folder {key} ({n + 1} of "
                                       f"{len(self.folder_removals)})", kind=PRIVATE_FOLDER))
            for n, (key, c) in enumerate(self.flocks):
                if (c.name, INTERRUPTED, c.number) not in made:
                    found.append(Injection(c.name, INTERRUPTED, c.number, os.path.basename(stands_for(self.target(key))),
                                           f"flock {n + 1} of {len(self.flocks)} of the run, of {key}, interrupted",
                                           kind="flock"))
        return found


def mask_pid(name, pid):
    """name with the run's process id (in scratch names) as <pid>; a very small id is left alone."""
    return re.sub(rf"(?<![0-9]){pid}(?![0-9])", "<pid>", name) if pid >= 100 else name


def injected_file(trace_text, directory, pid, killed=False):
    """The file of the call strace marked injected (with killed: the call the run was killed in; its key,
    scratch names masked), "" when it is outside the folder, None when no call was injected."""
    for c in parse_trace(trace_text, killed):
        if not c.injected:
            continue
        if c.path is None:
            return ""
        if c.path in STREAMS:
            return c.path
        full = os.path.realpath(os.path.join(directory, c.path))
        if full == directory:
            return "."
        if not full.startswith(directory + os.sep):
            return os.path.basename(full)
        return mask_pid(os.path.relpath(full, directory), pid)
    return None


# ---------------------------------------------------------------------------------------------------
# The verdict on one run.

def stopped_listing(name, data, old, new, said):
    """Whether a listing or table of a stopped run holds what it held before the run, byte for byte
    (old: None when there was none), and after it nothing, or a beginning of this run's own part (what
    the clean run added to it), followed by lines the run's terminal shows too (the stop copied into the
    log). Another run's part, or the old part cut or rewritten, never holds."""
    before = old or b""
    if data[:len(before)] != before:
        return False
    rest, own = data[len(before):], new[len(before):] if new is not None else b""
    if not rest:
        return True
    lines = rest.splitlines(keepends=True)
    # The most lines that begin the run's own part (a beginning of a beginning is one too).
    low, high = 0, len(lines)
    while low < high:
        k = (low + high + 1) // 2
        low, high = (k, high) if killtest.begins(name, b"".join(lines[:k]), own) else (low, k - 1)
    return all(not ln.strip() or ln.strip() in said for ln in lines[low:])


def names(said, name, clean_said=b""):
    """Whether a line of what the run said (bytes), one the clean run did not say, names the file."""
    usual = set(clean_said.splitlines())
    return any(name.encode("latin-1") in ln for ln in said.splitlines() if ln not in usual)


# What a stopped run must not say of the file whose call failed: that a step was done (NAME is compacted,
# NAME was written...), or a step that comes only after the failed one (a sync after a failed write or
# rename, which tells the reader that the file was written or renamed).
DONE = rb" +(?:is|was|has been) +(?:now +)?(?:compacted|converted|written|replaced|saved|upgraded|updated|created|" \
    rb"complete|completed)\b"
LATER_STEP = {**{c: re.compile(rb"\bsync\b", re.I) for c in WRITES + RENAMES}}
# A success text a stopped run must not print.
SUCCESS = re.compile(rb"completed successfully|terminated successfully|successful completion|run ended successfully|"
                     rb"^STOP \S+ (?:run )?completed statement", re.I)


def claims(said, name, clean_said=b"", syscall=None, placed=False):
    """The untrue claims of what a stopped run said (bytes) after the call on the file called name failed:
    texts, empty when none. No line of it, one the clean run does not say, may say of the file that a step
    was done (unless placed: the failed call came after the file was in place, as the sync of its folder
    after the rename), or name a step that comes after the failed one; no success text is printed."""
    usual = set(clean_said.splitlines())
    found = []
    needle = name.encode("latin-1")
    later = LATER_STEP.get(syscall)
    done = re.compile(re.escape(needle) + DONE, re.I)  # the file is the subject: "NAME is compacted"
    for ln in said.splitlines():
        if SUCCESS.search(ln):
            found.append(f"claims success: {ln.strip().decode('latin-1')!r}")
        elif needle in ln and ln not in usual and (done.search(ln) and not placed or later and later.search(ln)):
            found.append(f"claims a step on {name} was done: {ln.strip().decode('latin-1')!r}")
    return found


# What a stop says of a file, held against the file it left. A line that says a file is as it was (unchanged,
# kept, not kept, as it was, not put in place, not added to) is untrue when the file differs from its bytes
# before the run; one that says a file was made (written, converted, compacted, saved as) is untrue when the
# file is still the old one (or still absent). Negations of the second ("cannot be converted") claim
# nothing; "kept in NAME" names where the old file went, and "cannot be put back as it was" says it is not.
# "Cannot replace NAME" says only that a new copy did not take the name: the run may have changed the file
# in place before (HOLMA's records, then the compaction that failed).
AS_IT_WAS = re.compile(rb"\b(?:is|are) unchanged\b|\bthe file is as it was\b|\b(?:is|are) kept\b(?! in\b)|"
                       rb"\bnot kept\b|\bnot (?:be )?put in place\b|\bnot added to\b", re.I)
MADE = re.compile(rb"\b(?:is|are|was|were|has been|have been) (?:now )?(?:written|converted|compacted)\b|"
                  rb"\bsaved as\b", re.I)
# A line that says a file is cut short where it stands (what the run wrote into it before the failure
# stays) is of a file written in place, a device or FIFO: untrue of a file that is not there, and of a
# regular file the run replaces whole beside its name, whose failed new file is never put in place.
# Its subject is all the line says before it (a name may hold blanks: "Form Factor.PS"), known to the pass
# or not (a file that never was there).
CUT_SHORT = re.compile(rb"^\s*(?P<name>\S.*?) is cut short where it stands\b", re.I)
# A claim whose subject is a file the line does not name ("The file of the last run is kept") is of the
# file the line before it names.
OF_THE_LINE_BEFORE = re.compile(rb"^\W*(?:the file|it)\b", re.I)
# The programs' own fixed names, which a line may name though no file of that name is there.
OWN_NAMES = ("PLOTFL.TMP", "RASTOVE.TMP", "RASTOVE.OLD")


def named_files(line, names):
    """The files of the folder a line names, with where: [(position, name)]. A name is a whole word: the
    experiment's name inside a scratch name beside it ("SISCI.EXP.new7_1") is not the experiment."""
    found = []
    for name in names:
        for m in re.finditer(rb"(?<![\w.])" + re.escape(name.encode("latin-1")) + rb"(?![\w]|\.\w)", line):
            found.append((m.start(), name))
    return sorted(found)


def untrue_claims(said, after, old, clean_said=b"", beside=(), present=None):
    """The lines of what a stopped run said (bytes; those the clean run says too left out) that are untrue of
    the files it left (after) against those before it (old): each one text. A claim is of the file its
    line names last before it (else first after it; for a line whose subject is "the file" or "it" and that
    names none, the last file named on the line before). beside: the files the session replaces whole
    beside their names (renamed into place); present: every name there after the run, of any kind (by
    default those of after)."""
    usual = set(clean_said.splitlines())
    present = set(after) if present is None else set(present)
    by_name = {n: [n] for n in OWN_NAMES}
    for f in set(after) | set(old) | set(beside):
        by_name.setdefault(os.path.basename(f), []).append(f)
    beside = {os.path.basename(f) for f in beside}
    found, before = [], None
    for ln in said.splitlines():
        files = named_files(ln, by_name)
        claims_here = [(m.start(), "as it was", None) for m in AS_IT_WAS.finditer(ln)] + \
            [(m.start(), "made", None) for m in MADE.finditer(ln)] + \
            [(m.start(), "cut short", m["name"].decode("latin-1")) for m in CUT_SHORT.finditer(ln)]
        if ln not in usual:
            for at, what, subject in claims_here:
                prior = [n for pos, n in files if pos < at]
                later = [n for pos, n in files if pos > at]
                name = subject or (prior[-1] if prior else later[0] if later else
                                   before if OF_THE_LINE_BEFORE.match(ln) else None)
                if name is None:
                    continue
                as_before = all(after.get(f) == old.get(f) for f in by_name.get(name, [name]))
                text = ln.strip().decode("latin-1")
                if what == "as it was" and not as_before:
                    untrue = f"says {name} is as it was, but it is not: {text!r}"
                elif what == "made" and as_before:
                    untrue = (f"says {name} was made, but it is "
                              f"{'the old one' if after.get(by_name[name][0]) is not None else 'not there'}: {text!r}")
                elif what == "cut short" and not any(f in present for f in by_name.get(name, [name])):
                    untrue = f"says {name} is cut short where it stands, but it is not there: {text!r}"
                elif what == "cut short" and name in beside:
                    untrue = (f"says {name} is cut short where it stands, but it is a file replaced beside its "
                              f"name: {text!r}")
                else:
                    continue
                if untrue not in found:  # (one line may say it twice: "cannot replace ...; the file is as it was")
                    found.append(untrue)
        if files:
            before = files[-1][1]
    return found


# The failed calls after which a stopped run says, of every file it was writing, what that file is now, on
# a line that names it (the failed one last), and the errors they are judged at.
WRITE_STEPS = WRITES + RENAMES + SYNCS + ("close",)
SAID_AFTER = ("ENOSPC", "EIO")


def unsaid_files(said, written, clean_said=b""):
    """The files a stopped run was writing (written: base names) that no line of what it said (one the
    clean run does not say) names: each one text."""
    usual = set(clean_said.splitlines())
    lines = [ln for ln in said.splitlines() if ln not in usual]
    return [f"stopped without a line for {f}, a file it was writing" for f in written
            if not any(named_files(ln, {f: [f]}) for ln in lines)]


def verdict(status, said, name, after, old, new, timed_out=False, clean_said=b"", syscall=None, read=False,
            placed=False, nothing_kept=False, program=None, as_left=None, beside=(), present=None):
    """The problems of a run in which a call on the file called name failed: status, what it said
    (bytes), the files after it, before it (old) and after a clean run (new). Empty when it held.
    clean_said: what the clean run said (its lines do not count as naming the file). read: the call was
    a read or seek, after which a stopped run must leave every file old (what it would make from the
    data it could not read is never complete). nothing_kept: the call was a step of writing, after
    whose failure a listing or table holds nothing of the run's part (after a failed read it never does).
    program: the program that ran (the files it puts back after a failed read, PUT_BACK). as_left: every
    file as the run left it, where after leaves out those left for the next run to remove (what the run
    says of a file is judged against the file that is there). beside and present: as untrue_claims takes
    them."""
    if timed_out:
        return ["timeout: the run did not end"]
    if status == 0:
        return [f"completed, but {d}" for d in killtest.differences(0, after, 0, new)]
    if status != 1:
        return [f"crash: ended with {f'signal {-status}' if status < 0 else f'status {status}'}"]
    problems = [] if names(said, name, clean_said) else [f"stopped without naming {name}"]
    problems += claims(said, name, clean_said, syscall, placed)
    problems += untrue_claims(said, after if as_left is None else as_left, old, clean_said, beside, present)

    if read:
        return problems + after_failed_read(name, after, old, new, said, program)

    if nothing_kept:
        problems += parts_left(after, old, "write")

    def held(f, data):
        if hostile.matches(f, killtest.LOGS):
            return nothing_kept or stopped_listing(f, data, old.get(f), new.get(f), said)
        return killtest.as_killed(f, data, old.get(f), new.get(f))
    return problems + killtest.unfinished_files(after, old, new, held, stale_scratch=False)


def parts_left(after, old, failed):
    """The listings and tables that do not hold exactly their bytes from before the run (none, when there
    was none), after a failed read or write (failed: which)."""
    problems = []
    for f in sorted(set(after) | set(old)):
        if not hostile.matches(f, killtest.LOGS) or after.get(f) == old.get(f):
            continue
        if f not in after:
            continue  # lost: said with the other files
        if f not in old and not after[f]:
            problems.append(f"an empty listing or table left after a failed {failed}: {f}")
        else:
            before = old.get(f, b"")
            kind = "a part left in" if after[f].startswith(before) else "not as before the run:"
            problems.append(f"{kind} a listing or table after a failed {failed}: {f} ({len(after[f])} "
                            f"bytes; {f'old {len(before)} bytes' if f in old else 'none before'})")
    return problems


def interrupted_verdict(status, after, clean, timed_out=False):
    """The problems of a run in which a call was interrupted by a signal (EINTR): made again, the run
    ends as the clean run (clean: its status and files), the same status and the same files."""
    if timed_out:
        return ["timeout: the run did not end"]
    return [f"an interrupted call not made again: {d}" for d in killtest.differences(status, after, *clean)]


def killed_verdict(status, after, old, new, name, part, timed_out=False):
    """The problems of a run killed as it wrote the listing or table called name: into the part it
    gathers (part: nothing of it is added, the file is as before the run, or empty when the run's open
    made it) or into the file itself (a beginning of its part may stay there). A listing or table whose
    part the run added before (at the end of a run, one after the other) holds a beginning of its part.
    Every other file is old or complete, as after any kill; scratch and lock files are the next run's to
    remove."""
    if timed_out:
        return ["timeout: the run did not end"]
    if status != -9:
        return [f"not killed: ended with status {status}"]

    def held(f, data):
        if hostile.matches(f, killtest.LOGS):
            if data == old.get(f) or f not in old and not data:
                return True
            return not (part and os.path.basename(f) == name) and stopped_listing(f, data, old.get(f), new.get(f), b"")
        return killtest.as_killed(f, data, old.get(f), new.get(f))
    return [p.replace("neither old nor complete", "a listing or table neither old nor a beginning of the part")
            if hostile.matches(p.split(": ", 1)[-1].split(" ")[0], killtest.LOGS) else p
            for p in killtest.unfinished_files(after, old, new, held, stale_scratch=True)]


# The plots' hardcopy files.
HARDCOPIES = ("*.PS", "*.HGL", "*.EPS", "*.ps", "*.eps")


# The files a program puts back as they were after a failed read of another file: program -> (the files
# whose read failed, the files put back), as name patterns. HOLMA reduces the reflection file in a copy and
# updates the experiment as it goes; after a failed read of the reflection file it puts back the copy of
# the experiment it kept.
PUT_BACK = {"holma": (("*.S[0-9][0-9]",), ("*.EXP",))}


def after_failed_read(name, after, old, new, said=b"", program=None):
    """The problems of the files a run left that stopped after a read or seek of the file called name
    failed. The run may have completed files before the read that failed: each file is the old one or
    the clean run's complete one (an existing experiment may mix old and new records, each histogram
    and phase it counts complete); a listing or table holds exactly its old bytes (nothing of a part
    made from data that could not be read); a hardcopy is old or absent (never made from data that
    could not be read); and the file whose read failed is old, or complete when the run completed it
    before it read it again. No other file, none lost."""
    problems = []
    failed, put_back = PUT_BACK.get(program, ((), ()))
    for f in sorted(set(after) | set(old)):
        data, was, clean = after.get(f), old.get(f), new.get(f)
        if data == was:
            continue
        if was is not None and data is not None and hostile.matches(name, failed) and hostile.matches(f, put_back):
            problems.append(f"not put back after the failed read of {name}: {f} ({len(data)} bytes; old {len(was)} "
                            f"bytes)")
            continue
        if data is None:
            if clean is None and os.path.basename(f) != name:
                continue  # removed, as the clean run removes it
            problems.append(f"lost: {f}")
            continue
        sizes = f"{len(data)} bytes; {f'old {len(was)} bytes' if was is not None else 'none before'}"
        complete = clean is not None and (killtest.same(f, data, clean) or was is not None and
                                          hostile.matches(f, killtest.STORES) and
                                          killtest.as_killed(f, data, was, clean))
        if os.path.basename(f) == name:
            # A file the run completed and then read again (the experiment after its compaction) may be
            # the complete one; anything else made of it after its read failed is not.
            if not complete:
                problems.append(f"changed after its read failed: {f} ({sizes})")
        elif hostile.matches(f, killtest.LOGS):
            problems += parts_left({f: data}, {f: was} if was is not None else {}, "read")
        elif hostile.matches(f, HARDCOPIES):
            problems.append(f"a hardcopy made after a failed read: {f} ({sizes})")
        elif clean is None:
            problems.append(f"{'scratch' if killtest.is_scratch(f) else 'foreign'} file left: {f}")
        elif not complete:
            problems.append(f"neither old nor complete after a failed read: {f} ({sizes}"
                            f"{f'; clean {len(clean)} bytes' if clean is not None else ''})")
    return problems


def left_for_the_next_run(inj, after, clean, status=1):
    """The files a run may leave when the failed call was the one to remove them: a scratch file whose
    unlink failed, the lock file whose flock (for its removal) or unlink failed. The next run takes them
    up and removes them (the kill pass checks that it does). A name that could not be moved aside (the
    first step of its removal where others may write the folder) stays as after a failed unlink. A run
    that ends with status 0 leaves no scratch name of its own (a removal that failed once is made again
    at its end): only a lock file."""
    removal = inj.syscall in UNLINKS or inj.kind == "move aside"
    if inj.syscall != "flock" and not removal:
        return []
    return [f for f in after if f not in clean and killtest.is_scratch(f) and
            (hostile.matches(f, killtest.LOCK_FILES) or removal and status != 0) and
            re.sub(r"\.new(?:[0-9]+)_[0-9]+$", "", f) == inj.name]


def miss(hit, landed, aimed):
    """A planned failure that never came, or came on another file, tells nothing of the call aimed at: a
    problem of its own (hit: what injected_file found, landed: the file it stands for)."""
    if hit is None:
        return ["missed: the call aimed at was not made"]
    if hit not in ("", ".") and landed != aimed:
        return [f"missed: the failure hit {landed}, not {aimed}"]
    return []


# ---------------------------------------------------------------------------------------------------

# The sessions also run a second time, on the files their first run left: a listing or table is then there
# before the run, and a stopped run must leave its old bytes whole.
AGAIN = ("darvilo/cw", "kestravo/ffedit", "lundrive/sample", "sarpine/sample", "trismel/sample", "jobrin/sample")
AGAIN_SUFFIX = "+again"
# Every session runs twice over: in a folder of the run's own, and in a folder everyone may write (mode
# 0777, no sticky bit), where another user may swap any name, so that a removal there first moves the name
# aside to a private one (.aside<pid>_<n>): a failed step of that leaves the name where it was, or says
# where the file now is, and never a private name behind.
SHARED_SUFFIX = "+0777"
SHARED_MODE = 0o777
# The mark a run makes in each private folder of its own, the proof that a run made it.
RUN_MARK = ".zelm-run"
# The kind of an injection that fails the removal of a private folder (unlinkat with AT_REMOVEDIR), and its
# error.
PRIVATE_FOLDER, FOLDER_ERROR = "private folder", "EIO"


def plain_name(name):
    """The scenario's name without the suffixes of its variants."""
    return name.removesuffix(SHARED_SUFFIX).removesuffix(AGAIN_SUFFIX)


class Scenario(killtest.Scenario):
    def __init__(self, seed, again=False, shared=False):
        super().__init__(seed)
        self.again, self.shared = again, shared
        if again:
            self.name += AGAIN_SUFFIX
        if shared:
            self.name += SHARED_SUFFIX
        self.session = None
        self.said = b""  # what the clean run said
        self.injections = []
        self.made = 0
        self.stopped = 0  # runs that stopped and held
        self.completed = 0  # runs that completed and held
        self.missed = 0  # injections that hit no call, or another file than the one aimed at
        self.failures = []  # (injection, problems)
        self.known = []  # (injection, problems, why) of KNOWN outcomes


class FaultTest(killtest.KillTest):
    def __init__(self, a):
        super().__init__(a)
        self.summary = []  # every failing injection and its command
        self.case_results = []  # (scenario, case, problems) of the cases run
        self.references = {}  # scenario -> the files of its reference run (holma_reference)

    def holma_reference(self, sc):
        """The files HOLMA's session leaves on a reflection file of the first half of its records, with
        the experiment's count of them corrected to match."""
        with self.lock:
            if sc.name in self.references:
                return self.references[sc.name]
        files = dict(sc.seed.base)
        cut_records("SISC.S01", 69)(files)
        files["SISC.EXP"] = files["SISC.EXP"].replace(b"HST  1 NREF    69", b"HST  1 NREF    34")
        with tempfile.TemporaryDirectory(prefix="reference-", dir=self.work) as d:
            killtest.write_files(d, files)
            self.run(sc, d, 600)
            found = killtest.files_of(d)
        with self.lock:
            self.references[sc.name] = found
        return found

    @staticmethod
    def open_up(sc, directory):
        """Gives the run's folder the mode of the scenario's variant: everyone's (SHARED_MODE), or as made."""
        if sc.shared:
            os.chmod(directory, SHARED_MODE)

    def run(self, sc, directory, timeout):
        self.open_up(sc, directory)
        return super().run(sc, directory, timeout)

    def run_case(self, sc, case):
        """Runs one case of the scenario and judges it; said and recorded as an injection is."""
        files = dict(sc.seed.base)
        if case.cut:
            case.cut(files)
        stdin = sc.seed.stdin if case.stdin is None else \
            b"".join(sc.seed.stdin.splitlines(keepends=True)[:case.stdin])
        listings = new_listings(sc)
        listing = listings[0] if listings else None
        if case.of_listing and listing is None:
            return  # no listing of its own to arrange
        with tempfile.TemporaryDirectory(prefix="case-", dir=self.work) as d:
            killtest.write_files(d, files)
            arranged = case.arrange(d, listing) if case.arrange else None
            exe, args = self.exe(sc.seed.program), sc.seed.args
            if case.redirect:
                exe, args = "/bin/sh", ["-c", f'exec "$0" "$@" {case.redirect}', exe] + args
            o = hostile.run_program(exe, args, stdin, d, TOP, max(30.0, 20 * sc.seconds))
            problems = case.judge(d, o, arranged, sc, listing)
            after = killtest.files_of(d)
            present = names_there(d)
        # What a stop says of its files holds of them here too.
        if o.status == 1:
            problems += [p for p in untrue_claims(o.out + o.err, after, files, sc.said, replaced_beside(sc), present)
                         if p not in problems]
        with self.lock:
            self.case_results.append((sc.name, case.name, problems))
        if not problems:
            return
        status = "timeout" if o.timed_out else f"status {o.status}"
        kinds = tuple(sorted({re.sub(r" \(.*", "", p) for p in problems}))
        exe = "SOURCE_TREE/" + os.path.relpath(self.exe(sc.seed.program), TOP)
        run = f"zelm=SOURCE_TREE {exe} {' '.join(sc.seed.args)}".rstrip() + " < ../stdin.txt" + \
            (f" {case.redirect}" if case.redirect else "")
        what = f"{case.name}{f' ({listing})' if case.of_listing else ''}"
        self.reproducer(sc, (sc.name, case.name, kinds), f"{sc.name}: {case.name} -> {status}: {'; '.join(problems)}",
                        f"{run}  # made so first: {what}", files, after, stdin, o.out + o.err, f"{sc.name}: {what}",
                        status, problems)

    @staticmethod
    def installation_data(path):
        return os.path.realpath(path).startswith(os.path.join(os.path.realpath(TOP), "data") + os.sep)

    def prepare(self, sc):
        """The clean run and the trace; None, or why the session cannot be tested. A session run again
        starts from the files a first undisturbed run left (its listing or table there before it)."""
        if sc.again:
            with tempfile.TemporaryDirectory(prefix="first-", dir=self.work) as d:
                killtest.write_files(d, sc.seed.base)
                status, _ = self.run(sc, d, 600)
                if status != 0:
                    return f"the first run ends with status {status}"
                sc.seed = copy.copy(sc.seed)
                sc.seed.base = {n: data for n, data in killtest.files_of(d).items() if not killtest.is_scratch(n)}
        why = self.set_up(sc, kills=False)
        if not why and sc.clean[0] != 0:
            why = f"an undisturbed run ends with status {sc.clean[0]}"
        return why or self.trace(sc)

    def trace(self, sc):
        """Traces one undisturbed run and learns the session's files; None, or why it failed."""
        with tempfile.TemporaryDirectory(prefix="trace-", dir=self.work) as d:
            killtest.write_files(d, sc.seed.base)
            self.open_up(sc, d)
            trace_to = os.path.join(d, "..", os.path.basename(d) + ".trace")
            traced = TRACED + (ASIDE_TRACED if sc.shared else ())
            o = hostile.run_program("strace", ["-f", "-qq", "-y", "--seccomp-bpf", "-o", trace_to, "-e",
                                               "trace=" + ",".join(traced), self.exe(sc.seed.program)] +
                                    sc.seed.args, sc.seed.stdin, d, TOP, max(30.0, 20 * sc.seconds))
            with open(trace_to, encoding="latin-1") as f:
                text = f.read()
            os.unlink(trace_to)
            diffs = killtest.differences(o.status, killtest.files_of(d), *sc.clean)
            if diffs:
                return f"the traced run differs from the clean run: {'; '.join(diffs)}"
            calls = parse_trace(text)
            if not calls:
                return "the trace holds no call"
            pid = calls[0].pid
            # The files the session reads: those of its folder there before the run, and the installation's.
            base = set(sc.seed.base)
            sc.session = Session(calls, d, lambda path, key: key in base if key else self.installation_data(path),
                                 pid)
            sc.injections = sc.session.injections(self.a.every, sc.shared)
            sc.said = o.out + o.err
        return None

    def command(self, sc, inj, trace_to):
        return inj.strace(trace_to) + [self.exe(sc.seed.program)] + sc.seed.args

    def inject(self, sc, inj):
        with tempfile.TemporaryDirectory(prefix="fault-", dir=self.work) as d:
            killtest.write_files(d, sc.seed.base)
            self.open_up(sc, d)
            trace_to = d + ".trace"
            cmd = self.command(sc, inj, trace_to)
            o = hostile.run_program(cmd[0], cmd[1:], sc.seed.stdin, d, TOP, max(30.0, 20 * sc.seconds))
            with open(trace_to, encoding="latin-1") as f:
                text = f.read()
            os.unlink(trace_to)
            after = killtest.files_of(d)
            present = names_there(d)
            pid = self.first_pid(text)
            hit = injected_file(text, os.path.realpath(d), pid, inj.kill)
            folders, next_run = [], []
            if sc.shared and not o.timed_out and not inj.kill:
                # No private folder after a status-0 run, each said by a run that stops; the next run, where one
                # is left, takes it up and ends as a clean one, leaving none (but a folder holding a file the
                # run said it left there, which is the user's: "that folder is left for you").
                folders = private_folders_left(o.status, o.out + o.err, d, pid)
                if killtest.aside_names(d):
                    yours = {n.split("/")[0] for n in killtest.aside_names(d)
                             if "/" in n and n.encode("latin-1") in o.out + o.err}
                    status, _ = self.run(sc, d, max(30.0, 20 * sc.seconds))
                    if status != sc.clean[0]:
                        next_run.append(f"the next run ended with status {status} (clean: {sc.clean[0]})")
                    next_run += [f"{mask_pid(n, pid)} left after the next run" for n in killtest.aside_names(d)
                                 if n.split("/")[0] not in yours]
        name = inj.name
        landed = hit if hit in (None, "", ".") else os.path.basename(stands_for(sc.session.target(hit)))
        missed = hit is None or hit not in ("", ".") and landed != inj.name
        if hit:
            name = landed if hit != "." else inj.name
        if inj.interrupted:
            problems = interrupted_verdict(o.status, after, sc.clean, o.timed_out)
        elif inj.kind == PRIVATE_FOLDER:
            # Nothing of the user's failed: the run completes as a clean one, or stops naming the folder it
            # could not remove (as it is, not masked), every file old or complete.
            problems = verdict(o.status, o.out + o.err, inj.name.replace("<pid>", str(pid)), after, sc.seed.base,
                               sc.clean[1], o.timed_out, sc.said, inj.syscall, program=sc.seed.program)
        elif inj.kill:
            problems = killed_verdict(o.status, after, sc.seed.base, sc.clean[1], inj.name, inj.part, o.timed_out)
        else:
            as_left = dict(after)
            kept = left_aside(inj, o.status, o.out + o.err, after) if sc.shared else []
            for f in left_for_the_next_run(inj, after, sc.clean[1], o.status):
                del after[f]
            problems = kept + verdict(o.status, o.out + o.err, name, after, sc.seed.base, sc.clean[1], o.timed_out,
                               sc.said, inj.syscall, inj.read, "of the folder" in inj.what, inj.nothing_kept,
                               sc.seed.program, as_left, replaced_beside(sc), present)
            # A stop after a failed step of writing says what each file the run was writing is now.
            if o.status == 1 and not o.timed_out and inj.kind.split(" ")[0] in WRITE_STEPS and \
                    inj.errno in SAID_AFTER:
                problems += unsaid_files(o.out + o.err, sc.session.written_up_to(inj.syscall, inj.when), sc.said)
        problems = miss(hit, landed, inj.name) + problems + folders + next_run
        with self.lock:
            sc.made += 1
            sc.missed += missed
            # (What is known of a failed call says nothing of one interrupted or of a kill.)
            known = None if inj.interrupted or inj.kill else \
                KNOWN.get((plain_name(sc.name), inj.syscall, inj.name))
            if problems and known:
                sc.known.append((inj, problems, known))
            elif problems:
                sc.failures.append((inj, problems))
            elif o.status == 0:
                sc.completed += 1
            else:
                sc.stopped += 1
        if problems and not known:
            self.record(sc, inj, o, after, problems, hit)

    @staticmethod
    def first_pid(text):
        m = re.match(r"(\d+) ", text)
        return int(m.group(1)) if m else 0

    def reproducer_command(self, sc, inj):
        exe = "SOURCE_TREE/" + os.path.relpath(self.exe(sc.seed.program), TOP)
        strace = " ".join(shlex.quote(a) for a in inj.strace("../trace.txt"))
        # The output goes to files, as in the test: on a terminal it is written in more calls, and K differs.
        return (f"{'chmod 0777 . && ' if sc.shared else ''}zelm=SOURCE_TREE {strace} {exe} "
                f"{' '.join(sc.seed.args)}".rstrip() +
                " < ../stdin.txt > ../stdout.txt 2> ../stderr.txt")

    def record(self, sc, inj, o, after, problems, hit):
        status = "timeout" if o.timed_out else f"status {o.status}"
        kinds = tuple(sorted({re.sub(r" \(.*", "", p) for p in problems}))
        self.reproducer(sc, (sc.name, inj.syscall, inj.errno, inj.name, o.status, kinds),
                        f"{sc.name}: {inj.syscall} #{inj.when} {inj.errno} ({inj.what}) -> {status}: {'; '.join(problems)}",
                        self.reproducer_command(sc, inj), sc.seed.base, after, sc.seed.stdin, o.out + o.err,
                        f"{sc.name}: {inj.what}{'' if inj.kill else f' fails with {inj.errno}'}"
                        f"{'' if hit is not None else ' (the run made no such call)'}", status, problems)

    def reproducer(self, sc, key, line, run, old, after, stdin, said, what, status, problems):
        """Lists a failing run (line) with the command that repeats it (run) in the summary, and writes a
        new kind of failure (key) as a reproducer folder: old/ (the files before), after/, clean/,
        stdin.txt, output.txt (what it said) and cmd.txt (what: what was done)."""
        folder = self.findings.first(key, sc.name.replace("/", "-").replace("+", "-"))
        with self.lock:
            self.summary.append(f"{line}\n    cp -r old SCRATCH && cd SCRATCH && {run}")
            if folder:
                print(f"FAILURE {folder}: {line}", flush=True)
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        for sub, files in (("old", old), ("after", after), ("clean", sc.clean[1])):
            killtest.write_files(os.path.join(where, sub), files)
        with open(os.path.join(where, "stdin.txt"), "wb") as f:
            f.write(stdin)
        with open(os.path.join(where, "output.txt"), "wb") as f:
            f.write(said)
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            f.write(f"# {what}; the run left after/\n")
            f.write(f"cp -r old SCRATCH && cd SCRATCH && {run}\n")
            f.write(f"# {status} (the clean run: status {sc.clean[0]}, files clean/)\n")
            for p in problems:
                f.write(f"# {p}\n")


# ---------------------------------------------------------------------------------------------------
# Sessions on listings that are not plain files, and on reflection files shorter than their count: each
# run once and judged by its own rule.

class Case:
    """One run of a scenario's session with its folder arranged: arrange(folder, listing) makes what the
    run finds (a named pipe, a link, a folder), returning what judge needs; cut(files) changes the files
    before the run; stdin: the number of the session's answers given (None: all); judge(folder, outcome,
    arranged, scenario, listing) -> the problems. short: in the short pass too. of_listing: the case is
    of the first listing or table the clean run makes (listing; a scenario without one has no such case)."""

    def __init__(self, name, scenario, judge, arrange=None, cut=None, stdin=None, short=False, of_listing=False,
                 redirect=None):
        self.name, self.scenario, self.judge, self.arrange = name, scenario, judge, arrange
        self.cut, self.stdin, self.short, self.of_listing = cut, stdin, short, of_listing
        self.redirect = redirect  # of the standard streams, as a shell writes it ("> /dev/full")


def new_listings(sc):
    """The listings and tables the clean run of a scenario makes (there were none before it)."""
    return sorted(f for f in sc.clean[1] if hostile.matches(f, killtest.LOGS) and f not in sc.seed.base
                  and os.sep not in f)


class PipeReader:
    """Reads a named pipe in a thread until the run has ended, as a user's `cat` would: every writer's
    bytes, in order."""

    def __init__(self, path):
        self.path, self.got, self.done = path, bytearray(), False
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while not self.done:
            with open(self.path, "rb") as f:  # waits for a writer
                for block in iter(lambda: f.read(1 << 16), b""):
                    self.got += block

    def finish(self):
        """The bytes that came through, once the run has ended."""
        self.done = True
        while self.thread.is_alive():
            try:  # a reader still waiting for a writer is let go
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
            self.thread.join(0.2)
        return bytes(self.got)


def listing_through_pipe(link):
    """The case of a listing that is a named pipe (link: a symbolic link to one in a subfolder), read by
    the pass: the run ends as on a plain file, its whole part through the pipe, the pipe left a pipe."""
    def arrange(d, listing):
        pipe = os.path.join(d, "pipes", listing) if link else os.path.join(d, listing)
        os.makedirs(os.path.dirname(pipe), exist_ok=True)
        os.mkfifo(pipe)
        if link:
            os.symlink(os.path.join("pipes", listing), os.path.join(d, listing))
        return pipe, PipeReader(pipe)

    def judge(d, o, arranged, sc, listing):
        pipe, reader = arranged
        got = reader.finish()
        after = killtest.files_of(d)
        problems = [] if not o.timed_out else ["timeout: the run did not end"]
        if not os.path.exists(pipe) or not stat.S_ISFIFO(os.lstat(pipe).st_mode):
            problems.append(f"the named pipe {os.path.relpath(pipe, d)} is no longer a pipe")
        if link and not os.path.islink(os.path.join(d, listing)):
            problems.append(f"the link {listing} is no longer a link")
        clean = {f: data for f, data in sc.clean[1].items() if f != listing}
        problems += [f"not as on a plain file: {p}" for p in killtest.differences(o.status, after, sc.clean[0], clean)]
        if not killtest.same(listing, got, sc.clean[1][listing]):
            problems.append(f"the part through the pipe is not the clean run's {listing} ({len(got)} bytes; "
                            f"clean {len(sc.clean[1][listing])} bytes)")
        return problems
    return arrange, judge


def unfinished_through_link(d, o, arranged, sc, listing):
    """A run that stops unfinished with its listing a symbolic link to a file not there yet: the link is
    still the same link, and no empty file is left where it leads (a part the run keeps is there whole)."""
    target = os.path.join("logs", listing)
    problems = not_stopped(o, sc)
    path = os.path.join(d, listing)
    if not os.path.islink(path) or os.readlink(path) != target:
        problems.append(f"the link {listing} -> {target} is gone"
                        f"{' (a plain file in its place)' if os.path.isfile(path) and not os.path.islink(path) else ''}")
    led = os.path.join(d, target)
    if os.path.isfile(led) and os.path.getsize(led) == 0:
        problems.append(f"an empty {target} left where the link leads")
    left = [f for f in killtest.files_of(d) if killtest.is_scratch(f) and f not in sc.seed.base]
    problems += [f"scratch file left: {f}" for f in left]
    return problems


def link_to_missing(d, listing):
    os.makedirs(os.path.join(d, "logs"))
    os.symlink(os.path.join("logs", listing), os.path.join(d, listing))


def cut_records(name, count):
    """A cut that leaves the first half of the count records of a reflection file of fixed-length records."""
    def cut(files):
        data = files[name]
        size = len(data) // count
        files[name] = data[:size * (count // 2)]
    return cut


def cut_inside_record(name, count):
    """A cut inside the record after the first half of the count records (cut_records), 100 bytes into it."""
    def cut(files):
        data = files[name]
        size = len(data) // count
        files[name] = data[:size * (count // 2) + min(100, size - 1)]
    return cut


def keep_bytes(name):
    """An arrange that gives the judge the bytes of the file as the run finds it."""
    def arrange(d, listing):
        with open(os.path.join(d, name), "rb") as f:
            return f.read()
    return arrange


def remove(name):
    def cut(files):
        del files[name]
    return cut


def said_new(o, sc):
    """The lines the run said that the clean run did not."""
    usual = set(sc.said.splitlines())
    return [ln for ln in (o.out + o.err).splitlines() if ln not in usual]


def not_stopped(o, sc, name=None):
    """The problems of a run that must stop with status 1 (and a line naming the file called name)."""
    if o.timed_out:
        return ["timeout: the run did not end"]
    problems = [] if o.status == 1 else [f"status {o.status}, not 1"]
    if name and not any(name.encode("latin-1") in ln for ln in said_new(o, sc)):
        problems.append(f"no line names {name}")
    return problems


def trismel_short(d, o, arranged, sc, listing):
    """TRISMEL with a reflection file shorter than its count: it stops with status 1 naming the file and
    gives its table up (a table missing rows is not a result)."""
    problems = not_stopped(o, sc, "SIREF.R01")
    after = killtest.files_of(d)
    for f in sorted(f for f in after if hostile.matches(f, ("*.TBL",))):
        if after[f] != sc.seed.base.get(f):
            problems.append(f"a table kept though rows are missing: {f} ({len(after[f])} bytes)")
    problems += [f"scratch file left: {f}" for f in after if killtest.is_scratch(f) and f not in sc.seed.base]
    return problems


def holma_short(reference):
    """HOLMA with a reflection file shorter than its count: it keeps the records it reduced and the count
    corrected (as a run on a file of that many records with that count leaves them: reference, (status,
    files) of such a run), says so naming the file and stops with status 1."""
    def judge(d, o, arranged, sc, listing):
        problems = not_stopped(o, sc, "SISC.S01")
        after = killtest.files_of(d)
        ref = reference(sc)
        if after.get("SISC.S01") != ref.get("SISC.S01"):
            problems.append("the reduced records not kept in SISC.S01")
        if killtest.records(killtest.normalised("SISC.EXP", after.get("SISC.EXP", b""))) != \
                killtest.records(killtest.normalised("SISC.EXP", ref.get("SISC.EXP", b""))):
            problems.append("SISC.EXP is not the experiment of the records read, with their count")
        problems += [f"scratch file left: {f}" for f in after if killtest.is_scratch(f) and f not in sc.seed.base]
        return problems
    return judge


def holma_cut(reference):
    """HOLMA with a reflection file that ends inside a record: the record cut short is the end of the file,
    so the run ends as on a file of the whole records before it (holma_short: the records reduced and
    their count kept, status 1 naming the file), and the bytes of the record cut short stay after them."""
    def judge(d, o, arranged, sc, listing):
        ref = reference(sc)
        tail = arranged[len(ref.get("SISC.S01", b"")):]
        problems = holma_short(lambda _: dict(ref, **{"SISC.S01": ref.get("SISC.S01", b"") + tail}))(
            d, o, arranged, sc, listing)
        return [p.replace("the reduced records not kept", "the reduced records and the cut one's bytes not kept")
                for p in problems]
    return judge


def holma_missing(d, o, arranged, sc, listing):
    """HOLMA without its reflection file: as with one that cannot be read, the run stops with status 1
    naming the file, and the experiment is as it was (the run says so); no reflection file appears."""
    problems = not_stopped(o, sc, "SISC.S01")
    after = killtest.files_of(d)
    if after.get("SISC.EXP") != sc.seed.base.get("SISC.EXP"):
        problems.append("SISC.EXP changed though its reflection file is missing")
    if not any(b"The experiment file SISC.EXP is unchanged" in ln for ln in said_new(o, sc)):
        problems.append("the run does not say that SISC.EXP is unchanged")
    if "SISC.S01" in after:
        problems.append("a SISC.S01 made by the run")
    problems += [f"scratch file left: {f}" for f in after if killtest.is_scratch(f) and f not in sc.seed.base]
    return problems


def stopped_on_bad_input(d, o, arranged, sc, listing):
    """A run that stops on bad input keeps its part of each listing or table it adds to, after the old
    bytes, and the part of one of them ends with the message that stopped it (a line the run said that
    the clean run did not): it tells the user what happened."""
    problems = not_stopped(o, sc)
    after, said = killtest.files_of(d), set(ln.strip() for ln in said_new(o, sc) if ln.strip())
    parts = {}
    for f in sorted(f for f in after if hostile.matches(f, killtest.LOGS)):
        before = sc.seed.base.get(f, b"")
        if not after[f].startswith(before):
            problems.append(f"the old bytes of {f} not kept")
        elif after[f] != before:
            parts[f] = after[f][len(before):]
    ends = {f: ([ln.strip() for ln in part.splitlines() if ln.strip()] or [b""])[-1] for f, part in parts.items()}
    if not parts:
        problems.append("no part kept in a listing or table")
    elif not any(end in said for end in ends.values()):
        problems.append("no part ends with the message that stopped the run (" +
                        "; ".join(f"{f} ends {end.decode('latin-1')[:60]!r}" for f, end in ends.items()) + ")")
    problems += [f"scratch file left: {f}" for f in after if killtest.is_scratch(f) and f not in sc.seed.base]
    return problems


def failed_stream(name):
    """A run whose standard output is a full device, or whose standard input is a folder (name: which
    stream): judged as a run in which a write into any other file, or a read of it, failed."""
    def judge(d, o, arranged, sc, listing):
        after = killtest.files_of(d)
        read = name == STANDARD_INPUT
        return verdict(o.status, o.out + o.err, name, after, sc.seed.base, sc.clean[1], o.timed_out, sc.said,
                       None if read else "write", read, False, True, sc.seed.program, None, replaced_beside(sc),
                       names_there(d))
    return judge


def output_a_folder(name):
    def arrange(d, listing):
        os.mkdir(os.path.join(d, name))
    return arrange


def edit(name, old, new):
    def cut(files):
        files[name] = files[name].replace(old, new)
    return cut


def cases(ft, every):
    """The cases of the pass (every: the long pass's, else the short pass's)."""
    found = []
    for sc_name in [sc for sc in killtest.SCENARIOS if sc not in killtest.KILL_ONLY] if every else ("sarpine/sample",):
        for link in (False, True):
            arrange, judge = listing_through_pipe(link)
            found.append(Case(f"the listing {'a link to ' if link else ''}a named pipe", sc_name, judge, arrange,
                              short=sc_name == "sarpine/sample" and not link, of_listing=True))
    for sc_name, answers in [("trismel/sample", 0)] + ([("trismel/sample", 1), ("trismel/sample", 3),
                                                        ("jobrin/sample", 0), ("jobrin/sample", 1)] if every else []):
        found.append(Case(f"the listing a link to a missing file, the answers ended after {answers}", sc_name,
                          unfinished_through_link, link_to_missing, stdin=answers, short=answers == 0,
                          of_listing=True))
    found.append(Case("SIREF.R01 shorter than its count", "trismel/sample", trismel_short,
                      cut=cut_records("SIREF.R01", 154), short=True))
    found.append(Case("SISC.S01 shorter than its count", "holma/sample", holma_short(ft.holma_reference),
                      cut=cut_records("SISC.S01", 69), short=True))
    found.append(Case("SISC.S01 cut inside a record", "holma/sample", holma_cut(ft.holma_reference),
                      arrange=keep_bytes("SISC.S01"), cut=cut_inside_record("SISC.S01", 69), short=True))
    found.append(Case("SISC.S01 missing", "holma/sample", holma_missing, cut=remove("SISC.S01"), short=True))
    found.append(Case("SICOR.P01 a folder", "darvilo/cw", stopped_on_bad_input, output_a_folder("SICOR.P01"),
                      short=True))
    # The standard streams of every session that adds to a listing or table (short: a few).
    for sc_name in [sc for sc in killtest.SCENARIOS if sc not in killtest.KILL_ONLY] if every else \
            ("darvilo/cw", "trismel/sample", "jobrin/sample"):
        found.append(Case("the standard output a full device", sc_name, failed_stream(STANDARD_OUTPUT),
                          redirect="> /dev/full", short=True))
        found.append(Case("the standard input a folder", sc_name, failed_stream(STANDARD_INPUT),
                          redirect="< .", short=True))
    found.append(Case("a space group symbol that cannot be read", "lundrive/sample", stopped_on_bad_input,
                      cut=edit("SIREF.EXP", b"CRS2  SG SYM  R -3 c", b"CRS2  SG SYM  R -0 c")))
    return [c for c in found if every or c.short]


def sample_of(injections, n, rng):
    """At most n injections, spread over the kinds of call and the files: a round over the (call, file)
    groups in random order, taking one of each in turn."""
    if n <= 0 or len(injections) <= n:
        return list(injections)
    groups = {}
    for inj in injections:
        groups.setdefault((inj.syscall, inj.name), []).append(inj)
    order = sorted(groups)
    rng.shuffle(order)
    for g in order:
        rng.shuffle(groups[g])
    picked = []
    while len(picked) < n:
        for g in order:
            if groups[g] and len(picked) < n:
                picked.append(groups[g].pop())
    return picked


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--every", action="store_true",
                   help="fail every call into each file in turn, not only the first, a middle and the last")
    p.add_argument("--sample", type=int, default=0,
                   help="at most this many injections per session, drawn at random (default 0: every one)")
    killtest.common_options(p, "the sample", "fault-findings",
                            [sc for sc in killtest.SCENARIOS if sc not in killtest.KILL_ONLY])
    a = p.parse_args(argv)
    if not shutil.which("strace"):
        print("strace is not installed (scripts/setup.sh installs it)", file=sys.stderr)
        return 2
    wanted = killtest.chosen_scenarios(a.scenarios)
    if wanted is None:
        return 2
    ft = FaultTest(a)
    scenarios = []
    try:
        start = time.monotonic()
        loaded = ft.load(wanted)
        if loaded is None:
            return 2
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            ready = [(sc, pool.submit(ft.prepare, sc)) for shared in (False, True) for sc in
                     [Scenario(s, shared=shared) for s in loaded] +
                     [Scenario(s, again=True, shared=shared) for s in loaded if f"{s.program}/{s.name}" in AGAIN]]
        for sc, f in ready:
            why = f.result()
            if why:
                ft.setup_failures.append(f"{sc.name}: {why}")
                print(ft.setup_failures[-1], flush=True)
            else:
                scenarios.append(sc)
        tasks = [(sc, inj) for sc in scenarios
                 for inj in sample_of(sc.injections, a.sample, random.Random(f"{a.seed}:{sc.name}"))]
        by_name = {sc.name: sc for sc in scenarios}
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            futures = [pool.submit(ft.run_case, by_name[c.scenario], c) for c in cases(ft, a.every)
                       if c.scenario in by_name]
            futures += [pool.submit(ft.inject, sc, inj) for sc, inj in tasks]
            for f in futures:
                f.result()
    finally:
        shutil.rmtree(ft.work, ignore_errors=True)

    with open(os.path.join(ft.out, "summary.txt"), "w", encoding="utf-8") as f:
        f.write("# Every injection that failed, and the command that repeats it in a copy of the folder old/\n"
                "# of the session's reproducer (SOURCE_TREE: the top of the project):\n")
        f.write("\n".join(sorted(ft.summary)) + "\n")
    print(f"{sum(sc.made for sc in scenarios)} injections in {time.monotonic() - start:.0f} s:")
    for sc in scenarios:
        print(f"  {sc.name}: {sc.made} of {len(sc.injections)} injections (writes into "
              f"{len({f for f, _ in sc.session.writes})} files, opens of {len(sc.session.reads)}): "
              f"{sc.stopped} stopped, {sc.completed} completed, {len(sc.failures)} failed"
              f"{f', {sc.missed} hit no call or another file' if sc.missed else ''}"
              f"{f'; {sc.session.others} calls of other processes left alone' if sc.session.others else ''}")
    if ft.case_results:
        print(f"{len(ft.case_results)} sessions on listings that are not plain files and on short reflection files: "
              f"{sum(not p for _, _, p in ft.case_results)} held, {sum(bool(p) for _, _, p in ft.case_results)} failed")
    for sc in scenarios:
        for inj, problems, why in sc.known:
            print(f"known: {sc.name}: {inj.what}: {'; '.join(problems)} ({why})")
    for (name, *_), (count, folder) in sorted(ft.findings.items(), key=lambda kv: kv[1][1]):
        print(f"FAILED {folder}: {count} injection(s)")
    for text in ft.setup_failures:
        print(f"FAILED {text}")
    if ft.findings:
        print(f"reproducers and {os.path.join(ft.out, 'summary.txt')} in {ft.out}")
    if ft.findings or ft.setup_failures:
        return 1
    print("every injection held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
