#!/usr/bin/python3
"""Fixtures of the structure-scene program's tests (structure/nembralt/tests/fixtures/).

cpellipse.txt: the ellipsoid scale for probabilities 0.01..0.999, the radius (in units of the standard
deviation) of the ellipsoid that holds probability p of a trivariate normal distribution:
sqrt(scipy.stats.chi2.ppf(p, 3)).

NAME.EXP and NAME.expect for the scenes MONO (P 21/c), PLANE, PLSTACK and P111 (lattice planes), MAGC
(magnetic C 2/c), HEX (P 63/m), RHOMB (R -3 m, hexagonal axes) and DIAM (F d -3 m): the experiment the
test draws and the geometry its scene must hold: atom centres from gemmi's symmetry operations,
Cartesian displacement tensors (numpy), bond ends from a brute-force numpy contact list, polyhedron
faces from scipy.spatial.ConvexHull, plane polygons from a numpy plane-cell intersection, and moments
turned as axial vectors. Run with /usr/bin/python3 (python3-gemmi, numpy, scipy).
"""
import argparse
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402
from scipy.stats import chi2  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "structure", "nembralt", "tests", "fixtures")


def cpellipse():
    ps = list(np.round(np.arange(0.01, 0.99, 0.01), 4)) + [0.99, 0.995, 0.999]
    with open(os.path.join(OUT, "cpellipse.txt"), "w") as f:
        for p in ps:
            f.write(f"{p:.4f} {np.sqrt(chi2.ppf(p, 3)):.6f}\n")




# ---------------------------------------------------------------------------------------------------
# Scenes: each writes NAME.EXP (the experiment the test runs NEMBRALT on) and NAME.expect, the geometry
# the scene must hold, computed from gemmi's symmetry operations (independent of the suite's space-group
# interpreter) with numpy and scipy:
#   centre s x y z                 Cartesian centre of every equivalent of atom s inside the 0..1 box
#   umat s x y z c11 c12 c13 c22 c23 c33   the Cartesian displacement tensor R U R^T at that centre
#   axes s x y z (l e1 e2 e3) x 3  its principal mean-square displacements and axes (numpy eigh)
#   bond x1 y1 z1 x2 y2 z2         every origin-to-target contact in the window (brute force)
#   face x y z nx ny nz off        each hull face (scipy ConvexHull) of the polyhedron at centre x y z
#   plane n x1 y1 z1 ... xn yn zn  each polygon where a lattice plane cuts the cell (numpy)
#   arrow s x y z mx my mz         the moment carried by the operator as an axial vector, det(R) R m,
#                                  before the spin flip of the operator is applied
# Cartesian axes are the program's: a along x, c in the x-z plane.
# The drawing commands the tests type are given beside each scene (commands), so the two agree.

import gemmi
from scipy.spatial import ConvexHull


def rec(key, value):
    return (key.ljust(12) + value).ljust(80)[:80]


def orth(abc, ang):
    a, b, c = abc
    al, be, ga = np.radians(ang)
    av = np.array([a, 0, 0])
    cv = np.array([c * np.cos(be), 0, c * np.sin(be)])
    bx = b * np.cos(ga)
    bz = b * (np.cos(al) - np.cos(ga) * np.cos(be)) / np.sin(be)
    by = np.sqrt(b * b - bx * bx - bz * bz)
    return np.array([av, [bx, by, bz], cv])  # rows are the cell vectors


def images(sg, x):
    """Distinct symmetry copies of x (reduced into the cell) with their rotations (fractional)."""
    out = []
    for op in sg.operations():
        r = np.array(op.rot, dtype=float) / op.DEN
        t = np.array(op.tran, dtype=float) / op.DEN
        y = r @ x + t
        red = np.mod(y, 1.0)
        red[red > 0.9999] = 0.0
        if any(np.all(np.abs(red - q) < 2e-4) for q, _, _ in out):
            continue
        out.append((red, y, r))
    return out


