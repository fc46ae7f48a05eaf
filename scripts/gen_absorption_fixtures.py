#!/usr/bin/python3
"""Writes the reference numbers of HOLMA's absorption models under screduce/tests/fixtures/.

absorption_crystals.txt -- crystals bounded by plane faces (outward unit normal n, distance D in mm, a
point x inside when n.x <= D). Vertices and volume from scipy.spatial (HalfspaceIntersection about the
Chebyshev centre found by scipy.optimize.linprog, then ConvexHull). Transmission T = <exp(-mu L)> and
mean path T-bar = <L exp(-mu L)>/<exp(-mu L)> by a ray tracer: the crystal is cut into tetrahedra (hull
triangles joined to the centre of the vertices), each filled with scrambled Sobol points
(scipy.stats.qmc.Sobol, 2^22 per tetrahedron, mapped onto the simplex by sorting the coordinates) and
weighted by its volume; L is the distance back along the incident ray R1 to the surface plus the distance
back along R2 (the diffracted beam reversed) to the surface, each the smallest (n.x - D)/(n.R) over the
faces with n.R < 0. numpy double precision throughout. Four processes, about 4 minutes; another
scrambling seed moves T by less than 4e-7 relative up to mu size 20. "gen_absorption_fixtures.py
crystals" writes this file alone.
Lines: "crystal name nface", nface lines "n1 n2 n3 D", "volume V nvert", nvert vertex lines (sorted),
then per beam "beam R1(3) R2(3)" and per mu "case mu T Tbar".

absorption_tettrhi.txt -- the integral of exp(-g) over a tetrahedron of six-fold volume 1 with corner
values g1..g4, by the closed form sum_i exp(-g_i) / prod_{j != i} (g_j - g_i) in mpmath
(python3-mpmath, 120 digits). Lines: g1 g2 g3 g4 integral.

absorption_sphere.txt -- sphere of radius R: T(0) = (4 pi/V) int_0^R s^2 exp(-2 mu s) ds and
T(90) = (2 pi/V) int_0^R s (1 - exp(-4 mu s))/(2 mu) ds (scipy.integrate.quad), V = 4 pi R^3/3, and at
theta = 45 degrees a Monte Carlo mean of exp(-mu L) over 2^22 Sobol points in the ball (rays as above,
incident along x, 2 theta in the x-y plane). Lines: R mu theta T.
"""
import argparse
import math
import multiprocessing
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("part", nargs="?", choices=["crystals"], help="crystals: absorption_crystals.txt alone")
    ARGS = parser.parse_args()

import mpmath  # noqa: E402
import numpy as np  # noqa: E402
from scipy.integrate import quad  # noqa: E402
from scipy.optimize import linprog  # noqa: E402
from scipy.spatial import ConvexHull, HalfspaceIntersection  # noqa: E402
from scipy.stats import qmc  # noqa: E402

# Sobol points per tetrahedron of the tracer: 2^22.
SOBOL_LOG2 = 22
OUT = os.path.join(os.path.dirname(__file__), "..", "screduce", "tests", "fixtures")


def unit(v):
    v = np.asarray(v, dtype=float)
    return v / np.linalg.norm(v)


def crystals():
    out = []
    cube = [(unit(s * np.eye(3)[i]), 0.1) for i in range(3) for s in (1, -1)]
    out.append(("cube", cube))
    octa = [(unit([a, b, c]), 0.1) for a in (1, -1) for b in (1, -1) for c in (1, -1)]
    out.append(("octahedron", octa))
    plate = [(unit([1, 0, 0]), 0.2), (unit([-1, 0, 0]), 0.2), (unit([0, 1, 0]), 0.15),
             (unit([0, -1, 0]), 0.15), (unit([0, 0, 1]), 0.025), (unit([0, 0, -1]), 0.025)]
    out.append(("plate", plate))
    # Icosahedron directions, perturbed, distances varied, then moved off the origin (which ends outside).
    rng = np.random.default_rng(21)
    p = (1 + 5 ** 0.5) / 2
    ico = [(0, a, b * p) for a in (1, -1) for b in (1, -1)] + [(a, b * p, 0) for a in (1, -1) for b in (1, -1)] + \
          [(a * p, 0, b) for a in (1, -1) for b in (1, -1)]
    shift = np.array([0.3, -0.2, 0.25])
    irr = []
    for v in ico:
        n = unit(np.array(v) + 0.25 * rng.standard_normal(3))
        d = 0.1 + 0.06 * rng.random()
        irr.append((n, d + n @ shift))
    out.append(("irregular12", irr))
    trunc = cube + [(unit([1, 1, 1]), 0.15)]
    out.append(("truncated", trunc))
    redundant = cube + [(unit([1, 1, 1]), 0.2)]
    out.append(("redundant", redundant))
    return out


