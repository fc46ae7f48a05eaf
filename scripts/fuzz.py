#!/usr/bin/env python3
"""Hostile-input fuzzer for the seventeen programs of the suite.

It takes the bundled sample inputs (samples/ and the test fixtures) with a scripted session for every
program, mutates files and answers (binary words, numbers and text fields set to extremes, lines
dropped or duplicated, "/" and end of input at every prompt, extreme answers), runs the sanitizer
build's programs in scratch directories with a timeout and reports crashes, sanitizer reports,
timeouts, changed read-only files and scratch files left behind. Before the mutated runs, a few seed
sessions run once with a file that is not a plain file (SPECIALS): an output that leads to a device node
(a private copy of the null device made with mknod in the run's folder, as root only: the finding is a
node that is no longer that character device), and an input without end (DARVILO's raw data file a link
to a private copy of the zero or random device, as root only, or a named pipe the fuzzer feeds with zero
bytes without end: the finding is a run that does not end within --special-timeout, or does not stop
with status 1 and a line naming the file). Each new kind of finding is written as a reproducer folder
(the input files, stdin.txt, cmd.txt) into the output directory.

  scripts/fuzz.py --seconds 120 --jobs 4              # the short run of scripts/test.sh
  scripts/fuzz.py --runs 20000 --jobs 6 --out /tmp/f  # a long run
  scripts/fuzz.py --programs darvilo,holma --runs 500 --seed 7

Exit status: 0 when nothing was found, 1 when something was or a seed session could not be loaded
(unless ABSENT_SEEDS lists it), 2 when it could not start. The output directory is created and marked
(.zelm-findings); a later run removes only the reproducer folders the marker lists, and refuses a
non-empty directory without it. The same seed and run count give the same runs (each run draws from
its own generator). Standard library only.
"""

import argparse
import array
import concurrent.futures
import fcntl
import math
import os
import random
import re
import shutil
import signal
import stat
import struct
import sys
import tempfile
import termios
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "testsupport"))
import hostile  # noqa: E402

# The programs and where the build puts them.
PROGRAMS = {
    "kestravo": "scimport/programs/kestravo",
    "darvilo": "powder/darvilo",
    "holma": "screduce/holma",
    "brendix": "plotprogs/brendix/brendix",
    "mirdanel": "plotprogs/mirdanel/mirdanel",
    "quelsom": "plotprogs/quelsom/quelsom",
    "nembralt": "structure/nembralt/nembralt",
    "veltan": "structure/veltan/veltan",
    "farnovek": "reports/farnovek/farnovek",
    "lundrive": "reports/lundrive/lundrive",
    "sarpine": "reports/sarpine/sarpine",
    "trismel": "reports/trismel/trismel",
    "jobrin": "reports/jobrin/jobrin",
    "tolvesin": "spacegroup/tolvesin",
    "pelquis": "convert/pelquis/pelquis",
    "rastove": "convert/rastove/rastove",
    "fendrux": "convert/fendrux/fendrux",
}

# ---------------------------------------------------------------------------------------------------
# Seeds: a working scripted session of each program on bundled inputs.


class Seed:
    """files: (path relative to the source tree or to the prepared directory, name in the run), or a
    function giving them; stdin: the answers, or a function giving them (read from the source tree when
    the seed is loaded); readonly: names or patterns of the files the program only reads; edits: (name,
    old, new) byte replacements that undo the hostile part of a committed reproducer; prepared: the files
    come from a preparing DARVILO run on that sample folder."""

    def __init__(self, program, name, files, args, stdin, readonly=(), edits=(), prepared=None,
                 readonly_if_binary=False):
        self.program, self.name, self.files, self.args = program, name, files, args
        self.answers = stdin
        self.stdin = None  # bytes, filled by load()
        self.readonly, self.edits, self.prepared = tuple(readonly), tuple(edits), prepared
        self.readonly_if_binary = readonly_if_binary
        self.base = None  # name -> bytes, filled by load()
        self.timeout = None


def fx(folder, *names):
    return [(os.path.join(folder, n), n) for n in names]


def read_text(rel):
    """The text of a file of the source tree; a missing file is an OSError (its seed cannot be loaded)."""
    with open(os.path.join(TOP, rel), encoding="latin-1") as f:
        return f.read()


KESTRAVO_FILES = fx("scimport/tests/fixtures/findings/kestravo-4", "TEST.EXP", "TEST.S01", "p3.ins",
                    "refl.dat", "FF.DAT")
UB = ("0.125722034 -0.120810401 0.0591776477 0.128290783 0.083298678 -0.102498693 0.0404798951 "
      "0.111217598 0.141050349\n")
# KESTRAVO on an existing experiment: the form-factor editor and its plot (the answers of the plots at
# {plots}), then the rest of the session.
KESTRAVO_FFEDIT = "y\nF\nF\nR\nSI\nR\nFF.DAT\nE\nI\n0.5 13.0\nX\nP\n{plots}X\nX\nX\nX\n" + UB + "y\nMo\n"
NEMBRALT_2 = "structure/nembralt/tests/fixtures/findings/nembralt-2"
MAGC = "structure/nembralt/tests/fixtures/findings/nembralt-3"


