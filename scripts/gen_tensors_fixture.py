#!/usr/bin/python3
"""Writes cryst/tests/fixtures/tensors.tsv and cryst/tests/fixtures/lsq.tsv from Debian's python3-numpy.

tensors.tsv, one case a line (numbers separated by blanks), tagged:
  E n <packed upper triangle of a symmetric n x n matrix, column by column> <eigenvalues, ascending>
    <eigenvectors, one per eigenvalue in the same order, n numbers each>        (numpy.linalg.eigh)
  U a b c alpha beta gamma <U11 U22 U33 U12 U13 U23> <Cartesian tensor, 9 numbers row by row>
    <principal values, ascending> <principal axes, one per value>
  The Cartesian tensor is A^T N U N A: A the orthogonalisation matrix with the cell edges as rows
  (a along x, c in the x-z plane), N = diag(a*, b*, c*) from the inverse of the metric tensor.

lsq.tsv, one system a line: n <upper triangle row by row> <right-hand side> <solution> <inverse, upper
triangle row by row> <log-determinant>. Normal matrices are random products J^T J; the last lines have
a parameter repeated (its twin is dropped: solution 0, zero row and column in the inverse, the rest
from the reduced system) and an all-zero matrix.

Usage: /usr/bin/python3 scripts/gen_tensors_fixture.py  (needs python3-numpy)
"""
import argparse
import math
import os
import sys

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "cryst", "tests", "fixtures")


def fmt(values):
    return " ".join("%.9g" % v for v in values)


def packed_columns(m):
    n = m.shape[0]
    return [m[i, j] for j in range(n) for i in range(j + 1)]


def packed_rows(m):
    n = m.shape[0]
    return [m[i, j] for i in range(n) for j in range(i, n)]


def eigen_line(m):
    w, v = np.linalg.eigh(m)
    return "E %d %s %s %s" % (m.shape[0], fmt(packed_columns(m)), fmt(w), fmt(v.T.flatten()))


def orthogonalisation(a, b, c, al, be, ga):
    ca, cb, cg = (math.cos(math.radians(x)) for x in (al, be, ga))
    sb, sg = math.sin(math.radians(be)), math.sin(math.radians(ga))
    cas = (cb * cg - ca) / (sb * sg)
    sas = math.sqrt(1 - cas * cas)
    return np.array([[a, 0, 0], [b * cg, b * sg * sas, -b * sg * cas], [c * cb, 0, c * sb]])


def u_line(cell, u):
    a_mat = orthogonalisation(*cell)
    g = a_mat @ a_mat.T
    recip = np.sqrt(np.diag(np.linalg.inv(g)))
    n = np.diag(recip)
    um = np.array([[u[0], u[3], u[4]], [u[3], u[1], u[5]], [u[4], u[5], u[2]]])
    t = a_mat.T @ n @ um @ n @ a_mat
    w, v = np.linalg.eigh(t)
    return "U %s %s %s %s %s" % (fmt(cell), fmt(u), fmt(t.flatten()), fmt(w), fmt(v.T.flatten()))


def lsq_line(m, v, dropped=()):
    n = m.shape[0]
    keep = [i for i in range(n) if i not in dropped]
    sol = np.zeros(n)
    inv = np.zeros((n, n))
    logdet = 0.0
    if keep:
        sub = m[np.ix_(keep, keep)]
        sol[keep] = np.linalg.solve(sub, v[keep])
        inv[np.ix_(keep, keep)] = np.linalg.inv(sub)
        logdet = np.linalg.slogdet(sub)[1]
    return "%d %s %s %s %s %.9g" % (n, fmt(packed_rows(m)), fmt(v), fmt(sol), fmt(packed_rows(inv)), logdet)


def main():
    rng = np.random.default_rng(20240611)
    lines = []
    for n in (2, 3, 3, 4, 5, 6):
        q = rng.normal(size=(n, n))
        lines.append(eigen_line((q + q.T) / 2))
    lines.append(eigen_line(np.array([[0.02, 0.003, -0.001], [0.003, 0.015, 0.002], [-0.001, 0.002, 0.03]])))
    lines.append(eigen_line(np.array([[-1.0, 0.4, 0.0], [0.4, 2.0, 0.7], [0.0, 0.7, -0.5]])))  # indefinite
    cells = [(5.0, 5.0, 5.0, 90, 90, 90), (4.9, 4.9, 5.4, 90, 90, 120), (7.1, 8.3, 9.2, 90, 104.5, 90),
             (6.2, 7.4, 8.5, 81.0, 97.0, 112.0)]
    us = [(0.02, 0.02, 0.02, 0, 0, 0), (0.02, 0.02, 0.03, 0.01, 0, 0), (0.025, 0.018, 0.031, 0.004, -0.006, 0.002),
          (0.02, 0.01, 0.015, 0.012, 0.0, -0.001)]
    for cell in cells:
        for u in us:
            lines.append(u_line(cell, u))
    with open(os.path.join(FIXTURES, "tensors.tsv"), "w") as f:
        f.write("# Eigen-decompositions and Cartesian thermal tensors from python3-numpy %s "
                "(scripts/gen_tensors_fixture.py).\n" % np.__version__)
        f.write("\n".join(lines) + "\n")

    lines = []
    for n in (1, 2, 3, 5, 8):
        j = rng.normal(size=(n + 3, n)) * rng.uniform(0.1, 10.0, size=n)
        m = j.T @ j
        lines.append(lsq_line(m, rng.normal(size=n)))
    # Largest diagonal in the last row.
    m = np.array([[1.0, 0.2, 0.1], [0.2, 2.0, 0.3], [0.1, 0.3, 9.0]])
    lines.append(lsq_line(m, np.array([1.0, -2.0, 3.0])))
    # Parameter 2 repeats parameter 1 (n = 2), and parameter 3 repeats parameter 1 (n = 4).
    lines.append(lsq_line(np.array([[4.0, 4.0], [4.0, 4.0]]), np.array([2.0, 2.0]), dropped=(1,)))
    j = rng.normal(size=(7, 4))
    j[:, 2] = j[:, 0]
    m = j.T @ j
    lines.append(lsq_line(m, j.T @ rng.normal(size=7), dropped=(2,)))
    lines.append(lsq_line(np.zeros((3, 3)), np.array([1.0, 2.0, 3.0]), dropped=(0, 1, 2)))
    with open(os.path.join(FIXTURES, "lsq.tsv"), "w") as f:
        f.write("# Normal-equation solutions and inverses from python3-numpy %s (scripts/gen_tensors_fixture.py).\n"
                % np.__version__)
        f.write("\n".join(lines) + "\n")
    print("wrote tensors.tsv and lsq.tsv to %s" % os.path.normpath(FIXTURES), file=sys.stderr)


if __name__ == "__main__":
    main()
