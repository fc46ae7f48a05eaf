#!/usr/bin/python3
"""Writes data/atmdata.dat, the installation's scattering-factor data file.

Run with Debian's /usr/bin/python3 (packages python3-cctbx, python3-gemmi, python3-periodictable,
python3-xraydb, python3-scipy):   /usr/bin/python3 scripts/gen_atmdata.py [output]

The file is a sequential text file of 80-character records (key columns 1-12, value 13-80); columns
1-2 of every record hold the element number (I2; 1 for H, D and T). A few records of element number 0
open the file and say where the numbers come from. Each element H (1) to Cf (98) then has one group:
an opening record (key: the element number and blanks; value: symbol and name) followed by its data
records. What each data record holds, and from which public table:

  "ZZ SSvvv"     X-ray form factor f(s) = sum_{j=1..4} a_j exp(-b_j s^2) + c, s = sin(theta)/lambda:
                 the 1992 International Tables four-Gaussian fit (cctbx.eltbx.xray_scattering.it1992),
                 neutral atoms, the ions it holds ("+2", "-1") and the valence forms of C and Si ("V");
                 value: a1 b1 a2 b2 a3 b3 a4 b4 c in nine fields of 7 columns.
  "ZZ SSvvv M"   magnetic <j0> (periodictable.magnetic_ff, three Gaussians and a constant, put into
                 slots 1-3 and C; slot 4 zero); nine fields of 7 columns.
  "ZZ SSvvv N"   magnetic <j2>, same layout, then the Lande g factor in columns 64-68 (F5.3). The
                 tables carry no g: it is the free-ion value of the Russell-Saunders ground term by
                 Hund's rules for the 4f and 5f ions, and 2.0 (spin only, orbital moment quenched)
                 for the d-block ions and wherever J = 0.
  "ZZ SS_iii"    neutron data (periodictable.nsf) of the natural element (isotope blank) or an isotope
                 (mass number): atomic weight (7 columns), coherent scattering length in fm (6), then
                 two absorption terms in barns so that the attenuation cross-section per atom is
                 term1 + term2 x lambda(A): term1 = total bound scattering cross-section (coherent plus
                 incoherent), term2 = absorption cross-section at 1.798 A divided by 1.798 (1/v law).
                 Resonance absorbers (the energy-dependent tables of periodictable, Lynn and Seeger) get
                 a resonance record instead: weight, b0, c1 (6), c2 (7), E1, Gamma/2, w2, E2, w3, E3
                 (6 each, energies in meV), and "R" with the number of resonances in columns 65-66.
                 The complex scattering length is modelled as
                   Re b(E) = b0 + c1 sum_k w_k (E - E_k) / ((E - E_k)^2 + (Gamma/2)^2)
                   Im b(E) = 10 c2 sum_k w_k / ((E - E_k)^2 + (Gamma/2)^2)     (w_1 = 1)
                 fitted by least squares to the tabulated b(E) between 0.5 and 3 A; the reader turns it
                 into b and the absorption at 1 A and its slope.
  "ZZ SS_XAN"    f' and f'' (electrons) at Cr, Fe, Cu, Mo and Ag K-alpha, in that order, ten fields of 6
                 columns after one blank (xraydb Chantler tables; Z <= 92 only, the tables stop there).
  "ZZ SS_XAB"    X-ray attenuation cross-sections in barns per atom at the same five lines (xraydb Elam
                 total: photoabsorption, coherent and incoherent scattering), fields of 7, 6, 6, 6, 6.
  "ZZ SS_SIZ"    columns 1-10 covalent radius, 11-20 van der Waals radius (A, gemmi's element table),
                 26-30 the drawing colour number (1-120, our own choice of a named colour per element).

K-alpha energies: the intensity-weighted mean of K-alpha1 and K-alpha2 of xraydb's line table.
Each number is written with as many decimals as its field allows (at most four; at most three for
f'/f'' and the resonance parameters), less one where that keeps a blank before it and
still three decimals (not in resonance records, whose parameters need every digit), and without a
decimal point only when even an integer with a point would not fit (the readers' Fw.0 takes both).
Elements Po, At, Rn, Fr, Ac, Bk and Cf have no neutron data in the tables, so they have no natural
neutron record; elements above U have no f'/f'' record.
"""
import argparse
import math

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", nargs="?", default="data/atmdata.dat",
                        help="the file written (default data/atmdata.dat, from the working folder)")
    ARGS = parser.parse_args()

