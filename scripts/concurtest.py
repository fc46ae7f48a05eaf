#!/usr/bin/python3
"""Concurrency pass: two programs on one experiment at the same time lose nothing, duplicate nothing and
say nothing untrue.

Each case is a pair of runs, A and B, on one experiment (the README's sessions on the bundled samples).
A is held part way through its work while B runs to its end; then A goes on. Two holds make the
interleaving deterministic:

  - a question: A's answers come through a pipe that stays empty until B has ended, so A waits at its
    first question (with its experiment, listing or table open);
  - a call: A runs under strace, whose injection delays one chosen call (the middle write into a file,
    found in a traced clean run of A) for a few seconds; B starts once A is seen stopped in that call.

A third hold keeps both at their first question, and A is answered and ends before B. Some cases start
both at once instead, without a hold, over several trials. Every case is also run in each serial order
(A then B, B then A, each alone) from the same files: those are the ends a correct pair may reach. After
the pair:

  - no run timed out (no deadlock: B may wait for A, but both end);
  - each run ended with status 0 or 1, and a run that ended with 1 said why on its terminal, naming the
    experiment or its file (a program that only reads is never refused because of another reader, nor
    because it cannot open the lock file another reader made);
  - the files are those of a serial order of the runs that ended with status 0: no record lost or
    duplicated, no listing or table lost, cut or written over, no run ending with status 0 whose change
    is absent (the date and time of a run aside; the history records count, not their places). A run
    that stops on its own (bad input, answers that end early), as it does alone, has its part whole as
    it leaves it alone, or nothing of it;
  - no lock file (NAME.LCK) or scratch file is left.

Cases that reach the experiment through links from two folders check the file the links lead to. Cases
of one experiment under two names (hard links) in two folders check both names: a run that left them
leading to different files must have said that the other name keeps the old experiment. Cases of two
users (run only by root) start A with umask 077 and B as user 65534 in a folder both may write (sticky
for some); where the other user's run ends last, its lock file may stay empty, if the next runs of both
users take it without a word.

  scripts/concurtest.py --cases short --trials 1 --jobs 4      # the short pass of test.sh
  scripts/concurtest.py --trials 10 --jobs 6 --out /tmp/concur  # the long pass
  scripts/concurtest.py --cases readers-listing,tables --trials 3

The test build (build-tests/) is used by default. Exit status: 0 when every trial held, 1 when one failed or
a case could not be set up, 2 when it could not start. Each new kind of failure of a case is written as
a reproducer folder (old/, after/, each serial order's files, output of both runs, cmd.txt) into --out,
which is marked as the fuzzer's is. Standard library only, and strace.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faulttest  # noqa: E402  (the traced calls of a clean run)
import fuzz  # noqa: E402  (the programs, the answers and the marked output folder)
import hostile  # noqa: E402  (fuzz puts testsupport/ on the path)
import killtest  # noqa: E402  (files, the dated fields and the experiment's records)

TOP = fuzz.TOP
# How long a held call is held, and how long a run may take before it counts as a deadlock.
HOLD_SECONDS = 3.0
RUN_TIMEOUT = 120.0
SEEDS = {f"{s.program}/{s.name}": s for s in fuzz.SEEDS}
NOBODY = 65534
EXPERIMENT_LOCK = "*.LCK"


class Run:
    """One program's run in a case: the seed session it takes (program, arguments, answers), for runs in
    a second folder that folder (a link leads from it to the experiment), and the statuses it may end
    with alone: 0, or 1 for a run that stops on its own (bad input, answers that end early) or that may
    refuse the experiment whatever runs beside it."""

    def __init__(self, seed, folder="", answers=None, user=None, ends=(0,)):
        self.seed = SEEDS[seed]
        self.folder = folder
        self.answers = answers
        self.user = user  # run as this user id (root only), with its own group and none other
        self.ends = ends

    @property
    def program(self):
        return self.seed.program

    def stdin(self):
        answers = self.answers if self.answers is not None else self.seed.answers
        return (answers() if callable(answers) else answers).encode("latin-1")


class Case:
    """A pair: A and B, the files of the folder before (a sample folder of samples/ and setup steps), how
    A is held (None: both start together), whether both only read the experiment, and the experiment's
    name.

    hold: ("question",) A waits at its first question while B runs; ("questions",) B waits at its first
    question too, and A is answered and ends before B is answered; (CALLS, FILE) A is held in the middle
    call of CALLS (one or more system calls, comma-separated) into FILE, (CALLS, FILE, "first") in the
    first; a tuple of such holds: the first one A makes a call of.
    links: True for symbolic links from a/ and b/ to the experiment in store/, "hard" for an experiment
    whose name in b/ is a second name (a hard link) of a/'s.
    shared: True for a folder every user may write, "sticky" for one with the sticky bit too (as /tmp);
    its files writable by all, A run with umask 077.
    after: runs made one after another once the pair has ended (each must end with status 0 and say
    nothing of the lock); with them an empty lock file may stay, which they must take.
    both_end: neither run may end with status 1 unless it does so alone (two users' readers)."""

    def __init__(self, name, sample, a, b, hold=None, readers=False, experiment="", links=False, setup=None,
                 what="", shared=False, after=(), both_end=False):
        self.name, self.sample, self.a, self.b, self.hold = name, sample, a, b, hold
        self.shared, self.after, self.both_end = shared, after, both_end
        self.readers, self.experiment, self.links, self.setup, self.what = readers, experiment, links, setup, what
        self.base = None  # the files before: name -> bytes (in the store folder when links)
        self.serial = {}  # tuple of run letters -> (statuses, files)
        self.trials = 0
        self.failed = 0


def cases():
    # KESTRAVO adding histogram 2 to the experiment its first import made.
    ub = fuzz.read_text("samples/sc_import/UB.txt")
    add2 = "N\nY\nrefl.dat\ny\nX\n" + ub + "y\nMo\n"
    return [
        Case("readers-listing", "refined", Run("jobrin/sample"), Run("sarpine/sample"), hold=("question",),
             readers=True, experiment="SIREF",
             what="JOBRIN waiting at its first question while SARPINE runs; both write SIREF.LST"),
        Case("tables", "refined", Run("lundrive/sample"), Run("trismel/sample"), hold=("write", "SIREF.TBL"),
             readers=True, experiment="SIREF",
             what="LUNDRIVE held at a write of its tables while TRISMEL appends its own to SIREF.TBL"),
        Case("tables-together", "refined", Run("lundrive/sample"), Run("trismel/sample"), readers=True,
             experiment="SIREF", what="LUNDRIVE and TRISMEL started together"),
        Case("tables-lundrive", "refined", Run("lundrive/sample"), Run("lundrive/sample"),
             hold=("write", "SIREF.TBL"), readers=True, experiment="SIREF",
             what="two LUNDRIVE runs, the first held at a write of its tables"),
        Case("writers", "cw_xray", Run("darvilo/cw"), Run("darvilo/cw"), hold=("pwrite64", "SICOR.EXP"),
             experiment="SICOR", what="two DARVILO runs, the first held at a record write"),
        Case("writer-reader", "refined", Run("darvilo/cw", answers=""), Run("sarpine/sample"),
             hold=("pwrite64", "SIREF.EXP"), experiment="SIREF",
             what="DARVILO held at a record write of SIREF.EXP while SARPINE lists it"),
        Case("reader-writer", "refined", Run("jobrin/sample"), Run("darvilo/cw", answers=""), hold=("question",),
             experiment="SIREF", what="JOBRIN waiting at its first question while DARVILO prepares SIREF"),
        Case("compaction-writer", "sc_import", Run("holma/sample"), Run("kestravo/sample", answers=add2),
             hold=("pwrite64", "SISCI.NEW"), experiment="SISCI", setup="sisci",
             what="HOLMA held while it compacts SISCI.EXP, KESTRAVO adding histogram 2"),
        Case("users-writers", "cw_xray", Run("darvilo/cw"), Run("darvilo/cw", user=NOBODY),
             hold=("pwrite64", "SICOR.EXP"), experiment="SICOR", shared=True,
             what="DARVILO of root (umask 077) held at a record write, DARVILO of another user in the same shared "
                  "folder"),
        Case("links-writers", "cw_xray", Run("darvilo/cw", "a"), Run("darvilo/cw", "b"),
             hold=("pwrite64", "SICOR.EXP"), experiment="SICOR", links=True,
             what="two DARVILO runs in two folders whose SICOR.EXP are links to one experiment"),
        Case("links-compaction", "sc_import", Run("holma/sample", "a"), Run("kestravo/sample", "b", answers=add2),
             hold=("pwrite64", "SISCI.NEW"), experiment="SISCI", links=True, setup="sisci",
             what="HOLMA compacting in one folder, KESTRAVO adding histogram 2 in another, links to one experiment"),
        Case("hard-links-writers", "cw_xray", Run("darvilo/cw", "a"), Run("darvilo/cw", "b"),
             hold=("pwrite64", "SICOR.EXP"), experiment="SICOR", links="hard",
             what="two DARVILO runs in two folders whose SICOR.EXP are two names of one experiment (hard links)"),
        # A compaction replaces the experiment under one name: it may refuse an experiment with other names
        # (then it is not held), or replace it and say that the other name keeps the old experiment.
        Case("hard-links-compaction", "sc_import", Run("holma/sample", "a", ends=(0, 1)),
             Run("kestravo/sample", "b", answers=add2), hold=("pwrite64", "SISCI.NEW"), experiment="SISCI",
             links="hard", setup="sisci",
             what="HOLMA compacting in one folder, KESTRAVO adding histogram 2 in another, two names of one "
                  "experiment (hard links)"),
        Case("hard-links-writer-compaction", "sc_import", Run("kestravo/sample", "a", answers=add2),
             Run("holma/sample", "b", ends=(0, 1)), hold=("pwrite64", "SISCI.EXP"), experiment="SISCI",
             links="hard", setup="sisci",
             what="KESTRAVO held at a record write as it adds histogram 2 in one folder, HOLMA compacting in "
                  "another, two names of one experiment (hard links)"),
        Case("listing-stop-input", "refined", Run("jobrin/sample"), Run("sarpine/sample", ends=(1,)),
             hold=("question",), readers=True, experiment="SIREF", setup="bad-space-group",
             what="JOBRIN waiting at its first question while SARPINE stops on a space group symbol it cannot "
                  "read; both write SIREF.LST"),
        Case("listing-stop-answers", "refined", Run("jobrin/sample"), Run("jobrin/sample", answers="L\n", ends=(1,)),
             hold=("question",), readers=True, experiment="SIREF",
             what="JOBRIN waiting at its first question while another JOBRIN stops as its answers end early; "
                  "both write SIREF.LST"),
        Case("table-stop-input", "refined", Run("trismel/sample"), Run("lundrive/sample", ends=(1,)),
             hold=("question",), readers=True, experiment="SIREF", setup="bad-space-group",
             what="TRISMEL waiting at its first question while LUNDRIVE stops on a space group symbol it cannot "
                  "read; both write SIREF.TBL"),
        Case("users-readers-sticky", "refined", Run("jobrin/sample"), Run("jobrin/sample", user=NOBODY),
             hold=("questions",), readers=True, experiment="SIREF", shared="sticky",
             after=(Run("sarpine/sample", user=NOBODY), Run("sarpine/sample")), both_end=True,
             what="JOBRIN of root and JOBRIN of another user in a sticky shared folder, the other user's ending "
                  "last; then SARPINE of each"),
        # Held where a new lock file may still have a narrower mode than its last (the fchmod that widens
        # it); where a run makes none, at its lock or the first read of the experiment.
        Case("users-new-lock", "refined", Run("sarpine/sample"), Run("sarpine/sample", user=NOBODY),
             hold=(("fchmod,flock", "SIREF.LCK", "first"), ("pread64,read", "SIREF.EXP", "first")), readers=True,
             experiment="SIREF", shared="sticky", both_end=True,
             what="SARPINE of root (umask 077) held as it makes the lock file, SARPINE of another user in the "
                  "same sticky shared folder"),
    ]


# The short pass: every case whose first program is held (one trial each is deterministic).
SHORT = ["readers-listing", "tables", "tables-lundrive", "writers", "writer-reader", "reader-writer",
         "compaction-writer", "users-writers", "links-writers", "links-compaction", "hard-links-writers",
         "hard-links-compaction", "hard-links-writer-compaction", "listing-stop-input", "listing-stop-answers",
         "table-stop-input", "users-readers-sticky", "users-new-lock"]


def experiment_args(run, name):
    """The run's arguments with the experiment's name: the seed's own name replaced."""
    return [name if a.isupper() and a.isalnum() else a for a in run.seed.args] if run.seed.args else []


class Outcome:
    def __init__(self, status=None, said=b"", timed_out=False):
        self.status, self.said, self.timed_out = status, said, timed_out


class ConcurTest:
    def __init__(self, a):
        self.a = a
        self.build = os.path.abspath(a.build)
        self.out = os.path.abspath(a.out)
        self.work = tempfile.mkdtemp(prefix="zelm-concur-")
        os.chmod(self.work, 0o755)  # another user's run works in a folder below it
        self.lock = threading.Lock()
        self.findings = fuzz.Findings(self.out)
        self.setup_failures = []
        self.clean_said = {}  # (case, run letter) -> what the run said alone

    def exe(self, program):
        return os.path.join(self.build, fuzz.PROGRAMS[program])

    # -- folders ------------------------------------------------------------------------------------

    def lay_out(self, case, files):
        """A folder for a trial: the files, and for links the folders a/ and b/ whose experiment files
        lead to store/ (for hard links: a/ holds the files, b/ the same files but the experiment, which is a
        second name of a/'s). Returns (top, the folder of each run letter, the folder to judge; None when
        a/ and b/ are judged)."""
        top = tempfile.mkdtemp(prefix=case.name + "-", dir=self.work)
        if not case.links:
            killtest.write_files(top, files)
            if case.shared:
                os.chmod(top, 0o1777 if case.shared == "sticky" else 0o777)
                for n in files:
                    os.chmod(os.path.join(top, n), 0o666)
            return top, {"A": top, "B": top}, top
        exp = case.experiment + ".EXP"
        if case.links == "hard":
            killtest.write_files(os.path.join(top, "a"), files)
            killtest.write_files(os.path.join(top, "b"), {n: data for n, data in files.items() if n != exp})
            os.link(os.path.join(top, "a", exp), os.path.join(top, "b", exp))
            return top, {"A": os.path.join(top, case.a.folder), "B": os.path.join(top, case.b.folder)}, None
        store = os.path.join(top, "store")
        killtest.write_files(store, files)
        for sub in ("a", "b"):
            d = os.path.join(top, sub)
            killtest.write_files(d, {n: data for n, data in files.items() if n != exp})
            os.symlink(os.path.join("..", "store", exp), os.path.join(d, exp))
        return top, {"A": os.path.join(top, case.a.folder), "B": os.path.join(top, case.b.folder)}, store

    def command(self, run, case):
        user = ["setpriv", f"--reuid={run.user}", f"--regid={run.user}", "--clear-groups"] if run.user else []
        return user + [self.exe(run.program)] + experiment_args(run, case.experiment)

    def run_alone(self, run, directory, case):
        cmd = self.command(run, case)
        o = hostile.run_program(cmd[0], cmd[1:], run.stdin(), directory, TOP, RUN_TIMEOUT)
        return Outcome(o.status, o.out + o.err, o.timed_out)

    def judged_files(self, case, top, store):
        """The files to judge after a trial: the store's, and for links the two folders' own files too
        (under a/ and b/), links left out; for hard links a/ and b/ alone, each with its name of the
        experiment."""
        files = killtest.files_of(store) if store else {}
        if case.links:
            for sub in ("a", "b"):
                for n, data in killtest.files_of(os.path.join(top, sub)).items():
                    files[f"{sub}/{n}"] = data
        return files

    def set_up(self, case):
        """The files before and the end of each serial order; None, or why the case cannot run."""
        files = killtest.files_of(os.path.join(TOP, "samples", case.sample))
        if case.shared:
            # The listing is there, writable by all, as in a folder the users share.
            files[case.experiment + ".LST"] = b""
        if case.setup == "sisci":
            # KESTRAVO's first import, then HOLMA's settings (the README's holma-gauss example).
            d = tempfile.mkdtemp(prefix="setup-", dir=self.work)
            killtest.write_files(d, files)
            o = self.run_alone(Run("kestravo/sample"), d, case)
            if o.status != 0:
                return f"KESTRAVO's first import ends with status {o.status}"
            with open(os.path.join(d, "SISCI.EXP"), "ab") as f, open(os.path.join(d, "gauss.rec"), "rb") as g:
                f.write(g.read())
            files = killtest.files_of(d)
        if case.setup == "bad-space-group":
            # Phase 2's space group symbol one character off (R -0 c): SARPINE and LUNDRIVE stop on it with a
            # message at the end of their part, JOBRIN lists the experiment as before.
            exp = case.experiment + ".EXP"
            files[exp] = files[exp].replace(b"CRS2  SG SYM  R -3 c", b"CRS2  SG SYM  R -0 c", 1)
        case.base = files
        runs = {"A": case.a, "B": case.b}
        for order in (("A", "B"), ("B", "A"), ("A",), ("B",)):
            top, where, store = self.lay_out(case, files)
            statuses = []
            for letter in order:
                o = self.run_alone(runs[letter], where[letter], case)
                if o.timed_out or o.status not in (0, 1):
                    return f"{letter} alone ({' then '.join(order)}) ended with {'a timeout' if o.timed_out else o.status}"
                statuses.append(o.status)
                if len(order) == 1:
                    self.clean_said[case.name, letter] = o.said
            case.serial[order] = (tuple(statuses), self.judged_files(case, top, store))
            shutil.rmtree(top, ignore_errors=True)
        for letter in ("A", "B"):
            status = case.serial[(letter,)][0][0]
            if status not in runs[letter].ends:
                return f"{letter} alone ends with status {status}"
        return None

    def alone_status(self, case, letter):
        return case.serial[(letter,)][0][0]

    # -- holding A ----------------------------------------------------------------------------------

    @staticmethod
    def call_holds(case):
        """The case's holds at a call, in the order they are tried: (CALLS, FILE, "first" or "middle")."""
        holds = case.hold if isinstance(case.hold[0], tuple) else (case.hold,)
        return [(h[0], h[1], h[2] if len(h) > 2 else "middle") for h in holds]

    def hold_call(self, case, run, directory):
        """The strace options that hold A at the middle (or first) call of the hold's kinds into its file,
        and that file, found in a traced clean run of A in a copy of the folder: the first hold A makes a
        call of; None when it makes none."""
        holds = self.call_holds(case)
        kinds = sorted({k for h in holds for k in h[0].split(",")})
        top, where, _ = self.lay_out(case, case.base)
        trace_to = os.path.join(top, "trace.txt")
        hostile.run_program("strace", ["-f", "-qq", "-y", "--seccomp-bpf", "-o", trace_to, "-e",
                                       f"trace={','.join(kinds)}", self.exe(run.program)] +
                            experiment_args(run, case.experiment), run.stdin(), where["A"], TOP, RUN_TIMEOUT)
        with open(trace_to, encoding="latin-1") as f:
            calls = faulttest.parse_trace(f.read())
        shutil.rmtree(top, ignore_errors=True)
        pid = calls[0].pid if calls else 0
        for kind, target, which in holds:
            aimed = [c for c in calls if c.pid == pid and c.name in kind.split(",") and c.path and
                     os.path.basename(c.path) == target]
            if aimed:
                c = aimed[0] if which == "first" else aimed[len(aimed) // 2]
                return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={c.name}",
                        "-e", f"inject={c.name}:delay_enter={int(HOLD_SECONDS * 1e6)}:when={c.number}"], target
        return None

    @staticmethod
    def held_in_call(strace_pid, target, seconds):
        """Waits until the traced program (strace's child) stops in a call on the file target; whether it
        did within seconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for child in children(strace_pid):
                try:
                    with open(f"/proc/{child}/stat") as f:
                        state = f.read().rsplit(")", 1)[1].split()[0]
                    with open(f"/proc/{child}/syscall") as f:
                        fields = f.read().split()
                    if state == "t" and len(fields) > 1 and fields[0] not in ("running", "-1"):
                        fd = int(fields[1], 16)
                        if os.path.basename(os.readlink(f"/proc/{child}/fd/{fd}")) == target:
                            return True
                except (OSError, ValueError, IndexError):
                    pass
            time.sleep(0.005)
        return False

    @staticmethod
    def waiting_for_answer(pid, seconds):
        """Waits until the program reads its standard input (a read on descriptor 0 that blocks)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                with open(f"/proc/{pid}/syscall") as f:
                    fields = f.read().split()
                if fields and fields[0] == "0" and int(fields[1], 16) == 0:
                    return True
            except (OSError, ValueError, IndexError):
                pass
            time.sleep(0.005)
        return False

    # -- one trial ----------------------------------------------------------------------------------

    def trial(self, case, index):
        top, where, store = self.lay_out(case, case.base)
        a, b = case.a, case.b
        env = hostile.environment(TOP)
        streams = {}
        for letter in "AB":
            streams[letter] = (open(os.path.join(top, f"{letter}.out"), "w+b"),)
        cmd_a = self.command(a, case)
        hold = None
        prefix = []
        kind = case.hold[0] if case.hold and isinstance(case.hold[0], str) else "call" if case.hold else None
        notes = []
        if kind and kind not in ("question", "questions"):
            held = self.hold_call(case, a, where["A"])
            if held is None and self.alone_status(case, "A") == 0:
                wanted = " or ".join(f"{k} into {t}" for k, t, _ in self.call_holds(case))
                return self.finish(case, index, top, store, None, None, [f"A makes no {wanted} to be held at"])
            if held is None:
                # A stops alone before the call (it refuses the experiment): both start together.
                kind = None
                notes.append("A, which stops alone, was not held")
            else:
                prefix, hold = held
        names = self.experiment_names(case, top)
        question = kind in ("question", "questions")
        with tempfile.TemporaryFile(dir=top) as b_in:
            b_in.write(b.stdin())
            b_in.seek(0)
            pa = subprocess.Popen(prefix + cmd_a, cwd=where["A"], env=env, start_new_session=True,
                                  stdin=subprocess.PIPE, stdout=streams["A"][0], stderr=subprocess.STDOUT,
                                  umask=0o077 if case.shared else -1)
            if not question:
                # Answers written at once (the pipe holds them): A is held by its call, or not at all.
                pa.stdin.write(a.stdin())
                pa.stdin.close()
            if question and not self.waiting_for_answer(pa.pid, 30):
                notes.append("A was not seen waiting at its question")
            if hold and not self.held_in_call(pa.pid, hold, 30):
                notes.append(f"A was not seen held in its call on {hold}")
            pb = subprocess.Popen(self.command(b, case), cwd=where["B"],
                                  env=env, start_new_session=True,
                                  stdin=subprocess.PIPE if kind == "questions" else b_in,
                                  stdout=streams["B"][0], stderr=subprocess.STDOUT)
            if kind == "questions":
                # Both wait at a question: A is answered and ends first, then B.
                if not self.waiting_for_answer(pb.pid, 30):
                    notes.append("B was not seen waiting at its question")
                self.answer(pa, a)
                oa = self.wait(pa, RUN_TIMEOUT)
                self.answer(pb, b)
                ob = self.wait(pb, RUN_TIMEOUT)
            else:
                ob = self.wait(pb, RUN_TIMEOUT)
                if question:
                    self.answer(pa, a)
                oa = self.wait(pa, RUN_TIMEOUT)
        for letter, o in (("A", oa), ("B", ob)):
            streams[letter][0].seek(0)
            o.said = streams[letter][0].read()
            streams[letter][0].close()
            os.unlink(os.path.join(top, f"{letter}.out"))
        after = self.judged_files(case, top, store)
        problems = []
        lock = case.experiment + ".LCK"
        if case.after and after.get(lock) == b"":
            # The last run could not remove the lock file (another user's, in a sticky folder): it may stay
            # empty if the next runs take it as it is.
            del after[lock]
        problems += self.judge(case, oa, ob, after)
        problems += names_problems(case, names, self.experiment_names(case, top), {"A": oa, "B": ob})
        problems += self.next_runs(case, where["A"])
        if notes and problems:
            problems += notes
        return self.finish(case, index, top, store, oa, ob, problems)

    @staticmethod
    def answer(p, run):
        try:
            p.stdin.write(run.stdin())
            p.stdin.close()
        except BrokenPipeError:
            pass

    @staticmethod
    def experiment_names(case, top):
        """For an experiment with two names (hard links): the file each folder's name leads to (device and
        inode), by folder."""
        if case.links != "hard":
            return {}
        found = {}
        for sub in ("a", "b"):
            try:
                st = os.stat(os.path.join(top, sub, case.experiment + ".EXP"))
                found[sub] = (st.st_dev, st.st_ino)
            except OSError:
                found[sub] = None
        return found

    def next_runs(self, case, directory):
        """The case's runs after the pair, one after another in A's folder: each must end with status 0
        without a word of the lock; afterwards a lock file left is empty."""
        problems = []
        for run in case.after:
            o = self.run_alone(run, directory, case)
            who = f"{run.program.upper()}{f' of user {run.user}' if run.user else ''}"
            last = o.said.strip().splitlines()[-1:] or [b""]
            if o.timed_out or o.status != 0:
                problems.append(f"next run refused: {who} after the pair ended with "
                                f"{'a timeout' if o.timed_out else f'status {o.status}'}: "
                                f"{last[0].decode('latin-1').strip()}")
            elif any(LOCK_WORDS.search(ln) for ln in o.said.splitlines()):
                line = next(ln for ln in o.said.splitlines() if LOCK_WORDS.search(ln))
                problems.append(f"next run complained: {who} after the pair spoke of the lock: "
                                f"{line.decode('latin-1').strip()}")
        lock = os.path.join(directory, case.experiment + ".LCK")
        if case.after and os.path.exists(lock) and os.path.getsize(lock):
            problems.append(f"lock file left: {case.experiment}.LCK holds {os.path.getsize(lock)} bytes")
        return problems

    @staticmethod
    def wait(p, timeout):
        try:
            return Outcome(p.wait(timeout))
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            return Outcome(None, timed_out=True)

    def judge(self, case, oa, ob, after):
        problems = []
        for letter, o, run in (("A", oa, case.a), ("B", ob, case.b)):
            if o.timed_out:
                problems.append(f"deadlock: {letter} ({run.program}) did not end in {RUN_TIMEOUT:.0f} s")
            elif o.status not in (0, 1):
                problems.append(f"crash: {letter} ({run.program}) ended with status {o.status}")
            elif o.status == 1 and not self.stopped_alike(case, letter, o):
                found = refusal_problems(letter, run, o.said, self.clean_said.get((case.name, letter), b""), case)
                if case.both_end and not found:
                    usual = set(self.clean_said.get((case.name, letter), b"").splitlines())
                    new = [ln for ln in o.said.splitlines() if ln not in usual and ln.strip()] or [b""]
                    found = [f"reader refused: {letter} ({run.program}) ended with status 1 beside the other "
                             f"user's reader: {new[-1].decode('latin-1').strip()}"]
                problems += found
        if any(o.timed_out for o in (oa, ob)):
            return problems
        ended = tuple(letter for letter, o in (("A", oa), ("B", ob)) if o.status == 0)
        stopped = tuple(letter for letter, o in (("A", oa), ("B", ob)) if self.stopped_alike(case, letter, o))
        refused = b"".join(o.said for o in (oa, ob) if o.status == 1)
        problems += serial_problems(case, ended, after, refused, stopped)
        return problems

    def stopped_alike(self, case, letter, o):
        """Whether a run stopped (status 1) as it does alone, saying nothing it does not say alone."""
        if o.status != 1 or self.alone_status(case, letter) != 1:
            return False
        usual = set(self.clean_said.get((case.name, letter), b"").splitlines())
        return all(ln in usual or not ln.strip() for ln in o.said.splitlines())

    def finish(self, case, index, top, store, oa, ob, problems):
        with self.lock:
            case.trials += 1
            case.failed += bool(problems)
        if problems:
            self.record(case, index, top, oa, ob, problems)
        shutil.rmtree(top, ignore_errors=True)
        return problems

    def record(self, case, index, top, oa, ob, problems):
        kinds = tuple(sorted({re.sub(r"\d+", "N", p.split(":")[0]) for p in problems}))
        folder = self.findings.first((case.name, kinds), f"concur-{case.name}")
        with self.lock:
            print(f"FAILURE {case.name} trial {index + 1}{f' ({folder})' if folder else ''}: "
                  f"{'; '.join(problems)}", flush=True)
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        killtest.write_files(os.path.join(where, "old"), case.base)
        shutil.copytree(top, os.path.join(where, "after"), symlinks=True)
        for order, (statuses, files) in case.serial.items():
            killtest.write_files(os.path.join(where, "serial-" + "".join(order)), files)
        for letter, o in (("A", oa), ("B", ob)):
            if o is not None:
                with open(os.path.join(where, f"output-{letter}.txt"), "wb") as f:
                    f.write(o.said)
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            f.write(f"# {case.name}: {case.what}\n")
            for letter, run in [("A", case.a), ("B", case.b)] + [("then", r) for r in case.after]:
                exe = "SOURCE_TREE/" + os.path.relpath(self.exe(run.program), TOP)
                args = " ".join(shlex.quote(x) for x in experiment_args(run, case.experiment))
                user = f"setpriv --reuid={run.user} --regid={run.user} --clear-groups " if run.user else ""
                f.write(f"# {letter}: (cd {run.folder or '.'} && zelm=SOURCE_TREE {user}{exe} {args}) <<'EOF'\n"
                        f"{run.stdin().decode('latin-1')}EOF\n")
            if case.links == "hard":
                f.write(f"# a/ holds old/, b/ the same files but {case.experiment}.EXP, a second name of "
                        f"a/{case.experiment}.EXP (ln)\n")
            elif case.links:
                f.write(f"# store/ holds old/, a/ and b/ the same files but {case.experiment}.EXP, a symbolic link "
                        f"to ../store/{case.experiment}.EXP\n")
            if case.shared:
                f.write(f"# the folder has mode {'1777' if case.shared == 'sticky' else '0777'}, its files 0666; A "
                        f"runs with umask 077\n")
            f.write(f"# A held: {case.hold or 'no: both started together'}\n")
            for letter, o in (("A", oa), ("B", ob)):
                if o is not None:
                    f.write(f"# {letter} {'timed out' if o.timed_out else f'status {o.status}'}\n")
            for p in problems:
                f.write(f"# {p}\n")


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found + [g for c in found for g in children(c)]


IN_USE = re.compile(rb"in use by another program")
# A run that could not take the experiment's lock at all (another user's lock file it may not open).
NO_LOCK = re.compile(rb"Cannot lock|\.LCK\b.*Permission denied")
# What a run after the pair says of the lock it found, if anything: it should say nothing.
LOCK_WORDS = re.compile(rb"\.LCK|\b[Ll]ock(ed)?\b|in use by another")
# What a run that replaced an experiment with other names (hard links) says of them: they keep the old
# experiment.
OTHER_NAMES = re.compile(rb"(?i)other names?|hard links?|keeps? the old|old experiment")


def refusal_problems(letter, run, said, clean_said, case):
    """What is wrong with a run that stopped (status 1) beside another: it must say why, naming the
    experiment or one of its files, and a reader is never refused because of another reader."""
    usual = set(clean_said.splitlines())
    new = [ln for ln in said.splitlines() if ln not in usual and ln.strip()]
    problems = []
    if not any(case.experiment.encode() in ln for ln in new):
        problems.append(f"stopped without a reason: {letter} ({run.program}) ended with status 1 naming no file "
                        f"of {case.experiment}")
    if case.readers and any(IN_USE.search(ln) for ln in new):
        problems.append(f"reader refused: {letter} ({run.program}) was refused as if the other reader changed "
                        f"{case.experiment}")
    elif case.readers and any(NO_LOCK.search(ln) for ln in new):
        line = next(ln for ln in new if NO_LOCK.search(ln)).decode("latin-1").strip()
        problems.append(f"reader refused: {letter} ({run.program}) could not take the lock the other reader made: "
                        f"{line}")
    return problems


def names_problems(case, before, after, outcomes):
    """For an experiment with two names (hard links): a name that leads to another file after the pair was
    replaced by the run in its folder, which must have said that the other name keeps the old experiment
    (or refused before changing anything, when the name still leads to the old file)."""
    problems = []
    for sub, letter in (("a", "A"), ("b", "B")):
        if before.get(sub) is None or after.get(sub) == before[sub]:
            continue
        o = outcomes[letter]
        if not OTHER_NAMES.search(o.said or b""):
            other = "b" if sub == "a" else "a"
            problems.append(f"names parted unsaid: {sub}/{case.experiment}.EXP is another file after the pair "
                            f"while {other}/{case.experiment}.EXP keeps the old one, and {letter} "
                            f"({getattr(case, letter.lower()).program}, status {o.status}) did not say so")
    return problems


def comparable(name, data):
    """A file as two ends of a pair are compared: the dated fields masked; an experiment's records
    without the history records (each run adds its own)."""
    if hostile.matches(name, killtest.STORES):
        return killtest.records(killtest.normalised(name, data))
    if hostile.matches(name, killtest.LOGS):
        return killtest.log_lines(name, data)
    return killtest.normalised(name, data)


def serial_problems(case, ended, after, refused=b"", stopped=()):
    """The files after a pair against the serial orders of the runs that ended with status 0; empty when
    one order gives them. refused: what the runs that stopped said (a listing may end with it). stopped:
    the runs that stopped as they do alone (on bad input, or as their answers ended): each is in the
    order, where it stopped too, or has added nothing."""
    orders = [] if ended else [()]
    for order, (statuses, _) in case.serial.items():
        if set(ended) <= set(order) and \
                all(r in ended or (r in stopped and status == 1) for r, status in zip(order, statuses)):
            orders.append(order)
    best = None
    for order in orders:
        want = case.serial[order][1] if order else case.base
        diffs = file_differences(after, want, case.base, refused)
        if not diffs:
            return []
        if best is None or len(diffs) < len(best):
            best = diffs
    said = " then ".join(ended) if ended else "neither"
    also = f", {' or '.join(stopped)} stopping in it or adding nothing" if stopped else ""
    return [f"{d} (against the serial order {said}{'' if len(ended) < 2 else ' or its reverse'}{also})"
            for d in best]


def file_differences(got, want, old, refused=b""):
    """What tells the files after a pair from a serial order's: texts. A listing may end with lines a run
    that stopped said on its terminal too (its refusal copied into the log)."""
    diffs = []
    said = {ln.strip() for ln in refused.splitlines()}
    for name in sorted(set(got) | set(want)):
        base = os.path.basename(name)
        if hostile.matches(base, killtest.LOGS) and name in got:
            g, w = comparable(base, got[name]), comparable(base, want.get(name, b""))
            if g[:len(w)] == w and all(not ln.strip() or ln.strip() in said for ln in g[len(w):]):
                continue
        if name not in want:
            kind = "lock file left" if hostile.matches(base, (EXPERIMENT_LOCK,)) else \
                "scratch file left" if killtest.is_scratch(base) else "extra file"
            diffs.append(f"{kind}: {name}")
        elif name not in got:
            diffs.append(f"lost: {name}")
        elif comparable(base, got[name]) != comparable(base, want[name]):
            diffs.append(describe(name, got[name], want[name], old.get(name)))
        elif hostile.matches(base, killtest.STORES) and \
                len(killtest.HISTORY.findall(got[name])) != len(killtest.HISTORY.findall(want[name])):
            # Each run that changes the experiment adds its history record: one lost is a run's change lost.
            diffs.append(f"history records differ: {name} holds {len(killtest.HISTORY.findall(got[name]))}, a "
                         f"serial order leaves {len(killtest.HISTORY.findall(want[name]))}")
    return diffs


def describe(name, got, want, old):
    if hostile.matches(name, killtest.LOGS):
        g, w = comparable(name, got), comparable(name, want)
        if len(g) <= len(w) and g and w[:len(g) - 1] == g[:-1] and w[len(g) - 1].startswith(g[-1]):
            return f"listing cut: {name} ({len(got)} bytes, a serial order leaves {len(want)})"
        return f"listing differs: {name} ({len(got)} bytes, a serial order leaves {len(want)})"
    if hostile.matches(name, killtest.STORES):
        g, w = comparable(name, got), comparable(name, want)
        keys = [r[:12] for r in g]
        dup = sorted({k.decode("latin-1") for k in keys if keys.count(k) > 1})
        lost = sorted({r[:12].decode("latin-1") for r in w} - {r[:12].decode("latin-1") for r in g})
        extra = sorted({r[:12].decode("latin-1") for r in g} - {r[:12].decode("latin-1") for r in w})
        parts = ([f"duplicated keys {dup}"] if dup else []) + ([f"lost records {lost[:5]}"] if lost else []) + \
            ([f"records of no serial order {extra[:5]}"] if extra else [])
        return f"experiment differs: {name}: {'; '.join(parts) or 'record values differ'}"
    return f"differs: {name} ({len(got)} bytes, a serial order leaves {len(want)})"


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    all_cases = cases()
    p.add_argument("--cases", default=",".join(c.name for c in all_cases),
                   help="comma-separated cases (default all; 'short' for the short pass's)")
    p.add_argument("--trials", type=int, default=3, help="trials of each case (default 3)")
    p.add_argument("--jobs", type=int, default=2, help="cases at once (default 2)")
    p.add_argument("--build", default=os.path.join(TOP, "build-tests"), help="build directory (default build-tests)")
    p.add_argument("--out", default=os.path.join(TOP, "build-tests", "concur-findings"),
                   help="directory for the reproducer folders (default build-tests/concur-findings)")
    a = p.parse_args(argv)
    names = SHORT if a.cases == "short" else [n.strip() for n in a.cases.split(",") if n.strip()]
    known = {c.name: c for c in all_cases}
    unknown = [n for n in names if n not in known]
    if unknown:
        print(f"unknown case: {', '.join(unknown)} (known: {', '.join(known)})", file=sys.stderr)
        return 2
    if not shutil.which("strace"):
        print("strace is not installed (scripts/setup.sh installs it)", file=sys.stderr)
        return 2
    chosen = [known[n] for n in names]
    if os.geteuid() != 0:
        # Another user's run needs root to start it.
        for c in [c for c in chosen if any(r.user for r in (c.a, c.b) + tuple(c.after))]:
            print(f"{c.name} left out: it runs a program as another user, which needs root")
            chosen.remove(c)
    ct = ConcurTest(a)
    missing = sorted({r.program for c in chosen for r in (c.a, c.b) + tuple(c.after)
                      if not os.access(ct.exe(r.program), os.X_OK)})
    if missing:
        print(f"not built in {ct.build}: {', '.join(missing)}", file=sys.stderr)
        return 2
    refused = fuzz.prepare_out(ct.out)
    if refused:
        print(f"--out refused: {refused}", file=sys.stderr)
        return 2
    start = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            ready = [(c, pool.submit(ct.set_up, c)) for c in chosen]
        runnable = []
        for c, f in ready:
            why = f.result()
            if why:
                ct.setup_failures.append(f"{c.name}: {why}")
                print(f"FAILED {ct.setup_failures[-1]}", flush=True)
            else:
                runnable.append(c)
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for f in [pool.submit(ct.trial, c, i) for i in range(a.trials) for c in runnable]:
                f.result()
    finally:
        shutil.rmtree(ct.work, ignore_errors=True)
    print(f"{sum(c.trials for c in runnable)} trials in {time.monotonic() - start:.0f} s:")
    for c in runnable:
        print(f"  {c.name}: {c.trials} trials, {c.failed} failed ({c.what})")
    for (name, kinds), (count, folder) in sorted(ct.findings.items(), key=lambda kv: kv[1][1]):
        print(f"FAILED {folder}: {count} trial(s): {'; '.join(kinds)}")
    if ct.findings:
        print(f"reproducers in {ct.out}")
    if ct.findings or ct.setup_failures:
        return 1
    print("every pair held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
