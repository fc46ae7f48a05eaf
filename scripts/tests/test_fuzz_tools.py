#!/usr/bin/python3
"""The fuzzer's own safety: scripts/fuzz.py leaves a folder of the user's alone and fails when a seed
session cannot be loaded.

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


if __name__ == "__main__":
    unittest.main()
