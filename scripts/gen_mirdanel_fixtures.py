#!/usr/bin/python3
"""Reference values for the pole-figure harmonics of MIRDANEL, from packages independent of the C++ code.

Writes into plotprogs/mirdanel/tests/fixtures/:
  qlmn.tsv      l m n Q: the generalized Legendre value at 90 degrees, Q(l,m,n) = (-1)^m d^l_mn(pi/2), with
                d from sympy.physics.quantum.spin.Rotation.d (exact), for the whole table (even l <= 34,
                even n, 0 <= n <= m <= l) and for every m, n in -l..l with l <= 10 (negative and exchanged
                indices, odd n).
  plmpsi.tsv    l m x P: the normalized associated Legendre function
                (-1)^m sqrt((2l+1)/2 (l-m)!/(l+m)!) P_l^m(cos x), with scipy.special.lpmv (which carries
                the Condon-Shortley phase the (-1)^m removes).
  gammln.tsv    x ln Gamma(x) from scipy.special.gammaln.
  rotations.tsv the 24 proper rotations of the cube (numpy, signed permutation matrices of det +1).
  polfcal.tsv   random texture models in several Laue classes and sample symmetries: MRD and variance at
                sample directions from an evaluation of the model with lpmv (numpy; terms whose crystal
                factor is at most 0.001 left out, as the model defines), and the mean of MRD
                over the hemisphere from scipy.integrate.dblquad (weight sin psi), asserted equal to 1 here.
  samang.tsv    sample directions (psi, gamma) of goniometer settings: the scattering vector and the sample
                axes built as products of numpy rotation matrices.
  crsang.tsv    pole angles: phi, the angle between the reciprocal vector of the pole and that of the
                reference axis (numpy Cartesian reciprocal basis), and the geometric azimuth about the
                reference axis in an arbitrary frame (compared by differences).
  e2e_model.tsv the texture model and histograms of the end-to-end experiment; per listed histogram
                its sample direction (numpy rotations) and strain values (closed forms); per pole
                (0 0 1 and 1 1 1, angles from the numpy reciprocal basis) the extremes of the 51 x 51
                grids of both projections, the MRD on the 5-degree grid of O and W (psi 0..180) and
                three axial distributions, by the same lpmv evaluation.

Run: /usr/bin/python3 scripts/gen_mirdanel_fixtures.py
"""

import argparse
import math
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402
from scipy import integrate, special  # noqa: E402
from sympy import pi as sym_pi  # noqa: E402
from sympy import N as sym_N  # noqa: E402
from sympy.physics.quantum.spin import Rotation  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plotprogs", "mirdanel", "tests",
                   "fixtures")

# Coefficients of the independent cubic harmonics (order, harmonic): values for i' = 0, 4, 8, ...
CUBIC = {
    (4, 1): [0.3046972, 0.3641828],
    (6, 1): [-0.1410474, 0.527751],
    (8, 1): [0.28646863, 0.21545346, 0.32826996],
    (10, 1): [-0.16413496, 0.33078545, 0.39371344],
    (12, 1): [0.26141974, 0.27266872, 0.0327746, 0.32589403],
    (12, 2): [0.09298802, -0.23773812, 0.4944663, 0],
    (14, 1): [-0.1755731, 0.25821933, 0.27709174, 0.3364536],
    (16, 1): [0.24370673, 0.29873514, 0.06447688, 0.00377, 0.32574496],
    (16, 2): [0.12039646, -0.2533013, 0.23950998, 0.40962508, 0],
}


def q_sympy(l, m, n):
    return (-1) ** (m % 2) * float(sym_N(Rotation.d(l, m, n, sym_pi / 2).doit(), 30))


def plm(l, m, x_deg):
    """Normalized associated Legendre function without the Condon-Shortley phase (|m| is used)."""
    m = abs(m)
    x = np.radians(x_deg)
    norm = math.sqrt((2 * l + 1) / 2 * math.exp(special.gammaln(l - m + 1) - special.gammaln(l + m + 1)))
    return (-1) ** m * norm * special.lpmv(m, l, np.cos(x))


