#!/usr/bin/python3
"""The fuzzer's, the kill test's and the fault test's own safety and verdicts: scripts/fuzz.py leaves a
folder of the user's alone and fails when a seed session cannot be loaded; scripts/killtest.py tells a
file a kill left torn from one left old or complete, and an experiment that counts a histogram or phase
it does not hold, and names a lock file the next run left; scripts/faulttest.py reads strace's trace into
the files a session writes and reads, and tells a failed call reported as it must be from one lost,
hidden or called done; scripts/concurtest.py tells the files of two runs at once from those of a serial
order (a run that stops on its own adding its part whole or nothing), a lost history record, a reader
refused the lock another made, and two names of one experiment parted unsaid.

Usage: ZELM_BUILD=BUILD_DIR test_fuzz_tools.py (the build's TOLVESIN is run; CTest sets ZELM_BUILD).
"""
import contextlib
import io
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
import concurtest  # noqa: E402
import faulttest  # noqa: E402
import fuzz  # noqa: E402
import killtest  # noqa: E402
import kindsweep  # noqa: E402

BUILD = os.environ.get("ZELM_BUILD", os.path.join(fuzz.TOP, "build-tests"))


def fuzz_run(out, *more):
    """fuzz.main on TOLVESIN's seed sessions only, no mutated run; (status, what it printed)."""
    said = io.StringIO()
    with contextlib.redirect_stdout(said), contextlib.redirect_stderr(said):
        status = fuzz.main(["--build", BUILD, "--programs", "tolvesin", "--runs", "0", "--out", out] + list(more))
    return status, said.getvalue()


