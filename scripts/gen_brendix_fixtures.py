#!/usr/bin/python3
"""Writes the fixtures of plotprogs/brendix/tests/fixtures/, computed independently of the C++ code with
Debian's python3-numpy and python3-scipy:

  dspacing.tsv  d-spacing of a position for the three histogram kinds: time of flight t = pos - zero,
                d = t/DIFC (DIFA = 0) or the positive root of DIFA d^2 + DIFC d - t = 0 by numpy.roots
                (the root that tends to t/DIFC); constant wavelength lambda/(2 sin((pos - zero)/2));
                energy dispersive 12.398/(2 pos sin(2theta/2)); "none" where no finite positive d exists.
                Columns: geometry difc difa zero wavelength twotheta position d
  normal.tsv    scipy.stats.norm.ppf(i/(n+1)) for i = 1..n, several n.  Columns: n i ppf
  slpint.tsv    least-squares lines by numpy.polyfit(x, y, 1) over the points with lo <= x <= hi.
                Rows "case lo hi a b" followed by "point x y" rows.
  residuals.tsv 4000 standard normal deviates from numpy.random.default_rng(7).normal.
  rebin.tsv     exact overlap averages of a step curve (value f(m) on [q(m), q(m+1)]) over nb equal bins:
                the integral of the step curve is the piecewise-linear cumulative sum, evaluated at the
                bin edges by numpy.interp, divided by the bin width.
                Rows "case n nb", then "q q f" rows, then "bin i value" rows.
  smooth.tsv    low-pass smoothing: the n values padded with zeros to m (the smallest power of two not below
                int(n + 2 pts)), numpy.fft.rfft, frequency k multiplied by max(0, 1 - (pts k/m)^2) (the
                Nyquist term by max(0, 1 - pts^2/4)), numpy.fft.irfft, the first n values.
                Rows "case n pts m", then "y value" rows (input), then "s value" rows (expected).
  raddis.tsv    D(r_i) = (2/pi) sum_j f(j) sin(Q'(j) r_i) dq by a direct numpy sum, with dq = (q(nb) - q(1))/nb,
                Q'(j) = q(1) + (j - 0.5) dq and r_i = (i - 1) rmax/(nb - 1).
                Rows "case nb rmax", then "g q f" rows (grid and binned values), then "d r D" rows.
Run:  /usr/bin/python3 scripts/gen_brendix_fixtures.py
"""
import argparse
import math
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402
import scipy.stats  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), "..", "plotprogs", "brendix", "tests", "fixtures")
HEAD = "# written by scripts/gen_brendix_fixtures.py (numpy, scipy); see its header\n"
DEG = 0.0174532925


def f32(v):
    return float(np.float32(v))


def dspacing_rows():
    rows = []
    tof = [(5.0, 0.0, 0.005), (5.0, -0.002, 0.005), (4.2, 0.0015, -0.01)]
    for difc, difa, zero in tof:
        for pos in (0.004, 0.005, 2.5, 7.25, 12.0, 19.5):
            t = f32(pos) - f32(zero)
            if difa == 0:
                d = t / difc if t > 0 else None
            else:
                roots = np.roots([difa, difc, -t])
                real = [r.real for r in roots if abs(r.imag) < 1e-12 and r.real > 0]
                # the branch that tends to t/DIFC for small DIFA
                d = min(real, key=lambda r: abs(r - t / difc)) if real and t > 0 else None
            rows.append(("T", difc, difa, zero, 0, 0, pos, d))
    # DIFA so negative that the root argument goes below zero
    rows.append(("T", 1.0, -0.1, 0.0, 0, 0, 5.0, None))
    for wl, zero in ((1.54056, 0.0), (1.5, -0.025)):
        for pos in (-0.5, 0.0, 5.0, 37.25, 90.0, 149.9):
            s = math.sin((f32(pos) - f32(zero)) / 2 * DEG)
            d = wl / (2 * s) if s > 0 else None
            rows.append(("C", 0, 0, zero, wl, 0, pos, d))
    rows.append(("C", 0, 0, 0.0, 0.0, 0, 30.0, None))  # no wavelength
    for tth in (10.0, 35.0):
        for pos in (0.0, 6.0, 25.5, 84.0):
            d = 12.398 / (2 * pos * math.sin(tth / 2 * DEG)) if pos > 0 else None
            rows.append(("E", 0, 0, 0, 0, tth, pos, d))
    with open(os.path.join(OUT, "dspacing.tsv"), "w") as f:
        f.write(HEAD)
        for g, difc, difa, zero, wl, tth, pos, d in rows:
            f.write("\t".join([g] + [repr(float(v)) for v in (difc, difa, zero, wl, tth, pos)] +
                              ["none" if d is None else repr(float(d))]) + "\n")


