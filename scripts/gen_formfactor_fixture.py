#!/usr/bin/python3
"""Writes scimport/tests/fixtures/formfactor.txt: X-ray form factors of a few atom types at
sin(theta)/lambda = 0, 0.05, ... 1.5 from gemmi's International Tables (1992) coefficients.

Run with Debian's /usr/bin/python3 (python3-gemmi):   /usr/bin/python3 scripts/gen_formfactor_fixture.py

One line per atom type: the type, then the 31 values.
"""
import argparse

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402

TYPES = ["C", "O", "FE", "CU", "BA"]
with open("scimport/tests/fixtures/formfactor.txt", "w") as out:
    out.write("# type f(s) for s = 0, 0.05, ... 1.5\n")
    for t in TYPES:
        el = gemmi.Element(t.capitalize())
        out.write(t + " " + " ".join(f"{el.it92.calculate_sf((0.05 * i) ** 2):.5f}" for i in range(31)) + "\n")