SEEDS = [
    # Powder preparation: every bundled sample, no answers.
    Seed("darvilo", "cw", fx("samples/cw_xray", "SICOR.EXP", "SICOR.XRA"), ["SICOR"], "", ["SICOR.XRA"]),
    Seed("darvilo", "tof", fx("samples/tof_neutron", "MNF2.EXP", "MNF2.TOF"), ["MNF2"], "", ["MNF2.TOF"]),
    Seed("darvilo", "ed", fx("samples/ed", "NACL.EXP", "NACL.EDS"), ["NACL"], "", ["NACL.EDS"]),
    Seed("darvilo", "dummy", fx("samples/dummy", "DUMMY.EXP"), ["DUMMY"], ""),
    # Single-crystal import: a new experiment, and the form-factor editor of an existing one.
    Seed("kestravo", "new", KESTRAVO_FILES[2:4], ["TEST"],
         "y\nTest experiment\np3.ins\nrefl.dat\ny\nI\nSilicon\nF d -3 m\n5.431\nX\n" + UB + "y\nMo\n",
         ["p3.ins", "refl.dat"]),
    Seed("kestravo", "ffedit", KESTRAVO_FILES, ["TEST"], KESTRAVO_FFEDIT.format(plots="Z\nB\n0 0\nA\n\n"),
         ["p3.ins", "refl.dat", "FF.DAT"]),
    # The same plots on giza's null screen device: saved, each copied when asked.
    Seed("kestravo", "screen", KESTRAVO_FILES, ["TEST"],
         KESTRAVO_FFEDIT.format(plots="B/NULL\nY\nB\nY\n0 0\nA\nY\n\n"), ["p3.ins", "refl.dat", "FF.DAT"]),
    # Single-crystal reduction: the sample, and psi-scan absorption.
    Seed("holma", "sample", fx("samples/sc_xray", "SISC.EXP", "SISC.S01"), ["SISC"], ""),
    Seed("holma", "psi", fx("screduce/tests/fixtures/findings/holma-1", "SISC.EXP", "SISC.S01"), ["SISC"], "",
         edits=[("SISC.EXP", b"HST  1LAMBDA  -9.00000", b"HST  1LAMBDA  0.710730")]),
    # Powder plots on DARVILO's output of the constant-wavelength sample (only read).
    Seed("brendix", "session", [("SICOR.EXP", "SICOR.EXP"), ("SICOR.P01", "SICOR.P01"),
                                ("SICOR.R01", "SICOR.R01")], ["SICOR"],
         lambda: read_text("plotprogs/brendix/tests/fixtures/findings/brendix-1/stdin.txt"),
         ["SICOR.EXP", "SICOR.P01", "SICOR.R01"], prepared="samples/cw_xray"),
    Seed("mirdanel", "session", fx("plotprogs/mirdanel/tests/fixtures/findings/mirdanel-2", "MNF2.EXP"), ["MNF2"],
         "Z\nB\n\n\nC\nL\n\n\nP\nY\nI 0.3\nK\nN 3\n2 0.5 1\nA 370\n\nY\n\nY\nO\nH 1 1 1\nO\nW\nS\nC\nP\nN\n"
         "G\nG\nQ\n", ["MNF2.EXP"]),
    Seed("quelsom", "1d", [], [], "ALA 1 1 6 0 F\n10\n1 5 30 60 20 2\nI 2 0 1\nD 1\nF 10\nL\nO\nX\n"),
    Seed("quelsom", "2d", [], [],
         "ALA 1 1 6 0 F\n10\n1 5 30 60 20 2\nI 2 0 1\nF 3\nP\nZ\nB\n\n"
         "R\nGLY 1 2 16 0 T\n175 -175\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n\nI 2 100 -100 1 1 0\nF 2\nP\nX\n"),
    # Structure drawing and map peaks: the diamond map session, the magnetic phase's bonds.
    Seed("nembralt", "diam", fx("structure/nembralt/tests/fixtures/findings/nembralt-2", "DIAM.EXP", "DIAM.FOB"),
         ["DIAM"], lambda: read_text(NEMBRALT_2 + "/stdin_slow.txt").replace("0 46341\n", "0 1\n"),
         ["DIAM.FOB"]),
    # NEMBRALT saves colours and atom sizes into the experiment (commands a mutated answer can reach), so
    # only its map is taken as read-only.
    Seed("nembralt", "readonly", fx("structure/nembralt/tests/fixtures/findings/nembralt-2", "DIAM.EXP", "DIAM.FOB"),
         ["DIAM"], "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nU\nB\nB SI SI 2.4 0.05 0.1\nX\nW\n54\nQ\n",
         ["DIAM.FOB"]),
    Seed("nembralt", "magc", fx(MAGC, "MAGC.EXP", "MAGC.FOB"), ["MAGC"],
         lambda: read_text(MAGC + "/stdin.txt"), ["MAGC.FOB"],
         edits=[("MAGC.EXP", b"CRS1  ANGLES   90.0000        -1   90.0000",
                 b"CRS1  ANGLES   90.0000  100.0000   90.0000")]),
    Seed("veltan", "peaks", fx("structure/veltan/tests/fixtures/findings/veltan-1", "TEST.EXP", "TEST.FOB"),
         ["TEST"], "1.0\n10\nY\n", ["TEST.FOB"]),
    Seed("veltan", "nosave", fx("structure/veltan/tests/fixtures/findings/veltan-1", "TEST.EXP", "TEST.FOB"),
         ["TEST"], "0.5 5 N\n", ["TEST.FOB"]),
    # Reports.
    Seed("farnovek", "cift", fx("reports/farnovek/tests/fixtures/cift", "CIFT.CMT", "CIFT.EXP", "CIFT.M05",
                                "CIFT.P01", "CIFT.P02", "CIFT.P03", "CIFT.P08", "CIFT.R01", "CIFT.R02",
                                "CIFT.R03", "CIFT.S04"), ["CIFT"],
         "HRPD\nPOLARIS bank 2\n_underscore\n#hash\nit's \"odd\" name\n",
         ["CIFT.CMT", "CIFT.[MPRS]0[0-9]"]),
    Seed("lundrive", "r", fx("reports/sarpine/tests/fixtures", "R.EXP", "R.CMT"), ["R"], "", ["R.EXP", "R.CMT"]),
    Seed("sarpine", "r", fx("reports/sarpine/tests/fixtures", "R.EXP", "R.CMT"), ["R"], "", ["R.EXP", "R.CMT"]),
    Seed("sarpine", "asked", fx("reports/sarpine/tests/fixtures", "R.EXP", "R.CMT"), [], "R\n", ["R.EXP", "R.CMT"]),
    Seed("trismel", "single", fx("reports/trismel/tests/fixtures", "T.EXP", "T.R03", "T.R04", "T.S01", "T.S02"),
         ["T"], "H\nL\nS\nY\n1\n1\n2\n30\nY\n", ["T.EXP", "T.R0[0-9]", "T.S0[0-9]"]),
    Seed("trismel", "powder", fx("reports/trismel/tests/fixtures", "T.EXP", "T.R03", "T.R04", "T.S01", "T.S02"),
         ["T"], "H\nL\n?\nP\n1\n1\n2\n40\nY\n", ["T.EXP", "T.R0[0-9]", "T.S0[0-9]"]),
    Seed("jobrin", "ranges", [("SICOR.EXP", "SICOR.EXP"), ("SICOR.P01", "SICOR.P01")], ["SICOR"],
         "O\n1\n1 5\n/\n30 100\n10 5\n0\n0\n", ["SICOR.EXP", "SICOR.P01"], prepared="samples/cw_xray"),
    Seed("jobrin", "listing", [("SICOR.EXP", "SICOR.EXP"), ("SICOR.P01", "SICOR.P01")], ["SICOR"],
         "?\nL\n1\n0\n", ["SICOR.EXP", "SICOR.P01"], prepared="samples/cw_xray"),
    # Space groups (no files; the plot recording must go).
    Seed("tolvesin", "tables", [], [], "Y\nA\nH\nP 21/c\n1\n0 0.25 0.25\nN\nQ\n"),
    Seed("tolvesin", "sites", [], [], "N\nN\nH\nS\nF d -3 m\n2\n0.1234 0.2345 0.3456\n0 0 0\nR -3 m r\n1\n0.1 0.2 0.3\nQ\n"),
    Seed("tolvesin", "stereo", [], [], "N\nN\nG\nZ\nE\nP -1\nStereo title\n\nP 21/c\n\nQ\n"),
    # Converters.
    Seed("pelquis", "run", fx("convert/tests/fixtures", "SCANA001.EDS", "SCANA002.EDS", "SCANA004.EDS", "EDF."), [],
         "SCANA001.EDS SCANA004.EDS\nn\n\ny\n", ["*.EDS", "EDF."]),
    Seed("rastove", "layouts", fx("convert/tests/fixtures", "TEXT.IN", "R82.IN", "R80.IN", "T3280.IN", "B3280.IN"), [],
         "TEXT.IN\nR82.IN\nR80.IN\nT3280.IN\nB3280.IN\n\n", readonly_if_binary=True),
    Seed("fendrux", "dbws3", fx("convert/tests/fixtures", "DBWS3.DAT"), [], "DBWS3.DAT\nDBWS3.RAW\n10 0.02\n",
         ["DBWS3.DAT"]),
    Seed("fendrux", "dbwsq", fx("convert/tests/fixtures", "DBWSQ.DAT"), [], "DBWSQ.DAT DBWSQ.RAW 5.0\n0.02\n",
         ["DBWSQ.DAT"]),
]



