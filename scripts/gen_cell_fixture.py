#!/usr/bin/python3
"""Writes cryst/tests/fixtures/cells.tsv: cell metrics computed with Debian's python3-numpy (metric
tensor G from the lattice constants; G* = G^-1) and checked against python3-gemmi's UnitCell, for
testing the cell routines through invariants that do not depend on how a cell is put into Cartesian
axes.

Rows (tab-separated, '#' starts a comment):
  cell  a b c alpha beta gamma  volume  G11 G22 G33 G12 G13 G23  G*11 G*22 G*33 2G*12 2G*13 2G*23
  dspc  a b c alpha beta gamma  h k l  1/d^2
  dist  a b c alpha beta gamma  x1 y1 z1  x2 y2 z2  tx ty tz  distance
  invm  m11 m12 m13 m21 m22 m23 m31 m32 m33  det  inverse row by row (9)

Usage: /usr/bin/python3 scripts/gen_cell_fixture.py  (needs python3-numpy and python3-gemmi)
"""
import argparse
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402
import numpy as np  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cryst", "tests", "fixtures",
                   "cells.tsv")

CELLS = [
    (1.0, 1.0, 1.0, 90.0, 90.0, 90.0),
    (5.431, 5.431, 5.431, 90.0, 90.0, 90.0),
    (4.7586, 4.7586, 12.9897, 90.0, 90.0, 120.0),
    (1.0, 1.0, 1.0, 90.0, 90.0, 120.0),
    (7.1, 7.1, 9.4, 90.0, 90.0, 90.0),
    (5.2, 6.3, 7.4, 90.0, 103.5, 90.0),
    (8.2, 12.9, 7.1, 93.4, 116.2, 89.1),
    (5.05, 5.05, 5.05, 56.2, 56.2, 56.2),
    (10.2, 4.9, 15.6, 72.5, 85.3, 101.7),
]
HKLS = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (1, 1, 1), (2, -1, 3), (-3, 2, 5)]
PAIRS = [((0.1, 0.2, 0.3), (0.1, 0.2, 0.3), (1.0, 0.0, 0.0)),
         ((0.1, 0.2, 0.3), (0.4, 0.15, 0.9), (0.0, 0.0, 0.0)),
         ((0.9, 0.05, 0.5), (0.1, 0.95, 0.45), (1.0, -1.0, 0.0)),
         ((0.25, 0.75, 0.125), (0.5, 0.5, 0.5), (0.0, 1.0, -1.0))]
MATRICES = [
    [[2.0, 1.0, 0.0], [0.5, 3.0, 1.0], [0.0, -1.0, 4.0]],
    [[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]],
    [[1.5, -0.25, 0.75], [2.0, 1.0, -3.0], [0.125, 4.0, 2.5]],
]


def metric(a, b, c, al, be, ga):
    ca, cb, cg = (np.cos(np.radians(x)) for x in (al, be, ga))
    return np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca],
                     [a * c * cb, b * c * ca, c * c]])


def fmt(xs):
    return "\t".join("%.9g" % x for x in xs)


def main():
    lines = ["# Cell metrics from python3-numpy %s, checked with python3-gemmi %s "
             "(scripts/gen_cell_fixture.py)." % (np.__version__, gemmi.__version__)]
    for cell in CELLS:
        g = metric(*cell)
        vol = float(np.sqrt(np.linalg.det(g)))
        uc = gemmi.UnitCell(*cell)
        assert abs(uc.volume - vol) < 1e-9 * vol
        gs = np.linalg.inv(g)
        rec = [gs[0, 0], gs[1, 1], gs[2, 2], 2 * gs[0, 1], 2 * gs[0, 2], 2 * gs[1, 2]]
        lines.append("cell\t" + fmt(list(cell) + [vol] + [g[0, 0], g[1, 1], g[2, 2], g[0, 1], g[0, 2], g[1, 2]]
                                    + rec))
        for hkl in HKLS:
            h = np.array(hkl, dtype=float)
            q = float(h @ gs @ h)
            assert abs(uc.calculate_1_d2(list(hkl)) - q) < 1e-9 * q
            lines.append("dspc\t" + fmt(list(cell) + list(hkl) + [q]))
        for x1, x2, t in PAIRS:
            dx = np.array(x1) - (np.array(x2) + np.array(t))
            dist = float(np.sqrt(dx @ g @ dx))
            lines.append("dist\t" + fmt(list(cell) + list(x1) + list(x2) + list(t) + [dist]))
    for m in MATRICES:
        mm = np.array(m)
        lines.append("invm\t" + fmt(list(mm.flatten()) + [np.linalg.det(mm)] + list(np.linalg.inv(mm).flatten())))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
