#!/usr/bin/python3
"""Writes screduce/tests/fixtures/orientation.txt and screduce/tests/fixtures/reduction.txt, the
reference numbers of the single-crystal reduction.

orientation.txt -- four-circle geometry, computed with numpy (python3-numpy) in double precision, and
d-spacings from gemmi's UnitCell (python3-gemmi). A cell is put on Cartesian axes with a along x and c in
the x-z plane (rows of A are the cell edges); B = A^-1; the orientation U = Rz(sp*phi) Rx(sc*chi)
Rz(so*omega) with the axis senses sc, sp, so; UB = U B. For reflection h at azimuth psi and wavelength
lambda: e = UB h, d* = |e| (checked against 1/d of gemmi); R turns e/|e| onto the second axis (rows
(e2/d, -e1/d, 0), (e1, e2, e3), (-e1 e3/d, -e2 e3/d, d), d = sqrt(e1^2 + e2^2), with e1 = 0, e2 = d = 1e-6
when e lies on the third axis); P = Ry(-psi) R; omega = so atan2(P13, P23), phi = sp atan2(P31, -P32),
chi = sc atan2(sqrt(P13^2 + P23^2), P33); when |omega| > 90: omega - 180, phi + 180, chi negated; phi
into 0..360, a negative omega + 360. theta = asin(d* lambda / 2). Beams in the diffractometer frame:
incident Rz(-theta) x, diffracted Rz(theta) x; in the frame of the cell U^T P^T times them; the
reference gives the incident beam and the diffracted beam reversed.
Line: a b c alpha beta gamma chi phi omega chir phir omgr h k l psi lambda, then UB (9, row by row),
d* (gemmi), theta, phi, chi, omega, incident (3), reversed diffracted (3).

reduction.txt -- Lorentz-polarisation and F of single reflections (numpy, double precision):
kind (X x-ray constant wavelength, N neutron, T time of flight), d* (1/A), lambda, COS2TM, I, sigma(I),
p, c, then inverse LP, sigma(I) with p and c, F^2, sigma(F^2), F, sigma(F). X: LP^-1 = 2 sin2t /
(COS2TM + 1 - sin^2 2t); N: sin 2t; T: (d*/2)^2 / lambda^2. sigma(I) = sqrt(s^2 + (p I)^2 + c);
F^2 = I LP^-1, sigma(F^2) likewise; F = sqrt(F^2) when F^2 >= 0.1 sigma(F^2), else -sqrt(0.1 sigma(F^2));
sigma(F) = 0.5 sigma(F^2) / max(|F|, 0.01).

psi.txt, psi_phir.txt -- psi-scan tables and factors (numpy, double precision) for the silicon
experiment of the tests (a = 5.431, chi 40, phi 30, omega 20, lambda 0.71073; axis senses +1, and with
the phi sense -1): per scan the phi of each point
from the setting above, the corrections 1/intensity, both reversed when the phis run downwards (the
sum of the steps between neighbours, each folded into -180..180, is negative), then unwrapped (from the last point back, the first point not above its predecessor; the
points before it lose 360); per reflection (h, psi) its theta and phi and the factor: the scan alone
below the first or above the last theta, else linear in theta between the scans around it; one scan at
phi: +360 below its first point, -360 above its last, the first point at or above phi (the last when
none), linear between it and its predecessor, the first point's correction at or below the first point.
Lines: "scan" h k l then the phis and corrections; "refl" h k l psi theta phi factor.

Run: /usr/bin/python3 scripts/gen_holma_fixtures.py
"""
import argparse
import math
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402
import numpy as np  # noqa: E402


def rz(t):
    c, s = math.cos(math.radians(t)), math.sin(math.radians(t))
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


def rx(t):
    c, s = math.cos(math.radians(t)), math.sin(math.radians(t))
    return np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])


def ry(t):
    c, s = math.cos(math.radians(t)), math.sin(math.radians(t))
    return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])