def normal_rows():
    with open(os.path.join(OUT, "normal.tsv"), "w") as f:
        f.write(HEAD)
        for n in (1, 2, 3, 4, 10, 101, 1000, 30000):
            idx = range(1, n + 1) if n <= 1000 else list(range(1, 200)) + list(range(14900, 15101)) + list(range(n - 199, n + 1))
            for i in idx:
                f.write(f"{n}\t{i}\t{scipy.stats.norm.ppf(i / (n + 1))!r}\n")
    rng = np.random.default_rng(7)
    with open(os.path.join(OUT, "residuals.tsv"), "w") as f:
        f.write(HEAD)
        for v in rng.normal(size=4000):
            f.write(f"{f32(v)!r}\n")


def slpint_rows():
    rng = np.random.default_rng(11)
    with open(os.path.join(OUT, "slpint.tsv"), "w") as f:
        f.write(HEAD)
        for case, (n, lo, hi) in enumerate(((40, -2.0, 2.0), (300, -1.0, 3.0), (25, -5.0, 5.0))):
            x = np.sort(np.float32(rng.uniform(-4, 4, n))).astype(float)
            y = np.float32(0.3 + 1.2 * x + rng.normal(scale=0.4, size=n)).astype(float)
            sel = (x >= lo) & (x <= hi)
            b, a = np.polyfit(x[sel], y[sel], 1)
            f.write(f"case\t{lo!r}\t{hi!r}\t{a!r}\t{b!r}\n")
            for xi, yi in zip(x, y):
                f.write(f"point\t{xi!r}\t{yi!r}\n")


def rebin_rows():
    rng = np.random.default_rng(3)
    with open(os.path.join(OUT, "rebin.tsv"), "w") as f:
        f.write(HEAD)
        for n, nb in ((50, 16), (200, 512), (2, 512), (800, 512)):
            q = np.sort(np.float32(rng.uniform(0.5, 12.0, n))).astype(float)
            fv = np.float32(rng.normal(size=n)).astype(float)
            cum = np.concatenate([[0.0], np.cumsum(fv[:-1] * np.diff(q))])
            edges = q[0] + np.arange(nb + 1) * (q[-1] - q[0]) / nb
            edges[-1] = q[-1]
            integral = np.interp(edges, q, cum)
            avg = np.diff(integral) / np.diff(edges)
            f.write(f"case\t{n}\t{nb}\n")
            for qi, fi in zip(q, fv):
                f.write(f"q\t{qi!r}\t{fi!r}\n")
            for i, v in enumerate(avg, 1):
                f.write(f"bin\t{i}\t{v!r}\n")


def smooth_rows():
    rng = np.random.default_rng(5)
    with open(os.path.join(OUT, "smooth.tsv"), "w") as f:
        f.write(HEAD)
        for n, pts in ((512, 10.0), (100, 3.5), (512, 300.0), (512, 1.0)):
            m = 2
            while m < int(n + 2 * pts):
                m *= 2
            x = np.linspace(0, 1, n)
            y = np.float32(np.sin(9 * x) * 50 + rng.normal(scale=5, size=n)).astype(float)
            padded = np.zeros(m)
            padded[:n] = y
            spec = np.fft.rfft(padded)
            k = np.arange(m // 2 + 1)
            w = np.maximum(0.0, 1 - (pts * k / m) ** 2)
            w[-1] = max(0.0, 1 - 0.25 * pts * pts)
            s = np.fft.irfft(spec * w, m)[:n]
            f.write(f"case\t{n}\t{pts!r}\t{m}\n")
            for v in y:
                f.write(f"y\t{v!r}\n")
            for v in s:
                f.write(f"s\t{v!r}\n")


def raddis_rows():
    rng = np.random.default_rng(9)
    nb = 512
    with open(os.path.join(OUT, "raddis.tsv"), "w") as f:
        f.write(HEAD)
        for qlo, qhi, rmax in ((0.8, 14.0, 10.0), (2.0, 6.5, 25.0)):
            delta = (qhi - qlo) / nb
            q = np.float32(qlo + (np.arange(1, nb + 1) - 0.5) * delta).astype(float)
            fv = np.float32(np.sin(2.35 * q) * np.exp(-0.02 * q * q) * 40 + rng.normal(scale=0.5, size=nb)).astype(float)
            dq = (q[-1] - q[0]) / nb
            qp = q[0] + (np.arange(1, nb + 1) - 0.5) * dq
            r = np.arange(nb) * rmax / (nb - 1)
            d = (2 / np.pi) * (np.sin(np.outer(r, qp)) * fv).sum(axis=1) * dq
            f.write(f"case\t{nb}\t{rmax!r}\n")
            for qi, fi in zip(q, fv):
                f.write(f"g\t{qi!r}\t{fi!r}\n")
            for ri, di in zip(r, d):
                f.write(f"d\t{ri!r}\t{di!r}\n")


os.makedirs(OUT, exist_ok=True)
dspacing_rows()
normal_rows()
slpint_rows()
rebin_rows()
smooth_rows()
raddis_rows()
