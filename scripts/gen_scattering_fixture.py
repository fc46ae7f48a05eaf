#!/usr/bin/python3
"""Writes runtime/tests/fixtures/scattering_expected.txt: numbers the scattering records of a few atom
types should hold, taken straight from Debian's tables (run with /usr/bin/python3):

  X-ray coefficients a1 b1 ... a4 b4 c   gemmi's IT92 table (neutral atoms; the data file itself is
                                         written from cctbx's copy, so this is a second source)
  covalent and van der Waals radii       gemmi
  neutron weight, b, scattering + absorption terms   periodictable.nsf
  magnetic <j0>, <j2>                    periodictable.magnetic_ff
  Lande g of trivalent rare earths       the free-ion g_J of the textbook table (constants below)
  f', f'' and cross-sections at K-alpha  xraydb (Chantler; Elam total), K-alpha1/2 weighted energies
  resonance absorbers: b and absorption cross-section at 1 A  periodictable's energy-dependent tables

Line format, fields separated by '|': atom type | key columns 7-12 | read format | expected values.
Lines "RES|type|key|b|sigma" give a resonance record's b (fm) and absorption (barn) at 1 A.
"""
import argparse
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402
import numpy as np  # noqa: E402
import periodictable as pt  # noqa: E402
import xraydb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "runtime", "tests", "fixtures", "scattering_expected.txt")
LINES = ["Cr", "Fe", "Cu", "Mo", "Ag"]
G_J = {"ND": 8 / 11, "GD": 2.0, "TB": 3 / 2, "DY": 4 / 3, "HO": 5 / 4, "ER": 6 / 5}


def energy(el):
    k = xraydb.xray_lines(el, "K")
    a1, a2 = k["Ka1"], k["Ka2"]
    return (a1.energy * a1.intensity + a2.energy * a2.intensity) / (a1.intensity + a2.intensity)


def nums(v):
    return " ".join(f"{x:.6g}" for x in v)


def main():
    out = []
    for sym in ["H", "C", "Si", "Fe", "Gd", "U", "Cf"]:
        c = gemmi.Element(sym).it92.get_coefs()
        v = []
        for a, b in zip(c[0:4], c[4:8]):
            v += [a, b]
        v.append(c[8])
        t = sym.upper()
        out.append(f"{t}|{t.rjust(2)}    |(9F7.0)|{nums(v)}")
    for sym in ["H", "Fe", "Gd", "U"]:
        e = gemmi.Element(sym)
        out.append(f"{sym.upper()}|{sym.upper().rjust(2)}_SIZ|(2F10.0)|{nums([e.covalent_r, e.vdw_r])}")
    ens = [energy(r) for r in LINES]
    for sym in ["C", "Fe", "Gd", "U"]:
        t = sym.upper()
        f = []
        for en in ens:
            f += [xraydb.f1_chantler(sym, en), xraydb.f2_chantler(sym, en)]
        out.append(f"{t}|{t.rjust(2)}_XAN|(1X,10F6.0)|{nums(f)}")
        m = xraydb.atomic_mass(sym)
        out.append(f"{t}|{t.rjust(2)}_XAB|(F7.0,4F6.0)|"
                   + nums([xraydb.mu_elam(sym, en, kind='total') * m / 0.602214076 for en in ens]))
    for typ, atom, key in [("H", pt.H, " H_   "), ("D", pt.H[2], " D_   "), ("FE", pt.Fe, "FE_   "),
                           ("FE_57", pt.Fe[57], "FE_57 "), ("O_17", pt.O[17], " O_17 "), ("U", pt.U, " U_   ")]:
        n = atom.neutron
        out.append(f"{typ}|{key}|(F7.0,3F6.0)|{nums([atom.mass, n.b_c, n.total, n.absorption / 1.798])}")
    for typ, ion, charge in [("FE+3", pt.Fe, 3), ("NI+2", pt.Ni, 2), ("U+4", pt.U, 4)]:
        ff = ion.magnetic_ff[charge]
        t = typ.rjust(4)
        for which, coefs in (("M", ff.j0), ("N", ff.j2)):
            A, a, B, b, C, c, D = coefs
            out.append(f"{typ}|{t} {which}|(9F7.0)|{nums([A, a, B, b, C, c, 0, 0, D])}")
    for sym, g in G_J.items():
        out.append(f"{sym}+3|{sym}+3 N|(63X,F5.0)|{g:.6g}")
    for typ, atom, key in [("GD", pt.Gd, "GD_   "), ("GD_157", pt.Gd[157], "GD_157"),
                           ("SM_149", pt.Sm[149], "SM_149"), ("EU", pt.Eu, "EU_   ")]:
        wl, b = atom.neutron.nsf_table
        out.append(f"RES|{typ}|{key}|{np.interp(1.0, wl, b.real):.6g}|{-2000 * np.interp(1.0, wl, b.imag):.6g}")
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