def cell_axes(a, b, c, al, be, ga):
    ca, cb, cg = (math.cos(math.radians(x)) for x in (al, be, ga))
    sb = math.sin(math.radians(be))
    av = np.array([a, 0.0, 0.0])
    cv = np.array([c * cb, 0.0, c * sb])
    bx = b * cg
    bz = (b * c * ca - bx * cv[0]) / cv[2]
    by = math.sqrt(b * b - bx * bx - bz * bz)
    return np.array([av, [bx, by, bz], cv])


def atan2d(y, x):
    return 0.0 if x == 0.0 and y == 0.0 else math.degrees(math.atan2(y, x))


def setting(cell, orient, senses, h, psi, lam):
    chi0, phi0, omg0 = orient
    sc, sp, so = senses
    b = np.linalg.inv(cell_axes(*cell))
    u = rz(sp * phi0) @ rx(sc * chi0) @ rz(so * omg0)
    ub = u @ b
    e = ub @ np.array(h, dtype=float)
    dstar = np.linalg.norm(e)
    e = e / dstar
    d = math.hypot(e[0], e[1])
    if d < 1e-6:
        e = np.array([0.0, 1e-6, e[2]])
        d = 1e-6
    r = np.array([[e[1] / d, -e[0] / d, 0.0], [e[0], e[1], e[2]], [-e[0] * e[2] / d, -e[1] * e[2] / d, d]])
    p = ry(-psi) @ r
    omega = so * atan2d(p[0, 2], p[1, 2])
    phi = sp * atan2d(p[2, 0], -p[2, 1])
    chi = sc * atan2d(math.hypot(p[0, 2], p[1, 2]), p[2, 2])
    if abs(omega) > 90.0:
        omega -= 180.0
        phi += 180.0
        chi = -chi
    if phi > 360.0:
        phi -= 360.0
    if phi < 0.0:
        phi += 360.0
    if omega < 0.0:
        omega += 360.0
    theta = math.degrees(math.asin(dstar * lam / 2.0))
    x = np.array([1.0, 0.0, 0.0])
    inc = u.T @ p.T @ rz(-theta) @ x
    dif = u.T @ p.T @ rz(theta) @ x
    gcell = gemmi.UnitCell(*cell)
    d_gemmi = gcell.calculate_d([int(v) for v in h])
    return ub, 1.0 / d_gemmi, theta, phi, chi, omega, inc / np.linalg.norm(inc), -dif / np.linalg.norm(dif)


ORIENTATION_CASES = [
    # cell, (chi, phi, omega), senses (chir, phir, omgr), h, psi, lambda
    ((5.431, 5.431, 5.431, 90, 90, 90), (0.0, 0.0, 0.0), (1, 1, 1), (1, 1, 1), 0.0, 0.71073),
    ((5.431, 5.431, 5.431, 90, 90, 90), (40.0, 30.0, 20.0), (1, 1, 1), (2, 2, 0), 0.0, 0.71073),
    ((5.431, 5.431, 5.431, 90, 90, 90), (40.0, 30.0, 20.0), (1, 1, 1), (2, 2, 0), 35.0, 0.71073),
    ((5.431, 5.431, 5.431, 90, 90, 90), (40.0, 30.0, 20.0), (-1, -1, 1), (3, 1, 1), -60.0, 1.5418),
    ((5.431, 5.431, 5.431, 90, 90, 90), (0.0, 0.0, 0.0), (1, 1, 1), (0, 0, 4), 0.0, 0.71073),  # e on axis 3
    ((5.431, 5.431, 5.431, 90, 90, 90), (0.0, 0.0, 0.0), (1, 1, 1), (0, 0, 4), 50.0, 0.71073),
    ((10.2, 7.3, 12.9, 90, 104.5, 90), (55.0, 123.0, -35.0), (1, 1, 1), (1, -2, 3), 0.0, 0.71073),
    ((10.2, 7.3, 12.9, 90, 104.5, 90), (55.0, 123.0, -35.0), (1, 1, -1), (-3, 1, 2), 90.0, 1.5418),
    ((10.2, 7.3, 12.9, 90, 104.5, 90), (12.0, 300.0, 60.0), (-1, 1, 1), (4, 0, -1), 170.0, 0.5609),
    ((6.1, 7.7, 8.3, 81.2, 97.4, 105.3), (12.0, 300.0, 60.0), (1, 1, 1), (2, 3, -1), 0.0, 0.71073),
    ((6.1, 7.7, 8.3, 81.2, 97.4, 105.3), (75.0, 10.0, 150.0), (1, -1, 1), (-1, 2, 5), 25.0, 1.5418),
    ((6.1, 7.7, 8.3, 81.2, 97.4, 105.3), (-33.0, 200.0, -120.0), (-1, -1, -1), (3, -3, 2), -145.0, 0.71073),
]


