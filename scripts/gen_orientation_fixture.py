#!/usr/bin/python3
"""Writes scimport/tests/fixtures/orientation.txt: orientation matrices UB of known crystals in known
settings, with the lattice constants and setting angles the import must derive from them.

Computed with numpy (python3-numpy). For each case a cell (a, b, c, alpha, beta, gamma) is put on
Cartesian axes with a along x and c in the x-z plane (rows of A are the cell edges), turned by the
rotation R with R^T = Rz(phi) Rx(chi) Rz(omega) (Rz, Rx counter-clockwise for positive angles), so the
direct cell edges in the diffractometer frame are the rows of M = A R, and UB = M^-1. The expected
lattice constants are taken back from the metric M M^T by numpy; the expected angles are the rotation's
own, signed by the axis senses (omega and chi times their sense, phi times its sense), then folded as
the goniometer convention wants: when |omega| > 90, omega - 180, phi + 180, chi negated; phi and omega
brought into 0-360.

Line format: 9 elements of UB row by row, chir phir omgr, a b c alpha beta gamma, phi chi omega.
Run: /usr/bin/python3 scripts/gen_orientation_fixture.py
"""
import argparse
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
import numpy as np  # noqa: E402


def rz(t):
    c, s = np.cos(np.radians(t)), np.sin(np.radians(t))
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


def rx(t):
    c, s = np.cos(np.radians(t)), np.sin(np.radians(t))
    return np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])


def cell_axes(a, b, c, al, be, ga):
    ca, cb, cg = (np.cos(np.radians(x)) for x in (al, be, ga))
    sb = np.sin(np.radians(be))
    av = np.array([a, 0.0, 0.0])
    cv = np.array([c * cb, 0.0, c * sb])
    bx = b * cg
    bz = (b * c * ca - bx * cv[0]) / cv[2]
    by = np.sqrt(b * b - bx * bx - bz * bz)
    return np.array([av, [bx, by, bz], cv])


def expected_angles(phi, chi, omega, chir, phir, omgr):
    omega, phi, chi = omgr * omega, phir * phi, chir * chi
    if abs(omega) > 90.0:
        omega -= 180.0
        phi += 180.0
        if phi > 360.0:
            phi -= 360.0
        chi = -chi
    for _ in range(2):
        if phi > 360.0:
            phi -= 360.0
        if phi < 0.0:
            phi += 360.0
        if omega > 360.0:
            omega -= 360.0
        if omega < 0.0:
            omega += 360.0
    return phi, chi, omega


CASES = [
    # cell, (phi, chi, omega), senses (chir, phir, omgr)
    ((5.431, 5.431, 5.431, 90, 90, 90), (30.0, 40.0, 20.0), (1, 1, 1)),
    ((10.2, 7.3, 12.9, 90, 104.5, 90), (123.0, 55.0, -35.0), (1, 1, 1)),
    ((6.1, 7.7, 8.3, 81.2, 97.4, 105.3), (300.0, 12.0, 60.0), (1, 1, 1)),
    ((4.9, 4.9, 5.4, 90, 90, 120), (10.0, 75.0, 150.0), (1, 1, 1)),       # folded
    ((12.0, 14.0, 9.0, 90, 90, 90), (200.0, 33.0, -120.0), (1, 1, 1)),    # folded
    ((8.0, 9.0, 10.0, 90, 90, 90), (45.0, 60.0, 30.0), (-1, -1, 1)),
    ((8.0, 9.0, 10.0, 90, 90, 90), (45.0, 60.0, 30.0), (1, 1, -1)),
    ((210.0, 180.0, 250.0, 90, 95.0, 90), (77.0, 20.0, 10.0), (1, 1, 1)),  # protein-sized cell
]


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "scimport", "tests", "fixtures", "orientation.txt")
    with open(out, "w") as f:
        f.write("# UB(9, row by row) chir phir omgr a b c alpha beta gamma phi chi omega\n")
        for cell, (phi, chi, omega), (chir, phir, omgr) in CASES:
            a_mat = cell_axes(*cell)
            r = (rz(phi) @ rx(chi) @ rz(omega)).T
            m = a_mat @ r
            ub = np.linalg.inv(m)
            g = m @ m.T
            a, b, c = np.sqrt(np.diag(g))
            al = np.degrees(np.arccos(g[1, 2] / (b * c)))
            be = np.degrees(np.arccos(g[0, 2] / (a * c)))
            ga = np.degrees(np.arccos(g[0, 1] / (a * b)))
            ep = expected_angles(phi, chi, omega, chir, phir, omgr)
            vals = list(ub.flatten()) + [chir, phir, omgr, a, b, c, al, be, ga] + list(ep)
            f.write(" ".join("%.9g" % v for v in vals) + "\n")


if __name__ == "__main__":
    main()
