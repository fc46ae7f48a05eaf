#!/usr/bin/python3
"""Writes the sample experiments under samples/ (run with /usr/bin/python3 from the top of the tree).

Each sample is an experiment file NAME.EXP with the raw powder data it names:
  cw_xray/     SICOR: silicon and corundum, Cu K-alpha1/alpha2 X-ray, constant wavelength, STD counts
  tof_neutron/ MNF2: MnF2 with its antiferromagnetic order, one time-of-flight bank, ESD layout
  ed/          NACL: rock salt and forsterite, energy dispersive, "EDS " binning, STD counts
  dummy/       DUMMY: a dummy neutron constant-wavelength histogram of silicon and gypsum (no raw data)
and the samples of the other programs:
  refined/     SIREF: silicon and corundum prepared by the built DARVILO (build/powder/darvilo, or the
               path given with --darvilo), then completed as the least-squares refinement leaves it
  sc_import/   KESTRAVO's instrument parameter file, reflection data file and UB matrix (silicon, Mo
               K-alpha), and HOLMA's settings records to append to the imported experiment
  textured/    MNF2TX: MnF2 with a texture model for MIRDANEL
  fourier/     CORUN: corundum with its F(obs) map CORUN.FOB for VELTAN and NEMBRALT
  torsion/     ALA.DAT: a phi/psi distribution for QUELSOM
  convert/     X17B spectra with EDF. (PELQUIS), a DBWS pattern (FENDRUX), bare 80-byte records (RASTOVE)

Structure factors: gemmi (python3-gemmi), StructureFactorCalculatorX (X-ray form factors) and
StructureFactorCalculatorN (neutron scattering lengths), unique reflections by gemmi.ReciprocalAsu,
multiplicities from gemmi's group operations with Friedel pairs merged. The magnetic peaks of MnF2 come
from a simple model (moments along c, the body-centre moment reversed, a Gaussian magnetic form factor
in 1/d): they make a plausible pattern, nothing more.
gemmi sums a site over every operation of the group, so the new samples divide an atom's occupancy by
the number of operations that leave it in place (the older samples keep their intensities as they are).
Counts: Gaussian peak shapes of the widths the experiments' profile coefficients give, a smooth
background, Poisson noise from numpy with a fixed seed, so that the files are reproducible (DARVILO's
history record in SIREF.EXP carries the date of the run).
Single-crystal intensities (sc_import here, sc_xray by gen_sc_sample.py): silicon's |F|^2 from gemmi on
the F^2 scale, the Lorentz-polarisation factor divided out; the import sample's keep the absorption of its
crystal, a {100} cube, with silicon's total attenuation coefficient from xraydb (python3-xraydb).

Run: /usr/bin/python3 scripts/gen_samples.py [--darvilo PATH]   (Debian packages python3-gemmi,
python3-numpy and python3-xraydb)
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--darvilo", metavar="PATH",
                        help="the built DARVILO that prepares the refined sample (default build/powder/darvilo)")
    ARGS = parser.parse_args()

import gemmi  # noqa: E402
import numpy as np  # noqa: E402
import xraydb  # noqa: E402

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


# --------------------------------------------------------------------------------------------------
# The refined powder experiment: DARVILO prepares the histogram (the suite's own program), then the
# generator writes what the least-squares refinement would leave: calculated intensities (the refined
# background, a 12-term function in the BAKGD records, included) in the profile file, observed and
# calculated F^2 and each reflection's profile fraction in the reflection file, the refined anisotropic
# atoms, the run record and the covariance file.
SIREF_PHASES = [
    # (symbol in the experiment, gemmi name, cell, atoms: (label, element, xyz, U11 U22 U33 U12 U13 U23))
    ("F d 3 m", "F d -3 m:2", (5.43102, 5.43102, 5.43102, 90, 90, 90),
     [("SI1", "Si", (0.125, 0.125, 0.125), (0.0058, 0.0058, 0.0058, 0.0, 0.0, 0.0))]),
    # corundum: Al on the 3-fold axis (U11 = U22 = 2 U12), O on the 2-fold axis along a (U12 = U22 / 2,
    # U13 = U23 / 2)
    ("R -3 c", "R -3 c:H", (4.7589, 4.7589, 12.991, 90, 90, 120),
     [("AL1", "Al", (0.0, 0.0, 0.35216), (0.0030, 0.0030, 0.0032, 0.0015, 0.0, 0.0)),
      ("O1", "O", (0.30624, 0.0, 0.25), (0.0036, 0.0034, 0.0041, 0.0017, 0.00015, 0.0003))]),
]
SIREF_SCALE = (0.46, 0.12)  # phase scale factors (counts per electron squared)
SIREF_LAMBDA = (1.540560, 1.544390)
SIREF_POLARISATION = 0.5
SIREF_CUTOFF = 0.01  # the profile cutoff: a reflection reaches the points where its peak exceeds this share
SIREF_ABCSIG = ((0.00004, 0.00004, 0.00004), (0.00006, 0.00006, 0.00021))
# Refined parameters: name -> [(variable, coefficient)], with the su each variable is given.
SIREF_PARAMS = [
    ("1  1U11 ", [(1, 1.0)]), ("1  1U22 ", [(1, 1.0)]), ("1  1U33 ", [(1, 1.0)]),
    ("2  1Z   ", [(2, 1.0)]), ("2  1U11 ", [(3, 1.0)]), ("2  1U22 ", [(3, 1.0)]), ("2  1U33 ", [(4, 1.0)]),
    ("2  1U12 ", [(3, 0.5)]),
    ("2  2X   ", [(5, 1.0)]), ("2  2U11 ", [(6, 1.0)]), ("2  2U22 ", [(7, 1.0)]), ("2  2U33 ", [(8, 1.0)]),
    ("2  2U12 ", [(7, 0.5)]), ("2  2U13 ", [(9, 0.5)]), ("2  2U23 ", [(9, 1.0)]),
]
SIREF_VAR_SU = (0.00012, 0.00003, 0.00015, 0.00018, 0.00010, 0.00016, 0.00015, 0.00019, 0.00012)
SIREF_CYCLE = 14


def orbit_size(hm, xyz):
    """The number of distinct images of a position in the cell (centring included)."""
    ops = gemmi.find_spacegroup_by_name(hm).operations()
    return len({tuple(np.round(np.mod(op.apply_to_xyz(list(xyz)), 1.0), 4) % 1.0) for op in ops})


def aniso_structure(cell, hm, atoms):
    st = gemmi.SmallStructure()
    st.cell = gemmi.UnitCell(*cell)
    st.spacegroup_hm = hm
    for label, el, xyz, u in atoms:
        s = gemmi.SmallStructure.Site()
        s.label = label
        s.element = gemmi.Element(el)
        s.fract = gemmi.Fractional(*xyz)
        # gemmi sums a site over every operation of the group: an atom on a special position counts
        # once per operation that leaves it in place, so its occupancy is divided by that number.
        s.occ = orbit_size(hm, xyz) / len(list(gemmi.find_spacegroup_by_name(hm).operations()))
        s.aniso = gemmi.SMat33d(*u)
        s.u_iso = sum(u[:3]) / 3
        st.add_site(s)
    st.setup_cell_images()
    return st


def cw_position(d, lam):
    """A reflection's peak position and Gaussian sigma (centidegrees), the widths of cw_xray; None when
    the wavelength cannot reach it."""
    s = lam / (2 * d)
    if s >= 1:
        return None
    t0 = 200 * math.degrees(math.asin(s))
    th = math.radians(t0 / 200)
    return t0, math.sqrt(2 * math.tan(th) ** 2 - 2 * math.tan(th) + 5)


def cw_peak(d, lam, scale_f2, tth):
    """One reflection's counts at tth (centidegrees): LP-weighted Gaussian, the widths of cw_xray."""
    at = cw_position(d, lam)
    if at is None:
        return None, 0.0
    t0, sig = at
    th = math.radians(t0 / 200)
    lp = (1 + math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
    return gauss(tth, t0, sig) * scale_f2 * lp, t0


def cut_peak(d, lam, tth):
    """One wavelength's part of a reflection's profile at tth (centidegrees) for a unit F^2: the weight of
    the wavelength, LP and the Gaussian, 0 where the Gaussian falls below SIREF_CUTOFF of its peak."""
    at = cw_position(d, lam)
    if at is None:
        return np.zeros_like(tth)
    t0, sig = at
    wt = (1.0, 0.5)[SIREF_LAMBDA.index(lam)]
    inside = np.abs(tth - t0) <= sig * math.sqrt(-2 * math.log(SIREF_CUTOFF))
    return np.where(inside, wt * cw_peak(d, lam, 1.0, tth)[0], 0.0)


def profile_fraction(d, lam, lo, hi):
    """The share of a reflection's peak that lies inside the data from lo to hi (centidegrees), as a
    refinement gives it: 0 for a peak beyond the data, 1 for one well inside, the part inside for a peak
    on an edge (FARNOVEK lists a reflection only when more than half of it is inside)."""
    at = cw_position(d, lam)
    if at is None:
        return 0.0
    t0, sig = at

    def below(x):
        return 0.5 * (1 + math.erf((x - t0) / (sig * math.sqrt(2))))
    return max(0.0, below(hi) - below(lo))


def siref_background(tth):
    return 150.0 + 4000.0 / (tth / 100.0)


def siref_model(tth):
    """The calculated pattern (without background) of the refined model at tth (centidegrees), and the
    function giving one reflection's profile."""
    structs = [aniso_structure(cell, hm, atoms) for _, hm, cell, atoms in SIREF_PHASES]
    calcs = [gemmi.StructureFactorCalculatorX(st.cell) for st in structs]

    def fcalc(ph, hkl):
        return calcs[ph].calculate_sf_from_small_structure(structs[ph], list(hkl))

    def f2(ph, hkl):
        return abs(fcalc(ph, hkl)) ** 2

    def profile_of(ph, hkl, d, mult, lidx, x):
        wt = (1.0, 0.5)[lidx]
        return cw_peak(d, SIREF_LAMBDA[lidx], SIREF_SCALE[ph] * wt * mult * f2(ph, hkl), x)[0]

    y = np.zeros_like(tth)
    for ph, st in enumerate(structs):
        for h, k, l, d, m in reflections(st, 0.78):
            for lidx in (0, 1):
                p = profile_of(ph, (h, k, l), d, m, lidx, tth)
                if p is not None:
                    y += p
    return y, profile_of, fcalc, structs


def keyed_lines(path):
    with open(path, newline="") as fh:
        return [l[:80].ljust(80) for l in fh.read().split("\r\n") if l]


def put(lines, key, value):
    """Replaces the record of the key, or adds it before the end marker."""
    line = rec(key, value)
    for i, l in enumerate(lines):
        if l[:12] == line[:12]:
            lines[i] = line
            return
    lines.insert(next(i for i, l in enumerate(lines) if l.startswith("ZZZZZZZZZZZZ")), line)


def record_value(lines, key):
    key = (key + " " * 12)[:12]
    return next(l[12:] for l in lines if l[:12] == key)


def multiplicity_of(st, hkl):
    ops = gemmi.find_spacegroup_by_name(st.spacegroup_hm).operations()
    eq = set()
    for op in ops.sym_ops:
        m = op.apply_to_hkl(list(hkl))
        eq.add(tuple(m))
        eq.add(tuple(-x for x in m))
    return len(eq)


def siref_covariance():
    """Parameter covariance: the su of each variable, correlations from a seeded random Jacobian."""
    nvar = len(SIREF_VAR_SU)
    g = np.random.default_rng(20261215)
    jac = g.normal(size=(40, nvar))
    c = np.linalg.inv(jac.T @ jac)
    dsq = np.sqrt(np.diag(c))
    corr = c / np.outer(dsq, dsq)
    su = np.array(SIREF_VAR_SU)
    return (corr * np.outer(su, su)).astype(np.float32).astype(np.float64)


def cmt_bytes(params, v, cycle, chi2):
    """The covariance file NAME.CMT: names and variables, the packed upper triangle, the constraint pairs."""
    def record(data):
        return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))
    nvar = v.shape[0]
    r1 = struct.pack("<ii", cycle, len(params)) + b"".join(n.encode() for n, _ in params) + struct.pack("<i", nvar)
    r1 += b"".join(("V%07d" % (k + 1)).encode() for k in range(nvar)) + struct.pack("<f", chi2)
    packed = [v[r, c] for r in range(nvar) for c in range(r, nvar)]
    r2 = struct.pack("<ii", len(packed), 0) + struct.pack("<%df" % len(packed), *packed)
    pairs = sorted((p * 65536 + var, coef) for p, (_, entries) in enumerate(params, 1) for var, coef in entries)
    r3 = struct.pack("<i", len(pairs)) + b"".join(struct.pack("<if", code, coef) for code, coef in pairs)
    return record(r1) + record(r2) + record(r3)