def crystal_k(l, nc, phi, beta, laue, mirror):
    if laue <= 12:
        p = plm(l, nc, phi) / math.sqrt(math.pi)
        if nc == 0:
            p /= math.sqrt(2)
        a = math.radians(nc * beta)
        if mirror:
            ang = math.sin(a) if (laue in (7, 9, 10) and nc % 6 == 3) else math.cos(a)
        else:
            ang = math.cos(a) + math.sin(a)
        return p * ang
    b = CUBIC.get((l, nc), [])
    return sum(b[i] * plm(l, 4 * i, phi) * math.cos(math.radians(4 * i * beta)) for i in range(len(b)))


def sample_k(l, m, psi, gamma, isym):
    p = plm(l, m, psi) / math.sqrt(math.pi)
    g = np.radians(m * gamma)
    if m == 0:
        return p / math.sqrt(2)
    if isym in (1, 2):
        return p * (np.cos(g) + np.sin(g))
    return p * np.cos(g)


def model(terms, phi, beta, laue, mirror, isym, psi, gamma):
    mrd = 1.0
    var = 0.0
    for (l, m, nc, c, s) in terms:
        lam = 4 * math.pi / (2 * l + 1)
        k = crystal_k(l, nc, phi, beta, laue, mirror)
        # The model leaves out terms whose crystal factor is at most 0.001 (1e-6 for the coefficient).
        if abs(c) <= 1e-6 or abs(lam * c * k) <= 0.001:
            continue
        ks = sample_k(l, m, psi, gamma, isym)
        mrd = mrd + lam * c * k * ks
        var = var + ks * ks * (lam * k * s) ** 2
    return mrd, var


def write(name, lines):
    with open(os.path.join(OUT, name), "w") as f:
        f.write("\n".join(lines) + "\n")


def gen_qlmn():
    lines = ["# l m n Q"]
    for l in range(0, 35, 2):
        for m in range(0, l + 1):
            for n in range(0, m + 1, 2):
                lines.append(f"{l} {m} {n} {q_sympy(l, m, n):.12e}")
    for l in range(0, 11):
        for m in range(-l, l + 1):
            for n in range(-l, l + 1):
                if l % 2 == 0 and 0 <= n <= m and n % 2 == 0:
                    continue
                lines.append(f"{l} {m} {n} {q_sympy(l, m, n):.12e}")
    write("qlmn.tsv", lines)


