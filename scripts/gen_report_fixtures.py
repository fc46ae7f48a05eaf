#!/usr/bin/python3
"""Writes the refined-structure experiment the structure-table and ellipsoid tests run on, and what
they must find, computed here with Debian's python3-numpy.

reports/sarpine/tests/fixtures/:
  R.EXP   phases 1 (monoclinic P 21/c, unique axis b), 2 (triclinic P -1), 3 (cubic F m -3 m),
          4 (hexagonal P 63/m m c); anisotropic and isotropic atoms, one ellipsoid that is not positive
          definite; "  MRDX  RUN " naming cycle 9; one control card.
  R.CMT   the covariance file of cycle 9: every refined parameter its own variable or a sum of two,
          V = (J^T J)^-1 chi^2 from a seeded random Jacobian, rounded to 32-bit reals.
  ellipsoids.tsv  per anisotropic atom (phase, atom): the principal values sorted ascending, their
          standard deviations from J C J^T (J the derivatives of the sorted eigenvalues of the Cartesian
          tensor by the six crystal-axis terms, by central differences; C the covariance of the six terms,
          c_i^T V c_j), the angles (degrees) of each axis with the lattice vectors a, b, c, and Ueqv.
  cells.tsv  per phase: V = det of the lattice-vector matrix and sigma(V) from the gradient of V over the
          independent cell quantities of its Laue class (a, b, c and the refined angles; lengths tied by
          symmetry count once), with the su of the ABCSIG and ANGSIG records.
  cov_1_1.tsv  the parameter numbers and the 6 x 6 covariance of the U terms of atom 1 of phase 1.
  atoms.tsv  per atom: Ueq = trace of the Cartesian tensor / 3 (anisotropic atoms).
"""
import argparse
import pathlib
import struct

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

OUT = pathlib.Path(__file__).resolve().parent.parent / "reports" / "sarpine" / "tests" / "fixtures"
f32 = np.float32

PHASES = {
    1: dict(sg="P 21/c", abc=(5.43, 6.21, 7.10), ang=(90.0, 101.5, 90.0), abcsig=(0.001, 0.002, 0.003),
            angsig=(0.0, 0.02, 0.0), laue_free=("a", "b", "c", "beta"),
            atoms=[("FE", "FE1", (0.1, 0.2, 0.3), 0.9, "A", (0.011, 0.012, 0.013, 0.001, 0.002, 0.003)),
                   ("O", "O2", (0.4, 0.5, 0.6), 1.0, "I", (0.021, 0, 0, 0, 0, 0)),
                   ("O", "O3", (0.25, 0.125, 0.4), 1.0, "A", (0.004, 0.020, 0.015, 0.012, -0.001, 0.002))]),
    2: dict(sg="P -1", abc=(4.10, 5.20, 6.30), ang=(80.0, 95.0, 105.0), abcsig=(0.0004, 0.0006, 0.0008),
            angsig=(0.01, 0.02, 0.015), laue_free=("a", "b", "c", "alpha", "beta", "gamma"),
            atoms=[("N", "N1", (0.31, 0.17, 0.09), 1.0, "A", (0.018, 0.009, 0.027, 0.002, 0.004, -0.003))]),
    3: dict(sg="F m -3 m", abc=(4.05, 4.05, 4.05), ang=(90.0, 90.0, 90.0), abcsig=(0.0007, 0.0007, 0.0007),
            angsig=(0.0, 0.0, 0.0), laue_free=("a",),
            atoms=[("AL", "AL1", (0.0, 0.0, 0.0), 1.0, "A", (0.0125, 0.0125, 0.0125, 0.0, 0.0, 0.0))]),
    4: dict(sg="P 63/m m c", abc=(3.21, 3.21, 5.21), ang=(90.0, 90.0, 120.0), abcsig=(0.0003, 0.0003, 0.0009),
            angsig=(0.0, 0.0, 0.0), laue_free=("a", "c"),
            atoms=[("MG", "MG1", (1 / 3, 2 / 3, 0.25), 1.0, "A", (0.010, 0.010, 0.016, 0.005, 0.0, 0.0))]),
}
TYPES = {"FE": 1, "O": 2, "N": 3, "AL": 4, "MG": 5}
TERMS = ("U11 ", "U22 ", "U33 ", "U12 ", "U13 ", "U23 ")


