#!/usr/bin/python3
"""Writes the sample experiments under samples/ (run with /usr/bin/python3 from the top of the tree).

Each sample is an experiment file NAME.EXP with the raw powder data it names:
  cw_xray/     SICOR: silicon and corundum, Cu K-alpha1/alpha2 X-ray, constant wavelength, STD counts
  tof_neutron/ MNF2: MnF2 with its antiferromagnetic order, one time-of-flight bank, ESD layout
  ed/          NACL: rock salt and forsterite, energy dispersive, "EDS " binning, STD counts
  dummy/       DUMMY: a dummy neutron constant-wavelength histogram of silicon and gypsum (no raw data)

Structure factors: gemmi (python3-gemmi), StructureFactorCalculatorX (X-ray form factors) and
StructureFactorCalculatorN (neutron scattering lengths), unique reflections by gemmi.ReciprocalAsu,
multiplicities from gemmi's group operations with Friedel pairs merged. The magnetic peaks of MnF2 come
from a simple model (moments along c, the body-centre moment reversed, a Gaussian magnetic form factor
in 1/d): they make a plausible pattern, nothing more.
Counts: Gaussian peak shapes of the widths the experiments' profile coefficients give, a smooth
background, Poisson noise from numpy with a fixed seed, so that the files are reproducible.
"""
import math
import os
import sys

import gemmi
import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
rng = np.random.default_rng(20240611)


def rec(key, value=""):
    key = (key + " " * 12)[:12]
    line = (key + value)[:80]
    return line.ljust(80)


def keyed(lines):
    return "".join(l.ljust(80)[:80] + "\r\n" for l in lines)


def raw(lines):
    return "".join(l.ljust(80)[:80] + "\r\n" for l in lines)


def f(fmt, *vals):
    return fmt.format(*vals)


def structure(cell, hm, sites):
    st = gemmi.SmallStructure()
    st.cell = gemmi.UnitCell(*cell)
    st.spacegroup_hm = hm
    for name, el, xyz, occ, uiso in sites:
        s = gemmi.SmallStructure.Site()
        s.label = name
        s.element = gemmi.Element(el)
        s.fract = gemmi.Fractional(*xyz)
        s.occ = occ
        s.u_iso = uiso
        st.add_site(s)
    st.setup_cell_images()
    return st


def reflections(st, dmin):
    """Unique reflections (h, k, l, d, multiplicity) of the structure down to dmin."""
    sg = gemmi.find_spacegroup_by_name(st.spacegroup_hm)
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    cell = st.cell
    hmax = [int(cell.a / dmin) + 1, int(cell.b / dmin) + 1, int(cell.c / dmin) + 1]
    out = []
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(-hmax[1], hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                if (h, k, l) == (0, 0, 0) or not asu.is_in([h, k, l]):
                    continue
                if ops.is_systematically_absent([h, k, l]):
                    continue
                d = cell.calculate_d([h, k, l])
                if d < dmin:
                    continue
                eq = set()
                for op in ops.sym_ops:
                    m = op.apply_to_hkl([h, k, l])
                    eq.add(tuple(m))
                    eq.add(tuple(-x for x in m))
                out.append((h, k, l, d, len(eq)))
    return out


def intensities(st, refl, kind):
    calc = (gemmi.StructureFactorCalculatorX if kind == "x" else gemmi.StructureFactorCalculatorN)(st.cell)
    out = []
    for h, k, l, d, m in refl:
        fc = calc.calculate_sf_from_small_structure(st, [h, k, l])
        out.append(abs(fc) ** 2 * m)
    return np.array(out)


def write_sample(sub, name, exp_lines, files):
    d = os.path.join(TOP, "samples", sub)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name + ".EXP"), "w", newline="") as fh:
        fh.write(keyed(exp_lines + [rec("ZZZZZZZZZZZZ", "  Last EXP file record")]))
    for fname, text in files.items():
        with open(os.path.join(d, fname), "w", newline="") as fh:
            fh.write(text)


def head(title, nphas, htypes):
    lines = [rec("     VERSION", "    6"), rec("      DESCR ", "  " + title),
             rec(" EXPR NPHAS ", "".join("%5d" % t for t in nphas)),
             rec(" EXPR  NHST ", "%5d" % len(htypes)),
             rec(" EXPR  HTYP1", "  " + "".join(t + " " for t in htypes))]
    return lines


def phase(p, symbol, cell):
    c = "CRS%d  " % p
    return [rec(c + "SG SYM", "  " + symbol.ljust(20)), rec(c + "ABC   ", "%10.6f%10.6f%10.6f" % tuple(cell[:3])),
            rec(c + "ANGLES", "%10.4f%10.4f%10.4f" % tuple(cell[3:]))]


