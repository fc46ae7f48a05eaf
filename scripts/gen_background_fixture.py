#!/usr/bin/python3
"""Writes powder/background/tests/fixtures/background.tsv: the nine powder background functions evaluated
here, independently of the C++ code, with Debian's python3-numpy and python3-sympy.

  type 1  numpy.polynomial.chebyshev.chebval at t = 2(x - xmin)/(xmax - xmin) - 1
  type 2  sum c(i) cos((i-1) phi), phi = x * tofscale (time of flight) or x, in degrees
  type 3  c(1) + c(2) x + sum c(2j+1) sin(Q c(2j+2))/(Q c(2j+2))
  type 4  c(1) + sum c(i) Q^(2(i-1))/(i-1)!           (math.factorial)
  type 5  c(1) + sum c(i) (i-1)!/Q^(2(i-1))
  type 6  c(1) + sum c(i) g(i), g(even i) = Q^i/(i/2)!, g(odd i) = 1/g(i-1)
  type 7  numpy.interp of the N coefficients on N points equally spaced in x from xmin to xmax
  type 8  numpy.interp on N points equally spaced in 1/x from 1/xmin to 1/xmax (N = 2: linear in x, as
          type 7)
  type 9  power series of type 4 over Np terms, then per Debye term j (first coefficient m = Np + 3j - 2,
          counted while m < N): kind 1 A exp(-U Q^2/2) sin(QR)/(QR); kinds 2 and 3 the first and second
          derivatives of that expression with respect to R, taken by sympy.diff.

Q (1/angstrom): time of flight 2 pi DIFC / x, constant wavelength 4 pi sin(x/2)/lambda, energy dispersive
4 pi x sin(2theta/2)/12.398, with 2 pi = 6.2831855 and degrees to radians 0.0174532925 as the programs use
them. Positions are in milliseconds, degrees or keV. Types 7 and 8 are also probed outside xmin..xmax,
where they take the end values: c(1) below xmin, c(N) above xmax.

Columns (tab-separated, '#' starts a comment):
  geometry tofscale difc wavlen xmin xmax type N Np kinds(12, comma-separated) coefficients(comma-separated)
  x expected
Run:  /usr/bin/python3 scripts/gen_background_fixture.py
"""
import argparse
import math
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402
import sympy  # noqa: E402

TWO_PI = 6.2831855
DEG = 0.0174532925
OUT = os.path.join(os.path.dirname(__file__), "..", "powder", "background", "tests", "fixtures", "background.tsv")

Qs, Rs, As, Us = sympy.symbols("Q R A U", positive=True)
debye = As * sympy.exp(-Us * Qs**2 / 2) * sympy.sin(Qs * Rs) / (Qs * Rs)
kind_expr = {1: debye, 2: sympy.diff(debye, Rs), 3: sympy.diff(debye, Rs, 2)}
kind_fn = {k: sympy.lambdify((As, Rs, Us, Qs), e, "math") for k, e in kind_expr.items()}


def q_of(geom, difc, wavlen, x):
    if geom == "T":
        return TWO_PI * difc / x
    if geom == "C":
        return 2 * TWO_PI * math.sin(x / 2 * DEG) / wavlen
    return 2 * TWO_PI * x * math.sin(wavlen / 2 * DEG) / 12.398


