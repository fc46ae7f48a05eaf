#!/usr/bin/python3
"""Writes powder/tests/fixtures/profile_reference.tsv: reference values of the powder profile
functions computed in double precision with Debian's python3-scipy and python3-numpy, independently
of the C++ code: special functions from scipy.special, convolutions by scipy.integrate.quad, crossings
by scipy.optimize.brentq.

Rows (tab-separated, '#' starts a comment), by tag:
  gerfc  x  erfc(x)                                   scipy.special.erfc
  hfunc  x y flag  H  dH/dy                           exp(x) erfcx(y); flag 1 or y >= 6: the
                                                      large-argument closed form (also compared with
                                                      erfcx by the test within its accuracy)
  expint zx zy  Re Im                                 exp(z) E1(z), scipy.special.exp1
  psv    dt sig gam  value slope                      TCH pseudo-Voigt from its defining formula
  psvhw  sig gam  hwhm                                half width at half maximum, found by brentq
  fcj    dt tth sl hl sig gam  value                  pseudo-Voigt folded with the axial-divergence
                                                      weight over the angle, by quad
  btbg   dt alpha beta sig2  value                    exponential pair folded with a Gaussian (quad)
  btbl   dt alpha beta fwhm  value                    exponential pair folded with a Lorentzian (quad)
  epsv   dt alpha beta sig2 gam  value                pair folded with the TCH pseudo-Voigt (quad)
  ikg    dt alpha beta R sig2  value                  moderator pulse folded with a Gaussian (quad)
  ikl    dt alpha beta R fwhm  value                  moderator pulse folded with a Lorentzian (quad)
  ikd    dt alpha beta R sig2 gam  value              pulse folded with the TCH pseudo-Voigt (quad)
  extg   sigma cutoff  tmin tmax                      Gaussian crossings of cutoff x maximum
  extb   alpha beta sig2 cutoff  ttop tmin tmax       exponential pair with a Gaussian: maximum
                                                      and crossings (erfcx closed form, brentq)
  spline xp  y(column 1..4)                           natural cubic splines through TABLE below,
                                                      scipy.interpolate.CubicSpline(bc_type="natural"),
                                                      the end pieces extended outside the table

The moderator pulse is the finite-difference form of the Ikeda-Carpenter function with k = 0.05,
written out here as a sum of decaying exponentials (see pulse() below); the script checks it against
the analytic Ikeda-Carpenter function.

Usage: /usr/bin/python3 scripts/gen_profile_fixtures.py  (needs python3-scipy and python3-numpy)
"""
import argparse
import math
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402
from scipy import integrate, interpolate, optimize, special  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "powder", "tests", "fixtures",
                   "profile_reference.tsv")

rows = []


def row(tag, *values):
    rows.append("\t".join([tag] + ["%.10g" % v if isinstance(v, float) else str(v) for v in values]))


# ---------------------------------------------------------------- special functions
for x in [0.0, 1e-11, -1e-11, 1e-10, 0.1, -0.3, 0.3, 0.476, 0.4769, 0.4771, 0.478, -0.478, 1.0, 2.0, 3.0,
          3.99, 4.0, 4.01, -4.01, 5.0, 6.0, 6.37, 6.374, 6.375, -6.375, 7.0, -7.0, -2.5]:
    row("gerfc", x, float(special.erfc(x)))

two_over_sqrtpi = 2.0 / math.sqrt(math.pi)
for x, y, flag in [(0.0, 0.0, 0), (0.0, 0.3, 0), (-1.0, -0.3, 0), (0.5, 0.477, 0), (0.0, 2.0, 0),
                   (-3.0, 4.5, 0), (0.0, 5.99, 0), (0.0, 6.0, 0), (0.0, 8.0, 0), (-2.0, 30.0, 0),
                   (0.0, -6.3, 0), (0.0, -6.375, 0), (-50.0, -7.0, 0), (0.0, -2.0, 0), (-80.0, 2.0, 0),
                   (-74.0, 6.5, 0), (0.0, 1.0, 1), (0.0, 0.0, 1), (1.0, 6.5, 1), (0.0, -1.0, 1),
                   (-80.0, 3.0, 1)]:
    if flag == 1 or y >= 6.0:
        root = math.sqrt(y * y + 4.0 / math.pi)
        ex = 0.0 if x <= -75.0 else math.exp(x)
        h = ex * two_over_sqrtpi / (y + root)
        d = -h / root
    else:
        h = math.exp(x) * float(special.erfcx(y))
        if x + y * y <= -75.0:
            h = 0.0
        ex = 0.0 if x <= -75.0 else math.exp(x)
        d = 2.0 * y * h - two_over_sqrtpi * ex
    row("hfunc", x, y, flag, h, d)