def profile(p, n, iptyp, cutoff, coefs):
    key = "HAP%d%2d" % (p, n)
    lines = [rec(key + "PRCF  ", "%5d%5d%10.5f" % (iptyp, len(coefs), cutoff))]
    for i in range(0, len(coefs), 4):
        lines.append(rec(key + "PRCF %d" % (i // 4 + 1), "".join("%15.6E" % c for c in coefs[i:i + 4])))
    return lines


def std_records(counts):
    lines = []
    for i in range(0, len(counts), 10):
        lines.append("".join("%2d%6d" % (1, min(int(c), 999999)) for c in counts[i:i + 10]))
    return lines


def esd_records(y, s):
    lines = []
    for i in range(0, len(y), 5):
        lines.append("".join("%8.2f%8.3f" % (a, b) for a, b in zip(y[i:i + 5], s[i:i + 5])))
    return lines


def gauss(x, x0, sig):
    return np.exp(-0.5 * ((x - x0) / sig) ** 2) / (sig * math.sqrt(2 * math.pi))


# --------------------------------------------------------------------------------------------------
def cw_xray():
    si = structure((5.43102, 5.43102, 5.43102, 90, 90, 90), "F d -3 m:1",
                   [("Si", "Si", (0, 0, 0), 1.0, 0.006)])
    cor = structure((4.7589, 4.7589, 12.991, 90, 90, 120), "R -3 c:H",
                    [("Al", "Al", (0, 0, 0.35216), 1.0, 0.004), ("O", "O", (0.30624, 0, 0.25), 1.0, 0.005)])
    lam = (1.540560, 1.544390)
    start, step, nch = 500.0, 2.0, 7250  # centidegrees: 5 to 150 degrees
    tth = start + step * np.arange(nch)
    y = 150.0 + 4000.0 / (tth / 100.0)
    for st, scale in ((si, 0.02), (cor, 0.15)):
        refl = reflections(st, 0.78)
        inten = intensities(st, refl, "x")
        inten = inten / inten.max()
        for (h, k, l, d, m), i in zip(refl, inten):
            for lw, wt in zip(lam, (1.0, 0.5)):
                s = lw / (2 * d)
                if s >= 1:
                    continue
                t0 = 200 * math.degrees(math.asin(s))
                th = math.radians(t0 / 200)
                lp = (1 + math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
                sig = math.sqrt(2 * math.tan(th) ** 2 - 2 * math.tan(th) + 5)
                y += 3.0e5 * scale * wt * i * lp / 30.0 * gauss(tth, t0, sig) * 1.0
    counts = rng.poisson(y)
    rawlines = ["Silicon and corundum, Cu K-alpha, 5-150 degrees",
                "BANK 1 %d %d CONS %.2f %.2f 0 0 STD" % (nch, (nch + 9) // 10, start, step)]
    rawlines += std_records(counts)
    e = head("Silicon and corundum, Cu K-alpha X-ray", [1, 1, 0, 0, 0, 0, 0, 0, 0], ["PXC "])
    e += phase(1, "F d 3 m", (5.43102, 5.43102, 5.43102, 90, 90, 90))
    e += phase(2, "R -3 c", (4.7589, 4.7589, 12.991, 90, 90, 120))
    e += [rec("HST  1  HFIL", "  SICOR.XRA"), rec("HST  1 BANK ", "    1"),
          rec("HST  1 CHANS", "%10d%10d%10d%10d%10d%5d" % (0, 1, 0, 0, 0, 1)),
          rec("HST  1 ICONS", "%10.6f%10.6f%10.3f" % (lam[0], lam[1], 0.0)),
          rec("HST  1I ITYP", "%5d%10.1f%10.1f" % (0, 5.0, 150.0)),
          rec("HST  1 NEXC ", "    1"), rec("HST  1EXC  1", "%10.3f%10.3f" % (149.9, 180.0)),
          rec("HST  1 NREF ", "%5d%10.4f" % (0, 0.8))]
    cw = [2.0, -2.0, 5.0, 0.0, 2.0, 3.0, 0.01, 0.01]
    e += profile(1, 1, 3, 0.01, cw) + profile(2, 1, 3, 0.01, cw)
    write_sample("cw_xray", "SICOR", e, {"SICOR.XRA": raw(rawlines)})


def tof_neutron():
    cell = (4.8734, 4.8734, 3.3099, 90, 90, 90)
    st = structure(cell, "P 42/m n m", [("Mn", "Mn", (0, 0, 0), 1.0, 0.005), ("F", "F", (0.3050, 0.3050, 0), 1.0, 0.007)])
    difc, difa, zero = 5000.0, -1.0, 5.0
    start, step, nch = 2000.0, 3.0, 6000  # microseconds
    t = start + step * np.arange(nch) + step / 2
    y = 2.0 + 0.8 * np.exp(-t / 9000.0)
    refl = reflections(st, 0.5)
    inten = intensities(st, refl, "n")
    inten /= inten.max()
    for (h, k, l, d, m), i in zip(refl, inten):
        t0 = difc * d + difa * d * d + zero
        sig = math.sqrt(4.0 + 40.0 * d * d)
        y += 2.0e3 * i * d ** 4 * gauss(t, t0 + 3.0, sig)
    # magnetic order: moments along c, the body centre reversed; h+k+l odd, none along c*
    for h in range(0, 6):
        for k in range(0, h + 1):
            for l in range(0, 4):
                if (h + k + l) % 2 == 0 or (h == 0 and k == 0):
                    continue
                d = 1 / math.sqrt((h * h + k * k) / cell[0] ** 2 + l * l / cell[2] ** 2)
                if d < 1.0:
                    continue
                q = 1 / d
                perp = (h * h + k * k) / cell[0] ** 2 / q ** 2
                ff = math.exp(-0.25 * (q / 2) ** 2 * 4)
                t0 = difc * d + difa * d * d + zero
                mult = 8 if (h != k and k != 0) else 4
                y += 60.0 * perp * ff ** 2 * mult * d ** 4 * gauss(t, t0 + 3.0, math.sqrt(4.0 + 40.0 * d * d))
    expected = y * 50.0
    counts = rng.poisson(expected) / 50.0
    esd = np.sqrt(np.maximum(counts * 50.0, 1.0)) / 50.0
    rawlines = ["MnF2 at 10 K, time-of-flight bank at 90 degrees",
                "BANK 1 %d %d CONS %.2f %.2f 0 0 ESD" % (nch, (nch + 4) // 5, start, step)]
    rawlines += esd_records(counts, esd)
    e = head("MnF2, antiferromagnetic, neutron time of flight", [2, 0, 0, 0, 0, 0, 0, 0, 0], ["PNT "])
    e += phase(1, "P 42/m n m", cell)
    e += [rec("CRS1  SPNFLP", "".join("%4.0f" % v for v in [1, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]))]
    e += [rec("HST  1  HFIL", "  MNF2.TOF"), rec("HST  1 BANK ", "    1"),
          rec("HST  1 CHANS", "%10d%10d%10d%10d%10d%5d" % (0, 1, 0, 0, 0, 1)),
          rec("HST  1 ICONS", "%10.3f%10.3f%10.3f" % (difc, difa, zero)),
          rec("HST  1BNKPAR", "%10.3f%10.3f" % (1.5, 90.0)),
          rec("HST  1I ITYP", "%5d%10.1f%10.1f" % (0, 2.0, 19.9)),
          rec("HST  1 NEXC ", "    1"), rec("HST  1EXC  1", "%10.3f%10.3f" % (19.95, 30.0)),
          rec("HST  1 NREF ", "%5d%10.4f" % (0, 0.5)), rec("HST  1MNREF ", "%5d%10.4f" % (0, 1.0))]
    e += profile(1, 1, 3, 0.005, [0.5, 0.03, 0.005, 4.0, 40.0, 0.0, 0.0, 0.0, 0.0])
    write_sample("tof_neutron", "MNF2", e, {"MNF2.TOF": raw(rawlines)})


def ed():
    cell = (5.6402, 5.6402, 5.6402, 90, 90, 90)
    st = structure(cell, "F m -3 m", [("Na", "Na", (0, 0, 0), 1.0, 0.015), ("Cl", "Cl", (0.5, 0.5, 0.5), 1.0, 0.012)])
    # forsterite, Mg2SiO4, in the Pnma setting: the orthorhombic phase gives the pattern its hundreds of peaks
    fcell = (10.1978, 5.9817, 4.7553, 90, 90, 90)
    fo = structure(fcell, "P n m a",
                   [("Mg1", "Mg", (0, 0, 0), 1.0, 0.006), ("Mg2", "Mg", (0.2774, 0.25, 0.9915), 1.0, 0.006),
                    ("Si", "Si", (0.0940, 0.25, 0.4265), 1.0, 0.004), ("O1", "O", (0.0913, 0.25, 0.7661), 1.0, 0.007),
                    ("O2", "O", (0.4474, 0.25, 0.2066), 1.0, 0.007), ("O3", "O", (0.1628, 0.0331, 0.2804), 1.0, 0.007)])
    tth = 10.0
    b1, b2, nch = 5.0, 0.02, 4000  # keV
    ch = np.arange(1, nch + 1)
    e = b1 + b2 * ch
    spectrum = np.exp(-((e - 40.0) / 30.0) ** 2)
    y = 20.0 + 100.0 * spectrum
    s = math.sin(math.radians(tth / 2))
    for phase_st, scale in ((st, 1.0), (fo, 0.6)):
        refl = reflections(phase_st, 0.8)
        inten = intensities(phase_st, refl, "x")
        inten /= inten.max()
        for (h, k, l, d, m), i in zip(refl, inten):
            e0 = 12.398 / (2 * d * s)
            sig = math.sqrt(5e-6 * e0 * e0 + 2e-4 * e0 + 0.005)
            y += 400.0 * scale * i * np.interp(e0, e, spectrum) * gauss(e, e0, sig) * 0.05
    counts = rng.poisson(y)
    rawlines = ["Rock salt and forsterite, energy dispersive at 10 degrees",
                "BANK 1 %d %d EDS %.4f %.4f 0 0 STD" % (nch, (nch + 9) // 10, b1, b2)]
    rawlines += std_records(counts)
    x = head("Rock salt and forsterite, energy dispersive X-ray", [1, 1, 0, 0, 0, 0, 0, 0, 0], ["PXE "])
    x += phase(1, "F m 3 m", cell)
    x += phase(2, "P n m a", fcell)
    x += [rec("HST  1  HFIL", "  NACL.EDS"), rec("HST  1 BANK ", "    1"),
          rec("HST  1 CHANS", "%10d%10d%10d%10d%10d%5d" % (0, 1, 0, 0, 0, 1)),
          rec("HST  1 ICONS", "%10.4f" % tth),
          rec("HST  1I ITYP", "%5d%10.1f%10.1f" % (0, 5.0, 84.9)),
          rec("HST  1 NEXC ", "    1"), rec("HST  1EXC  1", "%10.3f%10.3f" % (84.9, 200.0)),
          rec("HST  1 NREF ", "%5d%10.4f" % (0, 0.8))]
    edc = [5e-6, 2e-4, 0.005, 0.0, 0.0]
    x += profile(1, 1, 1, 0.01, edc) + profile(2, 1, 1, 0.01, edc)
    write_sample("ed", "NACL", x, {"NACL.EDS": raw(rawlines)})


def dummy():
    cell = (5.43102, 5.43102, 5.43102, 90, 90, 90)
    gyp = (6.284, 15.200, 6.523, 90, 127.41, 90)  # gypsum, CaSO4.2H2O, monoclinic C 2/c
    x = head("Silicon and gypsum, dummy neutron pattern", [1, 1, 0, 0, 0, 0, 0, 0, 0], ["PNC "])
    x += phase(1, "F d 3 m", cell)
    x += phase(2, "C 2/c", gyp)
    x += [rec("HST  1 DUMMY", "%10d  %-8s%10.3f%10.3f%10.3f%10.3f" % (3000, "CONS", 1000.0, 5.0, 0.0, 0.0)),
          rec("HST  1 CHANS", "%10d%10d%10d" % (0, 1, 0)),
          rec("HST  1 ICONS", "%10.6f%10.6f%10.3f" % (1.5, 0.0, 0.0)),
          rec("HST  1I ITYP", "%5d%10.1f%10.1f" % (0, 10.0, 160.0)),
          rec("HST  1 NREF ", "%5d%10.4f" % (0, 0.8))]
    cw = [20.0, -20.0, 40.0, 0.0, 1.0, 2.0, 0.02]
    x += profile(1, 1, 2, 0.01, cw) + profile(2, 1, 2, 0.01, cw)
    write_sample("dummy", "DUMMY", x, {})


def unique_counts():
    """Prints, per sample and phase, the unique reflections down to the histogram's minimum d-spacing: the
    nuclear entries of the first wavelength that the end-to-end test expects in each reflection file."""
    cases = [("SICOR", 0.8, [((5.43102,) * 3 + (90, 90, 90), "F d -3 m:1"),
                             ((4.7589, 4.7589, 12.991, 90, 90, 120), "R -3 c:H")]),
             ("MNF2", 0.5, [((4.8734, 4.8734, 3.3099, 90, 90, 90), "P 42/m n m")]),
             ("NACL", 0.8, [((5.6402,) * 3 + (90, 90, 90), "F m -3 m"),
                            ((10.1978, 5.9817, 4.7553, 90, 90, 90), "P n m a")]),
             ("DUMMY", 0.8, [((5.43102,) * 3 + (90, 90, 90), "F d -3 m:1"),
                             ((6.284, 15.200, 6.523, 90, 127.41, 90), "C 1 2/c 1")])]
    for name, dmin, phases in cases:
        counts = [len(reflections(structure(cell, hm, []), dmin)) for cell, hm in phases]
        print("%-6s d >= %.2f: unique reflections per phase %s" % (name, dmin, counts))


if __name__ == "__main__":
    cw_xray()
    tof_neutron()
    ed()
    dummy()
    unique_counts()
    sys.exit(0)