def sample(folder):
    """Every file of a folder of samples/, listed when the seed is loaded (a missing folder is an
    OSError)."""
    return lambda: fx("samples/" + folder, *sorted(os.listdir(os.path.join(TOP, "samples", folder))))


SIREF_RO = ["SIREF.EXP", "SIREF.CMT", "SIREF.P01"]
# The sessions of the README's examples on the bundled samples.
SEEDS += [
    Seed("kestravo", "sample", sample("sc_import"), ["SISCI"],
         lambda: "y\nSilicon, Mo K-alpha, four-circle\np3.ins\nrefl.dat\ny\nI\nSilicon\nF d -3 m\n5.431\nX\n" +
         read_text("samples/sc_import/UB.txt") + "y\nMo\n", ["p3.ins", "refl.dat", "UB.txt"]),
    Seed("brendix", "sample", sample("refined"), ["SIREF"], "Z\nB\nB D M N P\n\nY\n\n\n/\nR\nY\n\n\n\n\n\nL\nX\n",
         SIREF_RO),
    # The same plots on a file screen device (the plotting library writes BX.ps by name, in a scratch
    # folder of the run's own).
    Seed("brendix", "screenfile", sample("refined"), ["SIREF"],
         "BX/PS\nN\nB D M N P\n\nY\n\n\n/\nR\nY\n\n\n\n\n\nL\nX\n", SIREF_RO),
    Seed("mirdanel", "sample", sample("textured"), ["MNF2TX"], "Z\nB\n\n\nH 1 1 0\nC\nP\nY\nO\nW\nA 0\n\nN\nY\nQ\n",
         ["MNF2TX.EXP"]),
    # The same on giza's null screen device: graphics saved, each plot's copy asked for.
    Seed("mirdanel", "screen", sample("textured"), ["MNF2TX"],
         "B/NULL\nY\nB\n\n\nH 1 1 0\nC\nP\nY\nO\nW\nA 0\n\n\nN\nY\nQ\n", ["MNF2TX.EXP"]),
    Seed("quelsom", "sample", [], [], lambda: read_text("samples/torsion/ALA.DAT") +
         "\nI 3 -63 -43 0.5 0.5 0\nI 3 -120 130 0.3 0.3 0\nI 2 57 45 0.6 0.6 0\nD 1\nF 30\nL\nO\nX\n"),
    Seed("nembralt", "sample", sample("fourier"), ["CORUN"],
         "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nU\nF\nG 0.2\nC 2\nX\nW\n54\nQ\n", ["CORUN.FOB"]),
    Seed("veltan", "sample", sample("fourier"), ["CORUN"], "10\n5\nY\n", ["CORUN.FOB"]),
    Seed("farnovek", "sample", sample("refined"), ["SIREF"], "", ["SIREF.CMT", "SIREF.P01"]),
    Seed("lundrive", "sample", sample("refined"), ["SIREF"], "", SIREF_RO),
    Seed("sarpine", "sample", sample("refined"), ["SIREF"], "", SIREF_RO),
    Seed("trismel", "sample", sample("refined"), ["SIREF"], "H\nL\n2\n1\n1\n3\n60\nY\n", SIREF_RO),
    Seed("jobrin", "sample", sample("refined"), ["SIREF"], "L\n1\n0\n", SIREF_RO),
    Seed("tolvesin", "sample", [], [], "N\nN\nG\nZ\nB\nP 4/m m m\nN\nQ\n"),
    Seed("pelquis", "sample", sample("convert"), [], "NACLE001.EDS NACLE003.EDS\nY\nY\nY\n", ["*.EDS", "EDF."]),
    Seed("rastove", "sample", sample("convert"), [], "OLD.EXP\n\n", readonly_if_binary=True),
    Seed("fendrux", "sample", sample("convert"), [], "SIDBWS.DAT SIDBWS.RAW 10 0.02\n", ["SIDBWS.DAT"]),
]

