#!/usr/bin/python3
"""Kill test: a program killed at any moment leaves every file either as it was or complete.

Each scenario is a working session of a program that writes files: its bundled sample and answers, the
same as the README's example (taken from the seed sessions of scripts/fuzz.py). For each, the program
first runs undisturbed in a scratch directory: its exit status and files make the clean run, and a
second undisturbed run on the clean run's files makes the rerun; the shortest of five more runs, timed
from the moment the process exists, is the run's length. Then, --kills times, a scratch directory gets
the old files, the program starts with the answers and gets SIGKILL at a random moment between 1 ms and
that length (so that the kills land while it runs; the share of kills that found the process alive and
ended it is reported per scenario), and the directory is checked:

  - every file is the old one byte for byte, or the complete new one: the clean run's, compared byte
    for byte apart from the date and time of the run (the fields of DATED_FIELDS, and only those); the
    files written in place by design (the listing and table files, an existing experiment) have their
    own rules, told at LOGS and STORES below;
  - no file that the clean run keeps has gone, and no other file has appeared, apart from stale scratch
    files (the patterns of testsupport/hostile.py: NAME.*.new<pid>_<n>, *.NEW, *.TMP) that the next
    run is expected to remove;
  - a second run with the same answers in that directory ends as the clean run does (same status, same
    files), or as the rerun does when the killed run had done its work; no scratch file is left, and
    the experiment's lock file (NAME.LCK) that the killed run may have left is gone: the next run takes
    it up and removes it.

Then, unless --aside-steps is 0, every session runs in a folder of mode 0777, where every name a run
removes is first moved into a private folder of its own (".aside<pid>_<n>") and judged there, and is killed
at each step of those moves in turn (the move, the look, the removal, the put-back: the k-th step of the
run, k = 1, 2, ... until a run makes fewer, as the runtime's test hook ZELM_TEST_ASIDE_KILL_AT counts
them); the directory is judged as after a kill, and after the next run no ".aside" name is left.

Then, unless --exchange-steps is 0 or the pass runs as a user other than root, every session runs in a
folder of mode 0777 once more, holding the outputs of a clean run already (so that each output written
whole is replaced), where another user's file (uid OTHER_UID) is swapped in at the first output the run
replaces by an exchange, after the run looked at that output (the runtime's test hook
ZELM_TEST_EXCHANGE_SWAP), and the run is killed at each step of that exchange in turn (the exchange, the
look at what came out, its removal, the exchange back: ZELM_TEST_EXCHANGE_KILL_AT); after the next run the
other user's file is still there, once, as it was and its owner's, and no ".aside" name is left.

Then, unless --folder-steps is 0 or the pass runs as a user other than root, every session runs so once more
(a folder of mode 0777 holding a clean run's outputs, another user's file swapped in at the first output
it replaces by an exchange) and is killed at each step of the life of the folders of its own in turn (a
folder made, marked, its clean-up begun, emptied: ZELM_TEST_FOLDER_KILL_AT); after the next run the other
user's file is there once, as it was and its owner's, and the run after next ends with status 0 (unless
that file holds an output's name itself, which it refuses) and leaves no ".aside" name; then the same with
another user's link (to a name beside the folder, which must never be made), then another user's folder
(a file inside), swapped in instead.

Then, unless --copy-writes is 0, every session that makes a backup as a copy where a second name reads as
another file (COPY_BACKUPS: RASTOVE.OLD; the runtime's test hook ZELM_TEST_LINKS_APART makes every second
name so, as a share through sshfs shows a hard link) runs with that hook on under strace, killed at the
k-th write of its run (pwrite64, then write: k = 1, 2, ... until a run makes fewer), so that every write of
the copy is met; the backup must then be absent or the old file byte for byte, the directory is judged as
after a kill, and the next run (the hook on) ends as after a kill.

Then (root only) the kills with another user's file swapped in at a name just before its move aside
(ZELM_TEST_ASIDE_SWAP), in a folder of mode 0777: at each fixed scratch name (PLOTFL.TMP, NAME.NEW,
RASTOVE.OLD, RASTOVE.TMP: the runner's own leftover there) each session of the name is killed at each
step of the name's move aside (--scratch-steps), and every README session, in a folder holding a clean
run's outputs already, at each step of its first move aside (the old output, under its scratch name once
exchanged out of its place: --output-steps). After each such kill a session runs next in that folder (its
own files written anew), and then once more: each session of the name, and every README session of the
killed session's sample folder (those that need no file, QUELSOM's and TOLVESIN's, run in every folder),
each also with another user's file at its first output (the one it refuses first: status 1). After each
of those runs the other user's file is there once, as it was, where its owner reads it: where it came
from (its name before the swap, the fixed scratch name, or the output the scratch name stands for), or
where a line of a run that ended with status 1 names it; never in a private folder, never under a
scratch name (NAME.new<pid>_<n>) after a run that ended with status 0 (unless it is where the run before
left it and the run writes no such output: the run had no business with it); no private folder is left
unless a line names it and the run ended with status 1; and the run after the next run keeps every
complete output the runs before it left (none removed or replaced by the other user's file). The cells
of the sessions of a fixed scratch name run in full; of the others (--next-cells) a sample drawn with
--seed, each next program with and without its first output refused in turn, unless "all" is asked.

Each new kind of failure of a scenario is written as a reproducer folder into --out: old/ (the files
before), killed/ (the directory as the kill left it), second/ (after the second run), clean/ (the clean
run's files), stdin.txt and cmd.txt (the commands, the kill moment and what was found).

  scripts/killtest.py --kills 30 --jobs 4                                  # the short pass of test.sh
  scripts/killtest.py --kills 100 --jobs 6 --strict --next-cells all --out /tmp/kill-found  # the long pass
  scripts/killtest.py --scenarios kestravo/sample,holma --kills 50 --seed 3
  scripts/killtest.py --scenarios rastove --kills 0 --aside-steps 0 --exchange-steps 0 --scratch-steps 0
                                                                           # the copy-write pass alone

The test build (build-tests/: the programs with the tests, whose test hooks the kills at steps need; a
build without them is refused) is used by default. Exit status: 0 when every kill held, 1 when a failure was
found outside KNOWN_GAPS (with --strict: any failure) or a scenario could not be set up, 2 when it could
not start. The output directory is marked as the fuzzer's is (a later run removes only its own
reproducer folders). Standard library only, and strace (the copy-write pass).
"""

import argparse
import concurrent.futures
import fnmatch
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz  # noqa: E402  (the seed sessions, the programs and the marked output folder)
import hostile  # noqa: E402  (fuzz puts testsupport/ on the path)

TOP = fuzz.TOP

# The scenarios, "program/seed" of fuzz.SEEDS: the README's session of every program, and KESTRAVO's
# form-factor editor over an existing experiment besides its first import.
SCENARIOS = ["darvilo/cw", "kestravo/sample", "kestravo/ffedit", "holma/sample", "brendix/sample",
             "brendix/screenfile", "mirdanel/sample", "quelsom/sample", "nembralt/sample", "veltan/sample",
             "farnovek/sample", "lundrive/sample", "sarpine/sample", "trismel/sample", "jobrin/sample",
             "tolvesin/sample", "pelquis/sample", "rastove/sample", "fendrux/sample"]
# Sessions that only the kill pass runs by default: a file screen device's file is written by the
# plotting library itself, whose writes the suite does not see, so the fault and kind passes (which fail
# the calls of a run and judge what it says of them) leave it out.
KILL_ONLY = ("brendix/screenfile",)

# The fields that legitimately differ between two runs: the date and time of the run (runtime's zldate,
# "Dec 13 11:09:43 2026", and the CIF forms made from it) and the CPU times in listings. Per file
# pattern, the expressions whose first group is blanked out before two versions of a file are compared;
# everything else must be equal.
ZLDATE = rb"[A-Z][a-z]{2} [ 0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}"
HISTORY_DATE = rb"HSTRY *[0-9]+ \S+ +\S+ (" + ZLDATE + rb")"
DATED_FIELDS = [
    # The history record of the program that ran, and VELTAN's note on the map it read.
    ("*.EXP", HISTORY_DATE),
    ("*.EXP", rb"map processed on (" + ZLDATE + rb")"),
    # The page header of listings and tables, the history records a listing shows, and CPU times.
    ("*.LST", rb"Version \S+ (" + ZLDATE + rb") Page"),
    ("*.TBL", rb"Version \S+ (" + ZLDATE + rb") Page"),
    ("*.LST", HISTORY_DATE),
    ("*.LST", rb"CPU time = +([0-9.]+) "),
    ("*.LST", rb"Total CPU time for \S+ was +([0-9.]+) "),
    # The date under TOLVESIN's stereo pair.
    ("TOLVESIN.PS", rb"\((" + ZLDATE + rb")\) s"),
    # The creation date the plotting library writes into the PostScript of a file screen device.
    ("*.ps", rb"%%CreationDate: ([^\n]*)\n"),
    # The CIF's block identifiers, audit date and the profile's processing time.
    ("*.cif", rb"([A-Z][a-z]{2} [ 0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] )\|"),
    ("*.cif", rb"_audit_creation_date +([0-9]{4}-[0-9]{2}-[0-9]{2})"),
    ("*.cif", rb"\n; ([0-9]{4}-[0-9]{2}-[0-9]{2})  Initial CIF"),
    ("*.cif", rb"_pd_proc_info_datetime +([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8})"),
]
DATED = [(pattern, re.compile(expr)) for pattern, expr in DATED_FIELDS]

