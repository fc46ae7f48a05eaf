#!/usr/bin/python3
"""Fault injection: a write, rename, fsync, close, open, read or seek that fails ends the run with a
message naming the file, and leaves every file old or complete.

The sessions are the kill test's (scripts/killtest.py: the README session of every program), and those of
AGAIN once more on the files their first run left (a listing or table is then there before the run). For
each, the program first runs undisturbed (the clean run: its status and files), then once under strace,
which tells which files the session writes (a scratch name beside a target, renamed into place, stands
for the target) and which it reads (the files of its folder and of the installation data). Then, one run
each, strace's fault injection (strace -e inject=SYSCALL:error=ERRNO:when=K; an LD_PRELOAD interposer would
not see the writes glibc's stdio makes inside itself) fails one call:

  - the first, a middle and the last (with --every: each) write, writev, pwrite64, rename, fsync,
    fdatasync and close into each file the session writes (ENOSPC for the writes, EIO for fsync and
    close, EACCES, ENOSPC and EXDEV in turn for rename), the fsync of the folder after a rename counting
    as the renamed file's;
  - the first, a middle and the last (each) ftruncate (EIO), fchmod (EPERM), flock (ENOLCK), unlink
    (EACCES, EIO) and open that creates a file (EACCES, ENOSPC, EDQUOT) of each file of its folder, the
    lock file and scratch files included (a scratch name stands for the file it is made beside);
  - the first, a middle and the last (each) open of each file it reads (EACCES, EIO, EMFILE in turn);
  - the first, a middle and the last (each) read and pread64 (EIO, EINTR in turn) and lseek (EIO) of each
    file of its folder and of the installation data.

A run gathers what it appends to a listing or table in a nameless scratch file (opened O_TMPFILE, shown
by strace as "FOLDER/#INODE", deleted) and appends it whole when it closes the unit. Its inode differs from
run to run: the trace names it as the listing or table opened just before it, with "#part" after the name
(NAME.LST#part), and a stopped run must name the listing or table.

The call is counted per system call of the program's process, as strace counts (the clean trace gives
K; the program's output goes to files, as a terminal would make other calls); the run is traced again,
and the call strace marks "(INJECTED)" names the file that failed. A planned failure that strace never
made, or made on another file, is a miss and fails the pass (unless KNOWN). After the run one of two
outcomes must hold:

  - the run stopped (status 1) with a line on its terminal, one the clean run does not print, that names
    the file (its base name); after it no line says of that file that a step was done ("is compacted",
    "was written"...) or names a later step (a sync after a failed write or rename), and no success text
    is printed; and
    after a failed write or change every file is the old one or the complete new one (killtest's rules:
    the date and time of the run aside; an existing experiment made of old and new records, each
    histogram and phase it counts complete); a listing or table holds exactly its bytes from before the
    run, then nothing or a beginning of the run's own part (what the clean run added), then lines the
    terminal shows too; no file lost, no other file, no scratch file left (a lock file whose own flock or
    unlink failed may stay: the next run removes it);
    after a failed read or seek every file is the old one or the clean run's complete one (the run may
    have completed files before the read that failed; an existing experiment may be made of old and new
    records, each histogram and phase it counts complete), while a listing or table holds, as after a
    failed write, its bytes from before the run, then nothing or a beginning of the run's own part, then
    lines the terminal shows too, a hardcopy is the old one or absent (never made from data that could not be read),
    and the file whose read failed is old (or the complete one, read again after the run completed it);
    no file lost, no other file, no scratch file left;
  - the run completed (status 0) and every file is the clean run's.

A file under its real name that is neither old nor complete always fails. Each failing injection is
listed with its strace command in --out/summary.txt; each new kind of failure of a session is written as
a reproducer folder (old/, after/, clean/, stdin.txt, output.txt, cmd.txt) into --out.

  scripts/faulttest.py --jobs 4                                    # the short pass of test.sh
  scripts/faulttest.py --every --jobs 6 --out /tmp/fault-findings  # the long pass: every call in turn
  scripts/faulttest.py --scenarios farnovek,lundrive --sample 5 --seed 2

The plain build (build/) is used by default. Exit status: 0 when every injection held, 1 when one failed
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
# The errors injected, taken in turn over the calls of a kind that are made to fail (an open that creates
# a file has its own, CREATE_ERRORS).
ERRORS = {**{c: ("ENOSPC",) for c in WRITES}, **{c: ("EIO",) for c in SYNCS}, "close": ("EIO",),
          **{c: ("EACCES", "ENOSPC", "EXDEV") for c in RENAMES}, **{c: ("EACCES", "EIO", "EMFILE") for c in OPENS},
          "read": ("EIO", "EINTR"), "pread64": ("EIO", "EINTR"), "lseek": ("EIO",),
          "ftruncate": ("EIO",), "fchmod": ("EPERM",), "flock": ("ENOLCK",),
          **{c: ("EACCES", "EIO") for c in UNLINKS}}
CREATE_ERRORS = ("EACCES", "ENOSPC", "EDQUOT")

# One line of `strace -f -qq -y`: the process, the call and its arguments, and what it returned (a call
# another process interrupts is written in two parts; only its first part counts it).
CALL = re.compile(r"^(?P<pid>\d+) +(?P<name>\w+)\((?P<args>.*?)(?:\) += (?P<ret>.*)| <unfinished \.\.\.>)$")
FD_PATH = re.compile(r"^-?\d+<(?P<path>[^>]*)>")
RESULT_PATH = re.compile(r"^(?P<fd>-?\d+)<(?P<path>[^>]*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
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


def parse_trace(text):
    """The calls of a trace of TRACED (strace -f -qq -y), in order. Each has its file: the descriptor's
    path (write, fsync, close), the path opened (open), or the new name (rename, with the old name as
    target: the name that was renamed). A nameless scratch file (opened O_TMPFILE, which strace shows as
    "FOLDER/#INODE", deleted) holds the part a run appends to a listing or table, opened just before it
    by the same process: its calls name it as that file with PART after it, the same in every run
    whatever its inode. injected: the call strace marked "(INJECTED)"."""
    calls, counts = [], {}
    last_opened, parts = {}, {}  # pid -> the path it opened last; a nameless file's path -> what it is part of
    for line in text.splitlines():
        m = CALL.match(line)
        if not m or m["name"] not in TRACED:
            continue
        pid, name, args, ret = int(m["pid"]), m["name"], m["args"], m["ret"]
        counts[pid, name] = number = counts.get((pid, name), 0) + 1
        injected = ret is not None and ret.endswith(INJECTED)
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
        if name in RENAMES:
            names = [unescape(s) for s in STRING.findall(args)]
            dirs = [d["path"] for d in DIR_FD.finditer(args)]
            if len(names) < 2:
                continue
            old, new = (os.path.join(dirs[i], names[i]) if i < len(dirs) else names[i] for i in (0, 1))
            calls.append(Call(pid, name, number, new, ok=ok, target=old, injected=injected))
        elif name in OPENS or name in UNLINKS:
            r = RESULT_PATH.match(ret or "") if name in OPENS else None
            names = STRING.findall(args)
            d = DIR_FD.match(args)
            path = r["path"] if r else (os.path.join(d["path"], unescape(names[0])) if d and names else
                                        unescape(names[0]) if names else None)
            if r and "O_DIRECTORY" not in args:
                last_opened[pid] = r["path"]
            if path is not None:
                calls.append(Call(pid, name, number, path, flags=args, ok=bool(r) if name in OPENS else ok,
                                  injected=injected))
        else:
            f = FD_PATH.match(args)
            path = f["path"] if f else None
            if path is not None and NAMELESS.search(path):
                path = parts[path] + PART if path in parts else path
            calls.append(Call(pid, name, number, path, ok=ok, injected=injected))
    return calls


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

    def __init__(self, syscall, errno, when, name, what, read=False):
        self.syscall, self.errno, self.when, self.name, self.what = syscall, errno, when, name, what
        self.read = read  # a read or seek of a file read: judged by the rule for reads

    def strace(self, trace_to):
        # The opens are traced too, to tell which file a nameless part belongs to (tracing a call does not
        # change how the injected call is counted).
        traced = ",".join([self.syscall] + [c for c in OPENS if c != self.syscall])
        return ["strace", "-f", "-qq", "-y", "--seccomp-bpf", "-o", trace_to, "-e", f"trace={traced}",
                "-e", f"inject={self.syscall}:error={self.errno}:when={self.when}"]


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
        last_renamed = {}
        self.writes, self.reads = {}, {}  # (file, kind) -> [Call]; file -> [Call]
        self.changes = {}  # (file, kind) -> [Call]: ftruncate, fchmod, flock, unlink, an open that creates
        self.io = {}  # (file, kind) -> [Call]: read, pread64 and lseek of the files the session reads or writes
        self.others = sum(c.pid != self.pid for c in calls)  # calls of other processes and threads
        for c in calls:
            if c.name in RENAMES and c.ok:
                old, new = self.key(c.target), self.key(c.path)
                if old and new:
                    self.renamed[old] = new
        for c in calls:
            if c.pid != self.pid:
                continue  # strace counts per process: only the program's own calls can be aimed at
            key = self.key(c.path)
            if c.name in RENAMES:
                if key:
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
                # read back) and of the installation's data; not of the answers or the terminal.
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

    def key(self, path):
        """path relative to the run's folder with the run's process id masked; None outside it."""
        if path is None:
            return None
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
        key = self.resolve(key)
        return re.sub(r"\.new(?:<pid>|[0-9]+)_[0-9]+$", "", key)

    def injections(self, every=False):
        """The calls to fail: the first, a middle and the last of each kind into each file (every: each
        call), the errors taken in turn."""
        found = []
        for f, kind, calls in [(f, kind, cs) for (f, kind), cs in sorted(self.writes.items())] + \
                [(f, kind, cs) for (f, kind), cs in sorted(self.changes.items())] + \
                [(f, "open", cs) for f, cs in sorted(self.reads.items())] + \
                [(f, kind, cs) for (f, kind), cs in sorted(self.io.items())]:
            for i, c in enumerate(calls if every else first_middle_last(calls)):
                errors = CREATE_ERRORS if kind == "create" else ERRORS[c.name]
                errno = errors[i % len(errors)]
                which = calls.index(c) + 1
                what = f"{kind} {which} of {len(calls)} {'into' if kind in WRITES or kind == 'rename' else 'of'} {f}"
                # A read or seek of a listing or table (its end, its gathered part) is a step of writing it:
                # judged as a failed write, since nothing else is made from what it holds.
                found.append(Injection(c.name, errno, c.number, os.path.basename(stands_for(self.target(f))), what,
                                       read=kind in READS and not hostile.matches(stands_for(f), killtest.LOGS)))
        return found


def mask_pid(name, pid):
    """name with the run's process id (in scratch names) as <pid>; a very small id is left alone."""
    return re.sub(rf"(?<![0-9]){pid}(?![0-9])", "<pid>", name) if pid >= 100 else name