# ---------------------------------------------------------------------------------------------------
# Mutations.

EXTREME_TEXT = ["0", "-0", "-1", "2147483647", "-2147483648", "1E30", "-1E30", "3.4E38", "NaN", "Inf",
                "1E-30", "-Inf", "99999999", "4294967296", "1E39", "-3.4E38"]
EXTREME_INTS = [0, -1, 1, 0x7FFFFFFF, -0x80000000, 0x7FFF, -0x8000, 0xFFFF, 1000000]
EXTREME_FLOATS = [0.0, -0.0, -1.0, 1e30, -1e30, 3.4e38, -3.4e38, float("nan"), float("inf"),
                  float("-inf"), 1e-30, 1e-45, 2147483648.0]
EXTREME_ANSWERS = ["/", "", "?", "-1", "0", "2147483647", "-2147483648", "1E30", "-1E30", "NaN", "Inf",
                   "1E-30", "3.4E38", "Q", "X", "N", "Y", "QUIT", "9" * 40, "A" * 300, "1 2 3 4 5 6 7 8 9 10",
                   ",,,,", "-", "1:2147483647", "\x00", "\t", "0 0 0", "-1 -1 -1"]
NUMBER = re.compile(rb"[-+]?(\d+\.?\d*|\.\d+)([EeDd][-+]?\d+)?")