def box_positions(sg, x, lo=0.0, hi=1.0):
    res = []
    for _, y, r in images(sg, x):
        for t in np.ndindex(11, 11, 11):
            p = y + np.array(t) - 5
            if np.all(p >= lo - 1e-6) and np.all(p <= hi + 1e-6):
                res.append((p, r))
    return res


def u_matrix(u, abc, ang, a_rows):
    recip = np.linalg.inv(a_rows).T  # rows: reciprocal vectors
    n = np.diag(np.linalg.norm(recip, axis=1))
    if len(u) == 1:
        return np.eye(3) * u[0]
    u11, u22, u33, u12, u13, u23 = u
    um = np.array([[u11, u12, u13], [u12, u22, u23], [u13, u23, u33]])
    o = a_rows.T
    return o @ n @ um @ n @ o.T


class Scene:
    def __init__(self, name, sg, abc, ang, phase_type=1, spnflp=None):
        self.name, self.sg_symbol, self.abc, self.ang = name, sg, abc, ang
        self.phase_type, self.spnflp = phase_type, spnflp
        self.atoms = []  # (type, label, xyz, u, moment)
        self.sizes = {}
        self.lines = []

    def atom(self, typ, label, xyz, u, moment=None):
        self.atoms.append((typ, label, np.array(xyz, float), u, moment))

    def exp(self, gemmi_symbol, extra=()):
        recs = [rec("     VERSION", "    6"), rec("      DESCR", "  " + self.name + " scene"),
                rec(" EXPR NPHAS", "".join(f"{t:5d}" for t in [self.phase_type] + [0] * 8)),
                rec("CRS1  SG SYM", "  " + self.sg_symbol), rec("CRS1    PNAM", "  " + self.name.lower() + " phase"),
                rec("CRS1  ABC   ", "".join(f"{v:10.4f}" for v in self.abc)),
                rec("CRS1  ANGLES", "".join(f"{v:10.4f}" for v in self.ang)),
                rec("CRS1   NATOM", f"{len(self.atoms):5d}")]
        if self.spnflp:
            recs.append(rec("CRS1  SPNFLP", "".join(f"{v:4.0f}" for v in self.spnflp)))
        for k, (typ, label, x, u, m) in enumerate(self.atoms, 1):
            recs.append(rec(f"CRS1  AT{k:3d}A", f"  {typ:<8s}" + "".join(f"{v:10.6f}" for v in x) +
                            f"{1.0:10.6f}{label:<8s}   1   0 {'I' if len(u) == 1 else 'A'}  "))
            recs.append(rec(f"CRS1  AT{k:3d}B", "".join(f"{v:10.6f}" for v in u).ljust(62) +
                            ("I   " if len(u) == 1 else "A   ")))
            if m is not None:
                recs.append(rec(f"CRS1  AT{k:3d}M", "".join(f"{v:10.5f}" for v in m)))
        for typ, (rad, col) in self.sizes.items():
            el = typ[:2] if len(typ) > 1 and typ[1].isalpha() else " " + typ[0]
            recs.append(rec(f" AFAC {el}_SIZ", f"{rad:10.6f}" + " " * 15 + f"{col:5d}"))
        recs.extend(extra)
        recs.append(rec("ZZZZZZZZZZZZ", "  Last EXP file record"))
        recs.sort(key=lambda r: r[:12])
        with open(os.path.join(OUT, self.name + ".EXP"), "w", newline="") as f:
            f.write("".join(r + "\r\n" for r in recs))
        self.gsg = gemmi.SpaceGroup(gemmi_symbol)
        self.a = orth(self.abc, self.ang)

    def cart(self, p):
        return p @ self.a

    def unit_cell(self, serials):
        for s in serials:
            typ, label, x, u, m = self.atoms[s - 1]
            um = u_matrix(u, self.abc, self.ang, self.a)
            for p, r in box_positions(self.gsg, x):
                c = self.cart(p)
                rc = self.a.T @ r @ np.linalg.inv(self.a.T)
                q = rc @ um @ rc.T
                self.lines.append("centre %d %.6f %.6f %.6f" % (s, *c))
                self.lines.append("umat %d %.6f %.6f %.6f %s" % (s, *c, " ".join(
                    "%.8f" % v for v in (q[0, 0], q[0, 1], q[0, 2], q[1, 1], q[1, 2], q[2, 2]))))
                lengths, axes = np.linalg.eigh(q)
                self.lines.append("axes %d %.6f %.6f %.6f %s" % (s, *c, " ".join(
                    "%.8f %.8f %.8f %.8f" % (lengths[i], *axes[:, i]) for i in range(3))))
                if m is not None and np.linalg.norm(m) > 0:
                    mm = np.linalg.det(rc) * (rc @ np.array(m))
                    self.lines.append("arrow %d %.6f %.6f %.6f %.6f %.6f %.6f" % (s, *c, *mm))

    def neighbours(self, centre_frac, targets, lo, hi):
        out = []
        for t in targets:
            x = self.atoms[t - 1][2]
            for _, y, _ in images(self.gsg, x):
                for sh in np.ndindex(7, 7, 7):  # the program's window: -3..3 cells on each axis
                    p = y + np.array(sh) - 3
                    d = np.linalg.norm(self.cart(p - centre_frac))
                    if lo <= d <= hi and d > 0.01:
                        out.append(self.cart(p))
        return out

    def bonds(self, origins, targets, lo, hi):
        for s in origins:
            for p, _ in box_positions(self.gsg, self.atoms[s - 1][2]):
                c = self.cart(p)
                for q in self.neighbours(p, targets, lo, hi):
                    self.lines.append("bond %.6f %.6f %.6f %.6f %.6f %.6f" % (*c, *q))

    def polyhedra(self, centres, targets, lo, hi):
        for s in centres:
            for p, _ in box_positions(self.gsg, self.atoms[s - 1][2]):
                c = self.cart(p)
                pts = np.array(self.neighbours(p, targets, lo, hi))
                assert len(pts) >= 4, (self.name, s, len(pts))
                hull = ConvexHull(pts)
                planes = set()
                for eq in hull.equations:
                    n, off = eq[:3], -eq[3]
                    planes.add(tuple(np.round(np.r_[n, off], 5)))
                for pl in sorted(planes):
                    self.lines.append("face %.6f %.6f %.6f %.6f %.6f %.6f %.6f" % (*c, *pl))

    def planes(self, hkl, shift, levels):
        h = np.array(hkl, float)
        edges = [(np.array(p), np.array(q)) for p in np.ndindex(2, 2, 2) for q in np.ndindex(2, 2, 2)
                 if sum(abs(np.array(p) - np.array(q))) == 1 and p < q]
        for n in levels:
            level = n + shift / 360.0
            pts = []
            for p, q in edges:
                fp, fq = h @ p - level, h @ q - level
                if fp == 0:
                    cand = p.astype(float)
                elif fq == 0:
                    cand = q.astype(float)
                elif fp * fq < 0:
                    cand = p + (q - p) * fp / (fp - fq)
                else:
                    continue
                if not any(np.allclose(cand, r) for r in pts):
                    pts.append(cand)
            if len(pts) > 2:
                self.lines.append("plane %d %s" % (len(pts), " ".join("%.6f %.6f %.6f" % tuple(self.cart(q))
                                                                     for q in pts)))

    def write(self):
        with open(os.path.join(OUT, self.name + ".expect"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def scenes():
    aniso = [0.010, 0.020, 0.015, 0.002, 0.003, 0.001]
    aniso2 = [0.018, 0.011, 0.009, -0.003, 0.002, -0.001]
    # P 21/c, beta 105: U for atoms 1:5 in the default box, bonds FE-O 2.2 +- 0.6, polyhedron S-O
    # 2.4 +- 0.8.
    s = Scene("MONO", "P 21/c", (5.1, 6.2, 7.3), (90, 105, 90))
    s.atom("FE", "FE1", (0.12, 0.21, 0.33), [0.012])
    s.atom("S", "S1", (0.55, 0.65, 0.15), [0.010])
    s.atom("O", "O1", (0.31, 0.05, 0.44), aniso)
    s.atom("O", "O2", (0.05, 0.38, 0.12), aniso2)
    s.atom("O", "O3", (0.80, 0.40, 0.60), aniso)
    s.sizes = {"FE": (1.26, 5), "S": (1.02, 121), "O": (0.73, 240)}
    s.exp("P 1 21/c 1")
    s.unit_cell(range(1, 6))
    s.bonds([1], [3, 4, 5], 1.6, 2.8)
    s.polyhedra([2], [3, 4, 5], 1.6, 3.2)
    s.write()
    # Lattice planes of the same cell: (1 0 0) without and with the stack, (1 1 1) shifted by 30 degrees
    # with the stack.
    p = Scene("PLANE", "P 21/c", (5.1, 6.2, 7.3), (90, 105, 90))
    p.atom("FE", "FE1", (0.12, 0.21, 0.33), [0.012])
    p.exp("P 1 21/c 1")
    p.planes((1, 0, 0), 0.0, [-1, 1])
    p.write()
    p.lines = []
    p.name = "PLSTACK"
    p.exp("P 1 21/c 1")
    p.planes((1, 0, 0), 0.0, range(-10, 11))
    p.write()
    p.lines = []
    p.name = "P111"
    p.exp("P 1 21/c 1")
    p.planes((1, 1, 1), 30.0, range(-10, 11))
    p.write()
    # C 2/c magnetic (nuclear and magnetic): moments along +y, -y and a general one.
    m = Scene("MAGC", "C 2/c", (9.0, 6.0, 5.0), (90, 100, 90), phase_type=2, spnflp=[1, -1, 1])
    m.atom("MN", "MN1", (0.10, 0.20, 0.30), [0.010], (0.0, 1.5, 0.0))
    m.atom("MN", "MN2", (0.30, 0.60, 0.10), [0.010], (0.0, -2.0, 0.0))
    m.atom("FE", "FE3", (0.70, 0.15, 0.45), aniso, (1.0, 1.0, 1.0))
    m.atom("O", "O4", (0.21, 0.83, 0.62), [0.015])
    m.exp("C 1 2/c 1")
    m.unit_cell(range(1, 5))
    m.write()
    # P 63/m: U and bonds.
    h = Scene("HEX", "P 63/m", (6.0, 6.0, 4.0), (90, 90, 120))
    h.atom("CA", "CA1", (0.3333333, 0.6666667, 0.02), [0.011])
    h.atom("O", "O1", (0.41, 0.12, 0.25), aniso)
    h.exp("P 63/m")
    h.unit_cell([1, 2])
    h.bonds([1], [2], 2.0, 3.0)
    h.write()
    # R -3 m on hexagonal axes.
    r = Scene("RHOMB", "R -3 m", (4.9, 4.9, 14.0), (90, 90, 120))
    r.atom("AL", "AL1", (0.0, 0.0, 0.35), [0.008])
    r.atom("O", "O1", (0.30, 0.0, 0.25), [0.012])
    r.exp("R -3 m:H")
    r.unit_cell([1, 2])
    r.bonds([1], [2], 1.6, 2.4)
    r.write()
    # F d -3 m (inversion at the origin): silicon, and an atom at 0,0,0 whose copies sit on the cell
    # corners and faces; Si-Si bonds, Mg polyhedra of Mg neighbours.
    f = Scene("DIAM", "F d -3 m", (5.431, 5.431, 5.431), (90, 90, 90))
    f.atom("SI", "SI1", (0.125, 0.125, 0.125), [0.006])
    f.atom("MG", "MG1", (0.0, 0.0, 0.0), [0.009])
    f.exp("F d -3 m:2")
    f.unit_cell([1, 2])
    f.bonds([1], [1], 2.30, 2.40)
    f.polyhedra([2], [2], 1.85, 2.0)
    f.write()


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    cpellipse()
    scenes()