import numpy as np  # noqa: E402
import gemmi  # noqa: E402
import periodictable as pt  # noqa: E402
import periodictable.nsf as nsf  # noqa: E402
import xraydb  # noqa: E402
from cctbx.eltbx import xray_scattering  # noqa: E402
from scipy.optimize import least_squares  # noqa: E402

SYMBOLS = [None] + [pt.elements[z].symbol for z in range(1, 99)]
RADIATIONS = ["Cr", "Fe", "Cu", "Mo", "Ag"]


def fit(v, w, dmax):
    """(text, decimals) of v in at most w columns with the most decimals (<= dmax), or None."""
    for d in range(dmax, -1, -1):
        s = f"{v:.{d}f}" + ("." if d == 0 else "")
        if s.startswith("-") and float(s) == 0:
            s = s[1:]
        if len(s) <= w:
            return s, d
    return None


def field(v, w, dmax=4, spaced=True):
    """v in w columns, readable with Fw.0: the most decimals (<= dmax) that fit, but one decimal
    fewer when that leaves a blank before the number and still keeps three decimals; an integer
    without a point only when even one with a point would not fit."""
    v = float(v) + 0.0
    full = fit(v, w, dmax)
    if full is None:
        s = f"{round(v):d}"
        if len(s) > w:
            raise ValueError(f"{v} does not fit in {w} columns")
        return s.rjust(w)
    narrow = fit(v, w - 1, dmax) if spaced else None
    if narrow is not None and narrow[1] >= full[1] - 1 and narrow[1] >= min(full[1], 3):
        return narrow[0].rjust(w)
    return full[0].rjust(w)


def record(key, value):
    assert len(key) <= 12 and len(value) <= 68, (key, value)
    return (key.ljust(12) + value).ljust(80)


def xkey(z, sym, variant=""):
    return f"{z:2d} {sym.upper():>2}{variant}"


def kalpha_energy(el):
    lines = xraydb.xray_lines(el, "K")
    a1, a2 = lines["Ka1"], lines["Ka2"]
    return (a1.energy * a1.intensity + a2.energy * a2.intensity) / (a1.intensity + a2.intensity)


ENERGIES = [kalpha_energy(r) for r in RADIATIONS]


# ---- X-ray ---------------------------------------------------------------------------------------
def it92_groups():
    by_z = {}
    for e in xray_scattering.it1992_iterator():
        label = e.label()
        if label == "Hiso":
            continue  # the isolated-atom hydrogen; "H" is the bonded one of the tables
        sym = label.rstrip("0123456789+-").replace("val", "")
        rest = label[len(sym):]
        if label.endswith("val"):
            sym, variant = label[:-3], "V"
        elif rest:
            variant = rest[-1] + rest[:-1]  # "2+" -> "+2"
        else:
            variant = ""
        z = pt.elements.symbol(sym).number
        f = e.fetch()
        vals = []
        for a, b in zip(f.array_of_a(), f.array_of_b()):
            vals += [a, b]
        vals.append(f.c())
        by_z.setdefault(z, []).append((variant, vals))
    return by_z


# ---- magnetic ------------------------------------------------------------------------------------
def hund_g(nf):
    """Lande g of the Hund's-rule ground term of an f^n shell; None when J = 0."""
    ml = [3, 2, 1, 0, -1, -2, -3]
    if nf <= 7:
        S, L = nf / 2, abs(sum(ml[:nf]))
    else:
        S, L = (14 - nf) / 2, abs(sum(ml[:nf - 7]))
    J = abs(L - S) if nf < 7 else L + S
    if J == 0:
        return None
    return 1 + (J * (J + 1) + S * (S + 1) - L * (L + 1)) / (2 * J * (J + 1))


def lande_g(z, charge):
    if 57 <= z <= 71:
        nf = z - 54 - max(charge, 2)
    elif z >= 89:
        nf = z - 86 - max(charge, 2)
    else:
        return 2.0
    g = hund_g(nf) if 0 <= nf <= 14 else None
    return 2.0 if g is None else g


def magnetic_values(coefs):
    A, a, B, b, C, c, D = coefs
    return [A, a, B, b, C, c, 0.0, 0.0, D]