def is_binary(data):
    return b"\x00" in data[:4096] or (data and sum(1 for b in data[:4096] if b < 9 or 13 < b < 32 or b > 126) >
                                     len(data[:4096]) // 20)


def has_control(data):
    return any(b < 32 and b not in (9, 10, 13) for b in data)


def lines_of(data):
    return data.splitlines(keepends=True)


def pick_line(rng, data):
    """The lines of data (with their ends) and the index of one drawn at random (None: no line)."""
    lines = lines_of(data)
    return lines, (rng.randrange(len(lines)) if lines else None)


def fit(new, old_span, line, start):
    """Puts new over the token line[start:start+old_span], using blanks before it so that the line
    keeps its length (fixed-column records stay aligned) when it can."""
    end = start + old_span
    s = start
    while s > 0 and line[s - 1:s] == b" " and end - s < len(new):
        s -= 1
    if end - s >= len(new):
        return line[:s] + new.rjust(end - s) + line[end:]
    return line[:start] + new + line[end:]


def mutate_number_in_lines(rng, data):
    lines = lines_of(data)
    candidates = [i for i, ln in enumerate(lines) if NUMBER.search(ln)]
    if not candidates:
        return data, "no number"
    i = rng.choice(candidates)
    ms = list(NUMBER.finditer(lines[i]))
    # In a keyed record the first 12 columns are the key: change its value mostly.
    values = [m for m in ms if m.start() >= 12]
    if len(lines[i]) >= 80 and values and rng.random() < 0.9:
        ms = values
    m = rng.choice(ms)
    new = rng.choice(EXTREME_TEXT).encode()
    lines[i] = fit(new, m.end() - m.start(), lines[i], m.start())
    return b"".join(lines), f"line {i + 1}: number {m.group().decode('latin-1')!r} -> {new.decode()!r}"


def mutate_text_field(rng, data):
    lines, i = pick_line(rng, data)
    if i is None:
        return data, "empty"
    ln = lines[i]
    body = ln.rstrip(b"\r\n")
    tail = ln[len(body):]
    if not body:
        body = b" "
    a = rng.randrange(len(body))
    b = min(len(body), a + rng.randint(1, 12))
    choice = rng.randrange(7)
    if choice == 0:
        new = b" " * (b - a)
    elif choice == 1:
        new = bytes(rng.choice(b"*/?!#$%&'\"<>|\\,;:=") for _ in range(b - a))
    elif choice == 2:
        new = body[a:b].lower()
    elif choice == 3:
        new = b"\x00\x01\x7f\xff"[: b - a]
    elif choice == 4:
        new = b"X" * 200
    elif choice == 5:
        new = b"\t"
    else:
        new = b""
    lines[i] = body[:a] + new + body[b:] + tail
    return b"".join(lines), f"line {i + 1}: columns {a + 1}-{b} -> {new[:20]!r}"


def mutate_lines(rng, data):
    lines, i = pick_line(rng, data)
    if i is None:
        return data, "empty"
    op = rng.randrange(4)
    if op == 0:
        del lines[i]
        what = "dropped"
    elif op == 1:
        lines.insert(i, lines[i])
        what = "duplicated"
    elif op == 2:
        j = rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
        what = f"swapped with line {j + 1}"
    else:
        lines = lines[:i]
        what = "file cut before it"
    return b"".join(lines), f"line {i + 1} {what}"


def mutate_binary_word(rng, data):
    if len(data) < 4:
        return data, "short"
    n = len(data) // 4
    # Headers and the first records are read before anything else: favour them.
    k = rng.randrange(min(n, 64)) if rng.random() < 0.5 else rng.randrange(n)
    if rng.random() < 0.5:
        v = rng.choice(EXTREME_FLOATS)
        word, what = struct.pack("<f", v), f"float {v!r}"
    else:
        v = rng.choice(EXTREME_INTS)
        word, what = struct.pack("<i", v if v < 0x80000000 else v - 0x100000000), f"int {v}"
    return data[:4 * k] + word + data[4 * k + 4:], f"word {k + 1} (offset {4 * k}) := {what}"


def mutate_bytes(rng, data):
    op = rng.randrange(3)
    if op == 0 or not data:
        cut = rng.randrange(len(data) + 1) if data else 0
        return data[:cut], f"cut at byte {cut}"
    if op == 1:
        k = rng.randrange(len(data))
        v = rng.randrange(256)
        return data[:k] + bytes([v]) + data[k + 1:], f"byte {k} := {v}"
    return b"", "emptied"


def mutate_file(rng, name, data):
    if is_binary(data):
        op = rng.choice([mutate_binary_word] * 6 + [mutate_bytes])
    else:
        op = rng.choice([mutate_number_in_lines] * 5 + [mutate_text_field] * 2 + [mutate_lines] * 2 +
                        [mutate_bytes])
    new, what = op(rng, data)
    return new, f"{name}: {what}"


def mutate_stdin(rng, data):
    lines = lines_of(data)
    op = rng.randrange(7)
    if not lines:
        return rng.choice(EXTREME_ANSWERS).encode("latin-1") + b"\n", "stdin: one extreme answer"
    i = rng.randrange(len(lines))
    if op == 0:
        return b"".join(lines[:i]), f"stdin: input ends before answer {i + 1}"
    if op == 1:
        lines[i] = b"/\n"
        return b"".join(lines), f"stdin: answer {i + 1} -> '/'"
    if op == 2:
        a = rng.choice(EXTREME_ANSWERS)
        lines[i] = a.encode("latin-1") + b"\n"
        return b"".join(lines), f"stdin: answer {i + 1} -> {a[:40]!r}"
    if op == 3:
        new, what = mutate_number_in_lines(rng, b"".join(lines))
        return new, f"stdin: {what}"
    if op == 4:
        del lines[i]
        return b"".join(lines), f"stdin: answer {i + 1} dropped"
    if op == 5:
        lines.insert(i, lines[i])
        return b"".join(lines), f"stdin: answer {i + 1} duplicated"
    a = rng.choice(EXTREME_ANSWERS)
    lines.insert(i, a.encode("latin-1") + b"\n")
    return b"".join(lines), f"stdin: {a[:40]!r} inserted before answer {i + 1}"


def mutate(rng, seed):
    files = dict(seed.base)
    stdin = seed.stdin
    notes = []
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        if files and (not stdin or rng.random() < 0.6):
            name = rng.choice(sorted(files))
            files[name], what = mutate_file(rng, name, files[name])
        else:
            stdin, what = mutate_stdin(rng, stdin)
        notes.append(what)
    return files, stdin, notes


# ---------------------------------------------------------------------------------------------------
# Loading the seeds.

# Seeds that may be missing on purpose, "program/name" -> why: these are said and left out. Any other
# seed that cannot be loaded (a fixture moved or removed, DARVILO failing on a sample) fails the run,
# lest a program silently drop out of the fuzzing.
ABSENT_SEEDS = {}


class SeedLoader:
    """Loads seed sessions: their answers and files, from the source tree or from a preparing DARVILO
    run of the build's in a scratch directory under work."""

    def __init__(self, build, work):
        self.build, self.work = build, work

    def exe(self, program):
        return os.path.join(self.build, PROGRAMS[program])

    def prepare(self, folder):
        """Runs DARVILO on a copy of a sample folder; returns the directory with its output."""
        where = os.path.join(self.work, "prepared-" + folder.replace("/", "-"))
        if os.path.isdir(where):
            return where
        os.makedirs(where)
        src = os.path.join(TOP, folder)
        for n in os.listdir(src):
            shutil.copyfile(os.path.join(src, n), os.path.join(where, n))
        exp = [n[:-4] for n in os.listdir(where) if n.endswith(".EXP")][0]
        o = hostile.run_program(self.exe("darvilo"), [exp], b"", where, TOP, 600)
        if o.status != 0:
            raise RuntimeError(f"DARVILO on {folder} ended with status {o.status}")
        return where

    def load(self, seed):
        answers = seed.answers() if callable(seed.answers) else seed.answers
        files = seed.files() if callable(seed.files) else seed.files
        base = {}
        root = self.prepare(seed.prepared) if seed.prepared else TOP
        for rel, name in files:
            with open(os.path.join(root, rel), "rb") as f:
                base[name] = f.read()
        for name, old, new in seed.edits:
            base[name] = base[name].replace(old, new)
        seed.stdin = answers.encode("latin-1")
        seed.base = base

    def load_all(self, seeds):
        """Loads the seeds; returns those loaded and the texts saying which could not be and why (the
        seeds of ABSENT_SEEDS are only said)."""
        good, failed = [], []
        for seed in seeds:
            what = f"{seed.program}/{seed.name}"
            try:
                self.load(seed)
                good.append(seed)
            except (OSError, RuntimeError, IndexError, KeyError) as e:
                if what in ABSENT_SEEDS:
                    print(f"seed {what} left out ({ABSENT_SEEDS[what]}): {e}", flush=True)
                else:
                    failed.append(f"seed {what} could not be loaded: {e}")
                    print(failed[-1], flush=True)
        return good, failed


# ---------------------------------------------------------------------------------------------------
# The folder of reproducers.

# The file that marks a folder as the reproducer folder of a run of this script (or of killtest.py):
# it lists the folders the run wrote, which are all that a later run with the same --out removes.
OUT_MARKER = ".zelm-findings"


def prepare_out(out):
    """Makes out ready for a run's reproducer folders: creates it (or takes it empty) and marks it, or,
    when it is marked, removes the reproducer folders its marker lists. Returns None, or the reason
    why out is refused: a non-empty folder without the marker may hold the user's own files."""
    marker = os.path.join(out, OUT_MARKER)
    if os.path.lexists(out) and not os.path.isdir(out):
        return f"{out} exists and is not a folder"
    if os.path.isdir(out) and os.listdir(out):
        if not os.path.isfile(marker):
            return (f"{out} is not empty and is not the output of an earlier run (it has no {OUT_MARKER}); "
                    "give an empty or new folder")
        with open(marker, encoding="utf-8") as f:
            listed = [ln.strip() for ln in f if ln.strip() and not ln.startswith("#")]
        for name in listed:
            path = os.path.join(out, name)
            # Only plain names: a marker edited by hand cannot send the removal elsewhere.
            if os.sep not in name and name not in (".", "..") and os.path.isdir(path) \
                    and not os.path.islink(path):
                shutil.rmtree(path)
    os.makedirs(out, exist_ok=True)
    with open(marker, "w", encoding="utf-8") as f:
        f.write("# Reproducer folders of the last run, removed by the next run with this folder as --out:\n")
    return None


def add_to_out(out, folder):
    """Creates the reproducer folder out/folder and lists it in the marker."""
    os.makedirs(os.path.join(out, folder))
    with open(os.path.join(out, OUT_MARKER), "a", encoding="utf-8") as f:
        f.write(folder + "\n")


class Findings:
    """The kinds of failure found so far, each written once as a reproducer folder PREFIX-n of out (n
    counting per prefix); later failures of a kind are only counted. Safe across threads. Iterates as
    key -> [count, folder name]."""

    def __init__(self, out):
        self.out = out
        self.lock = threading.Lock()
        self.seen = {}
        self.numbers = {}

    def first(self, key, prefix):
        """The name of a new reproducer folder, made and listed in the marker, when key is a new kind of
        failure; None (and the kind counted once more) when it is known."""
        with self.lock:
            entry = self.seen.get(key)
            if entry:
                entry[0] += 1
                return None
            n = self.numbers.get(prefix, 0) + 1
            self.numbers[prefix] = n
            folder = f"{prefix}-{n}"
            self.seen[key] = [1, folder]
            add_to_out(self.out, folder)
            return folder

    def items(self):
        return self.seen.items()

    def __len__(self):
        return len(self.seen)


# ---------------------------------------------------------------------------------------------------
# Running.


class Fuzzer:
    def __init__(self, a):
        self.a = a
        self.build = os.path.abspath(a.build)
        self.out = os.path.abspath(a.out)
        self.lock = threading.Lock()
        self.runs = 0
        self.by_program = {}
        self.findings = Findings(self.out)
        self.unloaded = []  # the seeds that could not be loaded, said
        self.specials = 0  # the cases of SPECIALS run
        self.work = tempfile.mkdtemp(prefix="zelm-fuzz-")
        self.loader = SeedLoader(self.build, self.work)

    def exe(self, program):
        return self.loader.exe(program)

    def readonly(self, seed, files):
        ro = list(seed.readonly)
        if seed.readonly_if_binary:
            ro += [n for n, d in files.items() if has_control(d)]
        return ro

    def run_one(self, seed, files, stdin, timeout):
        with tempfile.TemporaryDirectory(prefix="case-", dir=self.work) as inputs:
            paths = []
            for name, data in files.items():
                p = os.path.join(inputs, name)
                with open(p, "wb") as f:
                    f.write(data)
                paths.append((p, name))
            return hostile.run_case(self.exe(seed.program), seed.args, stdin, paths, TOP, timeout,
                                    self.readonly(seed, files))

    def signature(self, seed, o):
        keys = []
        for p in o.problems:
            kind, _, detail = p.partition(": ")
            if kind == "sanitizer":
                m = re.search(r"([\w./-]+\.(?:cpp|h|hpp|cc)):(\d+)", detail)
                detail = m.group(0) if m else re.sub(r"0x[0-9a-f]+|\d+", "N", detail)[:80]
            elif kind in ("timeout", "read-only file changed", "read-only file removed"):
                detail = ""  # one class per program, whichever file it was
            elif kind == "scratch file left":
                detail = re.sub(r"\d+", "N", detail)
            keys.append(f"{kind}:{detail}")
        return (seed.program, tuple(sorted(set(keys))))

    def record(self, seed, files, stdin, notes, o):
        sig = self.signature(seed, o)
        name = self.findings.first(sig, seed.program)
        if name is None:
            return
        folder = os.path.join(self.out, name)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        with open(os.path.join(folder, "stdin.txt"), "wb") as f:
            f.write(stdin)
        exe = os.path.relpath(self.exe(seed.program), TOP)
        with open(os.path.join(folder, "cmd.txt"), "w", encoding="utf-8") as f:
            f.write(f"cp -r {folder} SCRATCH && cd SCRATCH && zelm=SOURCE_TREE "
                    f"UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 timeout {o_timeout(o)} "
                    f"SOURCE_TREE/{exe} {' '.join(seed.args)} < stdin.txt\n")
            f.write(f"# seed {seed.program}/{seed.name}; mutations: {'; '.join(notes)}\n")
            f.write(f"# read-only: {' '.join(self.readonly(seed, files)) or '-'}\n")
            f.write(f"# status {o.status}{' (timed out)' if o.timed_out else ''}, {o.seconds:.1f} s\n")
            for p in o.problems:
                f.write(f"# {p}\n")
            tail = o.err[-3000:].decode("utf-8", "replace")
            f.write("# error stream (end):\n" + "".join("#   " + ln + "\n" for ln in tail.splitlines()))
        with self.lock:
            print(f"FINDING {os.path.basename(folder)}: {'; '.join(o.problems)} [{'; '.join(notes)}]",
                  flush=True)

    def task(self, seed, index):
        rng = random.Random(f"{self.a.seed}:{seed.program}:{seed.name}:{index}")
        files, stdin, notes = mutate(rng, seed)
        o = self.run_one(seed, files, stdin, seed.timeout)
        with self.lock:
            self.runs += 1
            self.by_program[seed.program] = self.by_program.get(seed.program, 0) + 1
            if self.runs % 1000 == 0:
                print(f"... {self.runs} runs, {len(self.findings)} findings", flush=True)
        if not o.ok:
            self.record(seed, files, stdin, notes, o)
        return o

    def run_special(self, seed, case):
        """Runs one case of SPECIALS on its seed session and records a finding."""
        stdin = seed.stdin.replace(*case.stdin) if case.stdin else seed.stdin
        timeout = self.a.special_timeout
        with tempfile.TemporaryDirectory(prefix="special-", dir=self.work) as d:
            for name, data in seed.base.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            arranged = case.arrange(d)
            before = hostile.snapshot(d)
            o = hostile.run_program(self.exe(seed.program), seed.args, stdin, d, TOP, timeout)
            extra = case.judge(d, o, arranged)
            hostile.judge(o, before, hostile.snapshot(d), self.readonly(seed, seed.base), timeout)
        o.problems = [p for p in o.problems if not (p.startswith("timeout") and extra)] + extra
        with self.lock:
            self.specials += 1
        if o.problems:
            self.record(seed, seed.base, stdin, [f"special: {case.what}"], o)

    def baseline(self, seeds, jobs):
        """Each seed once unchanged: its time sets its timeout; a failure there is a finding too."""
        good, self.unloaded = self.loader.load_all(seeds)

        def check(seed):
            o = self.run_one(seed, seed.base, seed.stdin, max(60.0, self.a.timeout))
            seed.timeout = max(self.a.timeout, 4.0 * o.seconds)
            if not o.ok:
                self.record(seed, seed.base, seed.stdin, ["none (the seed session itself)"], o)
            if self.a.verbose:
                print(f"seed {seed.program}/{seed.name}: status {o.status}, {o.seconds:.1f} s, "
                      f"timeout {seed.timeout:.0f} s", flush=True)

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(check, good))
        return good


