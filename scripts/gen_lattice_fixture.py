#!/usr/bin/python3
"""Writes scimport/tests/fixtures/lattice.txt: cells with the lattice symmetry of their direct metric
tensor, decided with numpy in double precision from the lengths and angles (not from the suite's
reciprocal-metric test).

Run with Debian's /usr/bin/python3 (python3-numpy):   /usr/bin/python3 scripts/gen_lattice_fixture.py

One line per cell: a b c alpha beta gamma class, class one of cubic tetragonal orthorhombic hexagonal
rhombohedral monoclinic_a monoclinic_b monoclinic_c triclinic.
"""
import argparse

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

CELLS = [
    (5, 5, 5, 90, 90, 90), (4, 4, 7, 90, 90, 90), (4, 5, 6, 90, 90, 90), (5, 5, 8, 90, 90, 120),
    (6, 6, 6, 80, 80, 80), (5, 6, 7, 100, 90, 90), (5, 6, 7, 90, 100, 90), (5, 6, 7, 90, 90, 100),
    (5, 6, 7, 80, 85, 95), (100, 100.4, 60, 90, 90, 90), (100, 100, 100.3, 90, 90, 90),
    (250, 250, 300, 90, 90, 120), (123.4, 123.4, 123.4, 90, 90, 90),
    # Monoclinic (unique axis b) with a sin(beta) = b, so that a* = b*.
    (6.0 / np.sin(np.radians(110)), 6.0, 9, 90, 110, 90),
    # Monoclinic (unique axis c) with a = b.
    (7, 7, 9, 90, 90, 95), (9.7, 9.7, 9.7, 60, 60, 60), (3, 3, 3, 90, 90, 90.001),
]


def metric(a, b, c, al, be, ga):
    ca, cb, cg = np.cos(np.radians([al, be, ga]))
    return np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]])


def classify(cell):
    g = metric(*cell)
    d = np.diag(g)
    tol = 1e-6 * d.max()
    eq = lambda x, y: abs(x - y) <= tol
    off = [g[0, 1], g[0, 2], g[1, 2]]  # ab cos(gamma), ac cos(beta), bc cos(alpha)
    if all(abs(o) <= tol for o in off):
        if not eq(d[0], d[1]):
            return "orthorhombic"
        return "tetragonal" if not eq(d[0], d[2]) else "cubic"
    if eq(d[0], d[1]) and abs(off[1]) <= tol and abs(off[2]) <= tol and eq(off[0], -0.5 * d[0]):
        return "hexagonal"
    if eq(d[0], d[1]) and eq(d[0], d[2]) and eq(off[0], off[1]) and eq(off[0], off[2]):
        return "rhombohedral"
    if abs(off[0]) <= tol and abs(off[1]) <= tol:
        return "monoclinic_a"
    if abs(off[0]) <= tol and abs(off[2]) <= tol:
        return "monoclinic_b"
    if abs(off[1]) <= tol and abs(off[2]) <= tol:
        return "monoclinic_c"
    return "triclinic"


with open("scimport/tests/fixtures/lattice.txt", "w") as out:
    out.write("# a b c alpha beta gamma lattice\n")
    for cell in CELLS:
        out.write(" ".join(f"{float(x):.6f}" for x in cell) + f" {classify(cell)}\n")