def reduction_cases():
    out = []
    # kind, d*, lambda, cos2tm, I, sigma, p, c
    cases = [
        ("N", 2 * math.sin(math.radians(15.0)) / 1.0, 1.0, 0.0, 200.0, 20.0, 0.0, 0.0),  # sin 2t = 0.5
        ("X", 2 * math.sin(math.radians(45.0)) / 1.0, 1.0, 1.0, 50.0, 4.0, 0.0, 0.0),  # 2t = 90, LP^-1 2
        ("X", 0.6, 0.71073, 1.0 - (2 * 0.71073 / 6.7079) ** 2, 1234.5, 12.3, 0.02, 1.5),
        ("X", 1.1, 1.5418, 1.0 - (2 * 1.5418 / 6.7079) ** 2, 0.05, 1.0, 0.0, 0.0),
        ("N", 0.9, 1.2, 0.0, -3.0, 1.0, 0.0, 0.0),
        ("N", 0.4, 1.2, 0.0, 0.3, 10.0, 0.05, 0.0),
        ("T", 1.3, 1.4, 0.0, 500.0, 25.0, 0.01, 2.0),
        ("T", 0.7, 0.8, 0.0, 0.0, 3.0, 0.0, 0.0),
    ]
    for kind, dstar, lam, cos2tm, i, s, p, c in cases:
        if kind == "T":
            lp = (dstar / 2.0) ** 2 / lam ** 2
        else:
            sin2 = (lam * dstar / 2.0) ** 2
            lp = 2.0 * math.sqrt(sin2 - sin2 * sin2)
            if kind == "X":
                lp = 2.0 * lp / (cos2tm + 1.0 - lp * lp)
        sig = math.sqrt(s * s + (p * i) ** 2 + c)
        fsq, sfsq = i * lp, sig * lp
        f = math.sqrt(fsq) if fsq >= 0.1 * sfsq else -math.sqrt(0.1 * sfsq)
        sf = 0.5 * sfsq / max(abs(f), 0.01)
        out.append((kind, dstar, lam, cos2tm, i, s, p, c, lp, sig, fsq, sfsq, f, sf))
    return out


SILICON = ((5.431, 5.431, 5.431, 90, 90, 90), (40.0, 30.0, 20.0), (1, 1, 1), 0.71073)
# scan reflection, azimuths, intensities (must match screduce/tests/psi_test.cpp)
PSI_SCANS = [
    ((1, 1, 1), [0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0],
     [1.00, 0.90, 0.80, 0.85, 0.95, 1.05, 1.10, 1.02]),
    ((2, 2, 0), [10.0, 55.0, 100.0, 145.0, 190.0, 235.0, 280.0, 325.0],
     [0.50, 0.55, 0.60, 0.58, 0.52, 0.47, 0.45, 0.48]),
]
PSI_REFLECTIONS = [((1, 1, 1), 20.0), ((2, 0, 0), 0.0), ((2, 0, 0), 100.0), ((2, 0, 0), 250.0),
                   ((3, 1, 1), 45.0), ((2, 2, 0), 10.0), ((1, 1, 1), 0.0)]