def evaluate(geom, tofscale, difc, wavlen, xmin, xmax, typ, n, npow, kinds, c, x):
    q = q_of(geom, difc, wavlen, x)
    c = list(c) + [0.0] * 40
    if typ == 1:
        return np.polynomial.chebyshev.chebval(2 * (x - xmin) / (xmax - xmin) - 1, c[:n])
    if typ == 2:
        phi = x * tofscale if geom == "T" else x
        return sum(c[i] * math.cos(i * phi * DEG) for i in range(n))
    if typ == 3:
        b = c[0] + c[1] * x
        for j in range(1, (n - 2) // 2 + 1):
            u = q * c[2 * j + 1]
            b += c[2 * j] * math.sin(u) / u
        return b
    if typ == 4:
        return c[0] + sum(c[i - 1] * q ** (2 * (i - 1)) / math.factorial(i - 1) for i in range(2, n + 1))
    if typ == 5:
        return c[0] + sum(c[i - 1] * math.factorial(i - 1) / q ** (2 * (i - 1)) for i in range(2, n + 1))
    if typ == 6:
        def g(i):
            return q**i / math.factorial(i // 2) if i % 2 == 0 else 1 / g(i - 1)
        return c[0] + sum(c[i - 1] * g(i) for i in range(2, n + 1))
    if typ in (7, 8):
        if x <= xmin or n == 1:
            return c[0]
        if x >= xmax:
            return c[n - 1]
        if typ == 7 or n == 2:
            nodes = np.linspace(xmin, xmax, n)
            return float(np.interp(x, nodes, c[:n]))
        nodes = np.linspace(0.0, 1 / xmin - 1 / xmax, n)
        return float(np.interp(1 / xmin - 1 / x, nodes, c[:n]))
    if typ == 9:
        b = 0.0
        if npow > 0:
            b = c[0] + sum(c[i - 1] * q ** (2 * (i - 1)) / math.factorial(i - 1) for i in range(2, npow + 1))
        for j in range(1, 13):
            m = npow + 3 * j - 2
            if m < n and kinds[j - 1] in (1, 2, 3):
                b += kind_fn[kinds[j - 1]](c[m - 1], c[m], c[m + 1], q)
        return b
    raise ValueError(typ)


# (geometry, tofscale, difc, wavlen, xmin, xmax) per histogram kind
TOF = ("T", 180 / 19.9, 5.0, 0.0, 2.5, 19.5)
CW = ("C", 0.0, 0.0, 1.54056, 5.0, 150.0)
ED = ("E", 0.0, 0.0, 10.0, 6.0, 84.0)

rng = np.random.default_rng(20261213)


def coefs(n, scale=1.0):
    return [float(np.float32(v)) for v in rng.uniform(-scale, scale, n)]


cases = []  # (hist, type, N, Np, kinds, c, xs)
for hist in (TOF, CW, ED):
    lo, hi = hist[4], hist[5]
    xs = list(np.linspace(lo, hi, 7)[1:-1]) + [lo, hi]
    cases.append((hist, 1, 1, 0, [0] * 12, [2.5], xs))
    cases.append((hist, 1, 6, 0, [0] * 12, coefs(6, 10), xs))
    cases.append((hist, 2, 5, 0, [0] * 12, coefs(5, 10), xs))
    cases.append((hist, 3, 3, 0, [0] * 12, coefs(3, 5), xs))
    cases.append((hist, 3, 6, 0, [0] * 12, [3.0, -0.01, 50.0, 2.35, -20.0, 3.8], xs))
    cases.append((hist, 4, 4, 0, [0] * 12, coefs(4, 2), xs))
    cases.append((hist, 5, 4, 0, [0] * 12, coefs(4, 2), xs))
    cases.append((hist, 6, 6, 0, [0] * 12, coefs(6, 2), xs))
    out = [lo - 0.3 * (hi - lo) / 4, hi + 0.5]
    cases.append((hist, 7, 2, 0, [0] * 12, coefs(2, 10), xs + out))
    cases.append((hist, 7, 9, 0, [0] * 12, coefs(9, 10), xs + out))
    cases.append((hist, 8, 2, 0, [0] * 12, coefs(2, 10), xs + out))
    cases.append((hist, 8, 7, 0, [0] * 12, coefs(7, 10), xs + out))
    # type 9: power series of 2 terms, Debye terms of each kind; the last term is cut by m < N
    cases.append((hist, 9, 11, 2, [1, 2, 3, 1] + [0] * 8,
                  [10.0, 0.5, 40.0, 2.35, 0.01, -15.0, 3.84, 0.02, 8.0, 4.5, 0.015], xs))
    cases.append((hist, 9, 3, 0, [1] + [0] * 11, [25.0, 2.8, 0.008], xs))
    cases.append((hist, 9, 7, 1, [3, 2, 1] + [0] * 9, [5.0, -3.0, 1.9, 0.004, 6.0, 2.7, 0.0], xs))

with open(OUT, "w") as f:
    f.write("# written by scripts/gen_background_fixture.py (numpy, sympy); see its header\n")
    for hist, typ, n, npow, kinds, c, xs in cases:
        geom, tofscale, difc, wavlen, xmin, xmax = hist
        for x in xs:
            x = float(np.float32(x))
            v = evaluate(geom, tofscale, difc, wavlen, xmin, xmax, typ, n, npow, kinds, c, x)
            f.write("\t".join([geom, repr(tofscale), repr(difc), repr(wavlen), repr(xmin), repr(xmax), str(typ),
                               str(n), str(npow), ",".join(map(str, kinds)), ",".join(repr(v) for v in c),
                               repr(x), repr(float(v))]) + "\n")
