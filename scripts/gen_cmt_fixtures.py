#!/usr/bin/python3
"""Writes the covariance-file fixtures of reports/lsresults/tests/fixtures/: NAME.CMT files in the
least-squares program's unformatted form (4-byte little-endian lengths around each record) and
cmt_expect.tsv, the variances and covariances of the parameters computed here with Debian's
python3-numpy as c_i^T V c_j, where V is the covariance matrix of the variables and c_i the column of
derivatives (constraint coefficients) of parameter i.

V = (J^T J)^-1 * chi^2 from a random Jacobian J (seeded), rounded to 32-bit reals as the file stores it.
The banded file keeps only |a-b| <= MBW of V (the rest counts as 0) and carries one deliberately
inconsistent element V(1,2) so that the parameter var1 - var2 has a negative variance.

Files:
  full.CMT        full matrix, NCYCLE 7, SUMDSQ 140
  old.CMT         the same in the older form (record 1 without SUMDSQ)
  banded.CMT      MBW 2, NCYCLE 7, SUMDSQ 1.4
  bad_npar.CMT    NPAR 15001
  bad_matsiz.CMT  MATSIZ one short of NVAR(NVAR+1)/2
  bad_code.CMT    a CODE naming variable NVAR+1
  truncated.CMT   full.CMT cut in the middle of record 2

Rows of cmt_expect.tsv (tab-separated, '#' starts a comment):
  var  file  parameter  variance          (parameter numbers count from 1)
  cov  file  i  j  covariance
  name parameter  name                    (the parameter names, the same in every file)

Usage: /usr/bin/python3 scripts/gen_cmt_fixtures.py
"""
import argparse
import os
import struct

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reports", "lsresults", "tests",
                   "fixtures")
f32 = np.float32

# Parameter names: phase 1 atoms 1 (anisotropic), 2 (isotropic) and 5 (anisotropic, atom numbers 3 and 4
# are gaps); a duplicate name (the first one counts) and one that matches only on 7 characters; phase 2
# macromolecular atoms 1 and 10 (hexadecimal 000A).
NAMES = ["1  1FRAC", "1  1X   ", "1  1Y   ", "1  1Z   ", "1  1U11 ", "1  1U22 ", "1  1U33 ", "1  1U12 ",
         "1  1U13 ", "1  1U23 ", "1  2X   ", "1  2UISO", "1  5X   ", "1  5Y   ", "1  5U11 ", "1  2X   ",
         "1  5FRAX", "20001X  ", "20001UIS", "2000AX  ", "2000AFRA", "1  5Z   "]
NVAR = 10

# Constraint table: parameter -> [(variable, coefficient)]. Sums of variables, scaled and negated
# variables, and parameters that share variables.
TABLE = {
    1: [(1, 1.0)],
    2: [(2, 1.0)],
    3: [(2, 1.0), (3, 1.0)],
    4: [(4, -0.5)],
    5: [(5, 1.0)],
    6: [(5, 1.0)],
    7: [(6, 2.0), (5, 0.25)],
    8: [(7, 1.0)],
    9: [(8, 1.0), (9, -1.0)],
    10: [(9, 0.75)],
    11: [(3, 1.0), (10, 1.0)],
    12: [(10, 1.0)],
    13: [(1, 1.0), (2, -1.0)],
    14: [(4, 1.0), (8, 0.5), (10, 0.25)],
    15: [(6, 1.0)],
    16: [(1, 3.0)],
    17: [(7, 0.5)],
    18: [(3, 1.0)],
    19: [(9, 1.0), (10, 1.0)],
    20: [(6, -1.0)],
    21: [(2, 0.5)],
    # parameter 22 is not refined: no entries
}


def covariance():
    rng = np.random.default_rng(20261212)
    jac = rng.normal(size=(40, NVAR))
    chi2 = 1.37
    v = np.linalg.inv(jac.T @ jac) * chi2
    return v.astype(f32).astype(np.float64)