def injected_file(trace_text, directory, pid):
    """The file of the call strace marked injected (its key, scratch names masked), "" when it is
    outside the folder, None when no call was injected."""
    for c in parse_trace(trace_text):
        if not c.injected:
            continue
        if c.path is None:
            return ""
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


def verdict(status, said, name, after, old, new, timed_out=False, clean_said=b"", syscall=None, read=False,
            placed=False):
    """The problems of a run in which a call on the file called name failed: status, what it said
    (bytes), the files after it, before it (old) and after a clean run (new). Empty when it held.
    clean_said: what the clean run said (its lines do not count as naming the file). read: the call was
    a read or seek, after which a stopped run must leave every file old (what it would make from the
    data it could not read is never complete)."""
    if timed_out:
        return ["timeout: the run did not end"]
    if status == 0:
        return [f"completed, but {d}" for d in killtest.differences(0, after, 0, new)]
    if status != 1:
        return [f"crash: ended with {f'signal {-status}' if status < 0 else f'status {status}'}"]
    problems = [] if names(said, name, clean_said) else [f"stopped without naming {name}"]
    problems += claims(said, name, clean_said, syscall, placed)

    if read:
        return problems + after_failed_read(name, after, old, new, said)

    def held(f, data):
        if hostile.matches(f, killtest.LOGS):
            return stopped_listing(f, data, old.get(f), new.get(f), said)
        return killtest.as_killed(f, data, old.get(f), new.get(f))
    return problems + killtest.unfinished_files(after, old, new, held, stale_scratch=False)


