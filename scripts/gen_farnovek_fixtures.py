#!/usr/bin/python3
"""Writes the experiment of the CIF writer's end-to-end tests, reports/farnovek/tests/fixtures/cift/:
CIFT.EXP with nine phases (every crystal system, rhombohedral axes, each monoclinic unique axis, a
macromolecular phase, isotropic and anisotropic atoms, atom-number gaps), eight histograms (constant
wavelength X-ray with two wavelengths, constant wavelength neutron with one, neutron time of flight,
single crystal NAME.Snn, merged single crystal NAME.Mnn, one marked '*', a restraint histogram, a
powder histogram of one point and no reflections), their profile and reflection files with calculated
values filled in, the covariance file CIFT.CMT, and expect.json: what the CIF file must hold, computed
here independently:
  - su of refined parameters: sqrt(c^T V c) with numpy, V = (J^T J)^-1 chi^2 from a random Jacobian;
  - site multiplicities from gemmi's symmetry operations (orbit of the position), Ueq with numpy from
    the metric tensor, atom-type counts as occupancy x multiplicity;
  - backgrounds of the point tables with numpy from the functions' definitions (Chebyshev series,
    cosine series, linear interpolation) plus the profile file's background;
  - d-spacings of time of flight from the quadratic DIFC, DIFA, zero relation;
  - the reflection lists as the program must select and order them.

Usage: /usr/bin/python3 scripts/gen_farnovek_fixtures.py
"""
import argparse
import json
import math
import os
import struct

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402
import numpy as np  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reports", "farnovek", "tests",
                   "fixtures", "cift")
rng = np.random.default_rng(20261213)
f32 = lambda v: float(np.float32(v))


def rec(key, value=""):
    return ((key + " " * 12)[:12] + value).ljust(80)[:80]


def f10(*values, fmt="%10.5f"):
    return "".join(fmt % v for v in values)


# ---------------------------------------------------------------- phases
# (symbol in the experiment, gemmi name, abc, abcsig, angles, angsig, atoms)
# atom: (number, label, type, xyz, frac, flag, U (Uiso or six terms))
PHASES = {
    1: ("P 21/c", "P 1 21/c 1", (5.4321, 7.1234, 9.8765), (0.0012, 0.0021, 0.0034), (90, 101.234, 90),
        (0, 0.012, 0), [
            (1, "FE1", "FE", (0.1234, 0.2345, 0.3456), 1.0, "A", (0.011, 0.012, 0.013, 0.001, 0.002, 0.003)),
            (2, "O2", "O", (0.4, 0.1, 0.25), 0.9, "I", 0.025),
            (5, "O5", "O", (0.0, 0.5, 0.5), 0.5, "A", (0.021, 0.022, 0.023, 0.0, 0.001, 0.0)),
        ]),
    2: ("P 42/m n m", "P 42/m n m", (4.5933, 4.5933, 2.9592), (0.0005, 0.0005, 0.0003), (90, 90, 90), (0, 0, 0), [
        (1, "TI1", "TI", (0.0, 0.0, 0.0), 1.0, "I", 0.005),
        (2, "O1", "O", (0.3048, 0.3048, 0.0), 1.0, "A", (0.007, 0.007, 0.005, -0.002, 0.0, 0.0)),
    ]),
    3: ("P 63/m m c", "P 63/m m c", (2.5071, 2.5071, 4.0695), (0.0002, 0.0002, 0.0005), (90, 90, 120), (0, 0, 0), [
        (1, "ZN1", "ZN", (1 / 3, 2 / 3, 0.25), 1.0, "I", 0.012),
    ]),
    4: ("R -3 m R", "R -3 m:R", (5.1280, 5.1280, 5.1280), (0.001, 0.001, 0.001), (55.28, 55.28, 55.28),
        (0.02, 0.02, 0.02), [
            (1, "AL1", "AL", (0.352, 0.352, 0.352), 1.0, "I", 0.004),
            (3, "O1", "O", (0.556, -0.056, 0.25), 1.0, "I", 0.006),
        ]),
    5: ("F m 3 m", "F m -3 m", (5.6402, 5.6402, 5.6402), (0.0003, 0.0003, 0.0003), (90, 90, 90), (0, 0, 0), [
        (1, "NA1", "NA", (0.0, 0.0, 0.0), 1.0, "I", 0.015),
        (2, "CL1", "CL", (0.5, 0.5, 0.5), 1.0, "I", 0.013),
        (4, "X4", "XX", (0.25, 0.25, 0.25), 0.1, "I", 0.02),
    ]),
    6: ("P 21 21 21", "P 21 21 21", (50.123, 60.456, 70.789), (0.01, 0.02, 0.03), (90, 90, 90), (0, 0, 0), [
        (1, "CA1", "C", (0.12345, 0.23456, 0.34567), 1.0, "", 0.0312),
        (10, "OB10", "O", (0.5, 0.25, 0.125), 1.0, "", 0.0456),
    ]),
    7: ("P 2/m 1 1", "P 2/m 1 1", (4.1, 5.2, 6.3), (0.001, 0.002, 0.003), (95.5, 90, 90), (0.05, 0, 0), [
        (1, "SI1", "SI", (0.5, 0.0, 0.0), 1.0, "I", 0.01),
    ]),
    8: ("P 1 1 21/b", "P 1 1 21/b", (4.5, 5.5, 6.5), (0.001, 0.001, 0.001), (90, 90, 112.3), (0, 0, 0.03), [
        (1, "MN1", "MN", (0.1, 0.2, 0.3), 1.0, "I", 0.01),
    ]),
    9: ("P -1", "P -1", (3.1, 4.2, 5.3), (0.001, 0.002, 0.003), (80.1, 85.2, 95.3), (0.01, 0.02, 0.03), [
        (1, "F1", "F", (0.1, 0.2, 0.3), 1.0, "A", (0.01, 0.02, 0.03, 0.001, 0.002, 0.003)),
        (2, "F2", "F", (0.0, 0.0, 0.0), 1.0, "I", 0.02),
    ]),
}
PHASE_TYPES = [1, 1, 1, 1, 1, 4, 1, 1, 1]
TYPES = ["FE", "O", "TI", "ZN", "AL", "NA", "CL", "C", "SI", "MN", "F"]