def put(path, text="x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class OutputFolder(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.TemporaryDirectory(prefix="zelm-fuzz-out-")
        self.out = os.path.join(self.top.name, "out")

    def tearDown(self):
        self.top.cleanup()

    def test_a_folder_of_the_users_is_refused_and_left_alone(self):
        put(os.path.join(self.out, "thesis.tex"), "years of work")
        put(os.path.join(self.out, "tolvesin-1", "notes.txt"))
        status, said = fuzz_run(self.out)
        self.assertEqual(status, 2, said)
        self.assertIn("--out refused", said)
        self.assertEqual(sorted(os.listdir(self.out)), ["thesis.tex", "tolvesin-1"])
        with open(os.path.join(self.out, "thesis.tex")) as f:
            self.assertEqual(f.read(), "years of work")

    def test_a_new_or_empty_folder_is_taken_and_marked(self):
        for where in (self.out, os.path.join(self.top.name, "empty")):
            os.makedirs(os.path.join(self.top.name, "empty"), exist_ok=True)
            status, said = fuzz_run(where)
            self.assertEqual(status, 0, said)
            self.assertEqual(os.listdir(where), [fuzz.OUT_MARKER])

    def test_a_previous_runs_folder_loses_only_its_reproducers(self):
        self.assertIsNone(fuzz.prepare_out(self.out))
        fuzz.add_to_out(self.out, "tolvesin-1")
        put(os.path.join(self.out, "tolvesin-1", "stdin.txt"))
        put(os.path.join(self.out, "tolvesin-2", "mine.txt"))  # not listed: the user's
        put(os.path.join(self.out, "summary.txt"))
        status, said = fuzz_run(self.out)
        self.assertEqual(status, 0, said)
        self.assertEqual(sorted(os.listdir(self.out)), sorted([fuzz.OUT_MARKER, "summary.txt", "tolvesin-2"]))

    def test_a_marker_cannot_send_the_removal_elsewhere(self):
        outside = os.path.join(self.top.name, "outside")
        put(os.path.join(outside, "keep.txt"))
        os.makedirs(self.out)
        put(os.path.join(self.out, fuzz.OUT_MARKER), "../outside\n" + outside + "\n")
        self.assertIsNone(fuzz.prepare_out(self.out))
        self.assertTrue(os.path.isfile(os.path.join(outside, "keep.txt")))


class SeedLoading(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.TemporaryDirectory(prefix="zelm-fuzz-seed-")
        self.gone = fuzz.Seed("tolvesin", "gone", [("samples/no_such_folder/X.EXP", "X.EXP")], [], "Q\n")
        fuzz.SEEDS.append(self.gone)

    def tearDown(self):
        fuzz.SEEDS.remove(self.gone)
        fuzz.ABSENT_SEEDS.pop("tolvesin/gone", None)
        self.top.cleanup()

    def test_a_seed_that_cannot_be_loaded_fails_the_run(self):
        status, said = fuzz_run(os.path.join(self.top.name, "out"))
        self.assertEqual(status, 1, said)
        self.assertIn("seed tolvesin/gone could not be loaded", said)

    def test_a_seed_absent_on_purpose_is_said_only(self):
        fuzz.ABSENT_SEEDS["tolvesin/gone"] = "retired"
        status, said = fuzz_run(os.path.join(self.top.name, "out"))
        self.assertEqual(status, 0, said)
        self.assertIn("seed tolvesin/gone left out (retired)", said)

    def test_answers_read_from_a_missing_fixture_fail_too(self):
        self.gone.files = []
        self.gone.answers = lambda: fuzz.read_text("samples/no_such_folder/stdin.txt")
        status, said = fuzz_run(os.path.join(self.top.name, "out"))
        self.assertEqual(status, 1, said)


# A listing of two page headers (the run's date in each) and an experiment of three records.
def listing(date, lines):
    head = b"1Title   TRISMEL  Version Linux6 " + date + b" Page   1\n"
    return head + b"".join(b" line %d\n" % i for i in range(lines))


def experiment(*values):
    return b"".join((b" REC%d       " % i + v.ljust(68)).ljust(80) + b"\r\n" for i, v in enumerate(values))


def record(key, value):
    return (key + value).ljust(80) + b"\r\n"


def COUNT(n):
    return record(b" EXPR  NHST ", b"%5d" % n)


def TYPES(*codes, card=1):
    return record(b" EXPR  HTYP%d" % card, b"  " + b" ".join(codes))


def PHASES(*flags):
    return record(b" EXPR NPHAS ", b"".join(b"%5d" % f for f in flags + (0,) * (9 - len(flags))))


def CELL(p):
    return b"".join(record(b"CRS%d  " % p + k, b"   5.43") for k in (b"ABC   ", b"ANGLES", b"SG SYM"))


HISTORY = b"    HSTRY  1 DARVILO Linux6 Dec 13 11:09:40 2026".ljust(80) + b"\r\n"
D1, D2 = b"Dec 13 11:09:40 2026", b"Dec 14 09:00:01 2026"


class KillVerdicts(unittest.TestCase):
    """killtest.as_killed: (file name, as the kill left it, old (None: none), new) -> held."""

    CASES = [
        ("a replaced file: the old one", "X.P01", b"old", b"old", b"new", True),
        ("a replaced file: the new one", "X.P01", b"new", b"old", b"new", True),
        ("a replaced file: torn", "X.P01", b"ne", b"old", b"new", False),
        ("a replaced file: empty", "X.P01", b"", None, b"new", False),
        ("a CIF: only its dates differ", "X.cif", b"_audit_creation_date   2026-12-14\n", None,
         b"_audit_creation_date   2026-12-13\n", True),
        ("a CIF: a value differs", "X.cif", b"_cell_length_a   5.43\n", None, b"_cell_length_a   5.44\n", False),
        ("a listing: a beginning of the new one", "X.LST", listing(D2, 3), None, listing(D1, 9), True),
        ("a listing: cut within its date", "X.LST", listing(D2, 3)[:40], None, listing(D1, 9), True),
        ("a listing: something else", "X.LST", listing(D2, 3) + b"junk\n", None, listing(D1, 9), False),
        ("a new experiment: partial", "X.EXP", experiment(b"A"), None, experiment(b"A", b"B"), False),
        ("an experiment: old and new records", "X.EXP", experiment(b"A", b"b2"), experiment(b"A", b"B"),
         experiment(b"a2", b"b2"), True),
        ("an experiment: a record of neither", "X.EXP", experiment(b"A", b"zz"), experiment(b"A", b"B"),
         experiment(b"a2", b"b2"), False),
        ("an experiment: a histogram marked aborted", "X.EXP", b" EXPR  HTYP1  PXCX".ljust(80) + b"\r\n",
         b" EXPR  HTYP1  PXC ".ljust(80) + b"\r\n", b" EXPR  HTYP1  PXC ".ljust(80) + b"\r\n", True),
        ("an experiment: the killed run's history record", "X.EXP", experiment(b"A") + HISTORY,
         experiment(b"A"), experiment(b"a2"), True),
        # KESTRAVO adding histogram 2, killed between the count and the type codes.
        ("an experiment: a histogram counted without its type", "X.EXP", COUNT(2) + TYPES(b"SXC "),
         COUNT(1) + TYPES(b"SXC "), COUNT(2) + TYPES(b"SXC ", b"SXC "), False),
        ("an experiment: the types written before the count", "X.EXP", COUNT(1) + TYPES(b"SXC ", b"SXC "),
         COUNT(1) + TYPES(b"SXC "), COUNT(2) + TYPES(b"SXC ", b"SXC "), True),
        ("an experiment: histogram 13 on the second card", "X.EXP", COUNT(13) + TYPES(*[b"PXC "] * 12) +
         TYPES(b"PXC ", card=2), COUNT(12) + TYPES(*[b"PXC "] * 12), COUNT(13) + TYPES(*[b"PXC "] * 12) +
         TYPES(b"PXC ", card=2), True),
        ("an experiment: a phase flagged before its cell", "X.EXP", PHASES(1, 1) + CELL(1),
         PHASES(1) + CELL(1), PHASES(1, 1) + CELL(1) + CELL(2), False),
        ("an experiment: a phase without a cell in the old one too", "X.EXP", PHASES(1, 1) + CELL(1),
         PHASES(1, 1) + CELL(1), PHASES(1, 1) + CELL(1) + experiment(b"x"), True),
    ]

    def test_cases(self):
        for what, name, killed, old, new, held in self.CASES:
            with self.subTest(what):
                self.assertEqual(killtest.as_killed(name, killed, old, new), held)

    def test_a_second_run_appending_to_a_cut_listing_ends_as_a_clean_run(self):
        cut = listing(D1, 2)[:-3]  # its last line unfinished
        self.assertTrue(killtest.as_finished("X.LST", cut + listing(D2, 9), listing(D1, 9), None))
        self.assertFalse(killtest.as_finished("X.LST", cut + listing(D2, 8), listing(D1, 9), None))


# A trace of a session (strace -f -qq -y) that writes X.cif beside its name, X.LST in place, and reads
# X.EXP and the installation's data.
RUN = "/tmp/run"
TRACE = f"""\
7001 openat(AT_FDCWD</tmp/run>, "X.EXP", O_RDWR|O_CLOEXEC) = 3<{RUN}/X.EXP>
7001 openat(AT_FDCWD</tmp/run>, "/top/data/atmdata.dat", O_RDONLY|O_CLOEXEC) = 4</top/data/atmdata.dat>
7001 close(4</top/data/atmdata.dat>) = 0
7001 openat(AT_FDCWD</tmp/run>, "X.LST", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 4<{RUN}/X.LST>
7001 write(4<{RUN}/X.LST>, "page 1"..., 4096) = 4096
7001 openat(AT_FDCWD</tmp/run>, "X.cif.new7001_1", O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0666) = 5<{RUN}/X.cif.new7001_1>
7001 write(5<{RUN}/X.cif.new7001_1>, "data_"..., 4096) = 4096
7001 write(1</dev/pts/0>, " Writing the CIF"..., 17) = 17
7001 write(5<{RUN}/X.cif.new7001_1>, "loop_"..., 4096) = 4096
7001 write(5<{RUN}/X.cif.new7001_1>, "_end"..., 100) = 100
7001 fsync(5<{RUN}/X.cif.new7001_1>) = 0
7001 close(5<{RUN}/X.cif.new7001_1>) = 0
7001 rename("X.cif.new7001_1", "X.cif") = 0
7001 openat(AT_FDCWD</tmp/run>, ".", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5<{RUN}>
7001 fsync(5<{RUN}>) = 0
7001 close(5<{RUN}>) = 0
7001 write(4<{RUN}/X.LST>, "end"..., 3) = 3
7001 close(4<{RUN}/X.LST>) = 0
7001 close(3<{RUN}/X.EXP>) = 0
"""


class FaultTrace(unittest.TestCase):
    def setUp(self):
        base = {"X.EXP"}
        calls = faulttest.parse_trace(TRACE)
        self.session = faulttest.Session(
            calls, RUN, lambda path, key: key in base if key else path.startswith("/top/data/"), 7001)
        self.aimed = {(i.syscall, i.when, i.errno, i.name) for i in self.session.injections() if not i.interrupted}

    def test_the_calls_into_each_file_are_aimed_at_first_middle_and_last(self):
        self.assertEqual(self.aimed, {
            # the CIF's scratch file stands for the CIF: writes 2, 3 and 4 of the process
            ("write", 2, "ENOSPC", "X.cif"), ("write", 4, "ENOSPC", "X.cif"), ("write", 5, "ENOSPC", "X.cif"),
            ("fsync", 1, "EIO", "X.cif"), ("close", 2, "EIO", "X.cif"), ("rename", 1, "EACCES", "X.cif"),
            # the fsync of the folder after the rename
            ("fsync", 2, "EIO", "X.cif"),
            ("write", 1, "ENOSPC", "X.LST"), ("write", 6, "ENOSPC", "X.LST"), ("close", 4, "EIO", "X.LST"),
            # the standard output is a file the session writes, wherever it leads
            ("write", 3, "ENOSPC", "the standard output"),
            # opens of the files read (closes of a file only read are left alone)
            ("openat", 1, "EACCES", "X.EXP"), ("openat", 2, "EACCES", "atmdata.dat"),
            # the opens that create a file
            ("openat", 3, "EACCES", "X.LST"), ("openat", 4, "EACCES", "X.cif"),
        })

    def test_the_first_call_a_signal_may_interrupt_is_interrupted(self):
        interrupted = {(i.syscall, i.when, i.name) for i in self.session.injections() if i.interrupted}
        # the first write into each file, and the first call of each other kind: the first close, rename,
        # open of a file read and open that creates one among them
        self.assertEqual(interrupted, {("write", 2, "X.cif"), ("fsync", 1, "X.cif"), ("fsync", 2, "X.cif"),
                                       ("write", 1, "X.LST"), ("write", 3, "the standard output"),
                                       ("close", 4, "X.LST"), ("rename", 1, "X.cif"), ("openat", 1, "X.EXP"),
                                       ("openat", 3, "X.LST")})
        every = {(i.syscall, i.when, i.name) for i in self.session.injections(every=True) if i.interrupted}
        self.assertEqual(every - interrupted, {("write", 4, "X.cif"), ("write", 5, "X.cif"), ("write", 6, "X.LST"),
                                               ("close", 2, "X.cif"), ("openat", 2, "atmdata.dat"),
                                               ("openat", 4, "X.cif")})

    def test_with_every_the_run_is_killed_in_the_writes_of_a_listing(self):
        killed = {(i.syscall, i.when, i.name, i.part) for i in self.session.injections(every=True) if i.kill}
        self.assertEqual(killed, {("write", 1, "X.LST", False), ("write", 6, "X.LST", False)})
        self.assertFalse([i for i in self.session.injections() if i.kill])

    def test_a_stop_after_a_failed_step_of_writing_names_each_file_the_run_was_writing(self):
        # The files written into (a scratch file for its target) or renamed into place up to the failed
        # call, its own among them; the standard output is none.
        self.assertEqual(self.session.written_up_to("write", 1), ["X.LST"])
        self.assertEqual(self.session.written_up_to("write", 3), ["X.LST", "X.cif"])
        self.assertEqual(self.session.written_up_to("fsync", 2), ["X.LST", "X.cif"])
        said = b" Cannot write X.cif: No space left on device\n The new X.cif is not put in place\n"
        written = ["X.LST", "X.cif"]
        self.assertEqual(faulttest.unsaid_files(said, written), ["stopped without a line for X.LST, a file it was writing"])
        self.assertEqual(faulttest.unsaid_files(said + b" Nothing of this run is added to X.LST\n", written), [])
        # A line the clean run says too names nothing, nor does a longer name that holds the file's.
        usual = b" Writing X.LST\n"
        self.assertEqual(len(faulttest.unsaid_files(said + usual + b" X.LST.old is there\n", written, usual)), 1)

    def test_reads_seeks_and_the_calls_that_guard_or_remove_a_file_are_aimed_at(self):
        trace = TRACE + f"""\
7001 openat(AT_FDCWD</tmp/run>, "X.LCK", O_RDWR|O_CREAT|O_NOFOLLOW|O_CLOEXEC, 0644) = 6<{RUN}/X.LCK>
7001 flock(6<{RUN}/X.LCK>, LOCK_EX|LOCK_NB) = 0
7001 fchmod(6<{RUN}/X.LCK>, 0644) = 0
7001 read(3<{RUN}/X.EXP>, "    VERSION"..., 4096) = 4096
7001 read(3<{RUN}/X.EXP>, "    CRS1"..., 4096) = 4096
7001 read(3<{RUN}/X.EXP>, ""..., 4096) = 0
7001 pread64(3<{RUN}/X.EXP>, " EXPR"..., 81, 0) = 81
7001 lseek(4<{RUN}/X.LST>, 0, SEEK_END) = 1094
7001 ftruncate(4<{RUN}/X.LST>, 1094) = 0
7001 unlinkat(AT_FDCWD</tmp/run>, "X.cif.new7001_2", 0) = 0
7001 unlink("/tmp/run/X.LCK") = 0
7001 read(0</tmp/streams/in>, "Y\\n", 4096) = 2
"""
        session = faulttest.Session(faulttest.parse_trace(trace), RUN, lambda path, key: key == "X.EXP", 7001)
        aimed = {(i.syscall, i.when, i.errno, i.name, i.read) for i in session.injections()}
        self.assertTrue({
            ("openat", 6, "EACCES", "X.LCK", False), ("flock", 1, "ENOLCK", "X.LCK", False),
            ("fchmod", 1, "EIO", "X.LCK", False), ("unlink", 1, "EACCES", "X.LCK", False),
            # a scratch file removed stands for the file it was made beside
            ("unlinkat", 1, "EACCES", "X.cif", False), ("ftruncate", 1, "EIO", "X.LST", False),
            # the first, a middle and the last read fail; the first is interrupted
            ("read", 1, "EIO", "X.EXP", True), ("read", 2, "EIO", "X.EXP", True), ("read", 3, "EIO", "X.EXP", True),
            ("read", 1, "EINTR", "X.EXP", True),
            ("pread64", 1, "EIO", "X.EXP", True),
            # the seek to a listing's end is a step of writing it, judged as a failed write
            ("lseek", 1, "EIO", "X.LST", False),
            # the answers are a file the session reads, judged as any file's failed read
            ("read", 4, "EIO", "the standard input", True),
        } <= aimed, aimed)
        every = session.injections(every=True)
        self.assertEqual(len([i for i in every if i.syscall == "read" and not i.interrupted and i.name == "X.EXP"]), 3)

    def test_a_failure_that_never_came_is_a_miss(self):
        self.assertEqual(faulttest.miss(None, None, "X.cif"), ["missed: the call aimed at was not made"])
        self.assertEqual(faulttest.miss("X.LST", "X.LST", "X.cif"), ["missed: the failure hit X.LST, not X.cif"])
        self.assertEqual(faulttest.miss("X.cif.new<pid>_1", "X.cif", "X.cif"), [])
        self.assertEqual(faulttest.miss("", "", "atmdata.dat"), [])

    def test_the_injected_call_names_its_file(self):
        line = f'7123 write(5<{RUN}/X.cif.new7123_1>, "loop_"..., 4096) = -1 ENOSPC (No space left) (INJECTED)'
        hit = faulttest.injected_file(line, RUN, 7123)
        self.assertEqual(hit, "X.cif.new<pid>_1")
        self.assertEqual(self.session.resolve(hit), "X.cif")
        self.assertIsNone(faulttest.injected_file(line.replace(" (INJECTED)", ""), RUN, 7123))
        out = '7123 write(1</tmp/streams/out>, " Page"..., 4096) = -1 ENOSPC (No space left) (INJECTED)'
        self.assertEqual(faulttest.injected_file(out, RUN, 7123), faulttest.STANDARD_OUTPUT)
        rename = '7123  rename("X.cif.new7123_1", "X.cif") = -1 EACCES (Permission denied) (INJECTED)'
        self.assertEqual(faulttest.injected_file(rename, RUN, 7123), "X.cif")
        # A failed reopen through the process's own table names the file of the descriptor it reopens.
        reopen = (f'7123 openat(AT_FDCWD<{RUN}>, "p3.ins", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_PATH) = 5<{RUN}/p3.ins>\n'
                  f'7123 openat(AT_FDCWD<{RUN}>, "/proc/self/fd/5", O_RDONLY|O_NOCTTY|O_CLOEXEC) = -1 EIO '
                  f'(Input/output error) (INJECTED)')
        self.assertEqual(faulttest.injected_file(reopen, RUN, 7123), "p3.ins")


# A run that gathers its part of a listing in a nameless scratch file (O_TMPFILE) and appends it whole at
# the close; the inode strace names it by differs from run to run.
PART_TRACE = f"""\
7001 openat(AT_FDCWD</tmp/run>, "X.LST", O_RDWR|O_CREAT|O_CLOEXEC, 0666) = 3<{RUN}/X.LST>
7001 openat(AT_FDCWD</tmp/run>, ".", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = 4<{RUN}/#{{inode}}>(deleted)
7001 write(4<{RUN}/#{{inode}}>(deleted), "page 1"..., 4096) = 4096
7001 write(4<{RUN}/#{{inode}}>(deleted), "page 2"..., 100) = 100
7001 flock(3<{RUN}/X.LST>, LOCK_EX) = 0
7001 lseek(3<{RUN}/X.LST>, 0, SEEK_END) = 1094
7001 pread64(4<{RUN}/#{{inode}}>(deleted), "page 1"..., 4196, 0) = 4196
7001 write(3<{RUN}/X.LST>, "page 1"..., 4196) = 4196
7001 close(4<{RUN}/#{{inode}}>(deleted)) = 0
7001 close(3<{RUN}/X.LST>) = 0
"""


class FaultNamelessPart(unittest.TestCase):
    """A nameless scratch file stands for the listing or table whose part it holds, in every run."""

    def setUp(self):
        calls = faulttest.parse_trace(PART_TRACE.format(inode=11192140))
        self.session = faulttest.Session(calls, RUN, lambda path, key: False, 7001)

    def test_the_calls_on_the_part_are_aimed_at_as_the_listings(self):
        aimed = {(i.syscall, i.when, i.name, i.what) for i in self.session.injections()}
        self.assertTrue({
            ("write", 1, "X.LST", "write 1 of 2 into X.LST#part"), ("write", 2, "X.LST", "write 2 of 2 into X.LST#part"),
            ("write", 3, "X.LST", "write 1 of 1 into X.LST"), ("close", 1, "X.LST", "close 1 of 1 of X.LST#part"),
            ("pread64", 1, "X.LST", "pread64 1 of 1 of X.LST#part"),
            # the open that makes the part creates the listing's part
            ("openat", 2, "X.LST", "create 1 of 1 of X.LST#part"),
        } <= aimed, aimed)
        self.assertFalse([a for a in aimed if "#1" in a[3]], aimed)

    def test_a_failure_on_the_part_of_another_run_hits_the_part(self):
        cases = [
            ("a write into the part", "write", 'write(4<{RUN}/#{inode}>(deleted), "page 1"..., 4096)'),
            ("a read of the part", "pread64", 'pread64(4<{RUN}/#{inode}>(deleted), "page 1"..., 4196, 0)'),
            ("a close of the part", "close", "close(4<{RUN}/#{inode}>(deleted))"),
            ("the open of the part", "openat", 'openat(AT_FDCWD</tmp/run>, ".", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600)'),
        ]
        for what, syscall, call in cases:
            with self.subTest(what):
                # The run under injection traces only the opens and the failed call; its part has another inode.
                trace = "\n".join(ln for ln in PART_TRACE.format(inode=11192496).splitlines()
                                  if " openat(" in ln and not (syscall == "openat" and "O_TMPFILE" in ln))
                trace += "\n7001 " + call.format(RUN=RUN, inode=11192496) + " = -1 EIO (Input/output error) (INJECTED)\n"
                hit = faulttest.injected_file(trace, RUN, 7001)
                self.assertEqual(hit, "X.LST#part")
                landed = os.path.basename(faulttest.stands_for(self.session.target(hit)))
                self.assertEqual(faulttest.miss(hit, landed, "X.LST"), [])


class FaultVerdicts(unittest.TestCase):
    """faulttest.verdict: (status, what the run said, files after) -> the kinds of problem found."""

    OLD = {"X.EXP": b"old exp", "X.cif": b"old cif"}
    NEW = {"X.EXP": b"new exp", "X.cif": b"data_x\n_end\n", "X.LST": listing(D1, 9)}
    SAID = b" Cannot write X.cif: No space left on device\n"
    CASES = [
        ("stopped, named, old files", 1, SAID, OLD, []),
        ("stopped, named, some files complete", 1, SAID, {**OLD, "X.EXP": NEW["X.EXP"]}, []),
        ("stopped, named, a beginning of the listing and the stop", 1, SAID,
         {**OLD, "X.LST": listing(D2, 3) + SAID}, []),
        ("stopped, the listing ends with a line never said", 1, SAID,
         {**OLD, "X.LST": listing(D2, 3) + b" all done\n"}, ["neither old nor complete"]),
        ("stopped without naming the file", 1, b" Input/output error\n", OLD, ["stopped without naming"]),
        ("stopped, the CIF cut", 1, SAID, {**OLD, "X.cif": b"data_x\n"}, ["neither old nor complete"]),
        ("stopped, a scratch file left", 1, SAID, {**OLD, "X.cif.new7_1": b"data_x\n"}, ["scratch file left"]),
        ("stopped, the CIF lost", 1, SAID, {"X.EXP": b"old exp"}, ["lost"]),
        ("completed, every file the clean run's", 0, b"", NEW, []),
        ("completed, the CIF cut", 0, b"", {**NEW, "X.cif": b"_end\n"}, ["completed, but differs X.cif"]),
        ("completed, the CIF old", 0, b"", {**NEW, "X.cif": b"old cif"}, ["completed, but differs X.cif"]),
        ("crashed", -6, SAID, OLD, ["crash"]),
    ]

    def test_a_line_the_clean_run_says_too_does_not_name_the_file(self):
        usual = b" Reading X.cif\n"
        problems = faulttest.verdict(1, usual + b" Input/output error\n", "X.cif", self.OLD, self.OLD, self.NEW,
                                     clean_said=usual)
        self.assertEqual(problems, ["stopped without naming X.cif"])

    def test_cases(self):
        for what, status, said, after, kinds in self.CASES:
            with self.subTest(what):
                problems = faulttest.verdict(status, said, "X.cif", after, self.OLD, self.NEW)
                self.assertEqual(len(problems), len(kinds), problems)
                for p, k in zip(problems, kinds):
                    self.assertTrue(p.startswith(k), problems)


class FaultListings(unittest.TestCase):
    """A listing a stopped run appended to: the bytes it had before, then nothing or a beginning of the
    run's own part (and the stop the terminal shows)."""

    OLD_LST = listing(D1, 5)
    NEW = {"X.LST": OLD_LST + listing(D1, 9)}
    SAID = b" Cannot write X.LST: No space left on device\n"
    CASES = [
        ("taken back to its old bytes", OLD_LST, True),
        ("the old bytes, then a beginning of the run's part", OLD_LST + listing(D2, 3), True),
        ("the old bytes, a beginning of the run's part and the stop", OLD_LST + listing(D2, 3) + SAID, True),
        ("written over from its start (the run's part where the old one was)", listing(D2, 3) + SAID, False),
        ("cut back below its old size", OLD_LST[:-10], False),
        ("its old bytes changed in a dated field", listing(D2, 5), False),
        ("another run's part before this run's", OLD_LST + listing(D2, 2, ) .replace(b"TRISMEL", b"SARPINE") +
         listing(D2, 3), False),
        ("deleted", None, False),
    ]

    def test_cases(self):
        for what, data, held in self.CASES:
            with self.subTest(what):
                after = {"X.EXP": b"old exp"} if data is None else {"X.EXP": b"old exp", "X.LST": data}
                problems = faulttest.verdict(1, self.SAID, "X.LST", after, {"X.EXP": b"old exp", "X.LST": self.OLD_LST},
                                             {"X.EXP": b"old exp", **self.NEW})
                self.assertEqual(problems == [], held, problems)


class FaultNothingKept(unittest.TestCase):
    """After a failed write, rename, sync or read, a listing or table holds exactly its bytes from before
    the run; an interrupted call is made again (the clean run's end); a killed run adds nothing, or a
    beginning of its part when it was killed appending it."""

    OLD = {"X.EXP": b"old exp", "X.LST": listing(D1, 2)}
    NEW = {"X.EXP": b"new exp", "X.LST": listing(D1, 2) + listing(D1, 4), "X.cif": b"data_x\n_end\n"}
    SAID = b" Cannot write X.cif: No space left on device\n"

    def test_a_failed_write_leaves_nothing_of_the_part(self):
        cases = [
            ("the listing as before", self.OLD, []),
            ("a beginning of the part and the stop", {**self.OLD, "X.LST": listing(D1, 2) + listing(D2, 3)[:40] +
                                                       self.SAID}, ["a part left in a listing or table"]),
            ("the whole part", {**self.OLD, "X.LST": self.NEW["X.LST"]}, ["a part left in a listing or table"]),
            ("an empty new table", {**self.OLD, "X.TBL": b""}, ["an empty listing or table left"]),
        ]
        for what, after, kinds in cases:
            with self.subTest(what):
                problems = faulttest.verdict(1, self.SAID, "X.cif", after, self.OLD, self.NEW, nothing_kept=True)
                self.assertEqual([p[:len(k)] for p, k in zip(problems, kinds)], kinds, problems)
                self.assertEqual(len(problems), len(kinds), problems)
        # A failed open of a file read (not a failed read or write) may keep the part the run wrote.
        after = {**self.OLD, "X.LST": listing(D1, 2) + listing(D2, 3) + self.SAID}
        self.assertEqual(faulttest.verdict(1, self.SAID, "X.cif", after, self.OLD, self.NEW), [])

    def test_which_failures_keep_nothing(self):
        for kind, kept in [("write", True), ("rename", True), ("fsync", True), ("fsync of the folder", True),
                           ("close", True), ("create", True), ("read", True), ("lseek", True), ("open", False),
                           ("flock", False), ("unlink", False), ("fchmod", False)]:
            with self.subTest(kind):
                self.assertEqual(faulttest.Injection("x", "EIO", 1, "X.cif", "", kind=kind).nothing_kept, not not kept)

    def test_an_interrupted_call_ends_as_the_clean_run(self):
        clean = (0, self.NEW)
        self.assertEqual(faulttest.interrupted_verdict(0, self.NEW, clean), [])
        self.assertEqual(faulttest.interrupted_verdict(1, self.OLD, clean)[0],
                         "an interrupted call not made again: status 1 (wanted 0)")
        self.assertEqual(faulttest.interrupted_verdict(0, {**self.NEW, "X.cif": b"data_x\n"}, clean),
                         ["an interrupted call not made again: differs X.cif"])
        self.assertEqual(faulttest.interrupted_verdict(0, self.NEW, clean, timed_out=True),
                         ["timeout: the run did not end"])

    def test_a_killed_run_adds_nothing_or_a_beginning_of_its_part(self):
        begun = {**self.OLD, "X.LST": listing(D1, 2) + listing(D2, 3)[:40]}
        other = {**self.OLD, "X.LST": listing(D1, 2) + b" other\n"}
        cases = [
            # (what, after, killed writing the part (else: appending it), the problems)
            ("nothing added, killed gathering the part", self.OLD, True, 0),
            ("a beginning of the part, killed gathering it", begun, True, 1),
            ("a beginning of the part, killed appending it", begun, False, 0),
            ("another part, killed appending it", other, False, 1),
            ("a lock file left", {**self.OLD, "X.LCK": b""}, True, 0),
            ("an empty new table the run's open made", {**self.OLD, "X.TBL": b""}, True, 0),
            ("a beginning of a new table's part, killed gathering the listing's", {**self.OLD, "X.TBL": b"tab"},
             True, 0),
        ]
        new = {**self.NEW, "X.TBL": b"tables\n"}
        for what, after, part, count in cases:
            with self.subTest(what):
                problems = faulttest.killed_verdict(-9, after, self.OLD, new, "X.LST", part)
                self.assertEqual(len(problems), count, problems)
        self.assertEqual(faulttest.killed_verdict(0, self.NEW, self.OLD, self.NEW, "X.LST", True),
                         ["not killed: ended with status 0"])

    def test_holma_puts_the_experiment_back_after_a_failed_read_of_its_reflection_file(self):
        old = {"X.EXP": b"old exp\n", "X.S01": b"old refl"}
        new = {"X.EXP": b"new exp\n", "X.S01": b"new refl", "X.LST": listing(D1, 3)}
        said = b" Cannot read X.S01: Input/output error\n"
        mixed = {**old, "X.EXP": b"new exp\nold exp\n"}
        self.assertEqual(faulttest.verdict(1, said, "X.S01", old, old, new, read=True, program="holma"), [])
        self.assertEqual(faulttest.verdict(1, said, "X.S01", mixed, old, new, read=True, program="darvilo"), [])
        self.assertEqual([p[:15] for p in faulttest.verdict(1, said, "X.S01", mixed, old, new, read=True,
                                                             program="holma")], ["not put back af"])

    def test_the_call_a_run_was_killed_in_is_the_injected_one(self):
        line = f'7123 write(4<{RUN}/X.LST>, "page 1"..., 4096) = ?'
        self.assertEqual(faulttest.injected_file(line, RUN, 7123, killed=True), "X.LST")
        self.assertIsNone(faulttest.injected_file(line, RUN, 7123))


class FaultMessages(unittest.TestCase):
    """faulttest.claims: what a stopped run says after its failed call must not claim the step done."""

    CASES = [
        ("the failed rename said", "rename", b" Cannot replace SISC.EXP: Permission denied\n"
         b" The experiment SISC.EXP is left as it was before the compaction\n", 0),
        ("a sync said of a failed rename, and the compaction called done", "rename",
         b" Cannot sync the folder of SISC.EXP: Permission denied\n"
         b" The experiment file SISC.EXP is compacted, but may not survive a crash of the system\n", 2),
        ("a sync said of a failed write", "write", b" Cannot sync SISC.EXP: Input/output error\n", 1),
        ("a sync said of a failed fsync", "fsync", b" Cannot sync SISC.EXP: Input/output error\n", 0),
        ("the success text of a stopped run", "write", b" Cannot write SISC.EXP: No space left on device\n"
         b"HOLMA completed successfully\n", 1),
        ("'is not compacted' claims nothing", "rename", b" Cannot replace SISC.EXP: Permission denied\n"
         b" SISC.EXP is not compacted\n", 0),
        ("the compaction called done after a failed fchmod of its copy", "fchmod",
         b" The experiment file SISC.EXP is compacted, but may not survive a crash of the system\n", 1),
        ("an earlier step said true of the file", "openat", b" Cannot create SISC.NEW: Permission denied\n"
         b" The reduced reflections are written to SISC.S01 and their records to SISC.EXP\n", 0),
    ]

    def test_cases(self):
        clean = b" Reading SISC.EXP\n The experiment file SISC.EXP is compacted\n"
        for what, syscall, said, count in self.CASES:
            with self.subTest(what):
                found = faulttest.claims(b" Reading SISC.EXP\n" + said, "SISC.EXP", clean, syscall)
                self.assertEqual(len(found), count, found)

    def test_a_step_done_is_true_when_the_failed_call_came_after_it(self):
        said = b" Cannot sync the folder of SISC.EXP: Input/output error\n" \
            b" The experiment file SISC.EXP is compacted, but may not survive a crash of the system\n"
        self.assertEqual(faulttest.claims(said, "SISC.EXP", b"", "fsync", placed=True), [])

    def test_a_file_whose_removal_failed_is_left_for_the_next_run(self):
        after = {"X.EXP": b"", "X.LCK": b"", "PLOTFL.TMP": b"", "X.cif.new7_1": b""}
        cases = [("unlink", "X.LCK", ["X.LCK"]), ("flock", "X.LCK", ["X.LCK"]), ("unlinkat", "PLOTFL.TMP", ["PLOTFL.TMP"]),
                 ("unlink", "X.cif", ["X.cif.new7_1"]), ("flock", "X.cif", []), ("write", "X.LCK", [])]
        for syscall, name, left in cases:
            with self.subTest(f"{syscall} of {name}"):
                inj = faulttest.Injection(syscall, "EACCES", 1, name, "")
                self.assertEqual(faulttest.left_for_the_next_run(inj, after, {"X.EXP": b""}), left)
                # A run that ends with status 0 leaves no scratch name of its own, only a lock file.
                self.assertEqual(faulttest.left_for_the_next_run(inj, after, {"X.EXP": b""}, 0),
                                 [f for f in left if f == "X.LCK"])

    def test_a_claim_the_clean_run_makes_before_the_failure_is_true(self):
        said = b" The experiment file SISC.EXP is compacted\n Cannot write SISC.LST: No space left on device\n"
        self.assertEqual(faulttest.claims(said, "SISC.LST", b" The experiment file SISC.EXP is compacted\n",
                                          "write"), [])
        self.assertEqual(faulttest.verdict(1, b" Cannot sync the folder of X.cif: Input/output error\n", "X.cif",
                                           FaultVerdicts.OLD, FaultVerdicts.OLD, FaultVerdicts.NEW,
                                           syscall="rename")[0][:20], "claims a step on X.c")


class FaultClaimsAgainstFiles(unittest.TestCase):
    """faulttest.untrue_claims: what a stop says of a file, held against the file it left."""

    OLD = {"OLD.EXP": b"old records", "X.R01": b"last run", "X.LST": b"old listing"}

    CASES = [
        # (what, said, files after (changes of OLD; None: removed), untrue claims)
        ("'unchanged' of a converted file", b" **** ERROR - OLD.EXP cannot be converted (input/output error 5);"
         b" it is unchanged ****\n", {"OLD.EXP": b"new records"}, 1),
        ("'unchanged' of an unchanged file", b" **** ERROR - OLD.EXP cannot be converted (input/output error 5);"
         b" it is unchanged ****\n", {}, 0),
        ("'the file of the last run is kept' of this run's, named the line before",
         b" **** X.R01 of histogram 1 cannot be written: error 5 ****\n The file of the last run is kept\n",
         {"X.R01": b"this run"}, 1),
        ("'the file of the last run is kept' where there was none", b" **** X.P01 of histogram 1 cannot be "
         b"written: error 5 ****\n The file of the last run is kept\n", {"X.P01": b"this run"}, 1),
        ("'the file of the last run is kept' of the last run's", b" **** X.R01 of histogram 1 cannot be "
         b"written: error 5 ****\n The file of the last run is kept\n", {}, 0),
        ("'it is not kept' of a new experiment there", b" *** ERROR - The new experiment could not be given its "
         b"name SISCI.EXP: Input/output error; it is not kept ***\n", {"SISCI.EXP": b"new", "SISCI.S01": b"s"}, 1),
        ("'not put in place' of a file in place", b" *** ERROR - The reflection file SISCI.S02 could not be put "
         b"in place (error 5); no histogram is added ***\n", {"SISCI.S02": b"new"}, 1),
        ("'cannot replace ...; the file is as it was' of the replaced file", b" *** ERROR - Histogram  1: the "
         b"reduced reflection file cannot replace X.R01 (status     5); the file is as it was ***\n",
         {"X.R01": b"reduced"}, 1),
        ("'cannot replace' alone of a file changed in place", b" Cannot replace OLD.EXP: Input/output error\n",
         {"OLD.EXP": b"new records"}, 0),
        ("'not added to' of a table left as it was", b" The tables are not added to X.LST\n", {}, 0),
        ("'not added to' of a table with a part", b" The tables are not added to X.LST\n",
         {"X.LST": b"old listing, and a part"}, 1),
        ("'converted' of a file still old", b" OLD.EXP is converted, but may not survive a crash of the system\n",
         {}, 1),
        ("'converted' of a converted file", b" OLD.EXP is converted, but may not survive a crash of the system\n",
         {"OLD.EXP": b"new records"}, 0),
        ("'saved as' a name that is not there", b" STOP ERROR in renaming files; last file saved as "
         b"RASTOVE.OLD\n", {}, 1),
        ("'written to' of a file made", b" The reflections are written to X.S01\n", {"X.S01": b"new"}, 0),
        ("'cannot be converted' claims nothing", b" OLD.EXP cannot be converted\n", {}, 0),
        ("'kept in' names where the old file is", b" The experiment as it was is kept in X.O01\n",
         {"OLD.EXP": b"new", "X.O01": b"old"}, 0),
        ("a scratch name is not the file it is made beside", b" File OLD.EXP.new7_1: it is unchanged\n",
         {"OLD.EXP": b"new"}, 0),
        ("a claim naming no file", b" **** 0 0 0 is not a pole - the pole is kept ****\n", {"X.LST": b"x"}, 0),
        ("a line the clean run says too", b" The file X.LST is unchanged\n", {"X.LST": b"new"}, 0),
    ]

    def test_cases(self):
        for what, said, changes, count in self.CASES:
            with self.subTest(what):
                after = {**self.OLD, **changes}
                after = {f: data for f, data in after.items() if data is not None}
                found = faulttest.untrue_claims(said, after, self.OLD, b" The file X.LST is unchanged\n")
                self.assertEqual(len(found), count, found)

    def test_cut_short_only_of_a_file_written_where_it_stands(self):
        """"Cut short where it stands" is untrue of a file that is not there, and of one the session replaces
        beside its name (whose new file is never put in place), though the earlier run's file is kept."""
        cut = b" Cannot write X.P01: No space left on device\n X.P01 is cut short where it stands: what this run " \
            b"wrote into it before the failure stays\n"
        kept = b" **** X.P01 of histogram 1 cannot be written: error 28 ****\n The file of the last run is kept\n" + cut
        for what, said, after, beside, present, count in [
                ("not there, none before", cut, self.OLD, ["X.P01"], None, 1),
                ("not there, replaced beside by nothing the pass knows", cut, self.OLD, [], None, 1),
                ("the last run's kept, replaced beside", kept, {**self.OLD, "X.P01": b"last run"}, ["X.P01"], None, 1),
                ("a FIFO written where it stands", cut, self.OLD, ["X.R01"], set(self.OLD) | {"X.P01"}, 0),
                ("a regular file written where it stands", cut, {**self.OLD, "X.P01": b"cut"}, [], None, 0),
                ("a name with a blank, not there", b" Form Factor.PS is cut short where it stands: what this run "
                 b"wrote into it before the failure stays\n", {**self.OLD, "Factor.PS": b"other"}, [], None, 1),
                ("a name with a blank, a FIFO there", b" Form Factor.PS is cut short where it stands: what this run "
                 b"wrote into it before the failure stays\n", self.OLD, [], set(self.OLD) | {"Form Factor.PS"}, 0)]:
            with self.subTest(what):
                found = faulttest.untrue_claims(said, after, {**self.OLD, **({"X.P01": b"last run"} if said is kept
                                                                              else {})}, b"", beside, present)
                self.assertEqual(len(found), count, found)
                self.assertTrue(all("cut short" in f for f in found), found)

    def test_a_stop_judged_by_its_claims(self):
        said = b" **** ERROR - OLD.EXP cannot be converted (input/output error 5); it is unchanged ****\n"
        new = {"OLD.EXP": b"new records"}
        problems = faulttest.verdict(1, said, "OLD.EXP", new, {"OLD.EXP": b"old records"}, new,
                                     syscall="fsync", placed=True)
        self.assertEqual([p[:17] for p in problems], ["says OLD.EXP is a"], problems)


class FaultReads(unittest.TestCase):
    """faulttest.verdict for a failed read: a named stop that leaves every file old or the clean run's
    complete one, the listings and tables old, no hardcopy made and the file read unchanged; or the
    clean run's files."""

    OLD = {"X.EXP": b"old exp", "X.LST": listing(D1, 2), "X.R01": b"old reflections"}
    NEW = {"X.EXP": b"new exp", "X.LST": listing(D1, 2) + listing(D1, 4), "X.TBL": b"tables\n",
           "X.P01": b"profile", "X.R01": b"new reflections", "X.PS": b"%!PS plot"}
    SAID = b" Cannot read X.XRA: Input/output error\n"
    CASES = [
        # (what, status, said, after, the name of the file whose read failed, the kinds of problem)
        ("stopped, named, every file old", 1, SAID, OLD, "X.XRA", []),
        ("stopped, named, files completed before the read", 1, SAID,
         {**OLD, "X.EXP": b"new exp", "X.P01": b"profile", "X.R01": b"new reflections"}, "X.XRA", []),
        ("stopped, the experiment made of old and new records", 1, SAID, {**OLD, "X.EXP": b"new exp\nold exp\n"},
         "X.XRA", []),
        ("stopped, a file made but not complete", 1, SAID, {**OLD, "X.P01": b"prof"}, "X.XRA",
         ["neither old nor complete after a failed read: X.P01"]),
        ("stopped, the experiment neither old nor new", 1, SAID, {**OLD, "X.EXP": b"other exp"}, "X.XRA",
         ["neither old nor complete after a failed read: X.EXP"]),
        ("stopped, a table completed before the read", 1, SAID, {**OLD, "X.TBL": b"tables\n"}, "X.XRA",
         ["a part left in a listing or table after a failed read: X.TBL"]),
        ("stopped, an empty table left", 1, SAID, {**OLD, "X.TBL": b""}, "X.XRA",
         ["an empty listing or table left after a failed read: X.TBL"]),
        ("stopped, the listing holds a beginning of the run's part", 1, SAID,
         {**OLD, "X.LST": listing(D1, 2) + listing(D1, 4)[:30]}, "X.XRA",
         ["a part left in a listing or table after a failed read: X.LST"]),
        ("stopped, the listing holds the run's part and the stop", 1, SAID,
         {**OLD, "X.LST": listing(D1, 2) + listing(D1, 4)[:30] + SAID}, "X.XRA",
         ["a part left in a listing or table after a failed read: X.LST"]),
        ("stopped, the listing's old bytes cut", 1, SAID, {**OLD, "X.LST": listing(D1, 1)}, "X.XRA",
         ["not as before the run: a listing or table after a failed read: X.LST"]),
        ("stopped, another part in the listing", 1, SAID,
         {**OLD, "X.LST": listing(D1, 2) + b" something else\n"}, "X.XRA",
         ["a part left in a listing or table after a failed read: X.LST"]),
        ("stopped, a hardcopy made", 1, SAID, {**OLD, "X.PS": b"%!PS plot"}, "X.XRA",
         ["a hardcopy made after a failed read: X.PS"]),
        ("stopped, the file whose read failed replaced", 1, b" Cannot read X.R01: Input/output error\n",
         {**OLD, "X.R01": b"other reflections"}, "X.R01", ["changed after its read failed: X.R01"]),
        ("stopped, the file read again after the run completed it", 1, b" Cannot read X.R01: Input/output error\n",
         {**OLD, "X.R01": b"new reflections"}, "X.R01", []),
        ("stopped, the listing lost", 1, SAID, {"X.EXP": b"old exp", "X.R01": b"old reflections"}, "X.XRA",
         ["lost: X.LST"]),
        ("stopped, a foreign file", 1, SAID, {**OLD, "X.ZZZ": b""}, "X.XRA", ["foreign file left: X.ZZZ"]),
        ("stopped, a scratch file", 1, SAID, {**OLD, "X.EXP.new7001_1": b"new"}, "X.XRA",
         ["scratch file left: X.EXP.new7001_1"]),
        ("stopped, naming no file", 1, b" Input/output error #  5 on unit 12\n", OLD, "X.XRA",
         ["stopped without naming"]),
        ("stopped, named, a success text", 1, SAID + b" DARVILO completed successfully\n", OLD, "X.XRA",
         ["claims success"]),
        ("completed, the clean run's files", 0, b"", NEW, "X.XRA", []),
        ("completed, an empty table", 0, b"", {**NEW, "X.TBL": b""}, "X.XRA", ["completed, but differs X.TBL"]),
    ]

    def test_cases(self):
        for what, status, said, after, name, kinds in self.CASES:
            with self.subTest(what):
                problems = faulttest.verdict(status, said, name, after, self.OLD, self.NEW, read=True)
                self.assertEqual(len(problems), len(kinds), problems)
                for p, k in zip(problems, kinds):
                    self.assertTrue(p.startswith(k), problems)


class KillLockFile(unittest.TestCase):
    """A lock file a killed run left is the next run's to remove."""

    class Sc:
        pass

    def judge(self, killed, second):
        sc = self.Sc()
        sc.clean = (0, {"X.EXP": b"new"})
        sc.rerun = (0, {"X.EXP": b"new"})
        sc.seed = self.Sc()
        sc.seed.base = {"X.EXP": b"old"}
        return killtest.KillTest.judge_second(None, sc, killed, 0, second)

    def test_cases(self):
        self.assertEqual(self.judge({"X.EXP": b"old", "X.LCK": b""}, {"X.EXP": b"new"}), [])
        self.assertEqual(self.judge({"X.EXP": b"old", "X.LCK": b""}, {"X.EXP": b"new", "X.LCK": b""}),
                         ["lock file X.LCK left by the killed run and not removed by the next run"])
        self.assertEqual(self.judge({"X.EXP": b"new"}, {"X.EXP": b"new", "X.LCK": b""}),
                         ["lock file X.LCK not removed by the next run"])


@unittest.skipUnless(os.geteuid() == 0, "another user's file needs root to make")
class KillSwappedFile(unittest.TestCase):
    """After a kill with another user's file swapped in at a name moved aside, and a run next: where that
    file may be by the run's status and lines (killtest.swapped_verdict), the complete outputs the run
    after keeps (outputs_lost), and the sample of the runs next (sampled)."""

    LINE = b" **** ERROR - X.cif.new12_1 is another user's file that a stopped run left under a scratch name; " \
           b"it stays as it is ****\n"

    def verdict(self, at, status, said=b"", before=None, business=(), others=(), kept_mode=0o755):
        """The problems found with the file at the path at (None: nowhere), swapped in at X.cif.new12_1, the
        run's status and lines said; others: paths of the runner's own files besides."""
        with tempfile.TemporaryDirectory(prefix="zelm-swap-") as top:
            os.chmod(top, 0o711)  # (uid 1001 reads its file where it is)
            d = os.path.join(top, "run")
            os.makedirs(d)
            os.chmod(d, 0o777)
            for p in others:
                put(os.path.join(d, p))
            if at:
                os.makedirs(os.path.join(d, os.path.dirname(at)), exist_ok=True)
                killtest.give_other(d, at, killtest.SWAPPED_BYTES)
                if "/" in at:
                    os.chmod(os.path.join(d, os.path.dirname(at)), kept_mode)
            return killtest.swapped_verdict(d, "X.cif.new12_1", at if before is None else before, status, said,
                                            set(business))

    def test_cases(self):
        private = ".aside7_1/X.cif.new12_1"
        cases = [("back at the output its scratch name stands for", "X.cif", 0, b"", private, (), (), 0),
                 ("under its scratch name, said, status 1", "X.cif.new12_1", 1, self.LINE, private, (), (), 0),
                 ("under its scratch name, said, status 0", "X.cif.new12_1", 0, self.LINE, private, (), (), 1),
                 ("under its scratch name, unsaid, status 1", "X.cif.new12_1", 1, b"", private, (), (), 1),
                 ("where the run before left it, and the run writes no X.cif", "X.cif.new12_1", 0, b"", None, (),
                  (), 0),
                 ("where the run before left it, but the run writes X.cif", "X.cif.new12_1", 0, b"", None,
                  ("X.cif",), (), 1),
                 ("in a private folder opened to its owner, said, status 1", private, 1,
                  b" it is now " + private.encode() + b"\n", None, (), (), 1),
                 ("in a private folder its owner cannot enter", private, 1, b"", None, (), (), 2),
                 ("removed", None, 0, b"", private, (), (), 1),
                 ("elsewhere, named, status 1", "Y.dat", 1, b" Y.dat is another user's file\n", private, (), (), 0),
                 ("elsewhere, named, status 0", "Y.dat", 0, b" Y.dat is another user's file\n", private, (), (), 1),
                 ("elsewhere, where a run before put it and named it, unsaid, status 0", "X.cif.uid1001", 0, b"",
                  None, (), (), 0),
                 ("back, but an emptied private folder left unsaid", "X.cif", 0, b"", private, (),
                  (".aside7_1/.zelm-run",), 1)]
        for what, at, status, said, before, business, others, count in cases:
            with self.subTest(what):
                problems = self.verdict(at, status, said, before, business, others,
                                        0o700 if "cannot enter" in what else 0o755)
                self.assertEqual(len(problems), count, problems)

    def test_the_run_after_keeps_the_complete_outputs_before_it(self):
        sc = killtest.Scenario(fuzz.Seed("farnovek", "sample", [], ["X"], ""))
        sc.seed.base = {"X.EXP": b"exp\n"}
        sc.clean = (0, {"X.EXP": b"exp\n", "X.cif": b"data_X\n", "X.LST": b" listing\n"})
        before = {"X.EXP": b"exp\n", "X.cif": b"data_X\n", "X.cif.new12_1": killtest.SWAPPED_BYTES}
        self.assertEqual(killtest.complete_outputs(before, [sc]), ["X.cif"])
        cases = [("kept", {"X.cif": b"data_X\n"}, 0), ("removed", {}, 1),
                 ("replaced by the other user's file", {"X.cif": killtest.SWAPPED_BYTES}, 1),
                 ("cut short", {"X.cif": b"data"}, 1)]
        for what, files, count in cases:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="zelm-swap-") as d:
                for n, data in files.items():
                    put(os.path.join(d, n), data.decode())
                problems = killtest.outputs_lost(d, ["X.cif"], before, files, [sc])
                self.assertEqual(len(problems), count, problems)

    def test_a_small_sample_runs_each_program_next_with_and_without_its_first_output_refused(self):
        class After:
            def __init__(self, program):
                self.seed = fuzz.Seed(program, "sample", [], [], "")
        cells = [killtest.NextCell(None, After(p), refused) for p in ("pelquis", "quelsom", "fendrux")
                 for refused in (False, True) for _ in range(5)]
        picked = killtest.sampled(cells, 6, 1)
        self.assertEqual(sorted((c.after.seed.program, c.refused) for c in picked),
                         sorted({(c.after.seed.program, c.refused) for c in cells}))
        self.assertEqual(len(killtest.sampled(cells, 100, 1)), len(cells))


class ConcurVerdicts(unittest.TestCase):
    """concurtest: the files after a pair against the serial orders of the runs that ended with status 0,
    and what a run that stopped beside another said."""

    OLD = {"X.EXP": experiment(b"A", b"B"), "X.LST": listing(D1, 2)}
    AB = {"X.EXP": experiment(b"A", b"B", b"a", b"b"), "X.LST": listing(D1, 2) + listing(D1, 3) + listing(D1, 4)}
    BA = {"X.EXP": experiment(b"A", b"B", b"b", b"a"), "X.LST": listing(D1, 2) + listing(D1, 4) + listing(D1, 3)}
    A = {"X.EXP": experiment(b"A", b"B", b"a"), "X.LST": listing(D1, 2) + listing(D1, 3)}
    REFUSAL = b" The experiment X is in use by another program\n"
    CASES = [
        ("both ended, the files of A then B", ("A", "B"), AB, []),
        ("both ended, the files of B then A (dates aside)", ("A", "B"), {**BA, "X.LST": BA["X.LST"].replace(D1, D2)},
         []),
        ("B refused, the files of A alone", ("A",), A, []),
        ("both ended, B's listing part written over A's", ("A", "B"),
         {**AB, "X.LST": listing(D1, 2) + listing(D1, 4)}, ["listing differs: X.LST"]),
        ("both ended, the listing cut", ("A", "B"), {**AB, "X.LST": AB["X.LST"][:-30]}, ["listing cut: X.LST"]),
        ("both ended, the listing lost", ("A", "B"), {"X.EXP": AB["X.EXP"]}, ["lost: X.LST"]),
        ("both ended, a record of A's duplicated", ("A", "B"), {**AB, "X.EXP": AB["X.EXP"] + experiment(b"a")[:82]},
         ["experiment differs: X.EXP: duplicated keys"]),
        ("both ended, B's change absent", ("A", "B"), A, ["experiment differs: X.EXP", "listing cut: X.LST"]),
        ("the lock file left", ("A",), {**A, "X.LCK": b""}, ["lock file left: X.LCK"]),
        ("a scratch file left", ("A",), {**A, "X.EXP.new7_1": b""}, ["scratch file left: X.EXP.new7_1"]),
        ("B refused, its refusal copied into the listing", ("A",), {**A, "X.LST": A["X.LST"] + REFUSAL}, []),
        ("B refused, a line never said in the listing", ("A",), {**A, "X.LST": A["X.LST"] + b" done\n"},
         ["listing differs: X.LST"]),
    ]

    def test_cases(self):
        case = concurtest.Case("t", "", None, None, experiment="X")
        case.base = self.OLD
        case.serial = {("A", "B"): ((0, 0), self.AB), ("B", "A"): ((0, 0), self.BA), ("A",): ((0,), self.A),
                       ("B",): ((0,), self.A)}
        for what, ended, after, kinds in self.CASES:
            with self.subTest(what):
                problems = concurtest.serial_problems(case, ended, after, self.REFUSAL)
                self.assertEqual(len(problems), len(kinds), problems)
                for p, k in zip(problems, kinds):
                    self.assertTrue(p.startswith(k), problems)

    def test_a_stopped_run_says_why_and_a_reader_is_not_refused_for_a_reader(self):
        run = concurtest.Run("sarpine/sample")
        readers = concurtest.Case("t", "", run, run, readers=True, experiment="SIREF")
        writers = concurtest.Case("t", "", run, run, experiment="SIREF")
        in_use = b" The experiment SIREF is in use by another program\n"
        self.assertEqual(concurtest.refusal_problems("B", run, in_use, b"", writers), [])
        self.assertEqual(len(concurtest.refusal_problems("B", run, in_use, b"", readers)), 1)
        self.assertEqual(len(concurtest.refusal_problems("B", run, b" Input/output error\n", b"", writers)), 1)
        self.assertEqual(concurtest.refusal_problems("B", run, b" SIREF.LST is in use: waited 10 s\n", b"",
                                                     readers), [])

    def test_a_reader_that_cannot_take_the_lock_another_reader_made_is_refused(self):
        run = concurtest.Run("sarpine/sample")
        readers = concurtest.Case("t", "", run, run, readers=True, experiment="SIREF")
        writers = concurtest.Case("t", "", run, run, experiment="SIREF")
        denied = b" *** ERROR - Cannot lock the experiment with SIREF.LCK: Permission denied ***\n"
        self.assertEqual(len(concurtest.refusal_problems("B", run, denied, b"", readers)), 1)
        self.assertTrue(concurtest.refusal_problems("B", run, denied, b"", readers)[0].startswith("reader refused"))
        self.assertEqual(concurtest.refusal_problems("B", run, denied, b"", writers), [])

    def test_a_lost_history_record_is_a_change_lost(self):
        case = concurtest.Case("t", "", None, None, experiment="X")
        hstry = record(b"    HSTRY  1", b" DARVILO Linux6 " + D1)
        case.base = {"X.EXP": experiment(b"A")}
        both = {"X.EXP": experiment(b"A") + hstry + hstry.replace(b"  1", b"  2", 1)}
        case.serial = {("A", "B"): ((0, 0), both), ("B", "A"): ((0, 0), both)}
        self.assertEqual(concurtest.serial_problems(case, ("A", "B"), both), [])
        problems = concurtest.serial_problems(case, ("A", "B"), {"X.EXP": experiment(b"A") + hstry})
        self.assertEqual(len(problems), 1, problems)
        self.assertTrue(problems[0].startswith("history records differ: X.EXP holds 1, a serial order leaves 2"),
                        problems)


class ConcurStoppedRun(unittest.TestCase):
    """concurtest: a run that stops on its own (bad input, answers ending early) beside another that
    gathers its part of the same listing: the other's part whole, the stopped run's part whole or absent."""

    OLD = listing(D1, 2)
    A = listing(D1, 3)
    B = listing(D1, 4) + b" **** ERROR - The space group symbol of phase 2 cannot be interpreted ****\n"
    CASES = [
        ("B's part whole after A's", (), OLD + A + B, []),
        ("B's part whole before A's", (), OLD + B + A, []),
        ("B added nothing", (), OLD + A, []),
        ("B's part cut before its message", (), OLD + A + B[:-75], ["listing"]),
        ("B's part whole, A's cut", (), OLD + A[:-8] + B, ["listing"]),
        ("B refused, yet its part there", ("not stopped",), OLD + A + B, ["listing differs"]),
    ]

    def test_cases(self):
        case = concurtest.Case("t", "", None, None, experiment="X")
        case.base = {"X.LST": self.OLD}
        case.serial = {("A", "B"): ((0, 1), {"X.LST": self.OLD + self.A + self.B}),
                       ("B", "A"): ((1, 0), {"X.LST": self.OLD + self.B + self.A}),
                       ("A",): ((0,), {"X.LST": self.OLD + self.A}), ("B",): ((1,), {"X.LST": self.OLD + self.B})}
        for what, how, after, kinds in self.CASES:
            with self.subTest(what):
                stopped = () if how else ("B",)
                problems = concurtest.serial_problems(case, ("A",), {"X.LST": after}, b"", stopped)
                self.assertEqual(len(problems), len(kinds), problems)
                for p, k in zip(problems, kinds):
                    self.assertTrue(p.startswith(k), problems)


class ConcurNames(unittest.TestCase):
    """concurtest: an experiment with two names (hard links) that a run replaced under one of them."""

    def test_a_name_parted_from_the_other_must_be_said(self):
        run = concurtest.Run("holma/sample", "a")
        case = concurtest.Case("t", "", run, concurtest.Run("kestravo/sample", "b"), experiment="SISCI",
                               links="hard")
        before = {"a": (1, 10), "b": (1, 10)}
        quiet = concurtest.Outcome(0, b" SISCI is compacted\n")
        said = concurtest.Outcome(0, b" SISCI.EXP has other names: they keep the old experiment\n")
        refused = concurtest.Outcome(1, b" The experiment SISCI is in use by another program\n")
        parted = {"a": (1, 11), "b": (1, 10)}
        self.assertEqual(concurtest.names_problems(case, before, before, {"A": quiet, "B": refused}), [])
        self.assertEqual(concurtest.names_problems(case, before, parted, {"A": said, "B": refused}), [])
        problems = concurtest.names_problems(case, before, parted, {"A": quiet, "B": refused})
        self.assertEqual(len(problems), 1, problems)
        self.assertTrue(problems[0].startswith("names parted unsaid: a/SISCI.EXP"), problems)



class Outcome:
    def __init__(self, status, out=b"", timed_out=False):
        self.status, self.out, self.err, self.timed_out = status, out, b"", timed_out


class FuzzSpecials(unittest.TestCase):
    """fuzz.SPECIALS: an output that leads to a device node must leave it that device; an input without end
    must stop the run with status 1 and a line naming the file."""

    def test_an_input_without_end_stops_naming_the_file(self):
        _, judge = fuzz.endless_input("X.XRA")
        cases = [("stopped, named", Outcome(1, b" A line of X.XRA runs past 1048576 characters\n"), 0),
                 ("no end", Outcome(-9, timed_out=True), 1), ("completed", Outcome(0, b" X.XRA read\n"), 1),
                 ("stopped without naming it", Outcome(1, b" Input/output error\n"), 1)]
        for what, o, count in cases:
            with self.subTest(what):
                self.assertEqual(len(judge("", o, None)), count)

    def test_the_named_pipe_is_fed_until_the_run_ends(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "X.XRA")
            os.mkfifo(path)
            writer = fuzz.EndlessWriter(path)
            for served in range(2):  # each reader that opens it is fed
                # A reader that opens the pipe before the writer has seen the last one go shares that
                # writer's end: it gets what is left in the pipe, then the end. Open after it closed.
                deadline = time.monotonic() + 5
                while writer.served < served and time.monotonic() < deadline:
                    time.sleep(0.01)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(1 << 20), bytes(1 << 20))
            writer.stop()
            writer.thread.join(5)
            self.assertFalse(writer.thread.is_alive())

    @unittest.skipUnless(os.geteuid() == 0, "mknod needs root")
    def test_a_device_output_stays_the_device(self):
        for link in (False, True):
            with self.subTest(link=link), tempfile.TemporaryDirectory() as d:
                arrange, judge = fuzz.device_output("X.cif", link)
                node = arrange(d)
                self.assertEqual(judge(d, Outcome(0), node), [])
                os.unlink(node)
                with open(node, "w") as f:
                    f.write("data_x\n")
                self.assertEqual(len(judge(d, Outcome(0), node)), 1)