def packed_full(v):
    out = []
    for r in range(NVAR):
        for c in range(r, NVAR):
            out.append(v[r, c])
    return out


def packed_band(v, mbw):
    out = [0.0] * ((mbw + 1) * NVAR)
    for a in range(1, NVAR + 1):
        for b in range(max(1, a - mbw), a + 1):
            out[(mbw + 1) * a - (a - b) - 1] = v[a - 1, b - 1]
    return out


def record(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def rec1(ncycle, names, nvar, sumdsq, old=False):
    data = struct.pack("<ii", ncycle, len(names)) + b"".join(n.encode() for n in names)
    data += struct.pack("<i", nvar) + b"".join(("V%07d" % (k + 1)).encode() for k in range(nvar))
    if not old:
        data += struct.pack("<f", sumdsq)
    return record(data)


def rec2(matsiz, mbw, values):
    return record(struct.pack("<ii", matsiz, mbw) + struct.pack("<%df" % len(values), *values))


def rec3(pairs):
    data = struct.pack("<i", len(pairs))
    for code, coef in pairs:
        data += struct.pack("<if", code, coef)
    return record(data)


def table_pairs(bad_variable=False):
    pairs = []
    for p in sorted(TABLE):
        for var, coef in sorted(TABLE[p]):
            pairs.append((p * 65536 + var, coef))
    if bad_variable:
        code, coef = pairs[-1]
        pairs[-1] = (code // 65536 * 65536 + NVAR + 1, coef)
    return pairs


def coefficient_vector(p):
    c = np.zeros(NVAR)
    for var, coef in TABLE.get(p, []):
        c[var - 1] += float(f32(coef))
    return c


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    v = covariance()
    npar = len(NAMES)
    full = packed_full(v)
    body = rec2(len(full), 0, full) + rec3(table_pairs())
    write("full.CMT", rec1(7, NAMES, NVAR, 140.0) + body)
    write("old.CMT", rec1(7, NAMES, NVAR, 0.0, old=True) + body)
    mbw = 2
    vb = np.where(np.abs(np.subtract.outer(np.arange(NVAR), np.arange(NVAR))) <= mbw, v, 0.0)
    vb[0, 1] = vb[1, 0] = float(f32(2.0 * np.sqrt(v[0, 0] * v[1, 1])))  # var1 - var2 turns negative
    band = packed_band(vb, mbw)
    write("banded.CMT", rec1(7, NAMES, NVAR, 1.4) + rec2(len(band), mbw, band) + rec3(table_pairs()))
    bad = rec1(7, NAMES, NVAR, 1.0)
    bad_npar = bytearray(bad)
    bad_npar[8:12] = struct.pack("<i", 15001)
    write("bad_npar.CMT", bytes(bad_npar) + body)
    write("bad_matsiz.CMT", bad + rec2(len(full) - 1, 0, full[:-1]) + rec3(table_pairs()))
    write("bad_code.CMT", bad + rec2(len(full), 0, full) + rec3(table_pairs(bad_variable=True)))
    whole = rec1(7, NAMES, NVAR, 140.0) + body
    write("truncated.CMT", whole[: len(rec1(7, NAMES, NVAR, 140.0)) + 100])

    with open(os.path.join(OUT, "cmt_expect.tsv"), "w") as f:
        f.write("# Generated by scripts/gen_cmt_fixtures.py: variances and covariances c_i^T V c_j (numpy)\n")
        for m, n in enumerate(NAMES, 1):
            f.write("name\t%d\t%s\n" % (m, n))
        for fname, mat in (("full", v), ("banded", vb)):
            for p in range(1, npar + 1):
                c = coefficient_vector(p)
                f.write("var\t%s\t%d\t%.9g\n" % (fname, p, c @ mat @ c))
            for i in range(1, npar + 1):
                for j in range(i + 1, npar + 1):
                    ci, cj = coefficient_vector(i), coefficient_vector(j)
                    f.write("cov\t%s\t%d\t%d\t%.9g\n" % (fname, i, j, ci @ mat @ cj))


if __name__ == "__main__":
    main()