# ---------------------------------------------------------------------------------------------------
# Files that are not plain files: an output that leads to a device node, an input without end. Each case
# is a seed session run once with one of its files made so, in the run's own folder (a device node is a
# private copy made there with mknod, so only as root; the system's /dev is never touched).

NULL_DEVICE, ZERO_DEVICE, RANDOM_DEVICE = (1, 3), (1, 5), (1, 9)


def pending(fd):
    """The bytes written into a pipe that its reader has not taken yet."""
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


class Special:
    """A seed session ("program/name") whose folder arrange(folder) sets up, returning what judge needs;
    stdin: (old, new) replaced in the answers; judge(folder, outcome, arranged) -> the problems.
    root: needs mknod."""

    def __init__(self, seed, what, arrange, judge, stdin=None, root=False):
        self.seed, self.what, self.arrange, self.judge = seed, what, arrange, judge
        self.stdin, self.root = stdin, root


def make_node(path, device):
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(*device))


def device_output(name, link):
    """An output named name that is a private copy of the null device (link: a symbolic link to one
    beside it named "nulldev"). The node must stay that character device: written in place, or the run
    refused with status 1."""
    def arrange(d):
        node = os.path.join(d, "nulldev" if link else name)
        if os.path.lexists(os.path.join(d, name)):
            os.unlink(os.path.join(d, name))  # the seed's own file of that name
        make_node(node, NULL_DEVICE)
        if link:
            os.symlink(node, os.path.join(d, name))
        return node

    def judge(d, o, node):
        st = os.lstat(node) if os.path.lexists(node) else None
        if st is None or not stat.S_ISCHR(st.st_mode) or os.major(st.st_rdev) != NULL_DEVICE[0] or \
                os.minor(st.st_rdev) != NULL_DEVICE[1]:
            kind = "gone" if st is None else "a regular file" if stat.S_ISREG(st.st_mode) else "another kind of file"
            return [f"device replaced: the null device node {os.path.basename(node)}"
                    f"{f' (where {name} leads)' if link else ''} is no longer that device ({kind})"]
        if link and not os.path.islink(os.path.join(d, name)):
            return [f"device replaced: the link {name} to the node is gone"]
        return []
    return arrange, judge