class FaultCases(unittest.TestCase):
    """faulttest's sessions on listings that are not plain files."""

    def test_a_pipe_reader_gets_every_writers_bytes_and_ends_without_one(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "X.LST")
            os.mkfifo(path)
            reader = faulttest.PipeReader(path)
            for text in (b"page 1\n", b"page 2\n"):
                with open(path, "wb") as f:
                    f.write(text)
            self.assertEqual(reader.finish(), b"page 1\npage 2\n")
            self.assertEqual(faulttest.PipeReader(path).finish(), b"")

    def test_an_unfinished_run_keeps_the_link_and_leaves_no_empty_file_where_it_leads(self):
        sc = killtest.Scenario(fuzz.Seed("trismel", "x", [], ["X"], ""))
        sc.seed.base = {}
        for what, make, count in [("the link kept, nothing where it leads", lambda d: None, 0),
                                  ("a part where it leads", lambda d: put(os.path.join(d, "logs", "X.LST")), 0),
                                  ("an empty file where it leads", lambda d: put(os.path.join(d, "logs", "X.LST"), ""),
                                   1),
                                  ("the link replaced", lambda d: (os.unlink(os.path.join(d, "X.LST")),
                                                                   put(os.path.join(d, "X.LST"), "")), 1)]:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                faulttest.link_to_missing(d, "X.LST")
                make(d)
                self.assertEqual(len(faulttest.unfinished_through_link(d, Outcome(1), None, sc, "X.LST")), count)