def refined(darvilo):
    g = np.random.default_rng(20261214)
    start, step, nch = 1000.0, 2.0, 6000  # centidegrees: 10 to 130 degrees
    tth = start + step * np.arange(nch)
    ycalc, _, fcalc, structs = siref_model(tth)
    counts = g.poisson(siref_background(tth) + ycalc)
    rawlines = ["Silicon and corundum, Cu K-alpha, 10-130 degrees",
                "BANK 1 %d %d CONS %.2f %.2f 0 0 STD" % (nch, (nch + 9) // 10, start, step)]
    rawlines += std_records(counts)
    e = head("Silicon and corundum, refined, Cu K-alpha X-ray", [1, 1, 0, 0, 0, 0, 0, 0, 0], ["PXC "])
    for p, (sym, _, cell, _) in enumerate(SIREF_PHASES, 1):
        e += phase(p, sym, cell)
    e += [rec("HST  1  HFIL", "  SIREF.XRA"), rec("HST  1 BANK ", "    1"),
          rec("HST  1 CHANS", "%10d%10d%10d%10d%10d%5d" % (0, 1, 0, 0, 0, 1)),
          rec("HST  1 ICONS", "%10.6f%10.6f%10.3f" % (SIREF_LAMBDA[0], SIREF_LAMBDA[1], 0.0)),
          rec("HST  1I ITYP", "%5d%10.1f%10.1f" % (0, 10.0, 130.0)),
          rec("HST  1 NEXC ", "    1"), rec("HST  1EXC  1", "%10.3f%10.3f" % (129.9, 180.0)),
          rec("HST  1 NREF ", "%5d%10.4f" % (0, 0.8))]
    cw = [2.0, -2.0, 5.0, 0.0, 2.0, 3.0, 0.01, 0.01]
    e += profile(1, 1, 3, SIREF_CUTOFF, cw) + profile(2, 1, 3, SIREF_CUTOFF, cw)
    d = os.path.join(TOP, "samples", "refined")
    if os.path.isdir(d):
        shutil.rmtree(d)
    write_sample("refined", "SIREF", e, {"SIREF.XRA": raw(rawlines)})

    # DARVILO prepares the histogram in a scratch copy; its profile and reflection files come back here.
    with tempfile.TemporaryDirectory() as work:
        for f in os.listdir(d):
            shutil.copy(os.path.join(d, f), work)
        run = subprocess.run([darvilo, "SIREF"], cwd=work, env=dict(os.environ, zelm=TOP),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("DARVILO failed on SIREF:\n" + run.stdout + run.stderr)
        lines = keyed_lines(os.path.join(work, "SIREF.EXP"))
        prf = bytearray(open(os.path.join(work, "SIREF.P01"), "rb").read())
        refl = bytearray(open(os.path.join(work, "SIREF.R01"), "rb").read())

    # Profile file: 14 points of 9 words to a 512-byte record.
    npts = int(record_value(lines, "HST  1 CHANS")[20:30])
    idx = np.arange(npts)
    off = (idx // 14) * 512 + (idx % 14) * 36
    def words(w, dtype):
        return np.array([struct.unpack_from("<" + dtype, prf, o + 4 * w)[0] for o in off])
    code = words(0, "i")
    pos = words(1, "f")
    yo = words(2, "f")
    yi = words(4, "f")
    yb = words(5, "f")
    w = words(6, "f")
    yc_model, _, _, _ = siref_model(pos.astype(np.float64))
    # Refined background: a Chebyshev series in two-theta (degrees) over the data range, fitted to the
    # background of the model less the fixed background of the file.
    trange = [float(x) for x in record_value(lines, "HST  1 TRNGE").split()[:2]]
    xdeg = pos / 100.0
    t = 2 * (xdeg - trange[0]) / (trange[1] - trange[0]) - 1
    target = siref_background(pos.astype(np.float64)) / np.where(yi > 0, yi, 1.0) - yb
    ncoef = 12
    bcoef = np.polynomial.chebyshev.chebfit(t, target, ncoef - 1).astype(np.float32)
    bkg = np.polynomial.chebyshev.chebval(t, bcoef.astype(np.float64)) + yb
    # The calculated intensity of a point holds the refined background (the fixed one stays apart).
    yc = (yc_model / np.where(yi > 0, yi, 1.0) + bkg - yb).astype(np.float32)
    for o, v in zip(off, yc):
        struct.pack_into("<f", prf, o + 12, float(v))
    used = (w > 0) & ((code & 2) == 0)
    diff = yo - yc - yb
    rp = float(np.sum(np.abs(diff[used])) / np.sum(yo[used]))
    wrp = float(math.sqrt(np.sum(w[used] * diff[used] ** 2) / np.sum(w[used] * yo[used] ** 2)))
    nobs, nvar = int(used.sum()), len(SIREF_VAR_SU) + ncoef + 6
    chi2 = float(np.sum(w[used] * diff[used] ** 2) / (nobs - nvar))
    wrexp = float(math.sqrt((nobs - nvar) / np.sum(w[used] * yo[used] ** 2)))

    # Reflection file: 18 words a record; observed F^2 by the Rietveld partition of the observed counts.
    nref = int(record_value(lines, "HST  1 NREF ")[:5])
    # The data the refinement fits: the first and the last point it uses.
    lo, hi = float(pos[used].min()), float(pos[used].max())
    rows = []
    for r in range(nref):
        o = 72 * r
        h, k, l = struct.unpack_from("<3i", refl, o)
        rcode = struct.unpack_from("<i", refl, o + 16)[0]
        dsp = struct.unpack_from("<f", refl, o + 24)[0]
        rows.append((o, rcode // 1000 % 10 - 1, (h, k, l), rcode // 100 % 10, dsp))
    net = (yo - bkg) * np.where(yi > 0, yi, 1.0)  # the observed counts above the background
    bigfo = 0.0
    for o, ph, hkl, lidx, dsp in rows:
        fc = fcalc(ph, hkl)
        # A structure factor that cancels to rounding (Si 222) is 0, and so is its partition.
        if abs(fc) <= 1e-9 * abs(fcalc(ph, (0, 0, 0))):
            fc = 0j
        fc2 = abs(fc) ** 2
        mult = multiplicity_of(structs[ph], hkl)
        frac = profile_fraction(dsp, SIREF_LAMBDA[lidx], lo, hi)
        if frac == 0.0 or fc2 == 0.0:
            fo2 = 0.0  # no point of the data measures it, or none of the counts is the reflection's
        else:
            # The reflection's profile is that of all its rows (K-alpha1 and K-alpha2 measure one F^2)
            # over the points the refinement uses, each cut where it falls below the profile cutoff.
            shape = sum(cut_peak(d, SIREF_LAMBDA[li], pos.astype(np.float64))
                        for _, p2, hkl2, li, d in rows if (p2, hkl2) == (ph, hkl))
            at = used & (shape > 0)  # where the calculated counts hold at least this reflection's own
            fo2 = fc2 * float(np.sum(shape[at] * net[at] / yc_model[at])) / float(np.sum(shape[at]))
        bigfo = max(bigfo, mult * fo2)
        struct.pack_into("<f", refl, o + 32, fo2)       # word 9: F^2 observed
        struct.pack_into("<f", refl, o + 36, mult * fo2)  # word 10: intensity
        struct.pack_into("<f", refl, o + 40, fo2)       # word 11: observed F^2
        struct.pack_into("<f", refl, o + 44, fc2)       # word 12: calculated F^2
        struct.pack_into("<f", refl, o + 48, fc2)       # word 13: calculated F^2
        # word 14: the phase in [0, 360), rounded first so that a phase of -0.00001 is not written as 360
        struct.pack_into("<f", refl, o + 52, round(math.degrees(np.angle(fc)), 4) % 360.0)
        struct.pack_into("<f", refl, o + 64, frac)      # word 17: profile fraction

    # The refined model and the records of the run.
    put(lines, "  MRDX  RUN ", "Rietveld refinement of silicon and corundum".ljust(43) + "%4d" % SIREF_CYCLE
        + "  " + "%15.4f" % (chi2 * (nobs - nvar)))
    put(lines, "  MRDX CDAT1", "  MXCY   5CVRG-200")
    put(lines, " REFN GDNFT ", " " * 17 + "%11.3f" % chi2 + "    " + "%5d" % nvar)
    put(lines, " REFN  R_FAC", " " * 48 + "%7.4f" % wrp + "    " + "%8.4f" % rp)
    # The refined diffractometer constants: the wavelengths and zero of ICONS, and the polarisation
    # ratio of the unpolarised tube the calculated pattern assumes ((1 + cos^2 2theta) / 2).
    put(lines, "HST  1 ICONR", record_value(lines, "HST  1 ICONS")[:30] + " " * 10 + "%10.4f" % SIREF_POLARISATION)
    put(lines, "HST  1 RPOWD", "%10.4f%10.4f" % (wrp, rp))
    put(lines, "HST  1 WREXP", "%10.4f" % wrexp)
    put(lines, "HST  1 BIGFO", "%15.3f" % bigfo)
    # The observed F^2 are the extracted ones (flag Y in column 20 of the count record), on the absolute
    # scale: histogram scale and phase fractions 1.
    put(lines, "HST  1 NREF ", record_value(lines, "HST  1 NREF ")[:15].ljust(19) + "Y")
    put(lines, "HST  1HSCALE", "%15.5f" % 1.0)
    for p in range(1, len(SIREF_PHASES) + 1):
        put(lines, "HAP%d 1PHSFR " % p, "%15.5f" % 1.0)
    put(lines, "HST  1 INAME", "  Bragg-Brentano laboratory diffractometer")
    put(lines, "HST  1BAKGD ", "%5d%5d    Y%5d    N" % (1, ncoef, 0))
    for i in range(0, ncoef, 4):
        put(lines, "HST  1BAKGD%d" % (i // 4 + 1), "".join("%15.6E" % c for c in bcoef[i:i + 4]))
    types = ["SI", "AL", "O"]
    put(lines, " EXPR  NATYP", "%5d" % len(types))
    for t, name in enumerate(types, 1):
        put(lines, " EXPR ATYP%2d" % t, "  " + name.ljust(8))
    v = siref_covariance()
    for p, (sym, gname, cell, atoms) in enumerate(SIREF_PHASES, 1):
        pre = "CRS%d  " % p
        put(lines, pre + "  PNAM", "  " + ("Silicon", "Corundum")[p - 1])
        put(lines, pre + " NATOM", "%5d" % len(atoms))
        put(lines, pre + "ABCSIG", "".join("%10.5f" % x for x in SIREF_ABCSIG[p - 1]))
        put(lines, pre + "ANGSIG", "".join("%10.5f" % x for x in (0, 0, 0)))
        for n, (label, el, xyz, u) in enumerate(atoms, 1):
            mult = orbit_size(gname, xyz)
            put(lines, pre + "AT%3dA" % n, "  " + el.upper().ljust(8) + "".join("%10.5f" % x for x in (*xyz, 1.0))
                + label.ljust(8) + "%4.0f" % mult + " " + "   ")
            put(lines, pre + "AT%3dB" % n, "".join("%10.5f" % x for x in u).ljust(62) + "A   ")
    d_out = os.path.join(TOP, "samples", "refined")
    with open(os.path.join(d_out, "SIREF.EXP"), "w", newline="") as fh:
        fh.write("".join(l + "\r\n" for l in lines))
    with open(os.path.join(d_out, "SIREF.P01"), "wb") as fh:
        fh.write(prf)
    with open(os.path.join(d_out, "SIREF.R01"), "wb") as fh:
        fh.write(refl)
    with open(os.path.join(d_out, "SIREF.CMT"), "wb") as fh:
        fh.write(cmt_bytes(SIREF_PARAMS, v, SIREF_CYCLE, chi2 * (nobs - nvar)))
    print("SIREF: %d points, %d reflections, Rp %.4f, wRp %.4f, chi^2 %.3f" % (npts, nref, rp, wrp, chi2))


# --------------------------------------------------------------------------------------------------
# Single-crystal import: KESTRAVO's instrument parameter file and reflection data file, beside an
# experiment that already holds the phase, the instrument and the reduction settings HOLMA needs.
SCIMP_UB = (0.125722034, -0.120810401, 0.0591776477, 0.128290783, 0.083298678, -0.102498693,
            0.0404798951, 0.111217598, 0.141050349)  # silicon turned by phi 30, chi 40, omega 20
MO_KALPHA1 = 0.71073
# Silicon as both single-crystal samples measure it (origin choice 2, one isotropic U).
SC_SILICON = ((5.431, 5.431, 5.431, 90, 90, 90), "F d -3 m:2",
              [("SI1", "Si", (0.125, 0.125, 0.125), (0.0058, 0.0058, 0.0058, 0.0, 0.0, 0.0))])
# Counts per electron squared of the single-crystal measurements, and the background counts under a
# reflection: the weakest reflections count some 10^4, so that counting statistics leave every
# intensity within about a per cent. The files hold intensities on the scale of electrons squared.
SC_COUNTS = 100.0
SC_BACKGROUND = 400.0
# The crystal of the import sample: a cube bounded by {100}, each face 0.1 mm from the centre.
SC_CUBE_HALF = 0.1


def kalpha_energy(element):
    """The K-alpha energy (eV) of an X-ray tube's anode: the intensity-weighted mean of K-alpha1 and
    K-alpha2 of xraydb's line table."""
    lines = xraydb.xray_lines(element, "K")
    a1, a2 = lines["Ka1"], lines["Ka2"]
    return (a1.energy * a1.intensity + a2.energy * a2.intensity) / (a1.intensity + a2.intensity)


def silicon_mu():
    """Linear attenuation coefficients (1/cm) of silicon at Cr, Fe, Cu, Mo and Ag K-alpha: xraydb's Elam
    total cross-sections (photoabsorption, coherent and incoherent scattering, as the installation's
    scattering data hold them), eight atoms in the cell."""
    cell = SC_SILICON[0]
    volume = gemmi.UnitCell(*cell).volume  # A^3, so barns per A^3 times 1e-24 cm^2 / 1e-24 cm^3
    barns = [xraydb.mu_elam("Si", kalpha_energy(el), kind="total") * xraydb.atomic_mass("Si") / 0.602214076
             for el in ("Cr", "Fe", "Cu", "Mo", "Ag")]
    return [b * 8 / volume for b in barns]


def sc_structure():
    return aniso_structure(*SC_SILICON)


def sc_lp(theta):
    """Lorentz and polarisation factor of the unpolarised tube: (1 + cos^2 2theta) / (2 sin 2theta)."""
    return (1 + math.cos(2 * theta) ** 2) / (2 * math.sin(2 * theta))


def sc_measure(hkls, lam, transmission, g):
    """Intensities on the F^2 scale of silicon's reflections, and their sigmas: the counts of a reflection
    are SC_COUNTS |F|^2 T Lp (T its transmission through the crystal), drawn with numpy's Gaussian
    deviates of the counting sigma sqrt(counts + SC_BACKGROUND); both are then divided by SC_COUNTS Lp,
    as the import expects intensities with Lp divided out."""
    st = sc_structure()
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    out = []
    for hkl, t in zip(hkls, transmission):
        theta = math.asin(lam / (2 * st.cell.calculate_d(list(hkl))))
        per_count = 1 / (SC_COUNTS * sc_lp(theta))
        counts = abs(calc.calculate_sf_from_small_structure(st, list(hkl))) ** 2 * t / per_count
        sig = math.sqrt(counts + SC_BACKGROUND)
        out.append(((counts + g.normal(0, sig)) * per_count, sig * per_count))
    return out


def beam_directions(ub, hkl, lam):
    """The incident and diffracted beam directions of a reflection in the frame of the crystal's faces
    (the Cartesian frame of B), measured at azimuth 0 of the bisecting geometry: there the scattering
    vector lies along the second axis, the beams in the plane of the first two axes at -theta and
    +theta from the first. ub is the orientation matrix U B, row by row, of a cubic cell."""
    ub = np.array(ub).reshape(3, 3)
    u = ub * SC_SILICON[0][0]  # B = 1/a for a cubic cell, so U = UB a
    e = ub @ np.array(hkl, dtype=float)
    theta = math.asin(lam * np.linalg.norm(e) / 2)
    e = e / np.linalg.norm(e)
    d = math.hypot(e[0], e[1])
    p = np.array([[e[1] / d, -e[0] / d, 0.0], e, [-e[0] * e[2] / d, -e[1] * e[2] / d, d]])
    to_faces = u.T @ p.T
    incident = to_faces @ np.array([math.cos(theta), -math.sin(theta), 0.0])
    diffracted = to_faces @ np.array([math.cos(theta), math.sin(theta), 0.0])
    return incident, diffracted


def cube_transmission(incident, diffracted, mu, half, n=40):
    """Transmission of a cube of faces +-half (mm) along the axes, mu in 1/mm: the mean over the volume of
    exp(-mu (path in + path out)), by Gauss-Legendre quadrature of n points along each axis."""
    x, w = np.polynomial.legendre.leggauss(n)
    x, w = x * half, w / 2
    pts = np.stack(np.meshgrid(x, x, x, indexing="ij"), -1).reshape(-1, 3)
    wts = np.einsum("i,j,k->ijk", w, w, w).reshape(-1)

    def path(direction):
        # distance from each point to the surface along the direction
        with np.errstate(divide="ignore"):
            t = (np.sign(direction) * half - pts) / direction
        return np.min(np.where(np.isfinite(t), t, np.inf), axis=1)
    return float(np.sum(wts * np.exp(-mu * (path(-incident) + path(diffracted)))))


def sc_import():
    """Silicon with Mo K-alpha, the reflections h, k, l >= 0 ... of one hemisphere up to sin(theta)/lambda
    0.6: intensities on the F^2 scale (Lp divided out) with the absorption of the 0.2 mm cube left in."""
    lam = MO_KALPHA1
    cell = gemmi.UnitCell(*SC_SILICON[0])
    ops = gemmi.find_spacegroup_by_name(SC_SILICON[1]).operations()
    mu = silicon_mu()
    hkls, trans = [], []
    for h in range(-6, 7):
        for k in range(-6, 7):
            for l in range(0, 7):
                if (h, k, l) == (0, 0, 0) or ops.is_systematically_absent([h, k, l]):
                    continue
                d = cell.calculate_d([h, k, l])
                if 1 / (2 * d) > 0.6 or lam / (2 * d) >= 1:
                    continue
                hkls.append((h, k, l))
                # the coefficient as the settings record gives it to the reduction (1/cm, 2 decimals)
                trans.append(cube_transmission(*beam_directions(SCIMP_UB, (h, k, l), lam),
                                               round(mu[3], 2) / 10, SC_CUBE_HALF))
    data = ["%4d%4d%4d%8.2f%8.2f" % (*hkl, max(i, -sig), sig)
            for hkl, (i, sig) in zip(hkls, sc_measure(hkls, lam, trans, np.random.default_rng(20261216)))]
    d = os.path.join(TOP, "samples", "sc_import")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "refl.dat"), "w") as fh:
        fh.write("\n".join(data + ["   0   0   0"]) + "\n")
    with open(os.path.join(d, "p3.ins"), "w", newline="") as fh:
        fh.write(keyed([rec("INS   CHIR  ", "        -1"), rec("INS   OMGR  ", "         1"),
                        rec("INS   PHIR  ", "        -1"), rec("INS   TYPE  ", "Four-circle diffractometer, Mo tube")]))
    with open(os.path.join(d, "UB.txt"), "w") as fh:
        fh.write(" ".join("%.9g" % x for x in SCIMP_UB) + "\n")
    # HOLMA's settings (written by an experiment editor outside the suite), as records to append to the
    # imported experiment: no absorption correction (settings.rec), or a Gaussian-grid correction for the
    # cube of 0.2 mm bounded by {100} (gauss.rec) with silicon's linear attenuation coefficients at Cr,
    # Fe, Cu, Mo and Ag K-alpha.
    cdat1 = "  %-4s  %-8s %1s%6.2f%6.2f%6.2f%2d%10.4f"
    with open(os.path.join(d, "settings.rec"), "w", newline="") as fh:
        fh.write(keyed([rec("HST  1 CDAT1", cdat1 % ("MoKa", "NONE", "T", 0.0, 0.0, 1.0, 0, 0.0))]))
    faces = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    with open(os.path.join(d, "gauss.rec"), "w", newline="") as fh:
        fh.write(keyed([rec("HST  1 CDAT1", cdat1 % ("MoKa", "GAUSS", "T", 0.0, 0.0, 1.0, 0, 0.0)),
                        rec("CRS1   ABSCO", "".join("%9.2f" % m for m in mu + [0.0, 0.0])),
                        rec("CRS11 PTYPE ", "  %-8s%4d%8.3f" % ("H,K,L,D", len(faces), 0.0))]
                       + [rec("CRS11 HKLD%2d" % (i + 1), "%10.1f%10.1f%10.1f%10.4f" % (*f, SC_CUBE_HALF))
                          for i, f in enumerate(faces)]))


# --------------------------------------------------------------------------------------------------
# A textured experiment for the pole figures: MnF2 with a generalized-spherical-harmonics texture model
# of order 6 as the refinement leaves it ("CRS1  ODF..." records), measured by one time-of-flight bank.
TEXTURE_TERMS = [(2, 0, 0, 0.85, 0.03), (2, 2, 0, -0.4, 0.02), (4, 0, 0, 0.3, 0.01), (4, 2, 4, 0.25, 0.02),
                 (4, 4, 0, -0.2, 0.0), (6, 0, 4, 0.15, 0.01), (6, 6, 0, 0.1, 0.0)]


def e10_3(v):
    if v == 0:
        return "%10s" % "0.000E+00"
    return "%10.3E" % v


def textured():
    src = keyed_lines(os.path.join(TOP, "samples", "tof_neutron", "MNF2.EXP"))
    lines = [l for l in src if not l.startswith("ZZZZZZZZZZZZ")]
    lines.append(rec("ZZZZZZZZZZZZ", "  Last EXP file record"))
    put(lines, "      DESCR ", "  MnF2, textured, neutron time of flight")
    put(lines, "CRS1    PNAM", "  Manganese fluoride, textured")
    n = len(TEXTURE_TERMS)
    put(lines, "CRS1  ODF   ", "%5d%5d%5d" % (6, n, 3) + " " * 15 + "%10.3f%10.3f%10.3f" % (10.0, 20.0, 30.0))
    for grp in range((n + 5) // 6):
        part = TEXTURE_TERMS[6 * grp:6 * grp + 6]
        key = "CRS1  ODF%2d" % (grp + 1)
        put(lines, key + "A", "".join("%4d%3d%3d" % t[:3] for t in part))
        put(lines, key + "B", "".join("%10.4f" % t[3] for t in part))
        if any(t[4] != 0 for t in part):
            put(lines, key + "C", "".join(e10_3(t[4]) for t in part))
    put(lines, "HST  1OMEGA ", "%10.4f" % 10.0)
    put(lines, "HST  1PHI   ", "%10.4f" % 20.0)
    put(lines, "HST  1CHI   ", "%10.4f" % 30.0)
    d = os.path.join(TOP, "samples", "textured")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "MNF2TX.EXP"), "w", newline="") as fh:
        fh.write("".join(l + "\r\n" for l in lines))


# --------------------------------------------------------------------------------------------------
# A Fourier map: corundum, F(obs) map of the whole cell by Fourier synthesis of the calculated structure
# factors (gemmi, X-ray) to d = 0.6 A, numpy's FFT; written in the map-file layout (record 1 the phase
# name, data name and type; record 2 ndiv, istart, npts, msect, nrho, rhomax, rhomin, sumrho; then each
# section with its maximum and minimum), records of equal length given by " EXPR FOBSRL".
FOURIER_SECTION = 8191


def fourier():
    sym, gname, cell, atoms = SIREF_PHASES[1]
    st = aniso_structure(cell, gname, atoms)
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    ndiv = (24, 24, 64)
    fgrid = np.zeros(ndiv, dtype=complex)
    dmin = 0.6
    hmax = [int(c / dmin) + 1 for c in cell[:3]]
    ops = gemmi.find_spacegroup_by_name(gname).operations()
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(-hmax[1], hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                if (h, k, l) == (0, 0, 0) or ops.is_systematically_absent([h, k, l]):
                    continue
                if st.cell.calculate_d([h, k, l]) < dmin:
                    continue
                fgrid[h % ndiv[0], k % ndiv[1], l % ndiv[2]] = calc.calculate_sf_from_small_structure(st, [h, k, l])
    # rho(x) = 1/V sum F(h) exp(-2 pi i h.x): numpy's forward transform has the minus sign.
    rho = np.fft.fftn(fgrid).real / st.cell.volume
    # The whole cell with its closing planes, in crystal order [x, y, z]; sections along z (msect 3).
    full = np.pad(rho, ((0, 1), (0, 1), (0, 1)), mode="wrap").astype(np.float32)
    npts = full.shape
    nrho = npts[0] * npts[1]
    nsec = -(-nrho // FOURIER_SECTION)
    words = max(34, nrho - (nsec - 1) * FOURIER_SECTION + 2, FOURIER_SECTION if nsec > 1 else 0)
    recs = [("Corundum".ljust(66) + "Calculated structure factors, Cu K-alpha".ljust(66) + "FOBS").encode(),
            struct.pack("<11i3f", *ndiv, 0, 0, 0, *npts, 3, nrho, float(full.max()), float(full.min()),
                        float(full.max()) + float(full.min()))]
    for z in range(npts[2]):
        sec = full[:, :, z].T.reshape(-1)  # x fastest
        for r in range(nsec):
            data = sec[r * FOURIER_SECTION:(r + 1) * FOURIER_SECTION].astype("<f4").tobytes()
            if r == nsec - 1:
                data += struct.pack("<2f", float(sec.max()), float(sec.min()))
            recs.append(data)
    e = head("Corundum with its Fourier map", [1, 0, 0, 0, 0, 0, 0, 0, 0], [])
    e = [l for l in e if "HTYP" not in l]
    e += [rec(" EXPR FOBSRL", "%10d" % words)]
    e += phase(1, sym, cell)
    e += [rec("CRS1    PNAM", "  Corundum"), rec(" EXPR  NATYP", "    2"), rec(" EXPR ATYP 1", "  AL"),
          rec(" EXPR ATYP 2", "  O"), rec("CRS1   NATOM", "%5d" % len(atoms))]
    for n, (label, el, xyz, u) in enumerate(atoms, 1):
        e += [rec("CRS1  AT%3dA" % n, "  " + el.upper().ljust(8) + "".join("%10.5f" % x for x in (*xyz, 1.0))
                  + label.ljust(8) + "%4.0f" % (12 if el == "Al" else 18) + " " + "   "),
              rec("CRS1  AT%3dB" % n, "".join("%10.5f" % x for x in u).ljust(62) + "A   ")]
    d = os.path.join(TOP, "samples", "fourier")
    write_sample("fourier", "CORUN", e, {})
    with open(os.path.join(d, "CORUN.FOB"), "wb") as fh:
        for r in recs:
            fh.write(r.ljust(4 * words, b"\0"))


# --------------------------------------------------------------------------------------------------
# A phi/psi distribution for QUELSOM: alanine residues counted on a 10-degree grid (phi from 175 down
# to -175 fastest, psi from -175 up), drawn from three Gaussian populations - right-handed helix,
# beta sheet and left-handed helix - with numpy's Poisson deviates, 12 counts to a line as typed.
def torsion():
    g = np.random.default_rng(20261217)
    phi = np.array([175.0 - 10 * i for i in range(36)] * 36)
    psi = np.repeat([-175.0 + 10 * j for j in range(36)], 36)

    def wrap(d):
        return (d + 180.0) % 360.0 - 180.0
    lam = np.full(phi.shape, 0.5)
    for n, p0, q0, sp, sq in ((9000, -63, -43, 12, 14), (6000, -120, 130, 20, 18), (1500, 57, 45, 12, 12)):
        dp, dq = wrap(phi - p0), wrap(psi - q0)
        lam += n * 100 / (2 * math.pi * sp * sq) * np.exp(-0.5 * ((dp / sp) ** 2 + (dq / sq) ** 2))
    counts = g.poisson(lam)
    lines = ["ALA 1 1 1296 0 T", "175 -175"]
    lines += [" ".join(str(c) for c in counts[i:i + 12]) for i in range(0, len(counts), 12)]
    d = os.path.join(TOP, "samples", "torsion")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "ALA.DAT"), "w") as fh:
        fh.write("\n".join(lines) + "\n")


# --------------------------------------------------------------------------------------------------
# Inputs of the converters: a run of three X17B energy-dispersive spectra of rock salt (2048 channels,
# energy = c1 + c2 ch + c3 ch^2 + c4 ch^3 keV) with the beamline's energy-conversion file EDF.; a DBWS
# pattern of silicon (Cu K-alpha, 8 counts of I8 to a line); an experiment file of bare 80-byte records
# (no line ends) as older copies were kept.
def converters():
    g = np.random.default_rng(20261218)
    d = os.path.join(TOP, "samples", "convert")
    os.makedirs(d, exist_ok=True)
    nacl = structure((5.6402,) * 3 + (90, 90, 90), "F m -3 m",
                     [("Na", "Na", (0, 0, 0), 1.0, 0.015), ("Cl", "Cl", (0.5, 0.5, 0.5), 1.0, 0.012)])
    refl = reflections(nacl, 0.5)
    inten = intensities(nacl, refl, "x")
    inten /= inten.max()
    coef = (0.5, 0.0234, 1.2e-7, -3.4e-12)
    tth = 7.25
    ch = np.arange(1, 2049)
    energy = coef[0] + coef[1] * ch + coef[2] * ch ** 2 + coef[3] * ch ** 3
    lab = lambda s: s.ljust(24)
    for scan, (pressure, strain) in enumerate(((0, 0.0), (20, -0.004), (40, -0.0075)), 1):
        spec = 200 * np.exp(-energy / 30) + 20
        s = math.sin(math.radians(tth / 2))
        for (h, k, l, dsp, m), i in zip(refl, inten):
            e0 = 12.398 / (2 * dsp * (1 + strain) * s)
            spec += 900 * i * np.exp(-0.5 * ((energy - e0) / 0.15) ** 2)
        values = g.poisson(spec)
        lines = ["X17B energy-dispersive spectrum",
                 lab("Date and time") + "".join("%4d" % v for v in (2026, 12, 3, 10, 15 * scan, 0)),
                 "Header block", ("Rock salt at %d kbar" % pressure).ljust(40),
                 lab("Number of channels") + "%4d" % (len(values) + 1), lab("Count multiplier") + "%10.4f" % 1.0,
                 lab("Detector slit"), lab("Beam current"), lab("Two-theta") + "%10.5f" % tth,
                 lab("Live time"), lab("Dead time")]
        lines += [lab("Energy coefficient") + "%24.15E" % c for c in coef]
        lines += [lab("Line %d" % k) for k in range(16, 30)] + ["Channel data follow"]
        lines += ["%10.3f" % v for v in values]
        with open(os.path.join(d, "NACLE%03d.EDS" % scan), "w") as fh:
            fh.write("\n".join(lines) + "\n")
    # The beamline's own calibration: the four coefficients and the detector angle.
    with open(os.path.join(d, "EDF."), "w") as fh:
        fh.write("".join("%24.15E\n" % c for c in (0.4987, 0.023412, 1.19e-7, -3.38e-12)) + "%10.6f\n" % 7.2481)
    # DBWS: silicon, 10 to 89.98 degrees in steps of 0.02.
    si = structure((5.43102,) * 3 + (90, 90, 90), "F d -3 m:1", [("Si", "Si", (0, 0, 0), 1.0, 0.006)])
    refl = reflections(si, 0.8)
    inten = intensities(si, refl, "x")
    inten /= inten.max()
    x = 10.0 + 0.02 * np.arange(4000)
    y = 120.0 + 2000.0 / x
    for (h, k, l, dsp, m), i in zip(refl, inten):
        t0 = 2 * math.degrees(math.asin(1.540560 / (2 * dsp)))
        th = math.radians(t0 / 2)
        lp = (1 + math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
        y += 300.0 * i * lp * np.exp(-0.5 * ((x - t0) / 0.04) ** 2)
    counts = g.poisson(y)
    body = ["".join("%8d" % v for v in counts[i:i + 8]) for i in range(0, len(counts), 8)]
    with open(os.path.join(d, "SIDBWS.DAT"), "w") as fh:
        fh.write("\n".join(["Silicon standard, Cu K-alpha1, 10-89.98 degrees"] + body) + "\n")
    with open(os.path.join(TOP, "samples", "cw_xray", "SICOR.EXP"), newline="") as fh:
        records = [l for l in fh.read().split("\r\n") if l]
    with open(os.path.join(d, "OLD.EXP"), "w", newline="") as fh:
        fh.write("".join(r[:80].ljust(80) for r in records))


def main(darvilo):
    cw_xray()
    tof_neutron()
    ed()
    dummy()
    unique_counts()
    if not os.access(darvilo, os.X_OK):
        sys.exit("The refined sample needs the built DARVILO (%s); build it or name it with --darvilo" % darvilo)
    refined(darvilo)
    sc_import()
    textured()
    fourier()
    torsion()
    converters()


if __name__ == "__main__":
    # A path given is taken from the working folder (DARVILO runs in a scratch folder).
    main(os.path.abspath(ARGS.darvilo) if ARGS.darvilo is not None
         else os.path.join(TOP, "build", "powder", "darvilo"))