def psi_model(senses):
    cell, orient, _, lam = SILICON
    scans = []
    for h, psis, vals in PSI_SCANS:
        phis, theta = [], 0.0
        for psi in psis:
            _, _, theta, phi, _, _, _, _ = setting(cell, orient, senses, h, psi, lam)
            phis.append(phi)
        corr = [1.0 / v for v in vals]
        n = len(phis)
        if sum((phis[i + 1] - phis[i] + 180.0) % 360.0 - 180.0 for i in range(n - 1)) < 0.0:
            phis.reverse()
            corr.reverse()
        i = n
        while i > 1 and phis[i - 1] > phis[i - 2]:
            i -= 1
        for j in range(i - 1):
            phis[j] -= 360.0
        scans.append((h, theta, phis, corr))

    def one(scan, phi):
        _, _, phis, corr = scan
        n = len(phis)
        if phi < phis[0]:
            phi += 360.0
        if phi > phis[-1]:
            phi -= 360.0
        i = 1
        while i < n and phis[i - 1] < phi:
            i += 1
        if i == 1:
            return corr[0], phi
        c = corr[i - 1] + (phis[i - 1] - phi) / (phis[i - 1] - phis[i - 2]) * (corr[i - 2] - corr[i - 1])
        return c, phi

    refl = []
    for h, psi in PSI_REFLECTIONS:
        _, _, theta, phi, _, _, _, _ = setting(cell, orient, senses, h, psi, lam)
        if theta <= scans[0][1]:
            f, _ = one(scans[0], phi)
        elif theta >= scans[-1][1]:
            f, _ = one(scans[-1], phi)
        else:
            u = next(k for k, sc in enumerate(scans) if sc[1] >= theta)
            lo, hi = scans[u - 1], scans[u]
            t = (theta - lo[1]) / (hi[1] - lo[1])
            cl, phi2 = one(lo, phi)
            cu, _ = one(hi, phi2)
            f = cl + t * (cu - cl)
        refl.append((h, psi, theta, phi, f))
    return scans, refl


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.path.join(here, "..", "screduce", "tests", "fixtures")
    with open(os.path.join(fixtures, "orientation.txt"), "w") as f:
        f.write("# a b c al be ga chi phi omega chir phir omgr h k l psi lambda | UB(9) dstar theta phi chi omega"
                " incident(3) reversed-diffracted(3)\n")
        for cell, orient, senses, h, psi, lam in ORIENTATION_CASES:
            ub, dstar, theta, phi, chi, omega, inc, dif = setting(cell, orient, senses, h, psi, lam)
            head = list(cell) + list(orient) + list(senses) + list(h) + [psi, lam]
            tail = list(ub.flatten()) + [dstar, theta, phi, chi, omega] + list(inc) + list(dif)
            f.write(" ".join(repr(float(v)) for v in head) + " | " + " ".join("%.9g" % v for v in tail) + "\n")
    # Senses +1, and the phi axis turning the other way (the tables then come out reversed).
    for name, senses in (("psi.txt", (1, 1, 1)), ("psi_phir.txt", (1, -1, 1))):
        scans, refl = psi_model(senses)
        with open(os.path.join(fixtures, name), "w") as f:
            for h, theta, phis, corr in scans:
                f.write("scan %d %d %d %.9g " % (h + (theta,)) + " ".join("%.9g" % v for v in phis + corr) + "\n")
            for h, psi, theta, phi, fac in refl:
                f.write("refl %d %d %d %.9g %.9g %.9g %.9g\n" % (h + (psi, theta, phi, fac)))
    with open(os.path.join(fixtures, "reduction.txt"), "w") as f:
        f.write("# kind dstar lambda cos2tm I sigI p c | LPinv sigI' F2 sigF2 F sigF\n")
        for row in reduction_cases():
            f.write(row[0] + " " + " ".join("%.9g" % v for v in row[1:8]) + " | " +
                    " ".join("%.9g" % v for v in row[8:]) + "\n")


if __name__ == "__main__":
    main()