# ---------------------------------------------------------------- covariance
NVAR = 12
# parameter name -> [(variable, coefficient)]
CONSTRAINTS = [
    ("1  1FRAC", [(1, 1.0)]), ("1  1X   ", [(2, 1.0)]), ("1  1Y   ", [(3, 1.0), (4, 1.0)]),
    ("1  1Z   ", [(4, -0.5)]), ("1  1U11 ", [(5, 1.0)]), ("1  1U22 ", [(6, 1.0)]), ("1  1U33 ", [(7, 1.0)]),
    ("1  1U12 ", [(8, 0.5)]), ("1  1U13 ", [(8, 0.25), (9, 1.0)]), ("1  1U23 ", [(9, -1.0)]),
    ("1  2X   ", [(10, 1.0)]), ("1  2UISO", [(11, 1.0)]), ("1  2FRAC", [(12, 1.0)]),
    ("1  5U11 ", [(5, 0.1)]),
    ("4  1X   ", [(3, 0.01)]), ("60001X  ", [(10, 0.001)]), ("6000AUIS", [(11, 0.5)]),
    ("9  1X   ", [(1, 0.0001)]),
]


def cmt():
    jac = rng.normal(size=(60, NVAR))
    v = (np.linalg.inv(jac.T @ jac) * 0.0008).astype(np.float32).astype(np.float64)
    names = [n for n, _ in CONSTRAINTS]
    data = struct.pack("<ii", 9, len(names)) + b"".join(n.encode() for n in names)
    data += struct.pack("<i", NVAR) + b"".join(("V%07d" % (k + 1)).encode() for k in range(NVAR))
    data += struct.pack("<f", 123.0)
    out = struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))
    packed = [v[r, c] for r in range(NVAR) for c in range(r, NVAR)]
    data = struct.pack("<ii", len(packed), 0) + struct.pack("<%df" % len(packed), *packed)
    out += struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))
    pairs = []
    for p, (_, entries) in enumerate(CONSTRAINTS, 1):
        for var, coef in sorted(entries):
            pairs.append((p * 65536 + var, coef))
    data = struct.pack("<i", len(pairs)) + b"".join(struct.pack("<if", c, k) for c, k in pairs)
    out += struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))
    su = {}
    for name, entries in CONSTRAINTS:
        c = np.zeros(NVAR)
        for var, coef in entries:
            c[var - 1] += f32(coef)
        su[name] = float(math.sqrt(c @ v @ c))
    return out, su