# Two kinds of file are written in place by design, and are judged by their own rules:
# - the listing (NAME.LST), the run's log, and the table file (NAME.TBL) that LUNDRIVE and TRISMEL append
#   to, written line by line as the run goes, as the terminal is: after a kill each is the old one or a
#   beginning of the new one; after the second run it ends with what a clean run writes into it;
# - an existing experiment (NAME.EXP), the keyed store the programs update record by record (peers see
#   each record as it is written): after a kill each of its records is the old or the new record, and
#   each histogram and phase it counts has its records (experiment_defects below); after the second run
#   it is the clean run's. Both times the history records ("HSTRY") are set aside: a killed run has run,
#   and its history record says so.
# A new experiment, and every other file, is replaced whole: the old one or the complete new one.
LOGS = ("*.LST", "*.TBL")
STORES = ("*.EXP",)
HISTORY = re.compile(rb"^ {4}HSTRY", re.M)
# DARVILO marks each histogram it works on as aborted at once (the fourth character of its type in
# " EXPR  HTYPn", written (2X,12(A4,1X)), becomes "X"), so that a run that dies leaves the mark and the
# next run prepares it again.
HISTOGRAM_TYPES = re.compile(rb"^ EXPR  HTYP[0-9] ")
ABORTED = ord("X")
# Failures the suite is known to have, said apart from the others and not counted in the exit status
# (unless --strict), until their mends land: (scenario pattern, failure pattern) -> why. A known gap no
# longer seen is said too, so that it is taken out.
KNOWN_GAPS = {
}


MASK = b"\0"


def normalised(name, data):
    """data with the run's date and time masked (MASK for each byte), in the fields DATED_FIELDS gives for
    the file name."""
    for pattern, expr in DATED:
        if fnmatch.fnmatchcase(name, pattern):
            data = expr.sub(lambda m: m.group(0)[:m.start(1) - m.start(0)] + MASK * (m.end(1) - m.start(1)) +
                            m.group(0)[m.end(1) - m.start(0):], data)
    return data


def begins(name, data, new):
    """Whether data is a beginning of new, the dated fields of new taking any bytes (the kill may have
    cut data within one)."""
    whole = normalised(name, new)
    if len(data) > len(whole):
        return False
    at = 0
    for m in re.finditer(re.escape(MASK) + b"+", whole[:len(data)]):
        if data[at:m.start()] != whole[at:m.start()]:
            return False
        at = m.end()
    return data[at:] == whole[at:len(data)]


def same(name, a, b):
    return a == b or normalised(name, a) == normalised(name, b)


def records(data):
    """The 80-character records of an experiment file, the history records left out."""
    return [r for r in data.replace(b"\r\n", b"\n").split(b"\n") if r and not HISTORY.match(r)]


def log_lines(name, data):
    """The lines of a listing, normalised, without the history records it shows."""
    return [ln for ln in normalised(name, data).splitlines()
            if b" HSTRY " not in ln[:12] and not ln.startswith(b" The last history record is :")]


def as_killed(name, data, old, new):
    """Whether data, a file as a kill left it, is the old one (old None: there was none) or a complete
    new one; for a listing also a beginning of the new one, for an existing experiment also a mixture
    of old and new records."""
    if old is not None and data == old:
        return True
    if new is not None and same(name, data, new):
        return True
    if new is not None and hostile.matches(name, LOGS):
        return begins(name, data, new)
    if old is not None and new is not None and hostile.matches(name, STORES):
        before, after = records(normalised(name, old)), records(normalised(name, new))
        known = set(before) | set(after)
        return all(r in known or marked_aborted(r, before + after) for r in records(normalised(name, data))) \
            and experiment_defects(data) <= experiment_defects(old) | experiment_defects(new)
    return False


# What an experiment must hold for what it counts: the type code of every histogram " EXPR  NHST " counts
# (twelve codes a card, " EXPR  HTYPk" read (2X,12(A4,1X))), and the cell and space group of every
# phase " EXPR NPHAS " flags (written before the flag when a phase is inserted; name and atom count are
# not in every experiment). A mixture of old and new records can leave a count ahead of what it counts
# (a histogram with no type, that no later run offers for replacement); a defect the old or the new
# experiment has too is not the run's.
HISTOGRAM_COUNT = b" EXPR  NHST "
PHASE_FLAGS = b" EXPR NPHAS "
PHASE_RECORDS = (b"ABC   ", b"ANGLES", b"SG SYM")


def fortran_int(field):
    """A Fortran I field: blanks read as 0; None when it holds something else."""
    text = field.strip()
    return 0 if not text else int(text) if re.fullmatch(rb"[-+]?[0-9]+", text) else None