# ---- neutron -------------------------------------------------------------------------------------
E_1A = 81.80703  # neutron energy in meV at 1 A


def resonance_fit(atom):
    wl, b = atom.neutron.nsf_table
    E = nsf.neutron_energy(np.asarray(wl))
    sel = (wl >= 0.5) & (wl <= 3.0)
    E, re, im = E[sel], b.real[sel], -b.imag[sel]
    best = None
    for nres in (1, 2, 3):
        for guesses in ([E[np.argmax(im)]], [0.5 * E.min()], [2 * E.max()]):
            e0 = [guesses[0], -5.0, 1.3 * E.max()][:nres] + [0.0] * (3 - nres)

            def model(p):
                b0, c1, c2, h, e1, w2, e2, w3, e3 = p
                t = [E - e1, E - e2, E - e3]
                w = [1.0, w2 if nres > 1 else 0.0, w3 if nres > 2 else 0.0]
                d = [tk * tk + h * h for tk in t]
                r = b0 + c1 * sum(wk * tk / dk for wk, tk, dk in zip(w, t, d))
                i = 10 * c2 * sum(wk / dk for wk, dk in zip(w, d))
                return r, i

            def resid(p):
                r, i = model(p)
                return np.concatenate([(r - re) / (abs(re).max() + 1), (i - im) / (im.max() + 0.01)])

            p0 = [np.mean(re), -50.0, 50.0, 50.0, e0[0], 0.3, e0[1], 0.3, e0[2]]
            try:
                res = least_squares(resid, p0, max_nfev=20000)
            except Exception:
                continue
            cost = float(np.sum(res.fun ** 2))
            if best is None or cost < best[0] * 0.8:
                best = (cost, res.x, nres)
    return best


def resonance_value(weight, p, nres):
    b0, c1, c2, h, e1, w2, e2, w3, e3 = p
    if nres < 3:
        w3, e3 = 0.0, e1
    if nres < 2:
        w2, e2 = 0.0, e1
    f = lambda x, w, d: field(x, w, d, spaced=False)  # noqa: E731 (every decimal counts here)
    v = (f(weight, 7, 4) + f(b0, 6, 4) + f(c1, 6, 3) + f(c2, 7, 3) + f(e1, 6, 3)
         + f(abs(h), 6, 3) + f(w2, 6, 4) + f(e2, 6, 3) + f(w3, 6, 4) + f(e3, 6, 3))
    return v.ljust(64) + f"R{nres}"


def reader_at_1A(value):
    """What the experiment's reader makes of a resonance value (used to report the fit)."""
    cols = [(0, 7), (7, 13), (13, 19), (19, 26)] + [(26 + 6 * k, 32 + 6 * k) for k in range(6)]
    w, b, c1, c2, c3, c4, c5, c6, c7, c8 = [float(value[a:z]) for a, z in cols]
    t = [E_1A - c3, E_1A - c6, E_1A - c8]
    ws = [1.0, c5, c7]
    d = [tk * tk + c4 * c4 for tk in t]
    b += c1 * sum(wk * tk / dk for wk, tk, dk in zip(ws, t, d))
    total = 20000 * c2 * sum(wk / dk for wk, dk in zip(ws, d))
    return b, total


def neutron_value(weight, n):
    b = n.b_c.real if isinstance(n.b_c, complex) else n.b_c
    scatter = n.total if n.total is not None else 4 * math.pi / 100 * b * b
    absorb = (n.absorption or 0.0) / nsf.ABSORPTION_WAVELENGTH
    return field(weight, 7) + field(b, 6) + field(scatter, 6) + field(absorb, 6)


# ---- sizes and colours ---------------------------------------------------------------------------
COLOURS = {"H": 118, "C": 28, "N": 4, "O": 96, "F": 59, "Cl": 57, "Br": 10, "I": 114, "S": 119,
           "P": 89, "B": 98, "Si": 36, "Se": 69, "Te": 74, "As": 75, "Fe": 102, "Co": 16, "Ni": 67,
           "Cu": 14, "Zn": 65, "Ag": 103, "Au": 35, "Pt": 64, "Hg": 37, "Pb": 23, "Mn": 80,
           "Cr": 76, "Ti": 49, "V": 91, "Al": 94, "Ga": 15, "Sn": 88, "U": 34, "Bi": 106,
           "Mg": 34, "Ca": 53, "Ba": 60, "Sr": 100, "Be": 62}