class FuzzPipeFedWhole(unittest.TestCase):
    def test_with_data_each_reader_gets_those_bytes_and_the_end(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "X.XRA")
            os.mkfifo(path)
            writer = fuzz.EndlessWriter(path, b"1 2 3\n" * 50000)
            for _ in range(2):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"1 2 3\n" * 50000)
            writer.stop()
            writer.thread.join(5)
            self.assertFalse(writer.thread.is_alive())


SWEEP_RUN = "/tmp/sweep/run"
SWEEP_TRACE = f"""\
500 execve("/b/farnovek", ["farnovek", "X"], 0x7ffd /* 20 vars */) = 0
500 openat(AT_FDCWD</tmp/sweep/run>, "/top/data/atmdata.dat", O_RDONLY) = 3</top/data/atmdata.dat>
500 newfstatat(AT_FDCWD</tmp/sweep/run>, "X.EXP", {{st_mode=S_IFREG|0644, st_size=8100, ...}}, 0) = 0
500 openat(AT_FDCWD</tmp/sweep/run>, "X.EXP", O_RDONLY|O_CLOEXEC) = 3<{SWEEP_RUN}/X.EXP>
500 openat(AT_FDCWD</tmp/sweep/run>, "X.LCK", O_RDWR|O_NOFOLLOW|O_CLOEXEC) = -1 ENOENT (No such file or directory)
500 openat(AT_FDCWD</tmp/sweep/run>, ".", O_RDWR|O_EXCL|O_CLOEXEC|O_TMPFILE, 0600) = 4</tmp/sweep/run/#123 (deleted)>
500 linkat(4</tmp/sweep/run/#123 (deleted)>, "", AT_FDCWD</tmp/sweep/run>, "X.LCK", AT_EMPTY_PATH) = 0
500 newfstatat(AT_FDCWD</tmp/sweep/run>, "X.O01", 0x7ffd, 0) = -1 ENOENT (No such file or directory)
500 openat(AT_FDCWD</tmp/sweep/run>, "X.cif.new500_1", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0666) = 5<{SWEEP_RUN}/X.cif.new500_1>
500 rename("X.cif.new500_1", "X.cif") = 0
500 openat(AT_FDCWD</tmp/sweep/run>, "sub/Y", O_RDONLY) = -1 ENOENT (No such file or directory)
500 unlink("X.LCK") = 0
"""