def rot(axis, deg):
    a = unit(axis)
    t = math.radians(deg)
    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + math.sin(t) * k + (1 - math.cos(t)) * k @ k


def beams():
    out = []
    for name, r1, axis, tth in (("general", [0.31, 0.87, -0.38], [0.2, -0.1, 0.9], 70.0),
                                ("faceparallel", [1, 0, 0], [0, 0, 1], 60.0),
                                ("vertex", [1, 1, 1], [1, -1, 0], 100.0),
                                ("theta0", [0.2, 0.5, 0.84], [1, 0, -0.3], 0.4),
                                ("theta90", [-0.6, 0.3, 0.74], [0.3, 0.6, 0.0], 179.6)):
        k0 = unit(r1)
        ax = unit(np.cross(k0, unit(axis)))
        k1 = rot(ax, tth) @ k0
        out.append((name, k0, -k1))
    return out


def vertices(faces):
    a = np.array([np.append(n, -d) for n, d in faces])
    norm = np.linalg.norm(a[:, :3], axis=1)
    res = linprog([0, 0, 0, -1], A_ub=np.column_stack([a[:, :3], norm]), b_ub=-a[:, 3],
                  bounds=[(None, None)] * 3 + [(0, None)])
    hs = HalfspaceIntersection(a, res.x[:3])
    pts = hs.intersections
    uniq = []
    for q in pts:
        if not any(np.linalg.norm(q - u) < 1e-9 for u in uniq):
            uniq.append(q)
    return np.array(uniq)


def paths(faces, x, r):
    n = np.array([f[0] for f in faces])
    d = np.array([f[1] for f in faces])
    nr = n @ r
    lit = nr < -1e-12
    t = ((x @ n[lit].T) - d[lit]) / nr[lit]
    return t.min(axis=1)


def simplex_points(m):
    """2^m scrambled Sobol points mapped onto the unit simplex (barycentric weights of four corners)."""
    base = qmc.Sobol(3, scramble=True, seed=7).random_base2(m)
    base.sort(axis=1)
    return np.column_stack([base[:, 0], base[:, 1] - base[:, 0], base[:, 2] - base[:, 1], 1 - base[:, 2]])


def sample(faces, verts, r1, r2, mus, bary, chunk=1 << 20):
    hull = ConvexHull(verts)
    c = verts.mean(axis=0)
    mus = np.asarray(mus)
    s0 = np.zeros(len(mus))
    s1 = np.zeros(len(mus))
    vtot = 0.0
    for tri in hull.simplices:
        p = np.array([c, verts[tri[0]], verts[tri[1]], verts[tri[2]]])
        vol = abs(np.linalg.det(p[1:] - p[0])) / 6
        if vol < 1e-15:
            continue
        e0 = np.zeros(len(mus))
        e1 = np.zeros(len(mus))
        for k in range(0, len(bary), chunk):
            x = bary[k:k + chunk] @ p
            ell = paths(faces, x, r1) + paths(faces, x, r2)
            for i, mu in enumerate(mus):
                e = np.exp(-mu * ell)
                e0[i] += e.sum()
                e1[i] += (e * ell).sum()
        s0 += vol * e0 / len(bary)
        s1 += vol * e1 / len(bary)
        vtot += vol
    return s0 / vtot, s1 / s0


