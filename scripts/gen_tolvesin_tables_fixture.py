#!/usr/bin/python3
"""Writes spacegroup/tests/fixtures/tables.tsv: the reflection tables of the space-group analysis
program for every group of cryst/tests/fixtures/spacegroups.tsv (all 230 types; monoclinic ones in
three settings, R ones on both axes).

Allowed reflections (h = 0..6, k = 0..6, l = 0..5): python3-gemmi's systematic absences
(GroupOps.is_systematically_absent) of the group built from the operators of spacegroups.tsv.

Magnetic reflections (h, k, l = 0..6), for every magnetic group of the row in
spacegroup/tests/fixtures/moments.tsv (its 'C' lines: the spin flip of every operation): a brute-force
magnetic structure factor in numpy. Every operation (R, t) copies an atom at x with moment m to R x + t
with moment flip * det(R) * Rc m, Rc = O R O^-1 (O the orthogonalisation of the program's dummy cell:
5 x 5 x 5 A, angles 90 90 90, or 90 90 120 for Laue classes 8 to 12). A reflection is absent when the
part of the structure factor perpendicular to the scattering vector O^-T h, summed in |F|^2 over 6 random
positions with random moments, is below 1e-9 of (number of operations)^2 x 6.

Lines (tab-separated), absences as hexadecimal digits, 4 reflections a digit, first in the high bit:
  N  row  the 294 nuclear absences, h slowest, then k, then l (l = 0..5 fastest)
  M  row  character  the 343 magnetic absences, k slowest, then l, then h (h fastest)

Usage: /usr/bin/python3 scripts/gen_tolvesin_tables_fixture.py  (needs python3-gemmi, python3-numpy;
run scripts/gen_moment_constraints_fixture.py first)
"""
import argparse
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CRYST = os.path.join(HERE, "..", "cryst", "tests", "fixtures")
FIXTURES = os.path.join(HERE, "..", "spacegroup", "tests", "fixtures")
TRIALS = 6


def hexa(bits):
    bits = list(bits) + [0] * (-len(bits) % 4)
    return "".join("%x" % (8 * bits[i] + 4 * bits[i + 1] + 2 * bits[i + 2] + bits[i + 3])
                   for i in range(0, len(bits), 4))


def main():
    with open(os.path.join(CRYST, "spacegroups.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
    characters = {}
    with open(os.path.join(FIXTURES, "moments.tsv")) as f:
        for line in f:
            if line.startswith("C\t"):
                _, row, c, signs = line.split()
                characters.setdefault(int(row), []).append(signs)
    rng = np.random.default_rng(424242)
    out = []
    for index, row in enumerate(rows, start=1):
        triplets = row[6].split(";")
        ops = gemmi.GroupOps([gemmi.Op(t) for t in triplets])
        nuclear = [1 if ops.is_systematically_absent([h, k, l]) else 0
                   for h in range(7) for k in range(7) for l in range(6)]
        out.append("N\t%d\t%s" % (index, hexa(nuclear)))
        laue = int(row[2])
        cell = gemmi.UnitCell(5, 5, 5, 90, 90, 120 if 8 <= laue <= 12 else 90)
        o = np.array(cell.orth.mat.tolist())
        oi = np.linalg.inv(o)
        gops = [gemmi.Op(t) for t in triplets]
        rots = np.array([np.array(op.rot) / gemmi.Op.DEN for op in gops])
        trans = np.array([np.array(op.tran) / gemmi.Op.DEN for op in gops])
        dets = np.round(np.linalg.det(rots))
        rc = np.einsum("ij,qjk,kl->qil", o, rots, oi)
        hkl = np.array([(h, k, l) for k in range(7) for l in range(7) for h in range(7)], dtype=float)
        d = hkl @ oi
        dl = np.linalg.norm(d, axis=1)
        dl[dl == 0] = 1.0
        d /= dl[:, None]
        for c, signs in enumerate(characters[index]):
            flips = np.array([1.0 if s == "+" else -1.0 for s in signs])
            total = np.zeros(len(hkl))
            for _ in range(TRIALS):
                x = rng.uniform(-1, 1, 3)
                m = rng.uniform(-1, 1, 3)
                xq = rots @ x + trans
                mq = (flips * dets)[:, None] * np.einsum("qij,j->qi", rc, m)
                f = np.exp(2j * np.pi * (hkl @ xq.T)) @ mq
                f -= d * np.sum(d * f, axis=1)[:, None]
                total += np.sum(np.abs(f) ** 2, axis=1)
            absent = (total < 1e-9 * len(gops) ** 2 * TRIALS).astype(int)
            out.append("M\t%d\t%d\t%s" % (index, c, hexa(absent)))
    with open(os.path.join(FIXTURES, "tables.tsv"), "w") as f:
        f.write("# Allowed nuclear (python3-gemmi %s) and magnetic (numpy) reflections "
                "(scripts/gen_tolvesin_tables_fixture.py)\n" % gemmi.__version__)
        f.write("\n".join(out) + "\n")
    print("%d lines" % len(out))


if __name__ == "__main__":
    main()