def gen_plmpsi():
    lines = ["# l m x P"]
    xs = [0.0, 7.5, 30.0, 45.0, 61.0, 90.0, 123.0, 180.0]
    for l in range(0, 35, 2):
        for m in sorted(set([0, 1, 2, 3, 4, l // 2, l - 1, l] if l > 0 else [0])):
            if m > l:
                continue
            for x in xs:
                lines.append(f"{l} {m} {x} {plm(l, m, x):.12e}")
    write("plmpsi.tsv", lines)


def gen_gammln():
    lines = ["# x lnGamma(x)"]
    for x in [0.5, 1.0, 1.5, 2.0, 3.0, 7.25, 10.0, 35.0, 69.0, 100.0, 150.0]:
        lines.append(f"{x} {special.gammaln(x):.12e}")
    write("gammln.tsv", lines)


def gen_rotations():
    lines = ["# r11 r12 r13 r21 r22 r23 r31 r32 r33"]
    import itertools
    for perm in itertools.permutations(range(3)):
        for signs in itertools.product((1, -1), repeat=3):
            r = np.zeros((3, 3))
            for i in range(3):
                r[i, perm[i]] = signs[i]
            if round(np.linalg.det(r)) == 1:
                lines.append(" ".join(str(int(v)) for v in r.flatten()))
    assert len(lines) == 25
    write("rotations.tsv", lines)


# Allowed crystal indices per Laue class, with the mirror flag.
LAUE_NC = {
    1: (0, [0, 1, 2, 3, 4, 5, 6]),
    2: (0, [0, 2, 4, 6]),
    3: (1, [0, 2, 4, 6]),
    4: (0, [0, 4, 8]),
    5: (1, [0, 4, 8]),
    8: (0, [0, 3, 6]),
    9: (1, [0, 3, 6]),
    12: (1, [0, 6, 12]),
    14: (0, [1, 2]),
}


def sample_m(isym, l, rng):
    if isym == 0:
        return 0
    if isym == 1:
        return int(rng.integers(-l, l + 1))
    if isym == 2:
        return int(rng.integers(0, l // 2 + 1)) * 2
    return int(rng.integers(0, l // 2 + 1)) * 2


def gen_polfcal():
    rng = np.random.default_rng(22)
    lines = ["# case: laue mirror isym phi beta n mean; then n terms l m nc C s; then points psi gamma MRD V"]
    cases = [(1, 1), (2, 2), (3, 3), (4, 0), (5, 3), (8, 1), (9, 2), (12, 3), (14, 3), (14, 1)]
    for laue, isym in cases:
        mirror, ncs = LAUE_NC[laue]
        terms = []
        for _ in range(8):
            if laue == 14:
                l, nc = [(4, 1), (6, 1), (8, 1), (12, 2), (16, 2)][int(rng.integers(0, 5))]
            else:
                l = int(rng.integers(1, 9)) * 2
                choices = [n for n in ncs if n <= l]
                nc = choices[int(rng.integers(0, len(choices)))]
            m = sample_m(isym, l, rng)
            c = float(rng.normal(0, 0.6))
            s = float(abs(rng.normal(0, 0.05)))
            terms.append((l, m, nc, c, s))
        phi = float(rng.uniform(5, 85))
        beta = float(rng.uniform(-170, 170))
        mean, _ = integrate.dblquad(
            lambda psi, gam: model(terms, phi, beta, laue, mirror, isym, math.degrees(psi), math.degrees(gam))[0]
            * math.sin(psi), 0, 2 * math.pi, 0, math.pi / 2, epsabs=1e-9)
        mean /= 2 * math.pi
        assert abs(mean - 1) < 1e-6, (laue, isym, mean)
        lines.append(f"case {laue} {mirror} {isym} {phi:.6f} {beta:.6f} {len(terms)} {mean:.9f}")
        for (l, m, nc, c, s) in terms:
            lines.append(f"{l} {m} {nc} {c:.6f} {s:.6f}")
        for _ in range(12):
            psi = float(rng.uniform(0, 90))
            gam = float(rng.uniform(-180, 360))
            mrd, v = model(terms, phi, beta, laue, mirror, isym, psi, gam)
            lines.append(f"{psi:.5f} {gam:.5f} {mrd:.9e} {v:.9e}")
    write("polfcal.tsv", lines)


def r13(a):
    c, s = math.cos(math.radians(a)), math.sin(math.radians(a))
    return np.array([[c, 0, -s], [0, 1, 0], [s, 0, c]])


def r12(a):
    c, s = math.cos(math.radians(a)), math.sin(math.radians(a))
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def gen_samang():
    rng = np.random.default_rng(7)
    lines = ["# theta phi_g chi_g omega_g omega_s chi_s phi_s flag psi gamma"]
    settings = [(0, 0, 0, 0, 0, 0, 0, 0), (45, 0, 0, 45, 0, 0, 0, 0), (30, 10, 20, 40, 0, 0, 0, 1)]
    for _ in range(12):
        settings.append(tuple(float(v) for v in rng.uniform(-180, 180, 7)) + (int(rng.integers(0, 2)),))
    for (theta, phg, chg, omg, oms, chs, phs, flag) in settings:
        w = omg - theta if flag == 0 else omg
        b = r13(phg + phs) @ r12(-chg) @ r13(w) @ np.array([1.0, 0, 0])
        frame = r12(chs) @ r13(-oms)
        n, q, p = frame @ np.array([1.0, 0, 0]), frame @ np.array([0, 1.0, 0]), frame @ np.array([0, 0, 1.0])
        psi = math.degrees(math.acos(max(-1.0, min(1.0, float(b @ n)))))
        gamma = math.degrees(math.atan2(float(b @ p), float(b @ q)))
        lines.append(f"{theta} {phg} {chg} {omg} {oms} {chs} {phs} {flag} {psi:.6f} {gamma:.6f}")
    write("samang.tsv", lines)


def reciprocal_basis(abc, ang):
    a, b, c = abc
    al, be, ga = (math.radians(x) for x in ang)
    ax = np.array([a, 0, 0])
    bx = np.array([b * math.cos(ga), b * math.sin(ga), 0])
    cx = c * math.cos(be)
    cy = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    cz = math.sqrt(c * c - cx * cx - cy * cy)
    real = np.array([ax, bx, [cx, cy, cz]])
    return np.linalg.inv(real).T  # rows a*, b*, c*


def gen_crsang():
    lines = ["# case laue naxis a b c alpha beta gamma; then poles h k l phi azimuth(arbitrary frame)"]
    cells = [
        (1, 0, (5.1, 6.3, 7.7), (90, 90, 90)),
        (1, 0, (5.1, 6.3, 7.7), (81, 97, 103)),
        (2, 3, (5.1, 6.3, 7.7), (90, 90, 90)),
        (2, 2, (5.1, 6.3, 7.7), (90, 104, 90)),
        (2, 1, (5.1, 6.3, 7.7), (90, 90, 90)),
        (3, 0, (5.1, 6.3, 7.7), (90, 90, 90)),
        (5, 0, (4.2, 4.2, 7.7), (90, 90, 90)),
        (7, 0, (5.5, 5.5, 5.5), (57, 57, 57)),
        (9, 0, (4.9, 4.9, 12.3), (90, 90, 120)),
        (12, 0, (3.2, 3.2, 5.2), (90, 90, 120)),
        (14, 0, (4.1, 4.1, 4.1), (90, 90, 90)),
    ]
    poles = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (1, 0, 1), (2, 1, 3), (-1, 2, 1), (1, -3, 2), (3, 1, -1)]
    for laue, naxis, abc, ang in cells:
        rec = reciprocal_basis(abc, ang)
        if laue == 2:
            ref = [(1, 0, 0), (0, 1, 0), (0, 0, 1)][naxis - 1]
        elif laue in (6, 7):
            ref = (1, 1, 1)
        else:
            ref = (0, 0, 1)
        r = np.array(ref, dtype=float) @ rec
        r /= np.linalg.norm(r)
        e1 = np.cross(r, [0.3, 0.5, 0.7])
        e1 /= np.linalg.norm(e1)
        e2 = np.cross(r, e1)
        lines.append(f"case {laue} {naxis} {abc[0]} {abc[1]} {abc[2]} {ang[0]} {ang[1]} {ang[2]}")
        for h in poles:
            v = np.array(h, dtype=float) @ rec
            phi = math.degrees(math.acos(max(-1, min(1, float(v @ r) / np.linalg.norm(v)))))
            az = math.degrees(math.atan2(float(v @ e2), float(v @ e1)))
            lines.append(f"{h[0]} {h[1]} {h[2]} {phi:.6f} {az:.6f}")
    write("crsang.tsv", lines)


# The end-to-end experiment: the bundled MnF2 sample (P 42/m n m, Laue class 4/mmm, a = 4.8734,
# c = 3.3099) with a texture model of rolling symmetry (code 3) and sample orientation angles, and eight
# histograms. Per histogram: number, type code, omega, phi, chi, bank, 2-theta, D (0: no ICONS record),
# profile type and the profile values e2, e4 (PRCF 2 fields 2 and 4), w1, w2, w3, w4 (PRCF 3), x1, x2, x3
# (PRCF 4) and u (HST PRCF12 field 2).
E2E_CELL = ((4.8734, 4.8734, 3.3099), (90.0, 90.0, 90.0))
E2E_SAMPLE = (10.0, 20.0, 30.0)
E2E_TERMS = [
    (2, 0, 0, 0.85, 0.03), (2, 2, 0, -0.4, 0.02), (4, 0, 0, 0.3, 0.01),
    (4, 2, 4, 0.25, 0.02), (4, 4, 0, -0.2, 0.0), (6, 0, 4, 0.15, 0.01), (6, 6, 0, 0.1, 0.0),
]
E2E_HISTS = [
    (1, "PNT ", 10.0, 20.0, 30.0, 1, 90.0, 5000.0, 3, 0, 40.0, 0, 0, 0, 2.5, 0.01, 0.02, -0.03, 0),
    (2, "PNT*", 0, 0, 0, 1, 90.0, 5000.0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (3, "PXC ", 0, 0, 0, 1, 90.0, 5000.0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (4, "PNT ", -35.0, 140.0, 65.0, 3, 150.0, 7000.0, 1, 40.0, 12.0, 0.2, 0.3, 4.0, 0, 0, 0, 0, 2.0),
    (5, "PNT ", 80.0, -60.0, 15.0, 2, 30.0, 4000.0, 2, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0),
    (6, "PNTX", 0, 0, 0, 1, 90.0, 5000.0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (7, "PNT ", 170.0, 5.0, -120.0, 4, 60.0, 0.0, 1, 40.0, 12.0, 0.2, 0.3, 4.0, 0, 0, 0, 0, 2.0),
    (8, "PNT ", 0.0, 0.0, 90.0, 1, 120.0, 6000.0, 4, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0),
]


def e2e_direction(omega, phi, chi, theta):
    oms, chs, phs = E2E_SAMPLE
    b = r13(phi + phs) @ r12(-chi) @ r13(omega - theta) @ np.array([1.0, 0, 0])
    frame = r12(chs) @ r13(-oms)
    n, q, p = frame @ np.array([1.0, 0, 0]), frame @ np.array([0, 1.0, 0]), frame @ np.array([0, 0, 1.0])
    psi = math.degrees(math.acos(max(-1.0, min(1.0, float(b @ n)))))
    gamma = math.degrees(math.atan2(float(b @ p), float(b @ q)))
    if psi > 90:
        psi, gamma = 180 - psi, gamma + 180
    if gamma < 0:
        gamma += 360
    return psi, gamma


def e2e_strains(h):
    (_, _, _, _, _, _, _, d, ptype, e2, e4, w1, w2, w3, w4, x1, x2, x3, u) = h
    if d == 0 or ptype not in (1, 3):
        return [0.0] * 5
    f = 1e6 / d
    if ptype == 1:
        return [math.sqrt(8 * math.log(2) * max(e2 - u, 0)) * f, math.sqrt(8 * math.log(2) * max(w3, 0)) * f,
                e4 * f, w1 * f, w2 * f]
    return [max(e4, 0) * f, max(w4, 0) * f, x1 * f, x2 * f, x3 * f]


def gen_e2e():
    (abc, ang) = E2E_CELL
    rec = reciprocal_basis(abc, ang)
    lines = ["# cell, sample angles, terms l m nc C s, histograms (values as above), expected rows, grids"]
    lines.append("cell " + " ".join(str(x) for x in abc + ang))
    lines.append("sample " + " ".join(str(x) for x in E2E_SAMPLE))
    for t in E2E_TERMS:
        lines.append("term " + " ".join(str(x) for x in t))
    for h in E2E_HISTS:
        lines.append("hist " + " ".join(str(x) for x in h))
        if h[1] == "PNT ":
            psi, gamma = e2e_direction(h[2], h[3], h[4], h[6] / 2)
            st = e2e_strains(h)
            lines.append(f"listed {h[0]} {psi:.5f} {gamma:.5f} " + " ".join(f"{x:.4f}" for x in st))
    for pole in [(0, 0, 1), (1, 1, 1)]:
        v = np.array(pole, dtype=float) @ rec
        r = np.array([0, 0, 1.0]) @ rec
        phi = math.degrees(math.acos(float(v @ r) / np.linalg.norm(v) / np.linalg.norm(r)))
        beta = math.degrees(math.atan2(v[1], v[0])) if phi > 1e-9 else 0.0
        lines.append(f"pole {pole[0]} {pole[1]} {pole[2]} {phi:.6f} {beta:.6f}")
        for proj in "SE":
            vals = []
            for r_ in range(1, 52):
                x = 0.04 * (r_ - 26)
                for c in range(1, 52):
                    y = 0.04 * (c - 26)
                    rho = math.hypot(x, y)
                    if rho > 1:
                        continue
                    gam = math.degrees(math.atan2(x, y))
                    psi = 2 * math.degrees(math.atan(rho)) if proj == "S" else 2 * math.degrees(
                        math.asin(rho / math.sqrt(2)))
                    vals.append(model(E2E_TERMS, phi, beta, 5, 1, 3, psi, gam))
            mrd = [m for m, _ in vals]
            sd = [math.sqrt(v) for _, v in vals if v > 0]
            lines.append(f"grid {proj} {min(mrd):.6f} {max(mrd):.6f} {min(sd):.6f} {max(sd):.6f}")
        for psi in range(0, 181, 5):
            vals = []
            for gam in range(0, 360, 5):
                mrd, _ = model(E2E_TERMS, phi, beta, 5, 1, 3, float(psi), float(gam))
                vals.append(f"{mrd:.7f}")
            lines.append(f"row {psi} " + " ".join(vals))
        for gam in (0.0, 10.0, -30.0):
            vals = []
            for i in range(46):
                mrd, _ = model(E2E_TERMS, phi, beta, 5, 1, 3, 2.0 * i, gam)
                vals.append(f"{mrd:.7f}")
            lines.append(f"axial {gam} " + " ".join(vals))
    write("e2e_model.tsv", lines)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    gen_qlmn()
    gen_plmpsi()
    gen_gammln()
    gen_rotations()
    gen_polfcal()
    gen_samang()
    gen_crsang()
    gen_e2e()
