#!/usr/bin/python3
"""Writes samples/sc_xray/SISC.EXP and SISC.S01: a small single-crystal X-ray experiment for HOLMA.

Silicon (a = 5.431 A, F d -3 m) measured with Mo K-alpha on a four-circle diffractometer, oriented by
chi 40, phi 30, omega 20 (axis senses +1), no absorption correction, one listing line per reflection.
The reflections are the allowed ones of F d -3 m with 0 < d* <= 1.0 (h k l all odd, or all even with
h + k + l divisible by 4), l >= 0; each is a measured record as the import writes it (indices as reals,
code 11011, psi 0, wavelength 0.71073, I and sigma(I) in the F^2 words, -1 in word 23). The intensities
are those of the import sample (scripts/gen_samples.py): silicon's |F|^2 from gemmi with its displacement
parameter, on the F^2 scale (Lp divided out, as the reduction expects of a record never reduced), with
counting noise from numpy with a fixed seed; the crystal is taken as not absorbing, as the experiment's
settings say. Records are 36 little-endian 32-bit words.

Run: /usr/bin/python3 scripts/gen_sc_sample.py
"""
import argparse
import os
import struct

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

from gen_samples import MO_KALPHA1, SC_SILICON, sc_measure  # noqa: E402

A = SC_SILICON[0][0]


def rec(key, value):
    return (key.ljust(12) + value).ljust(80)[:80] + "\r\n"


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "sc_xray")
    os.makedirs(out, exist_ok=True)
    refl = []
    for h in range(-5, 6):
        for k in range(-5, 6):
            for l in range(0, 6):
                if (h, k, l) == (0, 0, 0):
                    continue
                odd = all(v % 2 for v in (h, k, l))
                even = all(v % 2 == 0 for v in (h, k, l)) and (h + k + l) % 4 == 0
                dstar = np.sqrt(h * h + k * k + l * l) / A
                if (odd or even) and dstar <= 1.0:
                    refl.append((h, k, l, dstar))
    body = b""
    measured = sc_measure([r[:3] for r in refl], MO_KALPHA1, [1.0] * len(refl), np.random.default_rng(20261219))
    for (h, k, l, dstar), (i, s) in zip(refl, measured):
        w = [0] * 36
        words = []
        for n in range(36):
            if n < 3:
                words.append(struct.pack("<f", float((h, k, l)[n])))
            elif n == 4:
                words.append(struct.pack("<i", 11011))
            elif n == 7:
                words.append(struct.pack("<f", MO_KALPHA1))
            elif n == 8:
                words.append(struct.pack("<f", float(i)))
            elif n == 9:
                words.append(struct.pack("<f", float(s)))
            elif n == 22:
                words.append(struct.pack("<f", -1.0))
            else:
                words.append(struct.pack("<i", w[n]))
        body += b"".join(words)
    with open(os.path.join(out, "SISC.S01"), "wb") as f:
        f.write(body)
    lines = [
        rec("     VERSION", "    6     Sat Dec 12 10:00:00 2026"),
        rec("      DESCR ", "  Silicon single-crystal sample"),
        rec(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
        rec("CRS1    PNAM", "  Silicon"),
        rec("CRS1  SG SYM", "  F d -3 m"),
        rec("CRS1  ABC   ", "  5.431000  5.431000  5.431000"),
        rec("CRS1  ANGLES", "   90.0000   90.0000   90.0000"),
        rec(" EXPR  NHST ", "    1"),
        rec(" EXPR  HTYP1", "  SXCI"),
        rec("INST  NINSTS", "    1"),
        rec("INST 1  IFIL", "  p3.ins"),
        rec("INST 1CHIR  ", "         1"),
        rec("INST 1OMGR  ", "         1"),
        rec("INST 1PHIR  ", "         1"),
        rec("HST  1  INST", "    1"),
        rec("HST  1  HNAM", "  Silicon, Mo K-alpha, four-circle"),
        rec("HST  1 CDAT1", "  MoKa  NONE     T  0.10  0.00  1.00 0    0.0000"),
        rec("HST  1LAMBDA", "  0.710730  0.709300  0.713590"),
        rec("HST  1O-CHI ", "    40.000"),
        rec("HST  1O-PHI ", "    30.000"),
        rec("HST  1O-OMG ", "    20.000"),
        rec("HST  1REFLEN", "   36"),
        rec("HST  1 NREF ", "%5d" % len(refl)),
        rec("ZZZZZZZZZZZZ", "  Last EXP file record"),
    ]
    with open(os.path.join(out, "SISC.EXP"), "w", newline="") as f:
        f.write("".join(lines))


if __name__ == "__main__":
    main()