def experiment_defects(data):
    """The histograms and phases an experiment counts without their records, as texts (a set)."""
    if data is None:
        return set()
    keyed = {}
    for r in records(data):
        keyed.setdefault(r[:12], r.ljust(80))
    defects = set()
    count = keyed.get(HISTOGRAM_COUNT)
    n = fortran_int(count[12:17]) if count else 0
    if n is None:
        defects.add("an unreadable histogram count")
        n = 0
    for h in range(1, min(n, 99) + 1):
        card = keyed.get(b" EXPR  HTYP%d" % ((h - 1) // 12 + 1))
        at = 14 + 5 * ((h - 1) % 12)
        if card is None or not card[at:at + 3].strip():
            defects.add(f"histogram {h} counted without its type")
    flags = keyed.get(PHASE_FLAGS)
    if flags:
        value = flags[12:]
        width, fields = (5, 9) if value[2:3] == b" " else (3, 15)
        for p in range(1, 10):
            flag = fortran_int(value[(p - 1) * width:p * width]) if p <= fields else 0
            for item in PHASE_RECORDS if flag and flag > 0 else ():
                key = b"CRS%d  " % p + item
                if key not in keyed:
                    defects.add(f"phase {p} counted without {key.decode()}")
    return defects


def marked_aborted(record, known):
    """Whether record is a histogram-type record of known with the aborted mark on some histograms."""
    if not HISTOGRAM_TYPES.match(record):
        return False
    marks = [i for i in range(len(record)) if i >= 14 and (i - 14) % 5 == 3 and record[i] == ABORTED]
    for k in known:
        if k[:12] == record[:12] and len(k) == len(record) and \
                all(record[i] == k[i] for i in range(len(record)) if i not in marks):
            return True
    return False


def as_finished(name, got, want, old):
    """Whether got, a file as the second run left it, is the one a clean run from old leaves (want)."""
    if same(name, got, want):
        return True
    if hostile.matches(name, LOGS):
        # The listing ends with what the clean run wrote into it, after the old listing when it appends.
        written = log_lines(name, want)
        before = log_lines(name, old) if old is not None else []
        if written[:len(before)] == before:
            written = written[len(before):]
        # (A killed run may have left its last line unfinished: the second run's first line follows it.)
        return b"\n".join(log_lines(name, got)).endswith(b"\n".join(written))
    if hostile.matches(name, STORES) and old is not None:
        return records(normalised(name, got)) == records(normalised(name, want))
    return False


def files_of(directory):
    """Every file below directory: its path relative to directory -> bytes."""
    found = {}
    for rel, path in hostile.regular_files(directory):
        with open(path, "rb") as f:
            found[rel] = f.read()
    return found


def write_files(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


# The scratch files a killed run may leave for the next run to remove: those of the fuzzer, and the
# second name RASTOVE gives its input while the new file is not yet in place.
SCRATCH_PATTERNS = hostile.SCRATCH_PATTERNS + ("RASTOVE.OLD", ".aside[0-9]*_[0-9]*/*")
# The runtime's test hook that kills a run at the k-th step of its moves aside, and the most steps one
# session is killed at (a bound on a run that would never end its removals).
ASIDE_KILL = "ZELM_TEST_ASIDE_KILL_AT"
ASIDE_SWAP = "ZELM_TEST_ASIDE_SWAP"
MAX_ASIDE_STEPS = 400
# The runtime's test hooks that swap another user's file in at the first output a run replaces by an
# exchange (the entry named, moved over the output after the run looked at it) and kill the run at the
# k-th step of its exchanges; the other user, its file's name and what it holds; the most steps killed at.
EXCHANGE_SWAP = "ZELM_TEST_EXCHANGE_SWAP"
EXCHANGE_KILL = "ZELM_TEST_EXCHANGE_KILL_AT"
OTHER_UID = 1001
OTHER_FILE = "ZSWAP.OTHER"
OTHER_BYTES = b"another user's file, swapped in at the output after the run looked at it\n"
MAX_EXCHANGE_STEPS = 8
# The runtime's test hook that kills the process at the k-th step of the life of a folder of the run's own
# (its make, its mark, the start of its clean-up, its removal), and the most such steps a session is
# killed at (a run makes one folder of its own in each folder it writes in, and scratch folders inside).
FOLDER_KILL = "ZELM_TEST_FOLDER_KILL_AT"
MAX_FOLDER_STEPS = 12
# The runtime's test hook that makes every second name a run gives a file read as another file (another
# inode, one link), as a share through sshfs shows a hard link: a backup is then a copy. The sessions that
# make such a backup, with the backup's name and the file it holds as it was; the calls whose k-th call a
# session is killed at (the copy is written with pwrite64), and the most of each a session is killed at.
LINKS_APART = "ZELM_TEST_LINKS_APART"
COPY_BACKUPS = {"rastove/sample": ("RASTOVE.OLD", "OLD.EXP")}
COPY_CALLS = ("pwrite64", "write")
MAX_COPY_WRITES = 200
# Undisturbed runs timed for the window of the kills.
TIMED_RUNS = 5
# The fixed scratch names a run removes when an earlier run left them (moved aside first, in a folder
# others may write), each with the sessions that make it ("NAME" stands for the experiment's name): the
# plot recording of every hardcopy, HOLMA's compacted copy of the experiment, RASTOVE's second name of
# its input and its new file. For each name, each session is killed at each step of the name's move
# aside with another user's file swapped in at the name, and then each session runs next in that folder
# (and every README session of the killed session's sample folder: NEXT below).
QUELSOM_HARDCOPY = fuzz.Seed(
    "quelsom", "hardcopy", [], [], lambda: fuzz.read_text("samples/torsion/ALA.DAT") +
    "\nI 3 -63 -43 0.5 0.5 0\nI 3 -120 130 0.3 0.3 0\nI 2 57 45 0.6 0.6 0\nD 1\nF 30\nL\nO\nP\nZ\nA\nX\n")
FIXED_SCRATCH = {
    "PLOTFL.TMP": ["brendix/sample", "mirdanel/sample", "quelsom/hardcopy", "kestravo/ffedit", "tolvesin/sample"],
    "NAME.NEW": ["holma/sample"],
    "RASTOVE.OLD": ["rastove/sample"],
    "RASTOVE.TMP": ["rastove/sample"],
}
EXTRA_SEEDS = [QUELSOM_HARDCOPY]
SCRATCH_STEPS = 4  # the move, the look, the removal, the put-back
LEFTOVER_BYTES = b"a leftover of an earlier run of the runner's own\n"
SWAPPED_BYTES = b"another user's file, swapped in at a name just before its move aside\n"
# The most moves-aside steps a run makes before the name's own (HOLMA moves two names aside first).
MAX_STEPS_BEFORE = 40
# After a kill with another user's file swapped in at a name moved aside, the sessions that run next in
# that folder: those of the fixed scratch name, and the README sessions of the killed session's sample
# folder (those that need no file run in any), each also with another user's file (REFUSED_BYTES) at the
# first output it writes, which it refuses (status 1); each followed by a run of the same session once
# more. Of the cells beyond those of the fixed scratch name's own sessions, a sample of NEXT_SAMPLE runs
# unless all are asked (--next-cells all): drawn in turn from each program next, refused or not.
REFUSED_BYTES = b"another user's file at the first output of the session run next\n"
NEXT_SAMPLE = 40
# Another user's file under a scratch name beside an output: "TARGET.new<pid>_<n>" (the digits as the
# runtime writes them: no leading zero, at most 9).
SCRATCH_NAME = re.compile(r"(.+)\.new[1-9][0-9]{0,8}_[1-9][0-9]{0,8}")


def is_scratch(name):
    return hostile.matches(name, SCRATCH_PATTERNS)


def aside_names(directory):
    """The private folders of moves aside below directory, and what is in them (relative paths)."""
    found = []
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.relpath(os.path.join(root, name), directory)
            if path.startswith(".aside") or "/.aside" in path:
                found.append(path)
    return sorted(found)


def differences(got_status, got, want_status, want, old=None):
    """What tells a run's end (status, files) from the one wanted: a list of texts, empty when equal.
    old: the files before the run, for the files written in place (None: compare byte for byte)."""
    diffs = []
    if got_status != want_status:
        diffs.append(f"status {got_status} (wanted {want_status})")
    for name in sorted(set(got) | set(want)):
        if name not in want:
            diffs.append(f"{'stale scratch file' if is_scratch(name) else 'extra file'} {name}")
        elif name not in got:
            diffs.append(f"missing {name}")
        elif not (same(name, got[name], want[name]) if old is None else
                  as_finished(name, got[name], want[name], old.get(name))):
            diffs.append(f"differs {name}")
    return diffs


class Scenario:
    def __init__(self, seed):
        self.seed = seed
        self.name = f"{seed.program}/{seed.name}"
        self.seconds = None  # the run's length: of the clean runs, then the shortest of the timed runs
        self.clean = None  # (status, files) of the clean run
        self.rerun = None  # (status, files) of an undisturbed run on the clean run's files
        self.kills = 0
        self.hits = 0  # kills that came while the program was running
        self.failed = 0  # kills that found something
        self.aside_kills = 0  # kills at a step of a move aside
        self.aside_failed = 0
        self.exchange_kills = 0  # kills at a step of an exchange, another user's file swapped in
        self.exchange_failed = 0
        self.folder_kills = 0  # kills at a step of the run's own folder, another user's file swapped in
        self.folder_failed = 0
        self.copy_kills = 0  # kills at a write, where a second name reads as another file
        self.copy_failed = 0
        self.first_output = None  # the first output the session refuses, another user's file at each


class SwapKill:
    """A session (killer, a Scenario) killed at the step-th step of a move aside, uid OTHER_UID's file
    swapped in at the name moved just before: the fixed scratch name name (the runner's own leftover
    there), or, name None, the first name the session moves aside in a folder holding a clean run's outputs
    (an old output, under its scratch name once exchanged out of its place). offset: the step of the run
    at which that move aside begins."""

    def __init__(self, killer, name, step, offset):
        self.killer, self.name, self.step, self.offset = killer, name, step, offset

    def leaf(self):
        """The fixed scratch name as the killer makes it; None for the first move aside of an output."""
        return scratch_leaf(self.name, self.killer.seed) if self.name else None

    def title(self):
        moved = f"the move aside of {self.leaf()}" if self.name else "its first move aside (its outputs there)"
        return f"{self.killer.name} killed at step {self.step} of {moved}"


class NextCell:
    """A kill with another user's file swapped in (a SwapKill), then the session after (a Scenario) run
    next in that folder, with another user's file at its first output when refused, and once more."""

    def __init__(self, kill, after, refused):
        self.kill, self.after, self.refused = kill, after, refused

    def title(self):
        refused = f" (uid {OTHER_UID}'s file at its first output {self.after.first_output})" if self.refused else ""
        return f"{self.kill.title()}, then {self.after.name}{refused}, twice"


def scratch_leaf(name, seed):
    """The fixed scratch name as the session seed makes it (NAME: its experiment's name)."""
    return name.replace("NAME", seed.args[0]) if name.startswith("NAME") else name


class KillTest:
    def __init__(self, a):
        self.a = a
        self.build = os.path.abspath(a.build)
        self.out = os.path.abspath(a.out)
        self.work = tempfile.mkdtemp(prefix="zelm-kill-")
        self.loader = fuzz.SeedLoader(self.build, self.work)
        self.lock = threading.Lock()
        self.findings = fuzz.Findings(self.out)  # (scenario, kinds) -> [count, folder]
        self.setup_failures = []
        self.strace = shutil.which("strace")
        self.sessions = {}  # "program/seed" -> Scenario: those loaded and run clean once
        self.swap_kills = {"scratch": 0, "output": 0}  # the kills of next cells run, by the name moved aside
        self.next_done = 0
        self.next_refused = 0  # of those, with the next session's first output refused
        self.next_failed = 0

    def exe(self, program):
        return self.loader.exe(program)

    def load(self, wanted):
        """The seeds of the scenarios wanted, once the build and the output folder are checked; None (said
        on standard error) when the run cannot start. Seeds that cannot be loaded go to setup_failures."""
        seeds = {f"{s.program}/{s.name}": s for s in fuzz.SEEDS + EXTRA_SEEDS}
        missing = sorted({seeds[w].program for w in wanted if not os.access(self.exe(seeds[w].program), os.X_OK)})
        if missing:
            print(f"not built in {self.build}: {', '.join(missing)}", file=sys.stderr)
            return None
        refused = fuzz.prepare_out(self.out)
        if refused:
            print(f"--out refused: {refused}", file=sys.stderr)
            return None
        loaded, self.setup_failures = self.loader.load_all([seeds[w] for w in wanted])
        return loaded

    def run(self, sc, directory, timeout):
        o = hostile.run_program(self.exe(sc.seed.program), sc.seed.args, sc.seed.stdin, directory, TOP, timeout)
        return o.status, o.seconds

    def set_up(self, sc, kills=True):
        """The clean run (twice, in two directories: both must agree); for kills, the run's length and
        the rerun."""
        ends = []
        for _ in range(2):
            d = tempfile.mkdtemp(prefix="clean-", dir=self.work)
            write_files(d, sc.seed.base)
            status, seconds = self.run(sc, d, 600)
            ends.append((status, files_of(d), seconds, d))
        (s1, f1, t1, d1), (s2, f2, t2, _) = ends
        problems = differences(s2, f2, s1, f1)
        if problems:
            return f"two undisturbed runs differ: {'; '.join(problems)}"
        left = [n for n in f1 if is_scratch(n) and n not in sc.seed.base]
        if left:
            return f"an undisturbed run leaves scratch files: {' '.join(left)}"
        if s1 not in hostile.CLEAN_STATUSES:
            return f"an undisturbed run ends with status {s1}"
        sc.clean = (s1, f1)
        sc.seconds = max(t1, t2)
        if not kills:
            return None
        # The kills fall within the shortest of a few runs timed as a kill is timed (from the moment the
        # process exists; the first runs warm the caches), so that they land while the program runs.
        sc.seconds = min(self.timed_run(sc) for _ in range(TIMED_RUNS))
        status, _ = self.run(sc, d1, 600)
        sc.rerun = (status, files_of(d1))
        return None

    def start(self, sc, directory, stdin, kill_at=None):
        """Starts the session in directory, its answers on stdin (an open file), its output dropped; with
        kill_at, coreutils' timeout kills it that many seconds after it starts: timed outside this
        process, a kill is not put off while a thread of the test waits for its turn. (timeout stays, and
        reaps the program at once: a killed run's process id must not linger as a zombie's.)"""
        kill = ["timeout", "--foreground", "--preserve-status", "-s", "KILL", f"{kill_at:.4f}"] if kill_at else []
        return subprocess.Popen(kill + [self.exe(sc.seed.program)] + sc.seed.args, cwd=directory, stdin=stdin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=hostile.environment(TOP), start_new_session=True)

    def timed_run(self, sc):
        """The length of an undisturbed run, from the moment its process exists to its end."""
        with tempfile.TemporaryDirectory(prefix="timed-", dir=self.work) as d, tempfile.TemporaryFile() as stdin:
            write_files(d, sc.seed.base)
            stdin.write(sc.seed.stdin)
            stdin.seek(0)
            p = self.start(sc, d, stdin)
            start = time.monotonic()
            p.wait()
            return time.monotonic() - start

    def kill_once(self, sc, index):
        rng = random.Random(f"{self.a.seed}:{sc.name}:{index}")
        moment = rng.uniform(0.001, max(0.001, sc.seconds))
        with tempfile.TemporaryDirectory(prefix="kill-", dir=self.work) as d:
            write_files(d, sc.seed.base)
            with tempfile.TemporaryFile() as stdin:
                stdin.write(sc.seed.stdin)
                stdin.seek(0)
                # During the run: the signal found the process alive, and ended it (timeout says so by
                # 128 + the signal).
                hit = self.start(sc, d, stdin, moment).wait() == 128 + signal.SIGKILL
            killed = files_of(d)
            problems = self.judge_kill(sc, killed)
            status, _ = self.run(sc, d, max(60.0, 20 * sc.seconds))
            second = files_of(d)
            problems += self.judge_second(sc, killed, status, second)
            with self.lock:
                sc.kills += 1
                sc.hits += hit
                sc.failed += bool(problems)
            if problems:
                self.record(sc, moment, hit, problems, killed, status, second)

    def aside_kills(self, sc):
        """Kills the session at each step of its moves aside in turn, in a folder of mode 0777."""
        for step in range(1, self.a.aside_steps + 1):
            if not self.aside_once(sc, step):
                return

    def aside_once(self, sc, step):
        """The session killed at the step-th step of its moves aside in a folder others may write; then
        the next run. False when the run made fewer steps (it ended undisturbed)."""
        def judged(d, killed, status, second):
            return self.judge_kill(sc, killed) + self.judge_second(sc, killed, status, second)
        return self.killed_in_shared_folder(sc, "aside", step, {ASIDE_KILL: str(step)}, judged)

    def killed_in_shared_folder(self, sc, kind, step, env, judged, prepare=None):
        """The session run in a folder of mode 0777 (prepare(folder) first, when given) with the test hooks
        of env, which kill it at a step of kind ("aside", "exchange"); then the next run, and judged(folder,
        the files as killed, the next run's status, its files) + no ".aside" name left. False when the run
        was not killed (it made fewer steps)."""
        limit = max(60.0, 20 * sc.seconds)
        with tempfile.TemporaryDirectory(prefix=f"{kind}-", dir=self.work) as d:
            os.chmod(d, 0o777)
            write_files(d, sc.seed.base)
            if prepare:
                prepare(d)
            o = hostile.run_program(self.exe(sc.seed.program), sc.seed.args, sc.seed.stdin, d, TOP, limit, env)
            if o.timed_out or o.status != -signal.SIGKILL:
                return False
            killed = files_of(d)
            status, _ = self.run(sc, d, limit)
            second = files_of(d)
            problems = judged(d, killed, status, second) + [f"{n} left after the next run" for n in aside_names(d)]
            with self.lock:
                setattr(sc, f"{kind}_kills", getattr(sc, f"{kind}_kills") + 1)
                setattr(sc, f"{kind}_failed", getattr(sc, f"{kind}_failed") + bool(problems))
            if problems:
                self.record(sc, 0.0, True, problems, killed, status, second, **{f"{kind}_step": step})
        return True

    def judge_kill(self, sc, killed):
        """The directory as the kill left it: each file old or complete, nothing lost, nothing foreign."""
        old, new = sc.seed.base, sc.clean[1]
        return unfinished_files(killed, old, new,
                                lambda name, data: as_killed(name, data, old.get(name), new.get(name)),
                                stale_scratch=True)

    def judge_second(self, sc, killed, status, second):
        """The second run ends as the clean run, or as the rerun when the killed run had written
        something new; the texts of what differs from the clean run otherwise. A lock file the killed
        run left is the second run's to remove: it is never accepted after it."""
        left = lock_files_left(killed, second)
        diffs = differences(status, second, *sc.clean, sc.seed.base)
        if not diffs:
            return left
        wrote = any(n in sc.clean[1] and n not in sc.seed.base or
                    n in sc.seed.base and sc.seed.base[n] != killed[n] for n in killed if not is_scratch(n))
        if wrote and not differences(status, second, *sc.rerun, sc.clean[1]):
            return left
        return left + ["second run: " + d for d in diffs if not any(d.endswith(" " + n) for n in lock_names(second))]

    def exchange_kills(self, sc):
        """Kills the session at each step of its exchanges in turn, in a folder of mode 0777 with another
        user's file swapped in at its first output replaced by an exchange."""
        for step in range(1, self.a.exchange_steps + 1):
            if not self.exchange_once(sc, step):
                return

    def exchange_once(self, sc, step):
        """The session killed at the step-th step of its exchanges, another user's file swapped in at the
        output; then the next run: that file must still be there, once, as it was and its owner's. False
        when the run made fewer steps (it ended undisturbed)."""
        def prepare(d):
            # The outputs of a clean run are there already, so that a run which makes its outputs anew
            # (a hardcopy, a CIF, a table) replaces them by an exchange as a second run of the day does.
            write_files(d, clean_outputs(sc))
            give_other(d, OTHER_FILE, OTHER_BYTES)
        return self.killed_in_shared_folder(sc, "exchange", step, {EXCHANGE_SWAP: OTHER_FILE, EXCHANGE_KILL: str(step)},
                                            lambda d, *_: others_file_problems(d), prepare)

    def folder_kills(self, sc):
        """Kills the session at each step of the life of its own folders in turn (made, marked, cleared,
        removed), in a folder of mode 0777 holding a clean run's outputs, with another user's file, then
        another user's link, then another user's folder, swapped in at its first output replaced by an
        exchange."""
        for what in ("file", "link", "folder"):
            for step in range(1, self.a.folder_steps + 1):
                if not self.folder_once(sc, step, what):
                    break

    def folder_once(self, sc, step, what):
        """The session killed at the step-th step of its own folders, another user's file (what: "file"),
        link ("link", to a name beside the folder that nothing may make) or folder ("folder", a file
        inside) swapped in at the output; then the next run, and the run after it: the other user's file,
        link or folder must be there once, as it was and its owner's (the link never followed, the folder
        in no private folder), and the run after next must end with status 0, unless it holds an output's
        name itself (refused, status 1). False when the run made fewer steps."""
        def victim(d):
            return d + ".nowhere"

        def prepare(d):
            write_files(d, clean_outputs(sc))
            if what == "file":
                give_other(d, OTHER_FILE, OTHER_BYTES)
            elif what == "link":
                os.symlink(victim(d), os.path.join(d, OTHER_FILE))
                os.lchown(os.path.join(d, OTHER_FILE), OTHER_UID, OTHER_UID)
            else:
                os.mkdir(os.path.join(d, OTHER_FILE), 0o755)
                give_other(os.path.join(d, OTHER_FILE), "inside", OTHER_BYTES)
                os.chown(os.path.join(d, OTHER_FILE), OTHER_UID, OTHER_UID)

        def folders_of(d):
            return [os.path.dirname(p) for p in holding(d, OTHER_BYTES) if os.path.basename(p) == "inside"]

        def links_of(d):
            return [os.path.join(r, n) for r, ds, fs in os.walk(d) for n in ds + fs
                    if os.path.islink(os.path.join(r, n)) and os.readlink(os.path.join(r, n)) == victim(d)]

        def others_link_problems(d):
            return once_and_owned(links_of(d), d, "link", "links")

        def at_outputs(d):
            """What of the other user's is at an output's name itself."""
            if what == "file":
                return [p for p in holding(d, OTHER_BYTES) if os.path.relpath(p, d) in sc.clean[1]]
            found = links_of(d) if what == "link" else folders_of(d)
            return [p for p in found if os.path.relpath(p, d) in sc.clean[1]]

        def judged(d, killed, *_):
            # Where the killed run had put the other user's file back at the output itself (its exchange
            # undone, the output refused), what the next run does with it is what it does with another
            # user's file at an output, the documented rule of the output's role, not a matter of the
            # run's own folders.
            if what == "file":
                at_output = any(data == OTHER_BYTES and name in sc.clean[1] for name, data in killed.items())
                problems = [] if at_output else others_file_problems(d)
            elif what == "link":
                problems = others_link_problems(d)
            else:
                problems = once_and_owned(folders_of(d), d, "folder", "folders hold its file")
                problems += [f"uid {OTHER_UID}'s folder in a private folder, at {os.path.relpath(p, d)}"
                             for p in folders_of(d) if in_private(os.path.relpath(p, d) + "/inside")]
            status, _ = self.run(sc, d, max(60.0, 20 * sc.seconds))
            if status != 0 and not at_outputs(d):
                problems.append(f"the run after next ended with status {status}")
            if os.path.lexists(victim(d)):
                problems.append(f"uid {OTHER_UID}'s link followed: {victim(d)} made")
                if os.path.isdir(victim(d)):
                    shutil.rmtree(victim(d), ignore_errors=True)
                else:
                    os.unlink(victim(d))
            return problems + [f"{n} left after the run after next" for n in aside_names(d)]
        return self.killed_in_shared_folder(sc, "folder", step, {EXCHANGE_SWAP: OTHER_FILE, FOLDER_KILL: str(step)},
                                            judged, prepare)

    def copy_write_kills(self, sc):
        """Kills the session at each write of its run in turn (each call of COPY_CALLS), where a second name
        reads as another file, when it makes a backup as a copy (COPY_BACKUPS)."""
        if sc.name not in COPY_BACKUPS:
            return
        for call in COPY_CALLS:
            for k in range(1, self.a.copy_writes + 1):
                if not self.copy_write_once(sc, call, k):
                    break

    def copy_write_once(self, sc, call, k):
        """The session killed at the k-th call of call (strace's injection), the links-apart hook on; then
        the next run, the hook on too. The backup must be absent or the old file, and the rest as after a
        kill. False when the run was not killed (it made fewer calls)."""
        backup, source = COPY_BACKUPS[sc.name]
        limit = max(60.0, 20 * sc.seconds)
        apart = {LINKS_APART: "1"}
        with tempfile.TemporaryDirectory(prefix="copy-", dir=self.work) as d:
            write_files(d, sc.seed.base)
            o = hostile.run_program(self.strace, ["-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}", "-e",
                                                  f"inject={call}:signal=KILL:when={k}", self.exe(sc.seed.program)] +
                                    sc.seed.args, sc.seed.stdin, d, TOP, limit, apart)
            if o.timed_out or o.status not in (-signal.SIGKILL, 128 + signal.SIGKILL):
                return False
            killed = files_of(d)
            problems = []
            if backup in killed and killed[backup] != sc.seed.base[source]:
                problems.append(f"backup {backup} neither absent nor the old {source} "
                                f"({len(killed[backup])} bytes; old {len(sc.seed.base[source])} bytes)")
            problems += self.judge_kill(sc, killed)
            after = hostile.run_program(self.exe(sc.seed.program), sc.seed.args, sc.seed.stdin, d, TOP, limit, apart)
            second = files_of(d)
            problems += self.judge_second(sc, killed, after.status, second)
            with self.lock:
                sc.copy_kills += 1
                sc.copy_failed += bool(problems)
            if problems:
                self.record(sc, 0.0, True, problems, killed, after.status, second, copy_write=(call, k))
        return True

    def session(self, w):
        """The session w ("program/seed" of fuzz.SEEDS or EXTRA_SEEDS), loaded and run clean once (those of
        the pass are set up already); None when it cannot be (said in setup_failures)."""
        if w not in self.sessions:
            seeds = {f"{s.program}/{s.name}": s for s in fuzz.SEEDS + EXTRA_SEEDS}
            loaded, failed = self.loader.load_all([seeds[w]])
            self.setup_failures += failed
            sc = Scenario(loaded[0]) if loaded else None
            why = self.set_up(sc, kills=False) if sc else None
            if why:
                self.setup_failures.append(f"{sc.name}: {why}")
                print(self.setup_failures[-1], flush=True)
                sc = None
            self.sessions[w] = sc
        return self.sessions[w]

    def scratch_sessions(self, wanted):
        """The fixed scratch names whose cells run (those of a program among the scenarios wanted), each
        with its sessions set up."""
        programs = {w.split("/")[0] for w in wanted}
        return {name: [sc for sc in map(self.session, sessions) if sc]
                for name, sessions in FIXED_SCRATCH.items() if any(w.split("/")[0] in programs for w in sessions)}

    def find_first_output(self, sc):
        """Sets sc.first_output: the output the session refuses first when uid OTHER_UID's file is at each
        name it writes beside its inputs (its outputs and fixed scratch names; a listing, a table and the
        files of an experiment are written whoever owns them), as the line that refuses it names it; None
        when no line does (the session then runs next only as it is)."""
        names = {n for n in written_names(sc) if n not in sc.seed.base and not hostile.matches(n, LOGS + STORES)} | \
            {scratch_leaf(n, sc.seed) for n, sessions in FIXED_SCRATCH.items() if sc.name in sessions}
        if not names:
            return
        with tempfile.TemporaryDirectory(prefix="first-", dir=self.work) as d:
            os.chmod(d, 0o777)
            write_files(d, sc.seed.base)
            for n in names:
                give_other(d, n, REFUSED_BYTES)
            o = hostile.run_program(self.exe(sc.seed.program), sc.seed.args, sc.seed.stdin, d, TOP,
                                    max(60.0, 20 * sc.seconds))
        said = re.findall(rb"(\S+) is another user's file \(uid %d\)" % OTHER_UID, o.out + o.err)
        sc.first_output = next((n for n in (w.decode("latin-1") for w in said) if n in names), None) \
            if o.status == 1 else None

    def killed_with_swap(self, killer, name, at, d):
        """The session killer run in the folder d (made mode 0777) holding its files and uid OTHER_UID's file
        beside, which the runtime's test hook renames over a name just before its move aside; killed at the
        at-th step of the run's moves aside. name: a fixed scratch name, which holds a leftover of the
        runner's own, the file swapped in at its move aside; None: the outputs of a clean run there too (so
        that each is replaced, the old one moved aside), the file swapped in at the run's first move aside.
        The run's outcome, or None when it ended before that step."""
        os.chmod(d, 0o777)
        write_files(d, killer.seed.base)
        if name:
            write_files(d, {scratch_leaf(name, killer.seed): LEFTOVER_BYTES})
        else:
            write_files(d, clean_outputs(killer))
        give_other(d, OTHER_FILE, SWAPPED_BYTES)
        env = {ASIDE_SWAP: f"{OTHER_FILE}:{scratch_leaf(name, killer.seed)}" if name else OTHER_FILE, ASIDE_KILL: str(at)}
        o = hostile.run_program(self.exe(killer.seed.program), killer.seed.args, killer.seed.stdin, d, TOP,
                                max(60.0, 20 * killer.seconds), env)
        return o if not o.timed_out and o.status == -signal.SIGKILL else None

    def scratch_offset(self, name, killer):
        """The step of killer's run at which the move aside of the fixed scratch name begins: the first
        step whose kill finds uid OTHER_UID's file swapped in. None when none up to MAX_STEPS_BEFORE + 1
        does (said as a failure to set up: the session does not move the name aside)."""
        for at in range(1, MAX_STEPS_BEFORE + 2):
            with tempfile.TemporaryDirectory(prefix="offset-", dir=self.work) as d:
                if self.killed_with_swap(killer, name, at, d) is None:
                    break
                if not os.path.lexists(os.path.join(d, OTHER_FILE)):
                    return at
        with self.lock:
            self.setup_failures.append(f"{scratch_leaf(name, killer.seed)}: {killer.name} never moves it aside "
                                       f"(no kill up to step {MAX_STEPS_BEFORE + 1} finds uid {OTHER_UID}'s file swapped in)")
        return None

    def output_offset(self, killer):
        """1 when the session, in a folder holding a clean run's outputs, moves an output aside first (the
        swap, and so the steps killed at, are those of its first move aside); None when the first name it
        moves aside there is its lock file (whose removal at the end of the run is the first: the lock
        serves every user, and another user's goes as the run's own does) or it moves none aside."""
        with tempfile.TemporaryDirectory(prefix="offset-", dir=self.work) as d:
            if self.killed_with_swap(killer, None, 1, d) is None:
                return None
            return None if any(hostile.matches(p, LOCK_FILES) for p in holding(d, SWAPPED_BYTES)) else 1

    def next_cells(self, kills, scratch, readme):
        """The cells that follow the kills: (those of the sessions of the fixed scratch name killed at, as
        the pass ran them before, which always run; all the others). After each kill, each session of the
        name and each README session of the killer's sample folder (readme: every README session, set up;
        those that need no file run in any folder), each also with its first output refused."""
        own_cells, others = [], []
        for kill in kills:
            own = scratch.get(kill.name, []) if kill.name else []
            folder = [sc for sc in readme if sc.seed.base == kill.killer.seed.base or not sc.seed.base]
            for after in own + [sc for sc in folder if sc not in own]:
                for refused in (False, True) if after.first_output else (False,):
                    (own_cells if after in own and not refused else others).append(NextCell(kill, after, refused))
        return own_cells, others

    def next_cell(self, cell):
        """The kill cell.kill, uid OTHER_UID's file swapped in; then the session cell.after in that folder
        (its files written anew: a clean session; uid OTHER_UID's file at its first output when refused),
        and the same session once more; after each, the verdict on the file swapped in, the private
        folders, the refused output, and after the second the complete outputs the runs before it left."""
        kill, after = cell.kill, cell.after
        with tempfile.TemporaryDirectory(prefix="next-", dir=self.work) as d:
            problems = []
            if self.killed_with_swap(kill.killer, kill.name, kill.offset + kill.step - 1, d) is None:
                problems.append(f"{kill.killer.name} not killed at step {kill.step} of the move aside")
            killed, left = files_of(d), aside_names(d)
            # Where the step leaves the other user's file: at the name (killed before the move), else in the
            # run's private folder under the name (for the first move aside of an output: the name moved).
            at = [os.path.relpath(p, d) for p in holding(d, SWAPPED_BYTES)]
            where = at[0] if len(at) == 1 else None
            leaf = kill.leaf() or os.path.basename(where or "")
            if not problems and not (where and in_private(where) == (kill.step > 1) and
                                     (where == leaf if kill.step == 1 else where.endswith("/" + leaf))):
                problems.append(f"the kill at step {kill.step} left uid {OTHER_UID}'s file at {', '.join(at) or 'no name'}")
            runs, placed = [], None
            if not problems:
                write_files(d, after.seed.base)
                refused = after.first_output if cell.refused else None
                # (Where the kill left the file swapped in at that very name, that file refuses the run.)
                placed = refused if refused and refused != where else None
                if placed:
                    give_other(d, placed, REFUSED_BYTES)
                # (A run refused at its first output writes none of the others.)
                business = set() if refused else written_names(after)
                for which in ("next run", "run after it"):
                    before = files_of(d)
                    complete = complete_outputs(before, (kill.killer, after))
                    o = hostile.run_program(self.exe(after.seed.program), after.seed.args, after.seed.stdin, d, TOP,
                                            max(60.0, 20 * after.seconds))
                    output = o.out + b"\n" + o.err
                    files = files_of(d)
                    runs.append((o.status, files, output))
                    found = [f"{after.name} did not end"] if o.timed_out else \
                        [f"{after.name} ended by signal {-o.status}"] if o.status < 0 else []
                    found += swapped_verdict(d, leaf, where, o.status, output, business)
                    if refused:
                        found += refused_verdict(d, refused, o.status, not placed)
                    if which == "run after it":
                        found += outputs_lost(d, complete, before, files, (kill.killer, after))
                    problems += [f"{which}: {p}" for p in found]
                    now = holding(d, SWAPPED_BYTES)
                    where = os.path.relpath(now[0], d) if len(now) == 1 else None
            with self.lock:
                self.swap_kills[kill.name and "scratch" or "output"] += 1
                self.next_done += 1
                self.next_refused += cell.refused
                self.next_failed += bool(problems)
            if problems:
                self.record_next(cell, problems, killed, left, runs, placed)

    def say_failure(self, folder, problems):
        with self.lock:
            print(f"FAILURE {folder}: {'; '.join(problems)}", flush=True)

    def record_next(self, cell, problems, killed, left, runs, placed):
        kill, after = cell.kill, cell.after
        kinds = tuple(sorted({re.sub(r"\.(new|aside)\d+_\d+", r".\1<pid>_<n>", p.split(" (")[0]) for p in problems}))
        folder = self.findings.first((f"{kill.killer.name}>{after.name}{'/refused' if cell.refused else ''}", kinds),
                                     f"next-{kill.killer.seed.program}-{after.seed.program}")
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        old = dict(kill.killer.seed.base, **({} if kill.name else clean_outputs(kill.killer)))
        for sub, files in (("old", old), ("next", after.seed.base), ("killed", killed)) + \
                tuple(zip(("second", "third"), (files for _, files, _ in runs))):
            write_files(os.path.join(where, sub), files)
        for sub, data in (("stdin.txt", kill.killer.seed.stdin), ("next-stdin.txt", after.seed.stdin)) + \
                tuple(zip(("next-output.txt", "after-output.txt"), (output for _, _, output in runs))):
            with open(os.path.join(where, sub), "wb") as f:
                f.write(data)

        def run(sc):
            exe = "SOURCE_TREE/" + os.path.relpath(self.exe(sc.seed.program), TOP)
            return f"zelm=SOURCE_TREE {exe} {' '.join(sc.seed.args)}".rstrip()
        leaf = kill.leaf()
        swap = f"{OTHER_FILE}:{leaf}" if leaf else OTHER_FILE
        mine = f"printf \"{LEFTOVER_BYTES.decode().strip()}\\n\" > {leaf} && " if leaf else ""
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            at = f"{leaf} (the runner's own leftover there)" if leaf else "the first name the run moves aside"
            f.write(f"# {cell.title()}: in a folder of mode 0777, uid {OTHER_UID}'s {OTHER_FILE} swapped in at {at} "
                    f"just before its move aside\n")
            f.write(f"cp -r old SCRATCH && chmod 0777 SCRATCH && ( cd SCRATCH && {mine}"
                    f"printf \"{SWAPPED_BYTES.decode().strip()}\\n\" > {OTHER_FILE} && "
                    f"chown {OTHER_UID}:{OTHER_UID} {OTHER_FILE} && {ASIDE_SWAP}={swap} "
                    f"{ASIDE_KILL}={kill.offset + kill.step - 1} {run(kill.killer)} < ../stdin.txt > /dev/null )\n")
            f.write(f"# the kill left (killed/, empty folders aside): {' '.join(left) or 'no private folder'}\n")
            f.write("# the next run, in that folder with its own files written anew (next/), which left second/ "
                    "(next-output.txt), and the run after it, which left third/ (after-output.txt):\n")
            other = (f"printf \"{REFUSED_BYTES.decode().strip()}\\n\" > {placed} && "
                     f"chown {OTHER_UID}:{OTHER_UID} {placed} && ") if placed else ""
            f.write(f"cp -r next/. SCRATCH/ && ( cd SCRATCH && {other}{run(after)} < ../next-stdin.txt )\n")
            f.write(f"( cd SCRATCH && {run(after)} < ../next-stdin.txt )\n")
            f.write(f"# statuses {' and '.join(str(status) for status, _, _ in runs) or 'none: no run'}\n")
            f.writelines(f"# {p}\n" for p in problems)
        self.say_failure(folder, problems)

    def record(self, sc, moment, hit, problems, killed, status, second, aside_step=None, exchange_step=None,
               copy_write=None, folder_step=None):
        # One reproducer for each kind of failure of a scenario, whatever the killed run's process id.
        kinds = tuple(sorted({re.sub(r"\.(new|aside)\d+_\d+", r".\1<pid>_<n>", p.split(" (")[0]) for p in problems}))
        key = (sc.name, kinds)
        folder = self.findings.first(key, f"{sc.seed.program}-{sc.seed.name}")
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        for sub, files in (("old", sc.seed.base), ("killed", killed), ("second", second), ("clean", sc.clean[1])):
            write_files(os.path.join(where, sub), files)
        with open(os.path.join(where, "stdin.txt"), "wb") as f:
            f.write(sc.seed.stdin)
        exe = "SOURCE_TREE/" + os.path.relpath(self.exe(sc.seed.program), TOP)
        run = f"zelm=SOURCE_TREE {exe} {' '.join(sc.seed.args)}".rstrip()
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            if copy_write is not None:
                call, k = copy_write
                f.write(f"# {sc.name} killed at call {k} of {call}, every second name read as another file\n")
                f.write(f"cp -r old SCRATCH && cd SCRATCH && {LINKS_APART}=1 strace -f -qq -o /dev/null -e trace={call} "
                        f"-e inject={call}:signal=KILL:when={k} {run} < ../stdin.txt > /dev/null\n")
                f.write(f"# the next run, as the kill left the folder, also with {LINKS_APART}=1:\n")
            elif folder_step is not None:
                f.write(f"# {sc.name} killed at step {folder_step} of its own folders, in a folder of mode 0777 "
                        f"holding a clean run's outputs (clean/), uid {OTHER_UID}'s {OTHER_FILE} swapped in at the "
                        f"first output it replaces\n")
                f.write(f"cp -r old SCRATCH && cp clean/* SCRATCH/ && chmod 0777 SCRATCH && cd SCRATCH && "
                        f"printf \"{OTHER_BYTES.decode().strip()}\\n\" > {OTHER_FILE} && "
                        f"chown {OTHER_UID}:{OTHER_UID} {OTHER_FILE} && {EXCHANGE_SWAP}={OTHER_FILE} "
                        f"{FOLDER_KILL}={folder_step} {run} < ../stdin.txt > /dev/null\n")
            elif exchange_step is not None:
                f.write(f"# {sc.name} killed at step {exchange_step} of its exchanges, in a folder of mode 0777, "
                        f"uid {OTHER_UID}'s {OTHER_FILE} swapped in at the first output it replaces\n")
                f.write(f"cp -r old SCRATCH && chmod 0777 SCRATCH && cd SCRATCH && "
                        f"printf \"{OTHER_BYTES.decode().strip()}\\n\" > {OTHER_FILE} && "
                        f"chown {OTHER_UID}:{OTHER_UID} {OTHER_FILE} && {EXCHANGE_SWAP}={OTHER_FILE} "
                        f"{EXCHANGE_KILL}={exchange_step} {run} < ../stdin.txt > /dev/null\n")
            elif aside_step is not None:
                f.write(f"# {sc.name} killed at step {aside_step} of its moves aside, in a folder of mode 0777\n")
                f.write(f"cp -r old SCRATCH && chmod 0777 SCRATCH && cd SCRATCH && {ASIDE_KILL}={aside_step} "
                        f"{run} < ../stdin.txt > /dev/null\n")
            else:
                f.write(f"# {sc.name} killed at {moment * 1000:.0f} ms (the shortest undisturbed run takes "
                        f"{sc.seconds * 1000:.0f} ms){'' if hit else '; it had ended before the kill'}\n")
                f.write("# the kill (its moment is a matter of chance: repeat with other delays):\n")
                f.write(f"cp -r old SCRATCH && cd SCRATCH && zelm=SOURCE_TREE timeout --foreground -s KILL "
                        f"{moment:.4f} {run.removeprefix('zelm=SOURCE_TREE ')} < ../stdin.txt > /dev/null\n")
            f.write("# the second run, on the directory as this kill left it (killed/), which left second/:\n")
            f.write(f"cp -r killed SCRATCH2 && cd SCRATCH2 && {run} < ../stdin.txt\n")
            f.write(f"# second run status {status}; clean run status {sc.clean[0]}, rerun status {sc.rerun[0]}\n")
            f.writelines(f"# {p}\n" for p in problems)
        self.say_failure(folder, problems)


def others_file_problems(directory):
    """What became of the other user's file swapped in at an output (OTHER_BYTES): it must be below
    directory once, as it was and its owner's (where the run put it back, or where it stays, said)."""
    holding = []
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    if f.read() == OTHER_BYTES:
                        holding.append(path)
            except OSError:
                continue
    return once_and_owned(holding, directory, "file", "files hold it")


def once_and_owned(found, directory, what, many):
    """The problems of uid OTHER_UID's what (a file, a link) found at the paths found below directory: it
    must be there once, its owner's."""
    if not found:
        return [f"uid {OTHER_UID}'s {what} removed"]
    problems = [f"uid {OTHER_UID}'s {what} at {os.path.relpath(p, directory)} owned by uid {os.lstat(p).st_uid}"
                for p in found if os.lstat(p).st_uid != OTHER_UID]
    if len(found) > 1:
        problems.append(f"uid {OTHER_UID}'s {what} copied: {len(found)} {many}")
    return problems


def holding(directory, data):
    """The regular files below directory that hold data (paths), the private folders' included."""
    found = []
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            try:
                if stat.S_ISREG(os.lstat(path).st_mode):
                    with open(path, "rb") as f:
                        if f.read() == data:
                            found.append(path)
            except OSError:
                continue
    return found


def readable_by_other(path):
    """Whether uid OTHER_UID, as itself (no group of root's), reads path and finds what it put there."""
    r = subprocess.run(["setpriv", f"--reuid={OTHER_UID}", f"--regid={OTHER_UID}", "--clear-groups", "cat", "--", path],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode == 0 and r.stdout == SWAPPED_BYTES


def give_other(directory, name, data):
    """Puts uid OTHER_UID's file holding data at name in directory (over what is there)."""
    path = os.path.join(directory, name)
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, OTHER_UID, OTHER_UID)


def clean_outputs(sc):
    """The files the session's clean run makes (no scratch file, no lock): name -> bytes."""
    return {n: data for n, data in sc.clean[1].items()
            if n not in sc.seed.base and not is_scratch(n) and not hostile.matches(n, LOCK_FILES)}


def written_names(sc):
    """The names the session's clean run writes: the files it makes and the files it changes."""
    return {n for n, data in sc.clean[1].items()
            if not is_scratch(n) and not hostile.matches(n, LOCK_FILES) and sc.seed.base.get(n) != data}


def in_private(rel):
    """Whether the path rel (relative to the folder of the run) is in a private folder of a move aside."""
    return any(part.startswith(".aside") for part in rel.split("/")[:-1])


def scratch_target(rel):
    """The output that the scratch name in the path rel stands for ("SIREF.cif" for
    "SIREF.cif.new123_1"); None when no part of rel is such a name."""
    for part in rel.split("/"):
        m = SCRATCH_NAME.fullmatch(part)
        if m:
            return m.group(1)
    return None


def swapped_verdict(directory, leaf, before, status, output, business):
    """After a run that followed a kill with uid OTHER_UID's file swapped in at the name leaf just before
    its move aside: the file must be below directory once, as it was and its owner's, where its owner
    reads it, and never in a private folder; where it came from (its name before the swap, the fixed
    scratch name leaf, or the output the scratch name leaf stands for) whatever the run's status, elsewhere
    only where a line of a run that ended with status 1 names it, or where it was before the run (before:
    where a run before it put it and named it, judged then); under a scratch name beside an output
    (NAME.new<pid>_<n>) only so named, never after a run that ended with status 0, unless it is where it
    was before the run (before) and the run writes no such output (business: the names it writes): no
    business of the run's. No private folder (".aside...") may be left unless a line names it and the run
    ended with status 1."""
    def named(rel):
        return any(rel in line or os.path.join(directory, rel) in line
                   for line in output.decode("latin-1").splitlines())
    problems = []
    found = holding(directory, SWAPPED_BYTES)
    if not found:
        changed = [os.path.relpath(os.path.join(r, n), directory) for r, _, fs in os.walk(directory) for n in fs
                   if os.lstat(os.path.join(r, n)).st_uid == OTHER_UID]
        problems.append(f"uid {OTHER_UID}'s file removed" + (f" or changed ({', '.join(changed)})" if changed else ""))
    elif len(found) > 1:
        problems.append(f"uid {OTHER_UID}'s file copied: {len(found)} files hold it")
    came_from = (OTHER_FILE, leaf, scratch_target(leaf))
    kept = None  # the private folder that holds the file (said above: not again below)
    for path in found:
        rel = os.path.relpath(path, directory)
        if os.lstat(path).st_uid != OTHER_UID:
            problems.append(f"uid {OTHER_UID}'s file at {rel} owned by uid {os.lstat(path).st_uid}")
        if not readable_by_other(path):
            problems.append(f"uid {OTHER_UID}'s file at {rel}, where uid {OTHER_UID} cannot read it")
        under = scratch_target(rel)
        if in_private(rel):
            held = os.path.lexists(os.path.join(directory, os.path.basename(rel)))
            problems.append(f"uid {OTHER_UID}'s file in a private folder, at {rel}"
                            f"{', its name held by another file' if held else ''} (status {status}"
                            f"{'' if status == 1 and named(rel) else ', no line names it'})")
            kept = rel.split("/")[0]
        elif under and rel == before and under not in business:
            continue
        elif under and (status != 1 or not named(rel)):
            problems.append(f"uid {OTHER_UID}'s file under a scratch name after a run that ended with status {status}"
                            f"{'' if named(rel) else ', which no line names'} (at {rel})")
        elif not under and rel not in came_from and rel != before and not (status == 1 and named(rel)):
            problems.append(f"uid {OTHER_UID}'s file at {rel}, {'which no line names' if not named(rel) else 'named'} "
                            f"(status {status})")
    for n in sorted(os.listdir(directory)):
        if n.startswith(".aside") and n != kept and not (status == 1 and named(n)):
            problems.append(f"{n} left after the run (status {status}{'' if named(n) else ', no line names it'})")
    return problems


def refused_verdict(directory, name, status, swapped):
    """After a run with uid OTHER_UID's file at its first output name (REFUSED_BYTES; swapped: the file
    swapped in, which swapped_verdict judges): status 1, and that file as it was, its owner's, at its
    name."""
    problems = [] if status == 1 else [f"status {status} with uid {OTHER_UID}'s file at its first output {name}"]
    path = os.path.join(directory, name)
    if not swapped and (holding(directory, REFUSED_BYTES) != [path] or os.lstat(path).st_uid != OTHER_UID):
        problems.append(f"uid {OTHER_UID}'s file at its first output {name} not kept as it was")
    return problems


def complete_outputs(files, sessions):
    """The names of files (name -> bytes, as runs left them) that hold a complete output of one of
    sessions: a file its clean run writes, as that run wrote it (the dated fields aside)."""
    return sorted({n for sc in sessions for n in written_names(sc) if n in files and same(n, files[n], sc.clean[1][n])})


def outputs_lost(directory, names, before, files, sessions):
    """What the run after the next run did to the complete outputs names the runs before it left (before:
    the files then, files: after it): each must still be there, not another user's, and (a listing, a
    table and an experiment aside, written in place) as it was or complete."""
    problems = []
    for n in names:
        if n not in files:
            problems.append(f"{n}, complete before it, removed")
        elif os.lstat(os.path.join(directory, n)).st_uid == OTHER_UID or files[n] in (SWAPPED_BYTES, REFUSED_BYTES):
            problems.append(f"{n}, complete before it, replaced by uid {OTHER_UID}'s file")
        elif not hostile.matches(n, LOGS + STORES) and not same(n, files[n], before[n]) and \
                not any(n in sc.clean[1] and same(n, files[n], sc.clean[1][n]) for sc in sessions):
            problems.append(f"{n}, complete before it, neither as it was nor complete")
    return problems


# The experiment's lock file: a killed run may leave it, and the next run must take it up and remove it.
LOCK_FILES = ("*.LCK",)


def lock_names(files):
    return sorted(n for n in files if hostile.matches(n, LOCK_FILES))


def lock_files_left(killed, second):
    """The lock files left after the run that followed a kill (killed: the files the kill left, second:
    after the next run), each a problem: the one the killed run left, or one the next run made."""
    return [f"lock file {n} {'left by the killed run and ' if n in killed else ''}not removed by the next run"
            for n in lock_names(second)]


def unfinished_files(files, old, new, held, stale_scratch):
    """The problems of the files a run that did not finish left (name -> bytes): those held(name, data)
    does not accept, foreign files, scratch files (unless stale_scratch: the next run is to remove them),
    files lost. old: the files before the run, new: after a clean run."""
    problems = []
    for name in sorted(files):
        data = files[name]
        if held(name, data):
            continue
        if is_scratch(name) and name not in old and name not in new:
            if not stale_scratch:
                problems.append(f"scratch file left: {name}")
        elif name in old or name in new:
            sizes = ", ".join(f"{w} {len(f[name])} bytes" for w, f in (("old", old), ("new", new)) if name in f)
            problems.append(f"neither old nor complete: {name} ({len(data)} bytes; {sizes})")
        else:
            problems.append(f"foreign file: {name}")
    for name in sorted(set(old) & set(new) - set(files)):
        problems.append(f"lost: {name}")
    return problems


def sampled(cells, count, seed):
    """count of cells, drawn with the random seed in turn from each program run next, without and with its
    first output refused, so that even a small sample runs each of them."""
    rng = random.Random(f"{seed}:next")
    kinds = {}
    for c in cells:
        kinds.setdefault((c.after.seed.program, c.refused), []).append(c)
    for group in kinds.values():
        rng.shuffle(group)
    order = sorted(kinds)
    rng.shuffle(order)
    picked = []
    while len(picked) < count and any(kinds.values()):
        for k in order:
            if kinds[k] and len(picked) < count:
                picked.append(kinds[k].pop())
    return picked


def without_hooks(build):
    """Whether build was configured without the tests, so that its programs hold no test hook
    (runtime/files/test_hooks.h)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as fh:
            return re.search(r"^ZELM_TESTS:BOOL=(OFF|FALSE|NO|0)$", fh.read(), re.M | re.I) is not None
    except OSError:
        return False  # (not built: said when the programs are looked for)


def common_options(p, drawn, findings, scenarios=None):
    """The options the kill test shares with the fault test: the scenarios (by default scenarios, else
    all), the random seed of what is drawn, the runs at once, the build and the output folder (findings
    under the build by default)."""
    p.add_argument("--scenarios", default=",".join(scenarios or SCENARIOS),
                   help="comma-separated program/seed scenarios, or programs (default all)")
    p.add_argument("--seed", type=int, default=1, help=f"random seed of {drawn} (default 1)")
    p.add_argument("--jobs", type=int, default=2, help="runs at once (default 2)")
    p.add_argument("--build", default=os.path.join(TOP, "build-tests"),
                   help="build directory, one with the tests (default build-tests)")
    p.add_argument("--out", default=os.path.join(TOP, "build-tests", findings),
                   help=f"directory for the reproducer folders (default build-tests/{findings})")


def chosen_scenarios(spec):
    """The scenarios a comma-separated list of scenarios or programs chooses, in order; None (said on
    standard error) when it names an unknown one."""
    wanted = []
    for w in (w.strip() for w in spec.split(",") if w.strip()):
        chosen = [s for s in SCENARIOS if s == w or s.split("/")[0] == w]
        if not chosen:
            print(f"unknown scenario: {w} (known: {', '.join(SCENARIOS)})", file=sys.stderr)
            return None
        wanted += [s for s in chosen if s not in wanted]
    return wanted


def known_gap(scenario, kind):
    for (sp, kp), why in KNOWN_GAPS.items():
        if fnmatch.fnmatchcase(scenario, sp) and fnmatch.fnmatchcase(kind, kp):
            return (sp, kp), why
    return None, None


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--kills", type=int, default=20, help="kills per scenario (default 20)")
    common_options(p, "the kill moments", "kill-findings")
    p.add_argument("--strict", action="store_true", help="count the known gaps as failures too")
    p.add_argument("--aside-steps", type=int, default=MAX_ASIDE_STEPS,
                   help=f"the most steps of moves aside a session is killed at, one kill each, in a folder "
                        f"of mode 0777 (default {MAX_ASIDE_STEPS}; 0: none)")
    p.add_argument("--exchange-steps", type=int, default=MAX_EXCHANGE_STEPS,
                   help=f"the most steps of exchanges a session is killed at, one kill each, in a folder of mode "
                        f"0777 with another user's file swapped in at an output (root only; default "
                        f"{MAX_EXCHANGE_STEPS}; 0: none)")
    p.add_argument("--folder-steps", type=int, default=MAX_FOLDER_STEPS,
                   help=f"the most steps of the life of the run's own folders a session is killed at, one kill "
                        f"each, in a folder of mode 0777 with another user's file swapped in at an output (root "
                        f"only; default {MAX_FOLDER_STEPS}; 0: none)")
    p.add_argument("--scratch-steps", type=int, default=SCRATCH_STEPS,
                   help=f"the steps of the move aside of a fixed scratch name (PLOTFL.TMP, NAME.NEW, RASTOVE.OLD, "
                        f"RASTOVE.TMP) each session of the name is killed at, another user's file swapped in "
                        f"at the name, before the sessions that run next there (root only; default "
                        f"{SCRATCH_STEPS}; 0: none)")
    p.add_argument("--copy-writes", type=int, default=MAX_COPY_WRITES,
                   help=f"the most calls of each of {', '.join(COPY_CALLS)} a session that makes a backup as a copy "
                        f"({', '.join(b for b, _ in COPY_BACKUPS.values())}) is killed at, one kill each, every second "
                        f"name read as another file (needs strace; default {MAX_COPY_WRITES}; 0: none)")
    p.add_argument("--output-steps", type=int, default=SCRATCH_STEPS,
                   help=f"the steps of its first move aside each scenario is killed at, in a folder holding a clean "
                        f"run's outputs, another user's file swapped in at the name moved, before the sessions "
                        f"that run next there (root only; default {SCRATCH_STEPS}; 0: none)")
    p.add_argument("--next-cells", default=str(NEXT_SAMPLE), type=lambda v: v if v == "all" else str(max(0, int(v))),
                   help=f"how many of the runs next after a kill with another user's file swapped in run beyond "
                        f"those of the sessions of a fixed scratch name (which always run): a sample drawn with "
                        f"--seed (default {NEXT_SAMPLE}), or all")
    a = p.parse_args(argv)
    if os.geteuid() != 0:
        a.exchange_steps = a.folder_steps = a.scratch_steps = a.output_steps = 0  # (another user's file needs root)

    wanted = chosen_scenarios(a.scenarios)
    if wanted is None:
        return 2
    if a.copy_writes > 0 and any(w in COPY_BACKUPS for w in wanted) and not shutil.which("strace"):
        print("strace is not installed (scripts/setup.sh installs it); --copy-writes 0 leaves its pass out",
              file=sys.stderr)
        return 2
    if without_hooks(a.build):
        print(f"{a.build} is a build without the tests (ZELM_TESTS=OFF), whose programs hold no test hook; the "
              "kills at the steps of a run need them: give a build with the tests (scripts/setup.sh tests builds "
              "build-tests/)", file=sys.stderr)
        return 2
    kt = KillTest(a)
    try:
        start = time.monotonic()
        loaded = kt.load(wanted)
        if loaded is None:
            return 2
        scenarios = []
        for seed in loaded:
            sc = Scenario(seed)
            why = kt.set_up(sc)
            if why:
                kt.setup_failures.append(f"{sc.name}: {why}")
                print(kt.setup_failures[-1], flush=True)
            else:
                scenarios.append(sc)
            kt.sessions[sc.name] = None if why else sc
        # (The other user reads its file where the run left it: the folders above the cells let it pass.)
        os.chmod(kt.work, 0o711)
        scratch = kt.scratch_sessions(wanted) if a.scratch_steps > 0 else {}
        # The sessions that may run next after a kill with another user's file swapped in.
        readme = [sc for sc in map(kt.session, SCENARIOS) if sc] if scratch or a.output_steps > 0 else []
        nexts = list({sc.name: sc for sc in readme + [sc for ss in scratch.values() for sc in ss]}.values())
        tasks = [(sc, i) for i in range(a.kills) for sc in scenarios]
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for f in [pool.submit(kt.kill_once, sc, i) for sc, i in tasks]:
                f.result()
            for f in [pool.submit(kt.aside_kills, sc) for sc in scenarios]:
                f.result()
            for f in [pool.submit(kt.exchange_kills, sc) for sc in scenarios]:
                f.result()
            for f in [pool.submit(kt.folder_kills, sc) for sc in scenarios]:
                f.result()
            for f in [pool.submit(kt.copy_write_kills, sc) for sc in scenarios]:
                f.result()
            pairs = [(name, killer) for name, sessions in scratch.items() for killer in sessions]
            offsets = dict(zip(pairs, pool.map(lambda nk: kt.scratch_offset(*nk), pairs)))
            swaps = [SwapKill(killer, name, step, offsets[(name, killer)])
                     for name, sessions in scratch.items() for killer in sessions if offsets[(name, killer)]
                     for step in range(1, min(a.scratch_steps, SCRATCH_STEPS) + 1)]
            killers = scenarios if a.output_steps > 0 else []
            starts = dict(zip(killers, pool.map(kt.output_offset, killers)))
            swaps += [SwapKill(sc, None, step, starts[sc]) for sc in killers if starts[sc]
                      for step in range(1, min(a.output_steps, SCRATCH_STEPS) + 1)]
            list(pool.map(kt.find_first_output, nexts))
            own, others = kt.next_cells(swaps, scratch, readme)
            chosen = own + (others if a.next_cells == "all" else sampled(others, int(a.next_cells), a.seed))
            for f in [pool.submit(kt.next_cell, cell) for cell in chosen]:
                f.result()
    finally:
        shutil.rmtree(kt.work, ignore_errors=True)

    kills, hits = sum(sc.kills for sc in scenarios), sum(sc.hits for sc in scenarios)
    print(f"{kills} kills in {time.monotonic() - start:.0f} s, {100 * hits / max(1, kills):.0f} % during the run:")
    for sc in scenarios:
        share = 100 * sc.hits / max(1, sc.kills)
        low = "" if share >= 90 else " (under 90 % during the run)"
        print(f"  {sc.name}: {sc.kills} kills ({sc.hits} during the run, {share:.0f} %; run length "
              f"{sc.seconds * 1000:.0f} ms), {sc.failed} failed{low}; {sc.aside_kills} kills at a step of a "
              f"move aside, {sc.aside_failed} failed; {sc.exchange_kills} kills at a step of an exchange with "
              f"another user's file, {sc.exchange_failed} failed; {sc.folder_kills} kills at a step of its own "
              f"folders with another user's file, link or folder, {sc.folder_failed} failed")
    for sc in scenarios:
        if sc.name in COPY_BACKUPS and a.copy_writes > 0:
            print(f"  {sc.name}: {sc.copy_kills} kills at a write of its run, every second name read as another file "
                  f"(its backup {COPY_BACKUPS[sc.name][0]} a copy), {sc.copy_failed} failed")
    if kt.next_done:
        print(f"  {sum(kt.swap_kills.values())} kills at a step of a move aside with another user's file swapped in "
              f"({kt.swap_kills['scratch']} at fixed scratch names {', '.join(scratch) or 'none'}, "
              f"{kt.swap_kills['output']} at the first move aside of an output), each followed by a session run "
              f"next and once more ({kt.next_refused} of them with its first output refused; "
              f"{len(own)} of the sessions of the name, {len(chosen) - len(own)} of {len(others)} others), "
              f"{kt.next_failed} failed")
        print(f"  first outputs refused: {', '.join(f'{sc.name} {sc.first_output}' for sc in nexts if sc.first_output)}; "
              f"none: {', '.join(sc.name for sc in nexts if not sc.first_output) or 'no session'}")
    counted, seen_gaps = 0, set()
    for (name, kinds), (count, folder) in sorted(kt.findings.items(), key=lambda kv: kv[1][1]):
        gaps = [known_gap(name, k) for k in kinds]
        if all(g[0] for g in gaps):
            seen_gaps.update(g[0] for g in gaps)
            counted += a.strict
            why = "; ".join(sorted({g[1] for g in gaps}))
            print(f"known gap {folder}: {count} kill(s): {'; '.join(kinds)} ({why})")
        else:
            counted += 1
            print(f"FAILED {folder}: {count} kill(s): {'; '.join(kinds)}")
    for gap, why in KNOWN_GAPS.items():
        if gap not in seen_gaps and any(fnmatch.fnmatchcase(sc.name, gap[0]) for sc in scenarios):
            print(f"known gap not met in this pass ({why}): once it is mended, take {gap} out of KNOWN_GAPS")
    for text in kt.setup_failures:
        print(f"FAILED {text}")
    if kt.findings:
        print(f"reproducers in {kt.out}")
    if counted or kt.setup_failures:
        return 1
    print("every kill held" if not kt.findings else "no failure apart from the known gaps")
    return 0


if __name__ == "__main__":
    sys.exit(main())