def crystal_lines(item):
    name, faces = item
    bary = simplex_points(SOBOL_LOG2)
    verts = vertices(faces)
    vol = ConvexHull(verts).volume
    size = vol ** (1 / 3)
    lines = [f"crystal {name} {len(faces)}"]
    for n, d in faces:
        lines.append(f"{n[0]:.15g} {n[1]:.15g} {n[2]:.15g} {d:.15g}")
    order = np.lexsort((verts[:, 2], verts[:, 1], verts[:, 0]))
    lines.append(f"volume {vol:.15g} {len(verts)}")
    for v in verts[order]:
        lines.append(f"{v[0]:.15g} {v[1]:.15g} {v[2]:.15g}")
    mus = [0.0, 0.1 / size, 1.0 / size, 5.0 / size, 20.0 / size]
    for bname, r1, r2 in beams():
        t, tb = sample(faces, verts, r1, r2, mus, bary)
        lines.append(f"beam {bname} " + " ".join(f"{v:.15g}" for v in list(r1) + list(r2)))
        for mu, ti, tbi in zip(mus, t, tb):
            lines.append(f"case {mu:.15g} {ti:.15g} {tbi:.15g}")
    return lines


def write_crystals():
    # One process per crystal (the points of the tracer dominate the run time).
    with multiprocessing.Pool(4) as pool:
        parts = pool.map(crystal_lines, crystals())
    lines = [line for part in parts for line in part]
    with open(os.path.join(OUT, "absorption_crystals.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_tettrhi():
    mpmath.mp.dps = 120
    lines = []
    # Each of the eight branches (which successive differences are below 0.01), on both sides of 0.01.
    for d1 in (0.0, 0.004, 0.0099, 0.0101, 0.7):
        for d2 in (0.0, 0.006, 0.0099, 0.0101, 2.5):
            for d3 in (0.0, 0.003, 0.0099, 0.0101, 9.0):
                for g1 in (0.0, 1.3):
                    g = [mpmath.mpf(g1)]
                    for d in (d1, d2, d3):
                        g.append(g[-1] + mpmath.mpf(d))
                    # The closed form needs distinct values: nudge coincident ones by 1e-30 (far below
                    # any difference the routine can see) and let 120 digits absorb the cancellation.
                    gg = [g[i] + mpmath.mpf(i) * mpmath.mpf("1e-30") for i in range(4)]
                    total = mpmath.mpf(0)
                    for i in range(4):
                        den = mpmath.mpf(1)
                        for j in range(4):
                            if j != i:
                                den *= gg[j] - gg[i]
                        total += mpmath.exp(-gg[i]) / den
                    lines.append(" ".join(f"{float(v):.17g}" for v in g) + f" {float(total):.17g}")
    with open(os.path.join(OUT, "absorption_tettrhi.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_sphere():
    lines = []
    for r in (1.0, 0.15):
        v = 4 * math.pi * r ** 3 / 3
        for mur in (0.0, 0.5, 1.0, 2.5, 5.0):
            mu = mur / r
            t0 = 4 * math.pi / v * quad(lambda s: s * s * math.exp(-2 * mu * s), 0, r, epsabs=1e-14)[0]
            if mu > 0:
                t90 = 2 * math.pi / v * quad(lambda s: s * (1 - math.exp(-4 * mu * s)) / (2 * mu), 0, r,
                                             epsabs=1e-14)[0]
            else:
                t90 = 1.0
            lines.append(f"{r:.6g} {mu:.10g} 0 {t0:.12g}")
            lines.append(f"{r:.6g} {mu:.10g} 90 {t90:.12g}")
            u = qmc.Sobol(3, scramble=True, seed=3).random_base2(22)
            x = (2 * u - 1) * r
            x = x[np.einsum("ij,ij->i", x, x) <= r * r]
            th = math.radians(45)
            k0 = np.array([1.0, 0, 0])
            k1 = np.array([math.cos(2 * th), math.sin(2 * th), 0])

            def back(p, d):
                b = p @ d
                return b + np.sqrt(b * b - np.einsum("ij,ij->i", p, p) + r * r)

            ell = back(x, k0) + back(x, -k1)
            lines.append(f"{r:.6g} {mu:.10g} 45 {np.exp(-mu * ell).mean():.12g}")
    with open(os.path.join(OUT, "absorption_sphere.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    # "crystals" alone rewrites only the tracer's fixture.
    if ARGS.part is None:
        write_tettrhi()
        write_sphere()
    write_crystals()