def param_name(phase, atom, item, macro):
    if macro:
        return "%d%04X%-3s" % (phase, atom, item)
    return "%d%3d%-4s" % (phase, atom, item)


def lookup(su, name, macro):
    for n, value in su.items():
        if (macro and n == name) or (not macro and n[:7] == name[:7]):
            return value
    return 0.0


def group_ops(gname):
    return gemmi.find_spacegroup_by_name(gname).operations()


def multiplicity(gname, xyz):
    pts = []
    for op in group_ops(gname):
        p = np.array(op.apply_to_xyz(list(xyz))) % 1.0
        if not any(np.allclose(((p - q + 0.5) % 1.0) - 0.5, 0, atol=2e-4) for q in pts):
            pts.append(p)
    return len(pts)


def metric(abc, ang):
    a, b, c = abc
    al, be, ga = (math.radians(x) for x in ang)
    return np.array([[a * a, a * b * math.cos(ga), a * c * math.cos(be)],
                     [a * b * math.cos(ga), b * b, b * c * math.cos(al)],
                     [a * c * math.cos(be), b * c * math.cos(al), c * c]])


def ueq(abc, ang, u6):
    g = metric(abc, ang)
    gi = np.linalg.inv(g)
    rl = np.sqrt(np.diag(gi))
    u = np.array([[u6[0], u6[3], u6[4]], [u6[3], u6[1], u6[5]], [u6[4], u6[5], u6[2]]])
    return float(np.sum(u * np.outer(rl, rl) * g) / 3.0)


def phase_records(su):
    lines = []
    expect = []
    for p, (sym, gname, abc, abcsig, ang, angsig, atoms) in PHASES.items():
        macro = PHASE_TYPES[p - 1] == 4
        pre = "CRS%d  " % p
        lines += [rec(pre + "  PNAM", "  Phase %d of %s" % (p, sym)), rec(pre + " NATOM", "%5d" % len(atoms)),
                  rec(pre + "ABC   ", f10(*abc)), rec(pre + "ANGLES", f10(*ang)),
                  rec(pre + "SG SYM", "  " + sym)]
        if any(abcsig):
            lines.append(rec(pre + "ABCSIG", f10(*abcsig)))
        if any(angsig):
            lines.append(rec(pre + "ANGSIG", f10(*angsig)))
        sites = []
        counts = {}
        for n, label, typ, xyz, frac, flag, u in atoms:
            if macro:
                val = "  %-8s%6.4f%8.5f%8.5f%8.5f%6.4f%-8s%-2s%4d%-3s%-3s" % (
                    typ, 0.5, xyz[0], xyz[1], xyz[2], u, label, "AB", 7, "   ", "   ")
                lines.append(rec(pre + "AT%04X" % n, val))
            else:
                lines.append(rec(pre + "AT%3dA" % n, "  %-8s%10.5f%10.5f%10.5f%10.5f%-8s%4.0f %-3s" % (
                    typ, xyz[0], xyz[1], xyz[2], frac, label, 0, "   ")))
                us = [u] if flag == "I" else list(u)
                b = "".join("%10.5f" % x for x in us).ljust(62) + (flag + "   ")[:4]
                lines.append(rec(pre + "AT%3dB" % n, b))
            m = multiplicity(gname, xyz)
            occ = 1.0 if macro else frac
            iso = macro or flag == "I"
            site = {"label": label, "xyz": list(xyz), "occ": occ, "mult": m,
                    "type": "Uiso" if iso else "Uani",
                    "xyz_su": [lookup(su, param_name(p, n, it, macro), macro) for it in "XYZ"],
                    "occ_su": lookup(su, param_name(p, n, "FRA" if macro else "FRAC", macro), macro)}
            if iso:
                site["u"] = u
                site["u_su"] = lookup(su, param_name(p, n, "UIS" if macro else "UISO", macro), macro)
            else:
                site["u"] = ueq(abc, ang, u)
                site["uani"] = list(u)
                site["uani_su"] = [lookup(su, param_name(p, n, it, False), False)
                                   for it in ("U11", "U22", "U33", "U12", "U13", "U23")]
            sites.append(site)
            if typ in TYPES:
                counts[typ[:2]] = counts.get(typ[:2], 0.0) + occ * m
        expect.append({"phase": p, "symbol": sym, "gemmi": gname, "abc": list(abc), "abcsig": list(abcsig),
                       "angles": list(ang), "angsig": list(angsig), "sites": sites, "types": counts})
    return lines, expect