def rec(key, value=""):
    return (key.ljust(12) + value).ljust(80)[:80] + "\r\n"


def lattice(abc, ang):
    a, b, c = abc
    al, be, ga = np.radians(ang)
    va = np.array([a, 0.0, 0.0])
    vb = np.array([b * np.cos(ga), b * np.sin(ga), 0.0])
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    vc = np.array([cx, cy, np.sqrt(c * c - cx * cx - cy * cy)])
    return np.array([va, vb, vc])


def cartesian(u, lat):
    rec_lat = np.linalg.inv(lat).T  # rows: reciprocal vectors
    rl = np.linalg.norm(rec_lat, axis=1)
    u11, u22, u33, u12, u13, u23 = u
    y = np.array([[u11, u12, u13], [u12, u22, u23], [u13, u23, u33]]) * np.outer(rl, rl)
    return lat.T @ y @ lat


def parameters():
    """Parameter names of every refined U term (and x of each atom), in order."""
    names = []
    for p, ph in PHASES.items():
        for n, atom in enumerate(ph["atoms"], start=1):
            names.append(f"{p}{n:3d}X   ")
            if atom[4] == "A":
                names += [f"{p}{n:3d}{t}" for t in TERMS]
            else:
                names.append(f"{p}{n:3d}UISO")
    return names


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    names = parameters()
    npar = len(names)
    nvar = npar
    rng = np.random.default_rng(20261213)
    jac = rng.normal(size=(3 * nvar, nvar)) * 900.0
    v = (np.linalg.inv(jac.T @ jac) * 1.2).astype(f32).astype(np.float64)
    # Parameter i: variable i, and every fourth one also half of the next variable.
    table = {i: [(i, 1.0)] + ([(i + 1, 0.5)] if i % 4 == 0 and i < nvar else []) for i in range(1, npar + 1)}
    coef = np.zeros((npar, nvar))
    for i, pairs in table.items():
        for var, c in pairs:
            coef[i - 1, var - 1] = c
    cpar = coef @ v @ coef.T

    # The covariance file.
    def record(data):
        return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))
    r1 = struct.pack("<ii", 9, npar) + b"".join(n.encode() for n in names) + struct.pack("<i", nvar)
    r1 += b"".join(("V%07d" % (k + 1)).encode() for k in range(nvar)) + struct.pack("<f", 120.0)
    packed = [v[r, c] for r in range(nvar) for c in range(r, nvar)]
    r2 = struct.pack("<ii", len(packed), 0) + struct.pack("<%df" % len(packed), *packed)
    pairs = sorted((i * 65536 + var, c) for i, ps in table.items() for var, c in ps)
    r3 = struct.pack("<i", len(pairs)) + b"".join(struct.pack("<if", code, c) for code, c in pairs)
    (OUT / "R.CMT").write_bytes(record(r1) + record(r2) + record(r3))

    lines = [rec("     VERSION", "    6"), rec("      DESCR", "  Refined structures for the report tests"),
             rec(" EXPR NPHAS", "    1    1    1    1    0    0    0    0    0"),
             rec("  MRDX  RUN ", "Refinement of the test structures, final" + " " * 3 + "%4d" % 9 + "  " + "%15.4f" % 120.0),
             rec("  MRDX CDAT1", "  MXCY   5CVRG-200"),
             rec(" EXPR  NATYP", "%5d" % len(TYPES))]
    for t, n in TYPES.items():
        lines.append(rec(" EXPR ATYP%2d" % n, "  " + t.ljust(8) + "     1.50      0.73"))
    ells, cells, atoms = [], [], []
    for p, ph in PHASES.items():
        pre = f"CRS{p}  "
        lines += [rec(pre + "  PNAM", "  Phase %d of the tests" % p),
                  rec(pre + " NATOM", "%5d" % len(ph["atoms"])),
                  rec(pre + "ABC   ", "".join("%10.4f" % x for x in ph["abc"])),
                  rec(pre + "ABCSIG", "".join("%10.5f" % x for x in ph["abcsig"])),
                  rec(pre + "ANGLES", "".join("%10.4f" % x for x in ph["ang"])),
                  rec(pre + "ANGSIG", "".join("%10.5f" % x for x in ph["angsig"])),
                  rec(pre + "SG SYM", "  " + ph["sg"])]
        lat = lattice(ph["abc"], ph["ang"])
        for n, (typ, label, xyz, frac, flag, u) in enumerate(ph["atoms"], start=1):
            a_rec = "  " + typ.ljust(8) + "".join("%10.5f" % x for x in (*xyz, frac)) + label.ljust(8) + "%4.0f" % 4 + " " + "   "
            if flag == "A":
                b_rec = "".join("%10.5f" % x for x in u)
            else:
                b_rec = "%10.5f" % u[0]
            b_rec = b_rec.ljust(62) + ("A   " if flag == "A" else "I   ")
            lines += [rec(pre + "AT%3dA" % n, a_rec), rec(pre + "AT%3dB" % n, b_rec)]
            if flag != "A":
                continue
            ucart = cartesian(u, lat)
            w, vec = np.linalg.eigh(ucart)
            atoms.append(f"{p}\t{n}\t{np.trace(ucart) / 3:.8f}")
            idx = [names.index(f"{p}{n:3d}{t}") for t in TERMS]
            cov = cpar[np.ix_(idx, idx)]
            if (p, n) == (1, 1):
                (OUT / "cov_1_1.tsv").write_text("# parameter numbers and the 6 x 6 covariance of U11..U23 of atom 1 of phase 1\n" +
                                                 "\t".join(str(i + 1) for i in idx) + "\n" +
                                                 "\n".join("\t".join(f"{x:.6e}" for x in row) for row in cov) + "\n")
            jac_u = np.zeros((3, 6))
            h = 1e-6
            for k in range(6):
                up = np.array(u, dtype=float)
                um = up.copy()
                up[k] += h
                um[k] -= h
                jac_u[:, k] = (np.linalg.eigvalsh(cartesian(up, lat)) - np.linalg.eigvalsh(cartesian(um, lat))) / (2 * h)
            sd = np.sqrt(np.clip(np.diag(jac_u @ cov @ jac_u.T), 0, None))
            for j in range(3):
                e = vec[:, j]
                angles = [np.degrees(np.arccos(np.clip(lat[i] @ e / np.linalg.norm(lat[i]), -1, 1))) for i in range(3)]
                ells.append(f"{p}\t{n}\t{j + 1}\t{w[j]:.8f}\t{sd[j]:.8f}\t" + "\t".join(f"{x:.4f}" for x in angles))
        # Cell volume and its su over the independent quantities of the class.
        def volume(q):
            abc = list(ph["abc"])
            ang = list(ph["ang"])
            for name, val in q.items():
                if name == "a":
                    abc[0] = val
                    if "b" not in ph["laue_free"]:
                        abc[1] = val
                    if "c" not in ph["laue_free"]:
                        abc[2] = val
                elif name in ("b", "c"):
                    abc["abc".index(name)] = val
                else:
                    ang[("alpha", "beta", "gamma").index(name)] = val
            return np.linalg.det(lattice(abc, ang))
        base = {}
        su = {}
        for name in ph["laue_free"]:
            if name in "abc":
                i = "abc".index(name)
                base[name], su[name] = ph["abc"][i], ph["abcsig"][i]
            else:
                i = ("alpha", "beta", "gamma").index(name)
                base[name], su[name] = ph["ang"][i], ph["angsig"][i]
        var = 0.0
        for name in base:
            h = 1e-6
            qp, qm = dict(base), dict(base)
            qp[name] += h
            qm[name] -= h
            d = (volume(qp) - volume(qm)) / (2 * h)
            var += (d * su[name]) ** 2
        cells.append(f"{p}\t{volume(base):.6f}\t{np.sqrt(var):.8f}")
    lines.append(rec("ZZZZZZZZZZZZ", "  Last EXP file record"))
    (OUT / "R.EXP").write_bytes("".join(lines).encode())
    (OUT / "ellipsoids.tsv").write_text("# phase atom axis root sd angle_a angle_b angle_c (roots ascending)\n" +
                                        "\n".join(ells) + "\n")
    (OUT / "cells.tsv").write_text("# phase volume sigma_volume\n" + "\n".join(cells) + "\n")
    (OUT / "atoms.tsv").write_text("# phase atom ueq\n" + "\n".join(atoms) + "\n")


if __name__ == "__main__":
    main()