for zx, zy in [(0.5, 0.5), (1.0, 3.0), (-2.0, 1.0), (3.9, 0.1), (-3.9, 0.5), (4.1, 0.0), (4.0, 0.5),
               (-10.0, 0.5), (-10.0, 2.7), (-10.0, 2.8), (-20.0, 1.0), (-31.0, 0.05), (-40.0, 0.5),
               (-60.0, 3.0), (10.0, 1.0), (2.0, 5.0), (-5.0, 8.0), (30.0, 10.0), (0.01, 0.2), (-0.5, 0.05),
               (-100.0, 20.0), (6.0, 0.0)]:
    z = complex(zx, zy)
    v = complex(special.exp1(z)) * np.exp(z)
    row("expint", zx, zy, v.real, v.imag)

# ---------------------------------------------------------------- pseudo-Voigt (TCH)
COFT = [1.0, 2.69269, 2.42843, 4.47163, 0.07842, 1.0]
COFN = [1.36603, -0.47719, 0.11116]


def tch(gg, gam):
    s5 = sum(COFT[i] * gg ** (5 - i) * gam ** i for i in range(6))
    fw = s5 ** 0.2
    q = gam / fw
    eta = COFN[0] * q + COFN[1] * q * q + COFN[2] * q ** 3
    return fw, eta


def psv(dt, sig, gam, clamp=True):
    s = max(math.sqrt(sig), 0.001)
    fw, eta = tch(2.35482 * s, gam)
    lor = (2.0 * fw / math.pi) / (4.0 * dt * dt + fw * fw)
    dlor = -8.0 * dt * lor / (4.0 * dt * dt + fw * fw)
    sp2 = (fw / 2.35482) ** 2
    e = -dt * dt / (2.0 * sp2)
    if clamp:
        e = max(e, -20.0)
    g = math.exp(e) / (math.sqrt(2.0 * math.pi) * math.sqrt(sp2))
    return eta * lor + (1 - eta) * g, eta * dlor - (1 - eta) * g * dt / sp2


for sig, gam in [(4.0, 0.0), (0.0, 0.0), (25.0, 3.0), (9.0, 12.0), (0.01, 5.0), (100.0, 0.5)]:
    for dt in [0.0, 0.7, -2.0, 5.0, 17.0, -40.0]:
        v, d = psv(dt, sig, gam)
        row("psv", dt, sig, gam, v, d)
    peak = psv(0.0, sig, gam, clamp=False)[0]
    hw = optimize.brentq(lambda t: psv(t, sig, gam, clamp=False)[0] - peak / 2.0, 1e-9, 1e3, xtol=1e-12)
    row("psvhw", sig, gam, hw)

# ---------------------------------------------------------------- axial divergence (FCJ)
def cosd(a):
    return math.cos(math.radians(a))


def acosd(a):
    return math.degrees(math.acos(a))


def fcj(dt, tth, sl, hl, sig, gam):
    A, B = sl, hl
    twoth = tth / 100.0
    c = cosd(twoth)
    t = math.sqrt(1 + (A + B) ** 2) * c
    emin = acosd(t) if abs(t) <= 1 else (0.0 if t > 0 else 180.0)
    ti = math.sqrt(1 + (A - B) ** 2) * c
    einfl = acosd(ti) if abs(ti) <= 1 else None

    def weight(delta):
        cd = cosd(delta)
        # cos^2 delta - cos^2 2theta, written so that it keeps its precision next to 2theta
        r = math.sin(math.radians(twoth - delta)) * math.sin(math.radians(twoth + delta))
        f = abs(c) / math.sqrt(r) if r > 0 else 0.0
        if einfl is not None and abs(delta - emin) > abs(einfl - emin):
            return 2 * min(A, B) * f / cd
        return ((A + B) * f - 1) / cd

    # delta = 2theta + sgn u^2 takes the 1/sqrt singularity at delta = 2theta out of the integrand
    sgn = 1.0 if emin > twoth else -1.0
    umax = math.sqrt(abs(emin - twoth))
    pts = None
    if einfl is not None and min(emin, twoth) < einfl < max(emin, twoth):
        pts = [math.sqrt(abs(einfl - twoth))]

    def mapped(fn):
        return lambda u: fn(twoth + sgn * u * u) * 2.0 * u

    num = integrate.quad(mapped(lambda d: weight(d) * psv(dt + tth - 100 * d, sig, gam)[0]), 1e-9, umax,
                         points=pts, limit=1000, epsabs=0.0, epsrel=1e-9)[0]
    den = integrate.quad(mapped(weight), 1e-9, umax, points=pts, limit=1000, epsabs=0.0, epsrel=1e-9)[0]
    return num / den