def colour(z, sym):
    if sym in COLOURS:
        return COLOURS[sym]
    if sym in ("He", "Ne", "Ar", "Kr", "Xe", "Rn"):
        return 17          # Cyan
    if sym in ("Li", "Na", "K", "Rb", "Cs", "Fr"):
        return 114         # Violet
    if sym in ("Ra",):
        return 19          # DarkGreen
    if 57 <= z <= 71:
        return 71          # MediumAquamarine
    if z >= 89:
        return 93          # Pink
    return 103             # Silver


def size_value(sym):
    e = gemmi.Element(sym)
    return field(e.covalent_r, 10, 3) + field(e.vdw_r, 10, 3) + " " * 5 + f"{colour(e.atomic_number, sym):5d}"


# ---- the file ------------------------------------------------------------------------------------
def xan_value(sym):
    v = " "
    for en in ENERGIES:
        v += field(xraydb.f1_chantler(sym, en), 6, 3) + field(xraydb.f2_chantler(sym, en), 6, 3)
    return v


def xab_value(sym):
    mass = xraydb.atomic_mass(sym)
    barns = [xraydb.mu_elam(sym, en, kind="total") * mass / 0.602214076 for en in ENERGIES]
    return field(barns[0], 7, 3) + "".join(field(x, 6, 3) for x in barns[1:])


def main(out):
    it92 = it92_groups()
    lines = [
        record(" 0", "Scattering-factor data of the elements H to Cf, written by"),
        record(" 0", "scripts/gen_atmdata.py from the tables of cctbx (IT 1992 X-ray),"),
        record(" 0", "periodictable (neutron, magnetic), xraydb (f', f'', attenuation) and"),
        record(" 0", "gemmi (radii); K-alpha energies (eV) of Cr Fe Cu Mo Ag:"),
        record(" 0", "".join(f"{e:10.1f}" for e in ENERGIES)),
    ]
    report = []
    for z in range(1, 99):
        sym = SYMBOLS[z]
        el = pt.elements[z]
        group = [record(f"{z:2d}", f"{sym.upper():>2}  {el.name.upper()}")]
        for variant, vals in it92.get(z, []):
            group.append(record(xkey(z, sym, variant), "".join(field(v, 7) for v in vals)))
        for charge, ff in sorted((getattr(el, "magnetic_ff", None) or {}).items()):
            if sym == "O" or not hasattr(ff, "j0"):
                continue  # no <j0>; and the table does not say which charge its oxygen entry has
            k = xkey(z, sym, f"+{charge}" if charge else "").ljust(8)
            group.append(record(k + "M", "".join(field(v, 7) for v in magnetic_values(ff.j0))))
            if hasattr(ff, "j2"):
                group.append(record(k + "N", "".join(field(v, 7) for v in magnetic_values(ff.j2))
                                    + field(lande_g(z, charge), 5, 3)))
        nkey = xkey(z, sym) + "_"
        atoms = [("", el)] + [(str(iso.isotope), iso) for iso in el]
        for mass_number, atom in atoms:
            n = atom.neutron
            if n is None or n.b_c is None:
                continue
            weight = atom.mass
            if atom.neutron.nsf_table is not None and n.is_energy_dependent:
                cost, p, nres = resonance_fit(atom)
                value = resonance_value(weight, p, nres)
                b1, s1 = reader_at_1A(value)
                wl, bt = atom.neutron.nsf_table
                bref = float(np.interp(1.0, wl, bt.real))
                sref = -2000 * float(np.interp(1.0, wl, bt.imag))
                report.append(f"{sym}{mass_number}: {nres} resonance(s); at 1 A b {b1:.3f} (table {bref:.3f}),"
                              f" absorption {s1:.0f} b (table {sref:.0f})")
            else:
                value = neutron_value(weight, n)
            group.append(record(nkey + mass_number, value))
        if z <= 92:
            group.append(record(nkey[:-1] + "_XAN", xan_value(sym)))
        group.append(record(nkey[:-1] + "_XAB", xab_value(sym)))
        group.append(record(nkey[:-1] + "_SIZ", size_value(sym)))
        lines += group
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    for r in report:
        print(r)


if __name__ == "__main__":
    main(ARGS.output)
