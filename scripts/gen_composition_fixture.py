#!/usr/bin/python3
"""Writes scimport/tests/fixtures/composition.txt: the numbers the composition editor derives for a few
known compounds, computed independently of the suite's data file.

Run with Debian's /usr/bin/python3 (python3-periodictable, python3-xraydb):
    /usr/bin/python3 scripts/gen_composition_fixture.py

Per compound one line: name, cubic cell edge a (A), the composition as type:number pairs joined by
'+', then formula weight (periodictable masses), density in g/cm3, neutron F(000) (sum of coherent
scattering lengths, fm, periodictable), X-ray F(000) (sum of xraydb f0 at sin(theta)/lambda = 0), the
five X-ray linear attenuation coefficients in 1/cm at the Cr, Fe, Cu, Mo and Ag K-alpha energies
(xraydb mu_elam, total), and the neutron attenuation at 1.798 A (1/cm: bound scattering plus absorption
cross-sections of periodictable, per unit volume).
"""
import argparse

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import periodictable as pt  # noqa: E402
import xraydb  # noqa: E402

AVOGADRO = 0.602214076  # per mol, times 1e-24
ENERGIES = [5411.6, 6400.8, 8039.7, 17443.9, 22103.0]  # eV, as in data/atmdata.dat
COMPOUNDS = [
    ("NaCl", 5.6402, [("NA", "Na", 4), ("CL", "Cl", 4)]),
    ("Si", 5.4309, [("SI", "Si", 8)]),
    ("CaF2", 5.4626, [("CA", "Ca", 4), ("F", "F", 8)]),
    ("MgO", 4.2112, [("MG", "Mg", 4), ("O", "O", 4)]),
]

with open("scimport/tests/fixtures/composition.txt", "w") as out:
    out.write("# name a composition weight density f000n f000x mu_cr mu_fe mu_cu mu_mo mu_ag mu_n(1.798A)\n")
    for name, a, comp in COMPOUNDS:
        volume = a ** 3
        weight = sum(n * getattr(pt, el).mass for _, el, n in comp)
        density = weight / (volume * AVOGADRO)
        f000n = sum(n * getattr(pt, el).neutron.b_c for _, el, n in comp)
        f000x = sum(n * float(xraydb.f0(el, 0.0)[0]) for _, el, n in comp)
        mus = []
        for e in ENERGIES:
            # barns per atom = mu/rho (cm2/g) x mass (g/mol) / N_A; x 1e24 cancels with A3 -> cm3.
            mus.append(sum(n * xraydb.mu_elam(el, e) * getattr(pt, el).mass / AVOGADRO for _, el, n in comp) / volume)
        mun = sum(n * (getattr(pt, el).neutron.total + getattr(pt, el).neutron.absorption)
                  for _, el, n in comp) / volume
        types = "+".join(f"{t}:{n}" for t, _, n in comp)
        out.write(f"{name} {a} {types} {weight:.4f} {density:.5f} {f000n:.4f} {f000x:.4f} "
                  + " ".join(f"{m:.4f}" for m in mus) + f" {mun:.5f}\n")
