#!/usr/bin/python3
"""Writes cryst/tests/fixtures/magnetic_absences.tsv: the magnetically absent reflections h, k, l =
-6..6 of a set of magnetic phases, from a brute-force magnetic structure factor (numpy), with the
operators of Debian's python3-gemmi.

Each phase is a space group (gemmi's operators, centring included) with a spin flip (+1 or -1) for
every operation, given by a rule below (a one-dimensional character of the group: the determinant, a
diagonal element of the rotation, the parity of a centring translation); one case, named in NOT_A_GROUP,
flips one F centring alone, which forms no group. Every operation (R, t) copies
an atom at x with moment m to R x + t with moment flip * det(R) * Rc m, Rc = O R O^-1 the rotation in
Cartesian axes (O gemmi's orthogonalisation matrix of the phase's cell): the law of an axial vector.
The magnetic structure factor of a reflection h is the sum over the copies of the moment times
exp(2 pi i h . x); its part perpendicular to the scattering vector (O^-T h) counts. A reflection is
absent when that part, summed in |F|^2 over 8 random positions each with a random moment, is below
1e-9 of the number of operations squared times the number of trials.

Lines (tab-separated):
  CASE  name  symbol for the interpreter  gemmi symbol  a b c alpha beta gamma (one field)
  OP    operation as x,y,z triplet  spin flip (+1 / -1)   (one line per operation of the group)
  ABS   the 2197 absences as hexadecimal digits, 4 reflections a digit, first in the high bit
Reflections in the order h, k, l, each from -6 to 6, l fastest.

Usage: /usr/bin/python3 scripts/gen_magnetic_absences_fixture.py  (needs python3-gemmi, python3-numpy)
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
OUT = os.path.join(HERE, "..", "cryst", "tests", "fixtures", "magnetic_absences.tsv")
N = 6
TRIALS = 8


def det(op):
    return round(np.linalg.det(np.array(op.rot) / gemmi.Op.DEN))


def black(op):
    return 1


def diag(i):
    return lambda op: op.rot[i][i] // gemmi.Op.DEN


def centring_parity(vec):
    """-1 for the operations whose translation holds the centring vector vec (in 24ths)."""
    def rule(op, vec=vec):
        return -1 if [t % 24 for t in op.tran] == vec else 1
    return rule


def times(a, b):
    return lambda op: a(op) * b(op)


TRICLINIC = (5.1, 6.3, 7.2, 82, 95, 101)
ORTHO = (5.1, 6.3, 7.2, 90, 90, 90)
TETRA = (5.1, 5.1, 7.2, 90, 90, 90)
HEXA = (5.1, 5.1, 7.2, 90, 90, 120)
RHOMBO = (5.5, 5.5, 5.5, 57, 57, 57)
CUBIC = (6.0, 6.0, 6.0, 90, 90, 90)

# name, interpreter symbol, gemmi symbol, cell, rule
CASES = [
    ("P-1 inversion red", "P -1", "P -1", TRICLINIC, det),
    ("P4/mmm all black", "P 4/m m m", "P 4/m m m", TETRA, black),
    ("P4/mmm improper red", "P 4/m m m", "P 4/m m m", TETRA, det),
    ("P63/mmc all black", "P 63/m m c", "P 63/m m c", HEXA, black),
    ("P63/mmc improper red", "P 63/m m c", "P 63/m m c", HEXA, det),
    ("P6/m all black", "P 6/m", "P 6/m", HEXA, black),
    ("R-3m hexagonal all black", "R -3 m", "R -3 m:H", HEXA, black),
    ("R-3m hexagonal improper red", "R -3 m", "R -3 m:H", HEXA, det),
    ("R-3m rhombohedral all black", "R -3 m R", "R -3 m:R", RHOMBO, black),
    ("R-3m rhombohedral improper red", "R -3 m R", "R -3 m:R", RHOMBO, det),
    ("Immm all black", "I m m m", "I m m m", ORTHO, black),
    ("Immm centring red", "I m m m", "I m m m", ORTHO, centring_parity([12, 12, 12])),
    ("Immm 2x black, 2y 2z red", "I m m m", "I m m m", ORTHO, diag(0)),
    ("Pnma all black", "P n m a", "P n m a", ORTHO, black),
    ("Pnma improper red", "P n m a", "P n m a", ORTHO, det),
    ("Pnma 2y black, 2x 2z red", "P n m a", "P n m a", ORTHO, diag(1)),
    ("Pnma 2z black, improper 2z red", "P n m a", "P n m a", ORTHO, times(det, diag(2))),
    ("Fm-3m all black", "F m -3 m", "F m -3 m", CUBIC, black),
    ("Fm-3m centring 0 1/2 1/2 red", "F m -3 m", "F m -3 m", CUBIC, centring_parity([0, 12, 12])),
]
# Flips that form no magnetic group (one F centring red alone: the other two compose to it); the sum over
# the copies is still defined, and the absences follow from it.
NOT_A_GROUP = {"Fm-3m centring 0 1/2 1/2 red"}


def absences(sg, cell, rule, rng):
    ops = list(sg.operations())
    uc = gemmi.UnitCell(*cell)
    o = np.array(uc.orth.mat.tolist())
    oi = np.linalg.inv(o)
    rots = np.array([np.array(op.rot) / gemmi.Op.DEN for op in ops])
    trans = np.array([np.array(op.tran) / gemmi.Op.DEN for op in ops])
    flips = np.array([rule(op) for op in ops], dtype=float)
    dets = np.array([det(op) for op in ops], dtype=float)
    rc = np.einsum("ij,qjk,kl->qil", o, rots, oi)
    r = np.arange(-N, N + 1)
    hkl = np.array([(h, k, l) for h in r for k in r for l in r], dtype=float)
    d = hkl @ oi  # rows: O^-T h
    dl = np.linalg.norm(d, axis=1)
    dl[dl == 0] = 1.0
    d /= dl[:, None]
    total = np.zeros(len(hkl))
    for _ in range(TRIALS):
        x = rng.uniform(-1, 1, 3)
        m = rng.uniform(-1, 1, 3)
        xq = rots @ x + trans                                     # (nops, 3)
        mq = (flips * dets)[:, None] * np.einsum("qij,j->qi", rc, m)  # (nops, 3)
        e = np.exp(2j * np.pi * (hkl @ xq.T))                     # (nref, nops)
        f = e @ mq                                                 # (nref, 3)
        f -= d * np.sum(d * f, axis=1)[:, None]
        total += np.sum(np.abs(f) ** 2, axis=1)
    absent = total < 1e-9 * len(ops) ** 2 * TRIALS
    return ops, flips, absent


def check_group_law(ops, flips):
    """The rules above are characters: the flip of a product is the product of the flips."""
    table = {}
    for op, f in zip(ops, flips):
        table[op.wrap().triplet()] = f
    for a, fa in zip(ops, flips):
        for b, fb in zip(ops, flips):
            assert table[(a * b).wrap().triplet()] == fa * fb, (a.triplet(), b.triplet())


def main():
    rng = np.random.default_rng(20261213)
    lines = []
    for name, ours, symbol, cell, rule in CASES:
        sg = gemmi.SpaceGroup(symbol)
        ops, flips, absent = absences(sg, cell, rule, rng)
        if name not in NOT_A_GROUP:
            check_group_law(ops, flips)
        lines.append("CASE\t%s\t%s\t%s\t%s" % (name, ours, symbol, " ".join(str(v) for v in cell)))
        for op, f in zip(ops, flips):
            lines.append("OP\t%s\t%+d" % (op.triplet(), f))
        bits = list(absent.astype(int)) + [0] * (-len(absent) % 4)
        digits = "".join("%x" % (bits[i] * 8 + bits[i + 1] * 4 + bits[i + 2] * 2 + bits[i + 3])
                         for i in range(0, len(bits), 4))
        lines.append("ABS\t" + digits)
        print("%-34s %3d operations %5d absent" % (name, len(ops), int(absent.sum())))
    with open(OUT, "w") as f:
        f.write("# Magnetic absences, h k l = -6..6: scripts/gen_magnetic_absences_fixture.py"
                " (numpy, python3-gemmi)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