for tth, sl, hl, sig, gam in [(2000.0, 0.03, 0.03, 9.0, 3.0), (1000.0, 0.02, 0.01, 16.0, 2.0),
                              (4500.0, 0.03, 0.03, 4.0, 1.0), (15000.0, 0.03, 0.02, 25.0, 4.0)]:
    for dt in [-40.0, -15.0, -5.0, 0.0, 3.0, 10.0]:
        row("fcj", dt, tth, sl, hl, sig, gam, fcj(dt, tth, sl, hl, sig, gam))

# ---------------------------------------------------------------- exponential pair
def pair(t, a, b):
    n = a * b / (a + b)
    return n * math.exp(a * t) if t < 0 else n * math.exp(-b * t)


def gauss(x, s2):
    return math.exp(-x * x / (2 * s2)) / math.sqrt(2 * math.pi * s2)


def lorentzian(x, fw):
    return (fw / (2 * math.pi)) / (x * x + fw * fw / 4)


def fold(kernel, dt, a, b):
    lo = integrate.quad(lambda t: pair(t, a, b) * kernel(dt - t), -80.0 / a, 0.0, points=[dt] if dt < 0 else None,
                        limit=800, epsabs=1e-15, epsrel=1e-11)[0]
    hi = integrate.quad(lambda t: pair(t, a, b) * kernel(dt - t), 0.0, 80.0 / b, points=[dt] if dt > 0 else None,
                        limit=800, epsabs=1e-15, epsrel=1e-11)[0]
    return lo + hi


for a, b, s2 in [(0.2, 0.05, 25.0), (0.1, 0.1, 9.0), (1.0, 0.03, 4.0), (0.05, 0.5, 100.0)]:
    for dt in [-30.0, -6.0, 0.0, 4.0, 15.0, 60.0]:
        row("btbg", dt, a, b, s2, fold(lambda x: gauss(x, s2), dt, a, b))
for a, b, fw in [(0.2, 0.05, 5.0), (0.1, 0.1, 2.0), (1.0, 0.03, 8.0)]:
    for dt in [-30.0, -6.0, 0.0, 4.0, 15.0, 60.0]:
        row("btbl", dt, a, b, fw, fold(lambda x: lorentzian(x, fw), dt, a, b))


def psvkernel(sig2, gam, sfloor, gfloor):
    sg = max(math.sqrt(sig2), sfloor)
    g = max(gam, gfloor)
    fw, eta = tch(2.35482 * sg, g)
    sp2 = (fw / 2.35482) ** 2
    return lambda x: eta * lorentzian(x, fw) + (1 - eta) * gauss(x, sp2)


for a, b, s2, gam in [(0.2, 0.05, 25.0, 3.0), (0.1, 0.08, 9.0, 10.0), (0.5, 0.02, 0.00001, 0.01)]:
    k = psvkernel(s2, gam, 0.01, 0.1)
    for dt in [-20.0, -3.0, 0.0, 5.0, 25.0]:
        row("epsv", dt, a, b, s2, gam, fold(k, dt, a, b))

# ---------------------------------------------------------------- moderator pulse
DK = 0.05


def pulse_terms(a, b, r):
    am, ap = (1 - DK) * a, (1 + DK) * a
    x, y, z = am - b, a - b, ap - b
    c0 = (1 - DK * DK) * a / (4 * DK * DK)
    c1 = 2 * a * a * b * DK * DK * r / (x * y * z)
    c2 = r * ap / z - 1
    c3 = r * am / x - 1
    c4 = 2 * (r * a / y - 1)
    # pulse(t) = 2 c0 (c4 e^-at + c1 e^-bt - c2 e^-ap t - c3 e^-am t), t > 0
    return [(2 * c0 * c4, a), (2 * c0 * c1, b), (-2 * c0 * c2, ap), (-2 * c0 * c3, am)]


def pulse(t, terms):
    if t < 0:
        return 0.0
    return sum(c * math.exp(-k * t) for c, k in terms)


def ikeda_carpenter(t, a, b, r):
    if t < 0:
        return 0.0
    slow = 2 * r * a * a * b / (a - b) ** 3 * (math.exp(-b * t) - math.exp(-a * t) *
                                                (1 + (a - b) * t + 0.5 * (a - b) ** 2 * t * t))
    return 0.5 * a * ((1 - r) * a * a * t * t * math.exp(-a * t) + slow)