# ---------------------------------------------------------------- powder histograms
def prf_file(points):
    """points: list of (code, pos, yo, yc, yi, yb, w, width, first, last)."""
    out = b""
    for r in range(0, len(points), 14):
        words = b""
        for p in points[r:r + 14]:
            words += struct.pack("<i7fi", p[0], *p[1:8], p[9] * 16384 + p[8])
        out += words.ljust(512, b"\0")
    return out


def chebyshev(c, x, xmin, xmax):
    t = 2 * (x - xmin) / (xmax - xmin) - 1
    return float(np.polynomial.chebyshev.chebval(t, c))


def cosine(c, phi):
    return float(sum(ci * math.cos(math.radians(i * phi)) for i, ci in enumerate(c)))


def interp(c, x, xmin, xmax):
    return float(np.interp(x, np.linspace(xmin, xmax, len(c)), c))


def points(positions, bkg, excluded=(), zero_weight=()):
    pts, table = [], []
    for j, x in enumerate(positions):
        yo = f32(100 + 50 * math.sin(j / 3.0) + rng.uniform(0, 10))
        yc = f32(yo + rng.normal(0, 2))
        yb = f32(5.0 + 0.01 * j)
        w = 0.0 if j in zero_weight else f32(1.0 / yo)
        code = 2 if j in excluded else 1
        pts.append((code, f32(x), yo, yc, 1.0, yb, w, 1.0, 0, 0))
        table.append({"pos": f32(x), "yo": yo, "yc": yc, "w": w, "bkg": yb + bkg(f32(x)), "excluded": j in excluded})
    return prf_file(pts), table


def refl_words(h, k, l, words, nwords, int_hkl=True):
    w = [0] * nwords
    out = b""
    for i, v in enumerate((h, k, l)):
        out += struct.pack("<i", v) if int_hkl else struct.pack("<f", v)
    for n in range(4, nwords + 1):
        v = words.get(n, 0.0)
        out += struct.pack("<i", v) if isinstance(v, int) else struct.pack("<f", v)
    return out


def powder_refls(rows, two_lambda, reverse, bigfo):
    """rows: (h, k, l, phase, lam_index, d, intensity, fo, fc, phi, fraction)."""
    data = b"".join(refl_words(h, k, l, {5: 1000 * ph + 100 * li + 3, 7: f32(d), 10: f32(i), 11: f32(fo),
                                         13: f32(fc), 14: f32(phi), 17: f32(fr)}, 18)
                    for h, k, l, ph, li, d, i, fo, fc, phi, fr in rows)
    order = list(reversed(rows)) if reverse else rows
    listed = [r for r in order if r[10] > 0.5]
    exp = {"rows": [{"hkl": list(r[:3]), "wl": r[4] + 1 if two_lambda else None, "phase": r[3], "status": "o",
                     "fo": f32(r[7]), "fc": f32(r[8]), "phi": f32(r[9]), "i100": f32(r[6]) * 100 / bigfo}
                    for r in listed],
           "observed": len(listed),
           "limits": [min(r[i] for r in rows) for i in range(3)] + [max(r[i] for r in rows) for i in range(3)],
           "dmin": min(r[5] for r in listed), "dmax": max(r[5] for r in listed)}
    return data, exp


