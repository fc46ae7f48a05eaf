#!/usr/bin/python3
"""The fuzzer's and the kill test's own safety and verdicts: scripts/fuzz.py leaves a folder of the
user's alone and fails when a seed session cannot be loaded; scripts/killtest.py tells a file a kill
left torn from one left old or complete.

Usage: ZELM_BUILD=BUILD_DIR test_fuzz_tools.py (the build's TOLVESIN is run; CTest sets ZELM_BUILD).
"""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
import fuzz  # noqa: E402
import killtest  # noqa: E402

BUILD = os.environ.get("ZELM_BUILD", os.path.join(fuzz.TOP, "build"))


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
    ]

    def test_cases(self):
        for what, name, killed, old, new, held in self.CASES:
            with self.subTest(what):
                self.assertEqual(killtest.as_killed(name, killed, old, new), held)

    def test_a_second_run_appending_to_a_cut_listing_ends_as_a_clean_run(self):
        cut = listing(D1, 2)[:-3]  # its last line unfinished
        self.assertTrue(killtest.as_finished("X.LST", cut + listing(D2, 9), listing(D1, 9), None))
        self.assertFalse(killtest.as_finished("X.LST", cut + listing(D2, 8), listing(D1, 9), None))


if __name__ == "__main__":
    unittest.main()
