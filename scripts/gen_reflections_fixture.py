#!/usr/bin/python3
"""Writes cryst/tests/fixtures/reflections.tsv: systematic absences and multiplicities of the reflections
h, k, l = -3..3 in every space group of cryst/tests/fixtures/spacegroups.tsv (all 230 types; the
monoclinic ones in three settings, the R ones on hexagonal and rhombohedral axes), from Debian's
python3-gemmi.

Each group is built in gemmi from the operators of spacegroups.tsv (the interpreter's own origin).
Absence: gemmi GroupOps.is_systematically_absent. Multiplicity: the number of distinct images h R over
the operators, with h and -h taken as one (the Laue-class orbit halved; 1 for 0 0 0).

Reflections are taken in the order h, k, l, each from -3 to 3, l fastest. Lines beginning with 'M' hold
the distinct multiplicity lists: M <id> <the 343 multiplicities as base-36 digits>. The other lines
(tab-separated): row of spacegroups.tsv (from 1), symbol, the 343 absences as hexadecimal digits (4
reflections a digit, the first in the high bit), the id of the group's multiplicity list.

Usage: /usr/bin/python3 scripts/gen_reflections_fixture.py  (needs python3-gemmi)
"""
import argparse
import os
import sys

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "cryst", "tests", "fixtures")
RANGE = range(-3, 4)
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def main():
    with open(os.path.join(FIXTURES, "spacegroups.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
    out = []
    mult_lists = {}
    for index, row in enumerate(rows, start=1):
        ops = gemmi.GroupOps([gemmi.Op(t) for t in row[6].split(";")])
        hkls = [(h, k, l) for h in RANGE for k in RANGE for l in RANGE]
        absent = [1 if ops.is_systematically_absent(list(hkl)) else 0 for hkl in hkls]
        mults = []
        for hkl in hkls:
            images = set()
            for op in ops.sym_ops:
                image = tuple(op.apply_to_hkl(list(hkl)))
                images.add(image)
                images.add(tuple(-v for v in image))
            mults.append(DIGITS[max(1, len(images) // 2)])
        bits = absent + [0] * (-len(absent) % 4)
        hexa = "".join("%x" % (8 * bits[i] + 4 * bits[i + 1] + 2 * bits[i + 2] + bits[i + 3])
                       for i in range(0, len(bits), 4))
        mults = "".join(mults)
        mult_lists.setdefault(mults, len(mult_lists) + 1)
        out.append("\t".join([str(index), row[1], hexa, str(mult_lists[mults])]))
    path = os.path.join(FIXTURES, "reflections.tsv")
    with open(path, "w") as f:
        f.write("# Absences and multiplicities of h,k,l = -3..3 from python3-gemmi %s "
                "(scripts/gen_reflections_fixture.py).\n" % gemmi.__version__)
        for mults, ident in mult_lists.items():
            f.write("M %d %s\n" % (ident, mults))
        for line in out:
            f.write(line + "\n")
    print("wrote %d groups to %s" % (len(out), os.path.normpath(path)), file=sys.stderr)


if __name__ == "__main__":
    main()