def pulse_fold(kernel, dt, terms):
    return sum(c * integrate.quad(lambda t: math.exp(-k * t) * kernel(dt - t), 0.0, 80.0 / k,
                                  points=[dt] if dt > 0 else None, limit=800, epsabs=1e-15, epsrel=1e-11)[0]
               for c, k in terms)


for a, b, r in [(0.3, 0.05, 0.6), (0.15, 0.02, 0.0), (0.5, 0.1, 1.0)]:
    terms = pulse_terms(a, b, r)
    # the finite-difference pulse follows the analytic one closely and has unit area
    tt = np.linspace(0.0, 20.0 / b, 2001)
    diff = max(abs(pulse(t, terms) - ikeda_carpenter(t, a, b, r)) for t in tt)
    assert diff < 0.01 * max(ikeda_carpenter(t, a, b, r) for t in tt), (a, b, r, diff)
    area = integrate.quad(lambda t: pulse(t, terms), 0.0, np.inf, limit=400)[0]
    assert abs(area - 1.0) < 1e-9, area
    for s2 in [16.0, 2.0]:
        for dt in [-10.0, 0.0, 8.0, 30.0]:
            row("ikg", dt, a, b, r, s2, pulse_fold(lambda x: gauss(x, s2), dt, terms))
    for fw in [3.0]:
        for dt in [-10.0, 0.0, 8.0, 30.0]:
            row("ikl", dt, a, b, r, fw, pulse_fold(lambda x: lorentzian(x, fw), dt, terms))
    for s2, gam in [(16.0, 3.0), (4.0, 8.0)]:
        fw, eta = tch(2.35482 * math.sqrt(s2), gam)
        sp2 = (fw / 2.35482) ** 2
        for dt in [-10.0, 0.0, 8.0, 30.0]:
            v = pulse_fold(lambda x: eta * lorentzian(x, fw) + (1 - eta) * gauss(x, sp2), dt, terms)
            row("ikd", dt, a, b, r, s2, gam, v)

# ---------------------------------------------------------------- extents
for sigma, cut in [(8.5, 0.01), (3.0, 0.05), (20.0, 0.001)]:
    x = sigma * math.sqrt(2 * math.log(1 / cut))
    row("extg", sigma, cut, -x, x)


def btb_closed(dt, a, b, s2):
    n = a * b / (2 * (a + b))
    s = math.sqrt(2 * s2)
    x = -dt * dt / (2 * s2)
    y1 = (a * s2 + dt) / s
    y2 = (b * s2 - dt) / s
    return n * (h(x, y1) + h(x, y2))


def h(x, y):
    # exp(x) erfcx(y) without overflow for negative y
    if y >= 0:
        return math.exp(x) * special.erfcx(y)
    return 2.0 * math.exp(x + y * y) - math.exp(x) * special.erfcx(-y)


for a, b, s2, cut in [(0.2, 0.05, 25.0, 0.01), (0.1, 0.03, 100.0, 0.005)]:
    top = optimize.minimize_scalar(lambda t: -btb_closed(t, a, b, s2), bounds=(-50.0, 50.0), method="bounded",
                                   options={"xatol": 1e-9}).x
    fmax = btb_closed(top, a, b, s2)
    lo = optimize.brentq(lambda t: btb_closed(t, a, b, s2) - cut * fmax, top - 1000, top, xtol=1e-10)
    hi = optimize.brentq(lambda t: btb_closed(t, a, b, s2) - cut * fmax, top, top + 5000, xtol=1e-10)
    row("extb", a, b, s2, cut, top, lo, hi)

# ---------------------------------------------------------------- lookup-table splines
TABLE_X = [0.5, 1.0, 1.6, 2.5, 4.0]
TABLE_Y = [[1.0, -2.0, 0.5, 3.0, 2.0], [0.30, 0.25, 0.21, 0.18, 0.16], [0.050, 0.045, 0.041, 0.037, 0.030],
           [10.0, 12.0, 15.0, 14.0, 11.0]]
splines = [interpolate.CubicSpline(TABLE_X, y, bc_type="natural", extrapolate=True) for y in TABLE_Y]
for xp in [0.3, 0.5, 0.8, 1.0, 1.3, 2.0, 3.9, 4.0, 4.6]:
    row("spline", xp, *[float(sp(xp)) for sp in splines])

with open(OUT, "w") as f:
    f.write("# Profile-function references; written by scripts/gen_profile_fixtures.py (scipy %s, numpy %s)\n"
            % (__import__("scipy").__version__, np.__version__))
    f.write("\n".join(rows) + "\n")
print("wrote", OUT, len(rows), "rows")
