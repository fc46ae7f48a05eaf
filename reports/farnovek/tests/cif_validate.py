#!/usr/bin/python3
"""FARNOVEK's NAME.cif validated against the IUCr core dictionary (DDL1, PyCifRW's validator) for every
test experiment under the fixtures directory: each is copied into a scratch directory, FARNOVEK writes
its CIF there, and every block must be valid. The validator takes items the core dictionary does not
define (those of the powder dictionary) as unknown, which does not make a block invalid; so every data
name must also be defined by the core or the powder dictionary (gemmi reads both), the one item that
neither defines (_pd_refln_i100_meas, kept for the readers that know it) aside. gemmi and PyCifRW must
both read every block.

Usage: cif_validate.py FARNOVEK_PROGRAM FIXTURES_DIR CORE_DICTIONARY POWDER_DICTIONARY
Prints one line per problem and "CIF VALID" at the end when there is none; exit status 1 on problems.
"""
import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile

import CifFile
import gemmi

# The answers FARNOVEK asks for on each test experiment (names of histograms without one). Every
# experiment in the fixtures needs its entry, so that none is left out.
ANSWERS = {
    "cift": "HRPD\nPOLARIS bank 2\n_underscore\n#hash\nit's \"odd\" name\n",
}


# Written although no dictionary defines it.
UNDEFINED_KEPT = {"_pd_refln_i100_meas"}


def defined_names(dictionaries):
    """Every data name the DDL1 dictionaries define (the values of their _name items), in lower case."""
    return {gemmi.cif.as_string(v).lower() for path in dictionaries for block in gemmi.cif.read(path)
            for v in block.find_values("_name")}


def undefined_names(cif, defined):
    """The data names of a CIF file that no dictionary defines: (block, name), in the order written."""
    out = []
    for block in gemmi.cif.read(cif):
        for item in block:
            tags = item.loop.tags if item.loop is not None else [item.pair[0]] if item.pair is not None else []
            out += [(block.name, t) for t in tags if t.lower() not in defined and t not in UNDEFINED_KEPT]
    return out


def experiments(fixtures):
    for entry in sorted(os.listdir(fixtures)):
        path = os.path.join(fixtures, entry)
        if not os.path.isdir(path):
            continue
        for f in sorted(os.listdir(path)):
            if f.upper().endswith(".EXP"):
                yield entry, path, f[:-4]


def main():
    program, fixtures, dictionary, powder_dictionary = sys.argv[1:5]
    problems = []
    quiet = io.StringIO()
    with contextlib.redirect_stdout(quiet):
        dic = CifFile.CifDic(dictionary, grammar="1.1")
    defined = defined_names([dictionary, powder_dictionary])
    seen = 0
    for entry, path, name in experiments(fixtures):
        seen += 1
        if entry not in ANSWERS:
            problems.append("%s: no answers for this experiment" % entry)
            continue
        with tempfile.TemporaryDirectory() as work:
            for f in os.listdir(path):
                shutil.copy(os.path.join(path, f), work)
            run = subprocess.run([program, name], input=ANSWERS[entry], capture_output=True, text=True, cwd=work,
                                 timeout=120)
            if run.returncode != 0:
                problems.append("%s: FARNOVEK ended with status %d: %s" % (entry, run.returncode, run.stderr))
                continue
            cif = os.path.join(work, name + ".cif")
            if not os.path.exists(cif):
                problems.append("%s: no %s.cif" % (entry, name))
                continue
            said = io.StringIO()
            with contextlib.redirect_stdout(said), contextlib.redirect_stderr(said):
                data = CifFile.ReadCif(cif, grammar="1.1")
                valid, _ = CifFile.Validate(data, dic=dic)
            gemmi_blocks = [b.name.lower() for b in gemmi.cif.read(cif)]
            if sorted(gemmi_blocks) != sorted(b.lower() for b in data.keys()):
                problems.append("%s: gemmi and PyCifRW see different blocks" % entry)
            if not valid:
                problems.append("%s: no blocks validated" % entry)
            for block, (ok, why) in sorted(valid.items()):
                if not ok:
                    problems.append("%s: block %s is invalid: %s" % (entry, block, why))
            for block, name in undefined_names(cif, defined):
                problems.append("%s: block %s: %s is defined in neither dictionary" % (entry, block, name))
    if seen == 0:
        problems.append("no test experiments under " + fixtures)
    for p in problems:
        print(p)
    if not problems:
        print("CIF VALID (%d experiments)" % seen)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