# The plots' hardcopy files.
HARDCOPIES = ("*.PS", "*.HGL", "*.EPS", "*.ps", "*.eps")


def after_failed_read(name, after, old, new, said=b""):
    """The problems of the files a run left that stopped after a read or seek of the file called name
    failed. The run may have completed files before the read that failed: each file is the old one or
    the clean run's complete one (an existing experiment may mix old and new records, each histogram
    and phase it counts complete); a listing or table holds its old bytes whole, then nothing or a
    beginning of this run's own part (what it wrote up to its stop, which tells the user where it
    stopped), then lines its terminal shows too; a hardcopy is old or absent (never made from data that
    could not be read); and the file whose read failed is old, or complete when the run completed it
    before it read it again. No other file, none lost."""
    problems = []
    for f in sorted(set(after) | set(old)):
        data, was, clean = after.get(f), old.get(f), new.get(f)
        if data == was:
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
            if was is None and not data:
                problems.append(f"an empty listing or table left after a failed read: {f}")
            elif not stopped_listing(f, data, was, clean, said):
                problems.append(f"a listing or table not old after a failed read: {f} ({sizes})")
        elif hostile.matches(f, HARDCOPIES):
            problems.append(f"a hardcopy made after a failed read: {f} ({sizes})")
        elif clean is None:
            problems.append(f"{'scratch' if killtest.is_scratch(f) else 'foreign'} file left: {f}")
        elif not complete:
            problems.append(f"neither old nor complete after a failed read: {f} ({sizes}"
                            f"{f'; clean {len(clean)} bytes' if clean is not None else ''})")
    return problems


