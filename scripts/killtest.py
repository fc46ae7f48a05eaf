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

Then, unless --copy-writes is 0, every session that makes a backup as a copy where a second name reads as
another file (COPY_BACKUPS: RASTOVE.OLD; the runtime's test hook ZELM_TEST_LINKS_APART makes every second
name so, as a share through sshfs shows a hard link) runs with that hook on under strace, killed at the
k-th write of its run (pwrite64, then write: k = 1, 2, ... until a run makes fewer), so that every write of
the copy is met; the backup must then be absent or the old file byte for byte, the directory is judged as
after a kill, and the next run (the hook on) ends as after a kill.

Each new kind of failure of a scenario is written as a reproducer folder into --out: old/ (the files
before), killed/ (the directory as the kill left it), second/ (after the second run), clean/ (the clean
run's files), stdin.txt and cmd.txt (the commands, the kill moment and what was found).

  scripts/killtest.py --kills 30 --jobs 4                                  # the short pass of test.sh
  scripts/killtest.py --kills 100 --jobs 6 --strict --out /tmp/kill-found  # the long pass
  scripts/killtest.py --scenarios kestravo/sample,holma --kills 50 --seed 3
  scripts/killtest.py --scenarios rastove --kills 0 --aside-steps 0 --exchange-steps 0 --scratch-steps 0
                                                                           # the copy-write pass alone

The plain build (build/) is used by default. Exit status: 0 when every kill held, 1 when a failure was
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
             "mirdanel/sample", "quelsom/sample", "nembralt/sample", "veltan/sample", "farnovek/sample",
             "lundrive/sample", "sarpine/sample", "trismel/sample", "jobrin/sample", "tolvesin/sample",
             "pelquis/sample", "rastove/sample", "fendrux/sample"]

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
# aside with another user's file swapped in at the name, and then each session runs next in that folder.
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
SCRATCH_OTHER_BYTES = b"another user's file, swapped in at a fixed scratch name before its move aside\n"
# The most moves-aside steps a run makes before the name's own (HOLMA moves two names aside first).
MAX_STEPS_BEFORE = 40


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
        self.copy_kills = 0  # kills at a write, where a second name reads as another file
        self.copy_failed = 0