class EndlessWriter:
    """Feeds a named pipe with zero bytes without end, to each reader that opens it (a program may open it
    more than once), until the run has ended; with data, those bytes instead, whole, to each reader in
    turn (as a user's `cat FILE > PIPE` does for each open)."""

    def __init__(self, path, data=None):
        self.path, self.data, self.done = path, data, False
        self.served = 0  # readers whose feed has ended (the pipe closed behind them)
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def feed(self):
        block = bytes(1 << 16)
        while not self.done:
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # no reader yet
                time.sleep(0.02)
                continue
            try:
                os.set_blocking(fd, True)
                while self.data is None and not self.done:
                    os.write(fd, block)
                view = memoryview(self.data or b"")
                while view and not self.done:
                    view = view[os.write(fd, view[:1 << 16]):]
                # The reader takes the whole before the pipe closes, and sees its end before the next open
                # is served: the bytes are not given twice to one reader.
                while not self.done and pending(fd):
                    time.sleep(0.01)
            except OSError:  # the reader went
                pass
            finally:
                os.close(fd)
                self.served += 1
            time.sleep(0.2)

    def stop(self):
        self.done = True


def endless_input(name, device=None):
    """An input named name without end: a symbolic link to a private copy of a device (zero or random
    bytes), or a named pipe the pass feeds with zero bytes. The run must stop with status 1 and a line
    naming the file, within the pass's time limit."""
    def arrange(d):
        path = os.path.join(d, name)
        os.unlink(path)  # the seed's own file of that name
        if device:
            make_node(os.path.join(d, "node"), device)
            os.symlink(os.path.join(d, "node"), path)
            return None
        os.mkfifo(path)
        return EndlessWriter(path)

    kind = {ZERO_DEVICE: "a link to a zero device node", RANDOM_DEVICE: "a link to a random device node"}.get(
        device, "a named pipe")

    def judge(d, o, writer):
        if writer:
            writer.stop()
        if o.timed_out:
            return [f"endless input: no end within the time limit ({name} {kind})"]
        problems = []
        if o.status == 0:
            problems.append(f"endless input: status 0, not a stop with status 1 ({name} {kind})")
        if not any(name.encode() in ln for ln in (o.out + o.err).splitlines()):
            problems.append(f"endless input: no line names {name} ({kind})")
        return problems
    return arrange, judge