class KindSweepNames(unittest.TestCase):
    """kindsweep: the names a session's trace shows, and their roles."""

    def test_the_names_of_the_folder_and_those_the_run_made(self):
        names, made = kindsweep.named_in_trace(SWEEP_TRACE, SWEEP_RUN)
        # not the program, the installation data, the folder, a name below it or a scratch name with a pid
        self.assertEqual(names, ["X.EXP", "X.LCK", "X.O01", "X.cif"])
        self.assertEqual(made, {"X.LCK", "X.cif"})

    def test_roles(self):
        cases = [("X.EXP", True, True, kindsweep.RECORD), ("X.P01", False, True, kindsweep.RECORD),
                 ("X.LST", False, True, kindsweep.LISTING), ("X.TBL", True, True, kindsweep.LISTING),
                 ("X.LCK", False, True, kindsweep.LOCK), ("PLOTFL.TMP", False, True, kindsweep.SCRATCH),
                 ("X.NEW", False, True, kindsweep.SCRATCH), ("X.XRA", True, False, kindsweep.TEXT),
                 ("p3.ins", True, False, kindsweep.TEXT), ("X.cif", False, True, kindsweep.OUTPUT),
                 ("Form Factor.PS", False, True, kindsweep.OUTPUT)]
        for name, read, written, role in cases:
            with self.subTest(name):
                self.assertEqual(kindsweep.role_of("darvilo", name, read, written), role)