def left_for_the_next_run(inj, after, clean):
    """The files a run may leave when the failed call was the one to remove them: a scratch file whose
    unlink failed, the lock file whose flock (for its removal) or unlink failed. The next run takes them
    up and removes them (the kill pass checks that it does)."""
    if inj.syscall not in ("flock",) + UNLINKS:
        return []
    return [f for f in after if f not in clean and killtest.is_scratch(f) and
            (hostile.matches(f, killtest.LOCK_FILES) or inj.syscall in UNLINKS) and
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


class Scenario(killtest.Scenario):
    def __init__(self, seed, again=False):
        super().__init__(seed)
        self.again = again
        if again:
            self.name += AGAIN_SUFFIX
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
            trace_to = os.path.join(d, "..", os.path.basename(d) + ".trace")
            o = hostile.run_program("strace", ["-f", "-qq", "-y", "--seccomp-bpf", "-o", trace_to, "-e",
                                               "trace=" + ",".join(TRACED), self.exe(sc.seed.program)] +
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
            sc.injections = sc.session.injections(self.a.every)
            sc.said = o.out + o.err
        return None

    def command(self, sc, inj, trace_to):
        return inj.strace(trace_to) + [self.exe(sc.seed.program)] + sc.seed.args

    def inject(self, sc, inj):
        with tempfile.TemporaryDirectory(prefix="fault-", dir=self.work) as d:
            killtest.write_files(d, sc.seed.base)
            trace_to = d + ".trace"
            cmd = self.command(sc, inj, trace_to)
            o = hostile.run_program(cmd[0], cmd[1:], sc.seed.stdin, d, TOP, max(30.0, 20 * sc.seconds))
            with open(trace_to, encoding="latin-1") as f:
                text = f.read()
            os.unlink(trace_to)
            after = killtest.files_of(d)
            hit = injected_file(text, os.path.realpath(d), self.first_pid(text))
        name = inj.name
        landed = hit if hit in (None, "", ".") else os.path.basename(stands_for(sc.session.target(hit)))
        missed = hit is None or hit not in ("", ".") and landed != inj.name
        if hit:
            name = landed if hit != "." else inj.name
        for f in left_for_the_next_run(inj, after, sc.clean[1]):
            del after[f]
        problems = verdict(o.status, o.out + o.err, name, after, sc.seed.base, sc.clean[1], o.timed_out, sc.said,
                           inj.syscall, inj.read, "of the folder" in inj.what)
        problems = miss(hit, landed, inj.name) + problems
        with self.lock:
            sc.made += 1
            sc.missed += missed
            known = KNOWN.get((sc.name.removesuffix(AGAIN_SUFFIX), inj.syscall, inj.name))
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
        return (f"zelm=SOURCE_TREE {strace} {exe} {' '.join(sc.seed.args)}".rstrip() +
                " < ../stdin.txt > ../stdout.txt 2> ../stderr.txt")

    def record(self, sc, inj, o, after, problems, hit):
        run = self.reproducer_command(sc, inj)
        status = "timeout" if o.timed_out else f"status {o.status}"
        line = f"{sc.name}: {inj.syscall} #{inj.when} {inj.errno} ({inj.what}) -> {status}: {'; '.join(problems)}"
        kinds = tuple(sorted({re.sub(r" \(.*", "", p) for p in problems}))
        folder = self.findings.first((sc.name, inj.syscall, inj.name, o.status, kinds),
                                     sc.name.replace("/", "-").replace("+", "-"))
        with self.lock:
            self.summary.append(f"{line}\n    cp -r old SCRATCH && cd SCRATCH && {run}")
            if folder:
                print(f"FAILURE {folder}: {line}", flush=True)
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        for sub, files in (("old", sc.seed.base), ("after", after), ("clean", sc.clean[1])):
            killtest.write_files(os.path.join(where, sub), files)
        with open(os.path.join(where, "stdin.txt"), "wb") as f:
            f.write(sc.seed.stdin)
        with open(os.path.join(where, "output.txt"), "wb") as f:
            f.write(o.out + o.err)
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            f.write(f"# {sc.name}: {inj.what} fails with {inj.errno}"
                    f"{'' if hit is not None else ' (the run made no such call)'}; the run left after/\n")
            f.write(f"cp -r old SCRATCH && cd SCRATCH && {run}\n")
            f.write(f"# {status} (the clean run: status {sc.clean[0]}, files clean/)\n")
            for p in problems:
                f.write(f"# {p}\n")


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
    killtest.common_options(p, "the sample", "fault-findings")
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
            ready = [(sc, pool.submit(ft.prepare, sc)) for sc in
                     [Scenario(s) for s in loaded] +
                     [Scenario(s, again=True) for s in loaded if f"{s.program}/{s.name}" in AGAIN]]
        for sc, f in ready:
            why = f.result()
            if why:
                ft.setup_failures.append(f"{sc.name}: {why}")
                print(ft.setup_failures[-1], flush=True)
            else:
                scenarios.append(sc)
        tasks = [(sc, inj) for sc in scenarios
                 for inj in sample_of(sc.injections, a.sample, random.Random(f"{a.seed}:{sc.name}"))]
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for f in [pool.submit(ft.inject, sc, inj) for sc, inj in tasks]:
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