class ScratchCell:
    """A session killed at a step of the move aside of a fixed scratch name, and the session run next."""

    def __init__(self, name, killer, step, after):
        self.name, self.killer, self.step, self.after = name, killer, step, after  # (after: a Scenario)

    def leaf(self):
        return scratch_leaf(self.name, self.killer.seed)

    def title(self):
        return f"{self.leaf()}: {self.killer.name} killed at step {self.step} of its move aside, then {self.after.name}"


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
        self.scratch_cells = 0
        self.scratch_failed = 0
        self.scratch_offsets = {}  # (name, killer scenario) -> the step of the run that is the move's first
        self.strace = shutil.which("strace")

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
            write_files(d, {n: data for n, data in sc.clean[1].items()
                            if n not in sc.seed.base and not is_scratch(n) and not hostile.matches(n, LOCK_FILES)})
            other = os.path.join(d, OTHER_FILE)
            with open(other, "wb") as f:
                f.write(OTHER_BYTES)
            os.chown(other, OTHER_UID, OTHER_UID)
        return self.killed_in_shared_folder(sc, "exchange", step, {EXCHANGE_SWAP: OTHER_FILE, EXCHANGE_KILL: str(step)},
                                            lambda d, *_: others_file_problems(d), prepare)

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

    def scratch_sessions(self, wanted, scenarios):
        """The fixed scratch names whose cells run (those of a program among the scenarios wanted), each
        with its sessions set up (loaded and run clean once; a failure goes to setup_failures)."""
        programs = {w.split("/")[0] for w in wanted}
        have = {sc.name: sc for sc in scenarios}
        seeds = {f"{s.program}/{s.name}": s for s in fuzz.SEEDS + EXTRA_SEEDS}
        chosen = {}
        for name, sessions in FIXED_SCRATCH.items():
            if not any(w.split("/")[0] in programs for w in sessions):
                continue
            ready = []
            for w in sessions:
                if w not in have:
                    loaded, failed = self.loader.load_all([seeds[w]])
                    self.setup_failures += failed
                    if not loaded:
                        continue
                    sc = Scenario(loaded[0])
                    why = self.set_up(sc, kills=False)
                    if why:
                        self.setup_failures.append(f"{sc.name}: {why}")
                        print(self.setup_failures[-1], flush=True)
                        continue
                    have[w] = sc
                ready.append(have[w])
            chosen[name] = ready
        return chosen

    def killed_with_swap(self, name, killer, at, d):
        """The session killer run in the folder d (made mode 0777) holding its files, a leftover of the
        runner's own at the fixed scratch name and uid OTHER_UID's file beside, which the runtime's test
        hook renames over the name just before its move aside; killed at the at-th step of the run's
        moves aside. The run's outcome, or None when it ended before that step."""
        leaf = scratch_leaf(name, killer.seed)
        os.chmod(d, 0o777)
        write_files(d, killer.seed.base)
        write_files(d, {leaf: LEFTOVER_BYTES, OTHER_FILE: SCRATCH_OTHER_BYTES})
        os.chown(os.path.join(d, OTHER_FILE), OTHER_UID, OTHER_UID)
        env = {ASIDE_SWAP: f"{OTHER_FILE}:{leaf}", ASIDE_KILL: str(at)}
        o = hostile.run_program(self.exe(killer.seed.program), killer.seed.args, killer.seed.stdin, d, TOP,
                                max(60.0, 20 * killer.seconds), env)
        return o if not o.timed_out and o.status == -signal.SIGKILL else None

    def scratch_offset(self, name, killer):
        """The step of killer's run at which the move aside of the fixed scratch name begins: the first
        step whose kill finds uid OTHER_UID's file swapped in. None when none up to MAX_STEPS_BEFORE + 1
        does (said as a failure to set up: the session does not move the name aside)."""
        for at in range(1, MAX_STEPS_BEFORE + 2):
            with tempfile.TemporaryDirectory(prefix="offset-", dir=self.work) as d:
                if self.killed_with_swap(name, killer, at, d) is None:
                    break
                if not os.path.lexists(os.path.join(d, OTHER_FILE)):
                    return at
        with self.lock:
            self.setup_failures.append(f"{scratch_leaf(name, killer.seed)}: {killer.name} never moves it aside "
                                       f"(no kill up to step {MAX_STEPS_BEFORE + 1} finds uid {OTHER_UID}'s file swapped in)")
        return None

    def scratch_cell(self, cell, offset):
        """The killer session killed at step cell.step of the move aside of the fixed scratch name, uid
        OTHER_UID's file swapped in at the name; then the session cell.after in that folder (its files
        written anew: a clean session), and the verdict on uid OTHER_UID's file and the private folders."""
        leaf, killer, after = cell.leaf(), cell.killer, cell.after
        with tempfile.TemporaryDirectory(prefix="scratch-", dir=self.work) as d:
            problems = []
            if self.killed_with_swap(cell.name, killer, offset + cell.step - 1, d) is None:
                problems.append(f"{killer.name} not killed at step {cell.step} of the move aside of {leaf}")
            killed, left = files_of(d), aside_names(d)
            # Where the step leaves the other user's file: at the name (killed before the move), else in the
            # run's private folder under the name.
            at = [os.path.relpath(p, d) for p in holding(d, SCRATCH_OTHER_BYTES)]
            if not problems and not (at == [leaf] if cell.step == 1 else
                                     len(at) == 1 and at[0].startswith(".aside") and at[0].endswith("/" + leaf)):
                problems.append(f"the kill at step {cell.step} left uid {OTHER_UID}'s file at {', '.join(at) or 'no name'}")
            status, second, output = None, {}, b""
            if not problems:
                write_files(d, after.seed.base)
                o = hostile.run_program(self.exe(after.seed.program), after.seed.args, after.seed.stdin, d, TOP,
                                        max(60.0, 20 * after.seconds))
                status, second, output = o.status, files_of(d), o.out + b"\n" + o.err
                if o.timed_out:
                    problems.append(f"{after.name} did not end")
                elif o.status < 0:
                    problems.append(f"{after.name} ended by signal {-o.status}")
                problems += scratch_verdict(d, leaf, o.status, output)
            with self.lock:
                self.scratch_cells += 1
                self.scratch_failed += bool(problems)
            if problems:
                self.record_scratch(cell, problems, killed, left, status, second, output, offset)

    def say_failure(self, folder, problems):
        with self.lock:
            print(f"FAILURE {folder}: {'; '.join(problems)}", flush=True)

    def record_scratch(self, cell, problems, killed, left, status, second, output, offset):
        kinds = tuple(sorted({re.sub(r"\.(new|aside)\d+_\d+", r".\1<pid>_<n>", p.split(" (")[0]) for p in problems}))
        folder = self.findings.first((f"{cell.killer.name}>{cell.after.name}", kinds),
                                     f"scratch-{cell.killer.seed.program}-{cell.after.seed.program}")
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        for sub, files in (("old", cell.killer.seed.base), ("next", cell.after.seed.base), ("killed", killed),
                           ("second", second)):
            write_files(os.path.join(where, sub), files)
        for sub, sc in (("stdin.txt", cell.killer), ("next-stdin.txt", cell.after)):
            with open(os.path.join(where, sub), "wb") as f:
                f.write(sc.seed.stdin)
        with open(os.path.join(where, "next-output.txt"), "wb") as f:
            f.write(output)
        leaf = cell.leaf()

        def run(sc):
            exe = "SOURCE_TREE/" + os.path.relpath(self.exe(sc.seed.program), TOP)
            return f"zelm=SOURCE_TREE {exe} {' '.join(sc.seed.args)}".rstrip()
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            f.write(f"# {cell.title()}: in a folder of mode 0777, uid {OTHER_UID}'s {OTHER_FILE} swapped in at "
                    f"{leaf} (the runner's own leftover there) just before its move aside\n")
            f.write(f"cp -r old SCRATCH && chmod 0777 SCRATCH && ( cd SCRATCH && "
                    f"printf \"{LEFTOVER_BYTES.decode().strip()}\\n\" > {leaf} && "
                    f"printf \"{SCRATCH_OTHER_BYTES.decode().strip()}\\n\" > {OTHER_FILE} && "
                    f"chown {OTHER_UID}:{OTHER_UID} {OTHER_FILE} && {ASIDE_SWAP}={OTHER_FILE}:{leaf} "
                    f"{ASIDE_KILL}={offset + cell.step - 1} {run(cell.killer)} < ../stdin.txt > /dev/null )\n")
            f.write(f"# the kill left (killed/, empty folders aside): {' '.join(left) or 'no private folder'}\n")
            f.write("# the next run, in that folder with its own files written anew (next/), which left second/:\n")
            f.write(f"cp -r next/. SCRATCH/ && ( cd SCRATCH && {run(cell.after)} < ../next-stdin.txt )\n")
            f.write(f"# next run status {status}\n")
            f.writelines(f"# {p}\n" for p in problems)
        self.say_failure(folder, problems)

    def record(self, sc, moment, hit, problems, killed, status, second, aside_step=None, exchange_step=None,
               copy_write=None):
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
    if not holding:
        return [f"uid {OTHER_UID}'s file removed"]
    problems = [f"uid {OTHER_UID}'s file at {os.path.relpath(p, directory)} owned by uid {os.lstat(p).st_uid}"
                for p in holding if os.lstat(p).st_uid != OTHER_UID]
    if len(holding) > 1:
        problems.append(f"uid {OTHER_UID}'s file copied: {len(holding)} files hold it")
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
    return r.returncode == 0 and r.stdout == SCRATCH_OTHER_BYTES