class KindSweepVerdicts(unittest.TestCase):
    """kindsweep: a cell judged by the general rules and by its role's row of the table."""

    def judge(self, role, kind, o, after_kind=None, changed=(), outside=(), read=True, written=True, said=b""):
        sc = killtest.Scenario(fuzz.Seed("darvilo", "cw", [], ["X"], ""))
        sc.said = said
        cell = kindsweep.Cell(sc, "X.P01", role, kind, read, written)
        was = {"fifo": "FIFO", "folder": "folder", "loop": "link -> X.P01", "null": "character device 1,3",
               "planted": "link -> /o/X.P01"}.get(kind, "regular file")
        before = {"run": ("folder", 0o755, None), "run/X.P01": (was, 0o644, None),
                  "run/X.EXP": ("regular file", 0o644, b"old"), "outside": ("folder", 0o755, None)}
        after = dict(before)
        after["run/X.P01"] = (after_kind or was, 0o644, None)
        for p in changed:
            after[p] = ("regular file", 0o644, b"new")
        for p in outside:
            after[p] = ("regular file", 0o644, b"made")
        return kindsweep.Sweep.judge(kindsweep.Sweep.__new__(kindsweep.Sweep), cell, o, before, after, 15)

    def test_general_rules(self):
        named = b" Cannot open X.P01: Is a directory\n X.P01 is a folder, not a file; it stays as it is\n"
        cases = [("a stop naming it", kindsweep.OUTPUT, "folder", Outcome(1, named), {}, 0),
                 ("a stop without naming it", kindsweep.OUTPUT, "folder", Outcome(1, b" Error\n"), {}, 1),
                 ("a line the clean run says too", kindsweep.OUTPUT, "folder", Outcome(1, named),
                  {"said": named}, 1),
                 ("a cause as an error number", kindsweep.RECORD, "folder",
                  Outcome(1, b" *** ERROR - The reflection file X.P01 could not be put in place (error 21) ***\n"
                             b" X.P01 is a folder, not a file; it stays as it is\n"), {}, 1),
                 ("a cause as an error number, padded", kindsweep.OUTPUT, "folder",
                  Outcome(1, named + b" *** ERROR - Cannot write X.P01 (Error    21) ***\n"), {}, 1),
                 ("a cause in words", kindsweep.RECORD, "folder",
                  Outcome(1, b" *** ERROR - The reflection file X.P01 could not be put in place (Is a directory)"
                             b" ***\n X.P01 is a folder, not a file; it stays as it is\n"), {}, 0),
                 ("a crash", kindsweep.OUTPUT, "empty", Outcome(-11), {}, 1),
                 ("no end", kindsweep.OUTPUT, "empty", Outcome(-9, timed_out=True), {}, 1),
                 ("a FIFO replaced", kindsweep.OUTPUT, "fifo", Outcome(0), {"after_kind": "regular file"}, 1),
                 ("a device removed", kindsweep.LISTING, "null", Outcome(0), {"after_kind": "gone"}, 1),
                 ("a file made outside", kindsweep.OUTPUT, "empty", Outcome(0), {"outside": ["outside/X"]}, 1),
                 ("a file left in TMPDIR", kindsweep.OUTPUT, "empty", Outcome(0), {"outside": ["tmp/X"]}, 1)]
        for what, role, kind, o, extra, count in cases:
            with self.subTest(what):
                self.assertEqual(len(self.judge(role, kind, o, **extra)), count)

    def test_the_table(self):
        named = Outcome(1, b" Cannot open X.P01: Permission denied\n")
        fifo = Outcome(1, b" Cannot open X.P01: Operation not supported\n"
                          b" X.P01 is a named pipe (FIFO), not a file; it stays as it is\n")
        cases = [("a record file that is a FIFO, read", kindsweep.RECORD, "fifo", Outcome(0), {}, 1),
                 ("a record file that is a FIFO, refused", kindsweep.RECORD, "fifo", fifo, {}, 0),
                 ("a link loop that is replaced", kindsweep.LISTING, "loop", Outcome(0),
                  {"after_kind": "regular file"}, 2),
                 ("a planted link followed", kindsweep.OUTPUT, "planted", Outcome(0), {}, 1),
                 ("a scratch FIFO removed without a word", kindsweep.SCRATCH, "fifo", Outcome(0),
                  {"after_kind": "gone"}, 2),
                 ("a scratch link removed", kindsweep.SCRATCH, "loop", Outcome(0), {"after_kind": "gone"}, 0),
                 ("an experiment it may not write, refused at start", kindsweep.RECORD, "readonly", named, {}, 0),
                 ("an experiment it may not write, changed", kindsweep.RECORD, "readonly", named,
                  {"changed": ["run/X.LST"]}, 1),
                 ("an experiment it may not write, written", kindsweep.RECORD, "readonly", Outcome(0), {}, 1),
                 ("a read-only file it only reads", kindsweep.RECORD, "readonly", Outcome(0), {"written": False}, 0),
                 ("a file without permission, named without the cause", kindsweep.TEXT, "noperm",
                  Outcome(1, b" Cannot read X.P01\n"), {"written": False}, 1),
                 ("an output as today", kindsweep.OUTPUT, "dangling", Outcome(0), {}, 0),
                 ("a planted scratch link removed", kindsweep.SCRATCH, "planted", Outcome(0),
                  {"after_kind": "gone"}, 2),
                 ("a planted scratch link refused and kept", kindsweep.SCRATCH, "planted", named, {}, 0),
                 ("a scratch link in the run's own folder removed", kindsweep.SCRATCH, "dangling", Outcome(0),
                  {"after_kind": "gone"}, 0)]
        for what, role, kind, o, extra, count in cases:
            with self.subTest(what):
                self.assertEqual(len(self.judge(role, kind, o, **extra)), count, self.judge(role, kind, o, **extra))

    def test_what_a_refusal_met(self):
        """Wherever a line names the file, one says what it met: a node that is no file in words after its
        name (unless the role takes it as a stream), a link or a permission by its cause."""
        def words(name, kind):
            return b" " + name + b" is " + kind + b", not a file; it stays as it is\n"
        folder = b" Cannot read X.P01: Is a directory\n"
        fifo = b" **** ERROR - X.P01 cannot be read (Operation not supported); it is unchanged ****\n"
        loop = b" Cannot read X.P01: Too many levels of symbolic links\n"
        T, R, S = kindsweep.TEXT, kindsweep.RECORD, kindsweep.SCRATCH
        cases = [("a folder said only by the error", T, "folder", folder, 1),
                 ("a folder in words", T, "folder", folder + words(b"X.P01", b"a folder"), 0),
                 ("a folder in words of another name", T, "folder", folder + words(b"X.EXP", b"a folder"), 1),
                 ("a FIFO said only by the error", R, "fifo", fifo, 1),
                 ("a FIFO in words", R, "fifo", fifo + words(b"X.P01", b"a named pipe (FIFO)"), 0),
                 ("a FIFO called a folder", R, "fifo", fifo + words(b"X.P01", b"a folder"), 1),
                 ("a FIFO read as a stream, its bytes found wanting", T, "fifo", b" X.P01: the file is empty\n", 0),
                 ("a device refused in words", S, "null", words(b"X.P01", b"a character device"), 0),
                 ("a device refused without them", S, "null", b" Cannot write X.P01\n", 1),
                 ("a link loop with its cause", R, "loop", loop, 0),
                 ("a link loop without it", R, "loop", b" **** ERROR - Cannot open X.P01 ****\n", 1),
                 ("a file without permission with its cause", T, "noperm", b" Cannot read X.P01: Permission denied\n", 0),
                 ("a dangling link said missing", T, "dangling", b" File X.P01 does not exist\n", 0),
                 ("an empty file: no kind to say", T, "empty", b" X.P01 holds nothing\n", 0)]
        for what, role, kind, out, count in cases:
            with self.subTest(what):
                problems = self.judge(role, kind, Outcome(1, out), written=False)
                self.assertEqual(len(problems), count, problems)

    def test_another_users_file(self):
        refused = Outcome(1, b" Cannot write X.P01: Operation not permitted\n X.P01 is another user's file "
                             b"(nobody) in a shared folder; it stays as it is\n")
        theirs = ("regular file", 0o666, kindsweep.FOREIGN_BYTES)
        cases = [("refused, kept", refused, {}, 0),
                 ("replaced by the run's own", Outcome(0), {"run/X.P01": ("regular file", 0o644, b"new")}, 2),
                 ("removed", refused, {"run/X.P01": None}, 1),
                 ("written in place", Outcome(0), {"run/X.P01": ("regular file", 0o666, b"mine")}, 2),
                 ("taken into an output", refused,
                  {"run/X.PS": ("regular file", 0o644, b"%!\n" + kindsweep.FOREIGN_BYTES)}, 1)]
        for what, o, changes, count in cases:
            with self.subTest(what):
                sc = killtest.Scenario(fuzz.Seed("brendix", "sample", [], ["X"], ""))
                sc.said = b""
                cell = kindsweep.Cell(sc, "X.P01", kindsweep.SCRATCH, "foreign", False, True)
                before = {"run": ("folder", 0o1777, None), "run/X.P01": theirs}
                after = dict(before)
                for p, v in changes.items():
                    if v is None:
                        del after[p]
                    else:
                        after[p] = v
                problems = kindsweep.Sweep.judge(kindsweep.Sweep.__new__(kindsweep.Sweep), cell, o, before, after, 15)
                self.assertEqual(len(problems), count, problems)

    def test_the_swap_race(self):
        sc = killtest.Scenario(fuzz.Seed("brendix", "sample", [], ["X"], ""))
        sc.said = b""
        cell = kindsweep.Cell(sc, "PLOTFL.TMP", kindsweep.SCRATCH, "swap", False, True)
        before = {"run": ("folder", 0o1777, None), "outside": ("folder", 0o755, None)}
        cases = [("never removed", 0, {}, 0), ("removed in three runs", 3, {}, 1),
                 ("the swapper never started", None, {}, 1),
                 ("followed", 0, {"outside/elsewhere": ("regular file", 0o644, b"x")}, 1)]
        for what, gone, made, count in cases:
            with self.subTest(what):
                o = Outcome(1, b" Cannot write X.PS: Permission denied\n")
                o.runs, o.gone = kindsweep.SWAP_RUNS, gone
                problems = kindsweep.Sweep.judge(kindsweep.Sweep.__new__(kindsweep.Sweep), cell, o, before,
                                                 {**before, **made}, 15)
                self.assertEqual(len(problems), count, problems)