def single_refls(rows, nwords, int_hkl):
    """rows: (h, k, l, d, f2, sig, fo, fc, phi, weight)."""
    data = b"".join(refl_words(h, k, l, {5: 10000 + 1001, 7: f32(d), 9: f32(f2), 10: f32(sg), 11: f32(fo),
                                         13: f32(fc), 14: f32(phi), 17: f32(w)}, nwords, int_hkl)
                    for h, k, l, d, f2, sg, fo, fc, phi, w in rows)
    exp = {"rows": [{"hkl": list(r[:3]), "status": "o" if r[9] > 0 else "<", "fo": f32(r[6]),
                     "fo_su": f32(r[5]) * f32(r[6]) / f32(r[4]) if r[4] > 0 else None, "fc": f32(r[7]),
                     "phi": f32(r[8])} for r in rows],
           "observed": sum(1 for r in rows if r[9] > 0),
           "limits": [min(r[i] for r in rows) for i in range(3)] + [max(r[i] for r in rows) for i in range(3)],
           "dmin": min(r[3] for r in rows), "dmax": max(r[3] for r in rows)}
    return data, exp


def main():
    os.makedirs(OUT, exist_ok=True)
    cmt_bytes, su = cmt()
    with open(os.path.join(OUT, "CIFT.CMT"), "wb") as f:
        f.write(cmt_bytes)
    lines = [rec("     VERSION", "    6"), rec("      DESCR ", "  CIF writer test: nine phases, eight histograms"),
             rec(" EXPR NPHAS ", "".join("%5d" % t for t in PHASE_TYPES)),
             rec(" EXPR  NHST ", "    8"), rec(" EXPR  HTYP1", "  PXC  PNC  PNT  SNC  SXC  PXC* RSN  PXC "),
             rec(" EXPR  NATYP", "%5d" % len(TYPES)),
             rec("  MRDX  RUN ", " " * 43 + "%4d" % 9 + "  " + "%15.4f" % 120.0),
             rec("  MRDX SHFTS", "      0.12      0.03"),
             rec(" REFN GDNFT ", " " * 17 + "%11.3f" % 1.44 + "    " + "  123"),
             rec(" REFN  R_FAC", " " * 48 + " 0.0712" + "    " + "  0.0543")]
    for t, name in enumerate(TYPES, 1):
        lines.append(rec(" EXPR ATYP%2d" % (t + (1 if t > 3 else 0)), "  %-8s     %10.2f%10.2f" % (name, 1.5, 0.7)))
    plines, pexpect = phase_records(su)
    lines += plines
    expect = {"phases": pexpect, "hists": {}}

    # Histogram 1: X-ray, two wavelengths, Chebyshev background (coefficient 2 held), phases 1 and 2.
    cheb = [f32(v) for v in (10.0, -2.5, 0.75, 0.125)]
    pos1 = [1000 + 10 * j for j in range(60)]
    prf, table = points(pos1, lambda x: chebyshev(cheb, x / 100, 10.0, 15.9), excluded=(7,), zero_weight=(11,))
    with open(os.path.join(OUT, "CIFT.P01"), "wb") as f:
        f.write(prf)
    rows1 = [(1, 0, 0, 1, 0, 5.43, 1000.0, 80.5, 81.25, 0.0, 1.0), (1, 1, 0, 1, 1, 3.84, 500.0, 40.25, 39.5, 180.0, 0.9),
             (-1, 1, 1, 2, 0, 3.13, 250.0, 20.0, 21.0, 12.5, 0.5), (2, 0, 0, 2, 0, 2.71, 125.0, 10.5, 10.0, 0.0, 0.75),
             (12, -3, 4, 1, 0, 0.45, 12.0, 1.25, 1.5, 90.0, 0.3)]
    r1, e1 = powder_refls(rows1, True, False, 2.0)
    with open(os.path.join(OUT, "CIFT.R01"), "wb") as f:
        f.write(r1)
    lines += [rec("HST  1 INAME", '  D8 "Advance" it\'s here'), rec("HST  1 NPHAS", "    1    1"),
              rec("HST  1 CHANS", " " * 20 + "%10d" % 60), rec("HST  1 ICONS", f10(1.54056, 1.54439, 1.5)),
              rec("HST  1 ICONR", f10(1.54056, 1.54439, 1.5) + " " * 10 + f10(0.5)),
              rec("HST  1BAKGD ", "%5d%5d    Y%5d    N" % (1, 4, 3)),
              rec("HST  1BAKGD1", "".join("%15.6E" % c for c in cheb)),
              rec("HST  1 TRNGE", f10(10.0, 15.9)), rec("HST  1 RPOWD", "    0.0812    0.0634"),
              rec("HST  1 WREXP", "    0.0321"), rec("HST  1 NREF ", "%5d" % len(rows1)),
              rec("HST  1 BIGFO", "%15.3f" % 2.0), rec("LEQV HOLDB 1", "NY"),
              rec("LEQV BK 1   ", "%5d%5d" % (1, 1)), rec("LEQV BK 1 11", "  1 1.0 2 1.0")]
    expect["hists"]["1"] = {"points": table, "reflections": e1, "tof": False, "lam2": 1.54439, "lam1": 1.54056,
                            "zero": 1.5, "inc": 0.1}

    # Histogram 2: neutron, one wavelength, linear interpolation background, phase 3.
    lin = [f32(v) for v in (3.0, 4.0, 2.0)]
    pos2 = [2000 + 100 * j for j in range(40)]
    prf, table = points(pos2, lambda x: interp(lin, x / 100, 20.0, 59.0))
    with open(os.path.join(OUT, "CIFT.P02"), "wb") as f:
        f.write(prf)
    rows2 = [(0, 0, 2, 3, 0, 2.03, 300.0, 30.0, 29.0, 0.0, 1.0), (1, 0, 0, 3, 0, 2.17, 200.0, 20.0, 21.0, 0.0, 1.0)]
    r2, e2 = powder_refls(rows2, False, False, 1.0)
    with open(os.path.join(OUT, "CIFT.R02"), "wb") as f:
        f.write(r2)
    lines += [rec("HST  2 NPHAS", "    0    0    1"), rec("HST  2 CHANS", " " * 20 + "%10d" % 40),
              rec("HST  2 ICONS", f10(1.5, 0.0, -2.0)), rec("HST  2 ICONR", f10(1.5, 0.0, -2.0) + " " * 10 + f10(0.99)),
              rec("HST  2BAKGD ", "%5d%5d    N%5d    Y" % (7, 3, 0)),
              rec("HST  2BAKGD1", "".join("%15.6E" % c for c in lin)), rec("HST  2 TRNGE", f10(20.0, 59.0)),
              rec("HST  2 NREF ", "%5d" % len(rows2))]
    expect["hists"]["2"] = {"points": table, "reflections": e2, "tof": False, "lam2": 0.0, "lam1": 1.5, "zero": -2.0,
                            "inc": 1.0}

    # Histogram 3: neutron time of flight, cosine background, reflections listed last to first.
    cosc = [f32(v) for v in (7.0, 1.5, -0.5)]
    difc, difa, zero, tmax = 5000.0, 1.5, 3.0, 20.0
    pos3 = [5000 + 200 * j for j in range(50)]
    prf, table = points(pos3, lambda x: cosine(cosc, x / 1000 * 180 / tmax))
    for row in table:
        tau = row["pos"] - zero
        row["d"] = 2 * tau / (difc + math.sqrt(difc * difc + 4 * difa * tau))
    with open(os.path.join(OUT, "CIFT.P03"), "wb") as f:
        f.write(prf)
    rows3 = [(1, 1, 1, 1, 0, 2.5, 10.0, 1.0, 1.1, 0.0, 1.0), (2, 0, 0, 1, 0, 2.0, 20.0, 2.0, 2.2, 0.0, 1.0),
             (2, 2, 0, 1, 0, 1.5, 30.0, 3.0, 3.3, 0.0, 0.2)]
    r3, e3 = powder_refls(rows3, False, True, 1.0)
    with open(os.path.join(OUT, "CIFT.R03"), "wb") as f:
        f.write(r3)
    lines += [rec("HST  3 NPHAS", "    1"), rec("HST  3 CHANS", " " * 20 + "%10d" % 50),
              rec("HST  3 ICONS", f10(difc, difa, zero)), rec("HST  3 ICONR", f10(difc, difa, zero)),
              rec("HST  3I ITYP", "    0" + " " * 10 + f10(tmax)),
              rec("HST  3BAKGD ", "%5d%5d    Y%5d    N" % (2, 3, 0)),
              rec("HST  3BAKGD1", "".join("%15.6E" % c for c in cosc)), rec("HST  3 NREF ", "%5d" % len(rows3)),
              rec("HST  3 BIGFO", "%15.3f" % -5.0), rec("LEQV HOLDB 3", "     3BK 2"),
              rec("HST  3 RPOWD", "    0.1000    0.2000"), rec("HST  3 TRNGE", f10(5.0, 14.8))]
    expect["hists"]["3"] = {"points": table, "reflections": e3, "tof": True}

    # Histogram 4: single crystal NAME.S04, integer indices; histogram 5: merged NAME.M05, real indices.
    rows4 = [(1, 0, 0, 5.4, 100.0, 2.0, 101.0, 99.0, 0.0, 1.0), (0, 2, 0, 3.5, 50.0, 1.5, 49.0, 50.5, 180.0, 1.0),
             (-1, 1, 3, 2.1, 0.0, 1.0, 0.5, 0.75, 45.0, 0.0), (3, -2, 1, 1.7, 25.0, 0.035, 24.5, 25.5, 90.0, 2.0)]
    s4, e4 = single_refls(rows4, 36, True)
    with open(os.path.join(OUT, "CIFT.S04"), "wb") as f:
        f.write(s4)
    rows5 = [(1, 1, 0, 4.0, 80.0, 4.0, 79.0, 81.0, 0.0, 1.0), (0, 0, 4, 2.5, 40.0, 3.6, 41.0, 39.5, 180.0, 0.0)]
    m5, e5 = single_refls(rows5, 22, False)
    with open(os.path.join(OUT, "CIFT.M05"), "wb") as f:
        f.write(m5)
    lines += [rec("HST  4 NREF ", "%5d" % len(rows4)), rec("HST  4REFLEN", "   36"),
              rec("HST  5 NREF ", "%5d" % 99), rec("HST  5 NREFM", "%5d" % len(rows5))]
    expect["hists"]["4"] = {"reflections": e4}
    expect["hists"]["5"] = {"reflections": e5}

    # Histogram 6 is marked '*'; histogram 7 holds restraints; histogram 8 has one point, no reflections.
    with open(os.path.join(OUT, "CIFT.P08"), "wb") as f:
        f.write(prf_file([(1, 1234.0, 10.0, 9.0, 1.0, 1.0, 0.1, 1.0, 0, 0)]))
    lines += [rec("HST  7 NBNDS", "   12"), rec("HST  8 CHANS", " " * 20 + "%10d" % 1),
              rec("HST  8 ICONR", f10(0.7, 0.0, 0.0) + " " * 10 + f10(0.0)), rec("HST  8 NREF ", "    0"),
              rec("HST  8 NPHAS", "    0    0    0    0    1")]
    expect["hists"]["8"] = {"points": [{"pos": 1234.0, "yo": 10.0, "yc": 9.0, "w": f32(0.1), "bkg": 1.0,
                                        "excluded": False}], "tof": False, "lam2": 0.0, "lam1": 0.7, "zero": 0.0,
                            "inc": None,
                            "reflections": {"rows": [], "observed": 0, "limits": [999, 999, 999, -999, -999, -999],
                                            "dmin": 9999.0, "dmax": 0.0}}
    lines.append(rec("ZZZZZZZZZZZZ", "  Last EXP file record"))
    lines.sort(key=lambda l: l[:12] if not l.startswith("ZZZZ") else "\x7f")
    with open(os.path.join(OUT, "CIFT.EXP"), "w", newline="") as f:
        f.write("".join(l + "\r\n" for l in lines))
    with open(os.path.join(OUT, "expect.json"), "w") as f:
        json.dump(expect, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