def scratch_verdict(directory, leaf, status, output):
    """After the run that followed a kill in a move aside of the fixed scratch name leaf, uid OTHER_UID's
    file swapped in there must be below directory once, as it was and its owner's, where its owner reads
    it: at leaf, or at a path a line of the run's output names; and no private folder (".aside...") may
    be left unless a line names it and the run ended with status 1."""
    def named(rel):
        return any(rel in line or os.path.join(directory, rel) in line
                   for line in output.decode("latin-1").splitlines())
    problems = []
    found = holding(directory, SCRATCH_OTHER_BYTES)
    if not found:
        changed = [os.path.relpath(os.path.join(r, n), directory) for r, _, fs in os.walk(directory) for n in fs
                   if os.lstat(os.path.join(r, n)).st_uid == OTHER_UID]
        problems.append(f"uid {OTHER_UID}'s file removed" + (f" or changed ({', '.join(changed)})" if changed else ""))
    elif len(found) > 1:
        problems.append(f"uid {OTHER_UID}'s file copied: {len(found)} files hold it")
    for path in found:
        rel = os.path.relpath(path, directory)
        if os.lstat(path).st_uid != OTHER_UID:
            problems.append(f"uid {OTHER_UID}'s file at {rel} owned by uid {os.lstat(path).st_uid}")
        if rel != leaf and not named(rel):
            problems.append(f"uid {OTHER_UID}'s file at {rel}, which no line of the next run names")
        if not readable_by_other(path):
            problems.append(f"uid {OTHER_UID}'s file at {rel}, where uid {OTHER_UID} cannot read it")
    for n in sorted(os.listdir(directory)):
        if n.startswith(".aside") and not (status == 1 and named(n)):
            problems.append(f"{n} left after the next run (status {status}"
                            f"{'' if named(n) else ', no line names it'})")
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