SWEEP_LOW_TRACE = f"""\
600 openat(AT_FDCWD</tmp/sweep/run>, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 0</etc/ld.so.cache>
600 openat(AT_FDCWD</tmp/sweep/run>, "/usr/share/locale/locale.alias", O_RDONLY|O_CLOEXEC) = 0</etc/locale.alias>
600 openat(AT_FDCWD</tmp/sweep/run>, "/dev/tty", O_RDWR) = 1</dev/pts/0>
600 openat(AT_FDCWD</tmp/sweep/run>, ".", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 0<{SWEEP_RUN}>
600 openat(AT_FDCWD</tmp/sweep/run>, "X.EXP", O_RDWR|O_NOFOLLOW|O_CLOEXEC) = 2<{SWEEP_RUN}/X.EXP>
600 openat(AT_FDCWD</tmp/sweep/run>, "X.LST", O_RDWR|O_CLOEXEC) = 5<{SWEEP_RUN}/X.LST>
600 openat(5<{SWEEP_RUN}/X.LST>, ".", O_RDWR|O_TMPFILE|O_CLOEXEC, 0666) = 1<{SWEEP_RUN}/#1234 (deleted)>
600 fcntl(5<{SWEEP_RUN}/X.LST>, F_GETFD) = 0
600 fcntl(5<{SWEEP_RUN}/X.LST>, F_DUPFD_CLOEXEC, 0) = 0<{SWEEP_RUN}/X.LST>
600 dup2(5<{SWEEP_RUN}/X.LST>, 7) = 7<{SWEEP_RUN}/X.LST>
600 openat(AT_FDCWD</tmp/sweep/run>, "X.cif", O_WRONLY|O_CREAT|O_EXCL, 0666) = 3<{SWEEP_RUN}/X.cif>
600 openat(AT_FDCWD</tmp/sweep/run>, "/work/zelm/data/atoms.dat", O_RDONLY) = 1</work/zelm/data/atoms.dat>
"""