SPECIALS = [
    Special("farnovek/sample", "SIREF.cif a link to a null device node", *device_output("SIREF.cif", True),
            root=True),
    Special("darvilo/cw", "SICOR.P01 a link to a null device node", *device_output("SICOR.P01", True), root=True),
    Special("darvilo/cw", "SICOR.P01 a null device node", *device_output("SICOR.P01", False), root=True),
    Special("fendrux/sample", "the output named as a null device node", *device_output("nulldev", False),
            stdin=(b"SIDBWS.RAW", b"nulldev"), root=True),
    Special("darvilo/cw", "SICOR.XRA a link to a zero device node", *endless_input("SICOR.XRA", ZERO_DEVICE),
            root=True),
    Special("darvilo/cw", "SICOR.XRA a link to a random device node", *endless_input("SICOR.XRA", RANDOM_DEVICE),
            root=True),
    Special("darvilo/cw", "SICOR.XRA a named pipe fed without end", *endless_input("SICOR.XRA")),
]


def o_timeout(o):
    return max(10, int(math.ceil(o.seconds + 5))) if o.timed_out else 30


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    g = p.add_mutually_exclusive_group()
    g.add_argument("--runs", type=int, help="number of mutated runs in all (default 200)")
    g.add_argument("--seconds", type=float, help="run for this long instead of a count")
    p.add_argument("--programs", default=",".join(PROGRAMS), help="comma-separated programs (default all)")
    p.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    p.add_argument("--jobs", type=int, default=2, help="runs at once (default 2)")
    p.add_argument("--build", default=os.path.join(TOP, "build-san"), help="build directory (default build-san)")
    p.add_argument("--out", default=os.path.join(TOP, "build-san", "fuzz-findings"),
                   help="directory for the reproducer folders (default build-san/fuzz-findings)")
    p.add_argument("--timeout", type=float, default=10.0, help="least timeout of a run in seconds (default 10)")
    p.add_argument("--special-timeout", type=float, default=90.0,
                   help="time limit of a run on an input without end or an output to a device (default 90)")
    p.add_argument("--verbose", action="store_true", help="say how each seed session went")
    a = p.parse_args(argv)
    if a.runs is None and a.seconds is None:
        a.runs = 200

    wanted = [s.strip() for s in a.programs.split(",") if s.strip()]
    unknown = [w for w in wanted if w not in PROGRAMS]
    if unknown:
        print(f"unknown programs: {', '.join(unknown)}", file=sys.stderr)
        return 2
    # SIGINT and SIGTERM end a long run early with its summary (a background job may inherit SIGINT
    # ignored).
    def interrupt(_signum, _frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    fz = Fuzzer(a)
    missing = [w for w in wanted if not os.access(fz.exe(w), os.X_OK)]
    if missing:
        print(f"not built in {fz.build}: {', '.join(missing)}", file=sys.stderr)
        return 2
    refused = prepare_out(fz.out)
    if refused:
        print(f"--out refused: {refused}", file=sys.stderr)
        shutil.rmtree(fz.work, ignore_errors=True)
        return 2
    start = time.monotonic()
    try:
        seeds = fz.baseline([s for s in SEEDS if s.program in wanted], a.jobs)
        if not seeds:
            print("no seed session could be loaded", file=sys.stderr)
            return 2
        # The files that are not plain files, once each (a device node only as root).
        named = {f"{s.program}/{s.name}": s for s in seeds}
        chosen = [c for c in SPECIALS if c.seed in named and (os.geteuid() == 0 or not c.root)]
        if any(c.root for c in SPECIALS if c.seed in named) and os.geteuid() != 0:
            print("the cases of device nodes are left out: they need root (mknod)", flush=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for f in [pool.submit(fz.run_special, named[c.seed], c) for c in chosen]:
                f.result()
        # Round robin over the programs (not the seeds), so that each program gets its share.
        per_program = {}
        for s in seeds:
            per_program.setdefault(s.program, []).append(s)
        order = sorted(per_program)

        def schedule():
            i = 0
            while True:
                prog = order[i % len(order)]
                group = per_program[prog]
                k = i // len(order)
                yield group[k % len(group)], k // len(group)
                i += 1

        deadline = start + a.seconds if a.seconds is not None else None
        interrupted = False
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            pending = set()
            it = schedule()
            issued = 0
            while True:
                while len(pending) < 2 * a.jobs and not interrupted:
                    if a.runs is not None and issued >= a.runs:
                        break
                    if deadline is not None and time.monotonic() >= deadline:
                        break
                    seed, index = next(it)
                    pending.add(pool.submit(fz.task, seed, index))
                    issued += 1
                if not pending:
                    break
                try:
                    done, pending = concurrent.futures.wait(pending,
                                                            return_when=concurrent.futures.FIRST_COMPLETED)
                    for d in done:
                        d.result()
                except KeyboardInterrupt:
                    # Ctrl-C (or SIGINT): finish the runs under way, then the summary of what was done.
                    interrupted = True
                    print("interrupted: finishing the runs under way", flush=True)
    finally:
        shutil.rmtree(fz.work, ignore_errors=True)

    elapsed = time.monotonic() - start
    print(f"{fz.runs} runs in {elapsed:.0f} s over {len(fz.by_program)} programs: " +
          ", ".join(f"{k} {v}" for k, v in sorted(fz.by_program.items())) +
          f"; {fz.specials} runs with a device or a pipe for a file")
    for text in fz.unloaded:
        print(text)
    if not fz.findings:
        print("no finding")
        return 1 if fz.unloaded else 0
    print(f"{len(fz.findings)} findings (reproducers in {fz.out}):")
    for sig, (count, folder) in sorted(fz.findings.items(), key=lambda kv: kv[1][1]):
        print(f"  {folder}: {count} run(s): {'; '.join(sig[1])}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