def common_options(p, drawn, findings):
    """The options the kill test shares with the fault test: the scenarios, the random seed of what is
    drawn, the runs at once, the build and the output folder (findings under the build by default)."""
    p.add_argument("--scenarios", default=",".join(SCENARIOS),
                   help="comma-separated program/seed scenarios, or programs (default all)")
    p.add_argument("--seed", type=int, default=1, help=f"random seed of {drawn} (default 1)")
    p.add_argument("--jobs", type=int, default=2, help="runs at once (default 2)")
    p.add_argument("--build", default=os.path.join(TOP, "build"), help="build directory (default build)")
    p.add_argument("--out", default=os.path.join(TOP, "build", findings),
                   help=f"directory for the reproducer folders (default build/{findings})")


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
    p.add_argument("--scratch-steps", type=int, default=SCRATCH_STEPS,
                   help=f"the steps of the move aside of a fixed scratch name (PLOTFL.TMP, NAME.NEW, RASTOVE.OLD, "
                        f"RASTOVE.TMP) each session of the name is killed at, another user's file swapped in "
                        f"at the name, before each session of the name runs next (root only; default "
                        f"{SCRATCH_STEPS}; 0: none)")
    p.add_argument("--copy-writes", type=int, default=MAX_COPY_WRITES,
                   help=f"the most calls of each of {', '.join(COPY_CALLS)} a session that makes a backup as a copy "
                        f"({', '.join(b for b, _ in COPY_BACKUPS.values())}) is killed at, one kill each, every second "
                        f"name read as another file (needs strace; default {MAX_COPY_WRITES}; 0: none)")
    a = p.parse_args(argv)
    if os.geteuid() != 0:
        a.exchange_steps = a.scratch_steps = 0  # (another user's file needs root to make)

    wanted = chosen_scenarios(a.scenarios)
    if wanted is None:
        return 2
    if a.copy_writes > 0 and any(w in COPY_BACKUPS for w in wanted) and not shutil.which("strace"):
        print("strace is not installed (scripts/setup.sh installs it); --copy-writes 0 leaves its pass out",
              file=sys.stderr)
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
        # (The other user reads its file where the run left it: the folders above the cells let it pass.)
        os.chmod(kt.work, 0o711)
        scratch = kt.scratch_sessions(wanted, scenarios) if a.scratch_steps > 0 else {}
        tasks = [(sc, i) for i in range(a.kills) for sc in scenarios]
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for f in [pool.submit(kt.kill_once, sc, i) for sc, i in tasks]:
                f.result()
            for f in [pool.submit(kt.aside_kills, sc) for sc in scenarios]:
                f.result()
            for f in [pool.submit(kt.exchange_kills, sc) for sc in scenarios]:
                f.result()
            for f in [pool.submit(kt.copy_write_kills, sc) for sc in scenarios]:
                f.result()
            pairs = [(name, killer) for name, sessions in scratch.items() for killer in sessions]
            offsets = dict(zip(pairs, pool.map(lambda nk: kt.scratch_offset(*nk), pairs)))
            cells = [(ScratchCell(name, killer, step, after), offsets[(name, killer)])
                     for name, sessions in scratch.items() for killer in sessions if offsets[(name, killer)]
                     for step in range(1, min(a.scratch_steps, SCRATCH_STEPS) + 1) for after in sessions]
            for f in [pool.submit(kt.scratch_cell, cell, at) for cell, at in cells]:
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
              f"another user's file, {sc.exchange_failed} failed")
    for sc in scenarios:
        if sc.name in COPY_BACKUPS and a.copy_writes > 0:
            print(f"  {sc.name}: {sc.copy_kills} kills at a write of its run, every second name read as another file "
                  f"(its backup {COPY_BACKUPS[sc.name][0]} a copy), {sc.copy_failed} failed")
    if scratch:
        print(f"  fixed scratch names {', '.join(scratch)}: {kt.scratch_cells} kills at a step of a name's move aside "
              f"with another user's file swapped in, each followed by a session of the name, {kt.scratch_failed} failed")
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