class KindSweepSessions(unittest.TestCase):
    """kindsweep: the cells made of a whole session (through a planted folder link, with the standard
    descriptors closed, on a long name) and their verdicts."""

    def session(self, program, args, stdin, base, clean=None):
        sc = killtest.Scenario(fuzz.Seed(program, "sample", [], args, ""))
        sc.seed.stdin, sc.seed.base, sc.said = stdin, base, b""
        sc.clean = (0, clean if clean is not None else dict(base))
        sc.names = [(n, kindsweep.role_of(program, n, n in base, True), n in base, True)
                    for n in list(base) + ["PLOTFL.TMP", "X.PS", "X.LST", "X.LCK"]]
        return sc

    def test_the_files_of_the_run_at_a_standard_descriptor(self):
        found = kindsweep.low_descriptors(SWEEP_LOW_TRACE, SWEEP_RUN)
        # not the libraries, locale files or terminal; the folder, the experiment, a nameless part, a
        # duplicate and the installation data; each once, and not F_GETFD's 0 nor a higher descriptor
        self.assertEqual(found, [("the run's folder", 0, "openat"), ("X.EXP", 2, "openat"),
                                 ("a nameless file", 1, "openat"), ("X.LST", 0, "fcntl"),
                                 ("/work/zelm/data/atoms.dat", 1, "openat")])

    def test_terminal_text_in_a_file(self):
        sc = self.session("lundrive", ["X"], b"", {"X.EXP": b"EXP\n", "X.LST": b" Program LUNDRIVE\n"},
                          {"X.EXP": b"EXP\n", "X.LST": b" Program LUNDRIVE\n listing\n"})
        terminal = b" Program LUNDRIVE\n Enter the name >\n Y\n"
        cases = [("none", {}, 0), ("the banner in the lock", {"run/X.LCK": b" Program LUNDRIVE\n"}, 1),
                 ("a prompt in the experiment", {"run/X.EXP": b"EXP\n Enter the name >\n"}, 1),
                 ("a line the listing holds anyway", {"run/X.LST": b" Program LUNDRIVE\n listing\n"}, 0),
                 ("a short answer", {"run/X.EXP": b"EXP\nY\n"}, 0)]
        for what, files, count in cases:
            with self.subTest(what):
                after = {p: ("regular file", 0o644, d) for p, d in files.items()}
                self.assertEqual(len(kindsweep.terminal_text(after, sc, terminal, {})), count)

    def test_the_cells_of_a_session(self):
        named = self.session("lundrive", ["X"], b"", {"X.EXP": b"", "X.CMT": b""})
        answered = self.session("pelquis", [], b"A1.EDS A3.EDS\nY\n", {"A1.EDS": b"", "A3.EDS": b""})
        unnamed = self.session("tolvesin", [], b"N\nQ\n", {})
        cells = kindsweep.cells_of([named, answered, unnamed], ["foreign", "subfolder", "closed", "long"])
        got = sorted((c.sc.seed.program, c.kind, kindsweep.short_name(c.name)) for c in cells)
        self.assertEqual(got, [("lundrive", "closed", "X"), ("lundrive", "foreign", "PLOTFL.TMP"),
                               ("lundrive", "foreign", "X.PS"), ("lundrive", "long", "X..."),
                               ("lundrive", "subfolder", "SUB/X"),
                               ("pelquis", "closed", "A1.EDS"), ("pelquis", "foreign", "PLOTFL.TMP"),
                               ("pelquis", "foreign", "X.PS"), ("pelquis", "subfolder", "SUB/A1.EDS"),
                               ("tolvesin", "closed", "tolvesin"), ("tolvesin", "foreign", "PLOTFL.TMP"),
                               ("tolvesin", "foreign", "X.PS")])
        through = [c for c in cells if c.kind == "subfolder" and c.sc is answered][0]
        self.assertEqual(through.session()[:2], ([], b"SUB/A1.EDS SUB/A3.EDS\nY\n"))
        long = [c for c in cells if c.kind == "long"][0]
        args, _, files = long.session()
        self.assertEqual([len(args[0])] + sorted(len(n) for n in files), [251, 255, 255])
        self.assertEqual(kindsweep.closed_descriptors(named.seed), "<&- >&- 2>&-")
        self.assertEqual(kindsweep.closed_descriptors(answered.seed), "2>&-")

    def test_verdicts(self):
        sc = self.session("lundrive", ["X"], b"", {"X.EXP": b"old"}, {"X.EXP": b"new", "X.LST": b"list"})
        sweep = kindsweep.Sweep.__new__(kindsweep.Sweep)
        through = kindsweep.Cell(sc, "SUB/X", kindsweep.SESSION, "subfolder", True, True)
        long = kindsweep.Cell(sc, "X".ljust(251, "X"), kindsweep.SESSION, "long", True, True)
        link = ("link -> /t/outside/held", 0o777, None)
        held = {"run": ("folder", 0o1777, None), "run/SUB": link, "outside/held/X.EXP": ("regular file", 0o644, b"old")}
        stem = "X".ljust(251, "X")
        written = {"run/" + stem + ".EXP": ("regular file", 0o644, b"new"),
                   "run/" + stem + ".LST": ("regular file", 0o644, b"list")}
        denied = Outcome(1, b" Cannot open SUB/X.EXP: Permission denied\n")
        cases = [("refused through the link", through, denied, held, held, 0),
                 ("refused without the cause", through, Outcome(1, b" Cannot open SUB/X.EXP: Bad\n"), held, held, 1),
                 ("written through the link", through, Outcome(0), held,
                  {**held, "outside/held/X.EXP": ("regular file", 0o644, b"new")}, 2),
                 ("the link removed", through, denied, held, {"run": held["run"], **{
                     p: v for p, v in held.items() if p.startswith("outside")}}, 1),
                 ("a long name worked", long, Outcome(0), {}, written, 0),
                 ("a long name stopped", long, Outcome(1, f" Cannot write {stem}.LST: File name too long\n".encode()),
                  {}, {"run/" + stem + ".EXP": written["run/" + stem + ".EXP"]}, 2)]
        for what, cell, o, before, after, count in cases:
            with self.subTest(what):
                problems = sweep.judge(cell, o, before, after, 15)
                self.assertEqual(len(problems), count, problems)


if __name__ == "__main__":
    unittest.main()
