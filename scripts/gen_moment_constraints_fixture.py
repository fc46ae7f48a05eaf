#!/usr/bin/python3
"""Writes spacegroup/tests/fixtures/moments.tsv: the allowed magnetic moments at every Wyckoff position
of cryst/tests/fixtures/sitesym.tsv (python3-cctbx's tables, all 230 types in the settings of
cryst/tests/fixtures/spacegroups.tsv), for every spin-flip assignment that forms a magnetic group, from
numpy.

The operations of a group are the operators of spacegroups.tsv (centring included), translations taken
modulo the lattice. A spin-flip assignment that forms a group is a homomorphism theta of the group onto
{+1, -1}; all of them are found by trying every sign on a set of generators and keeping the assignments
that are consistent over the Cayley graph. At a site x the operations g = (R, t) with R x + t = x (mod 1)
keep the site; a moment m (components along the cell axes, an axial vector) is allowed when
theta(g) det(R) R m = m for all of them: the null space of the stacked (theta det R R - I), from the
singular value decomposition, as a basis in reduced row-echelon form.

Lines (tab-separated):
  C  row  character id  the signs of the operations in the order of spacegroups.tsv ('+' or '-')
       (character 0 of each row is the all-black one)
  B  basis id  dimension  the basis vectors, row by row (distinct bases, numbered from 1; 0 = no moment)
  S  row  Wyckoff letter  the basis id for each character of the row, in order

Usage: /usr/bin/python3 scripts/gen_moment_constraints_fixture.py  (needs python3-numpy)
"""
import argparse
import os
from fractions import Fraction

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CRYST = os.path.join(HERE, "..", "cryst", "tests", "fixtures")
OUT = os.path.join(HERE, "..", "spacegroup", "tests", "fixtures", "moments.tsv")


def parse_op(triplet):
    r = np.zeros((3, 3), dtype=int)
    t = [Fraction(0)] * 3
    for row, expr in enumerate(triplet.split(",")):
        i = 0
        while i < len(expr):
            sign = 1
            if expr[i] in "+-":
                sign = -1 if expr[i] == "-" else 1
                i += 1
            if expr[i] in "xyz":
                r[row, "xyz".index(expr[i])] = sign
                i += 1
            else:
                j = i
                while j < len(expr) and expr[j] not in "+-":
                    j += 1
                t[row] += sign * Fraction(expr[i:j])
                i = j
    return r, tuple(v % 1 for v in t)


def key(op):
    r, t = op
    return (tuple(r.flatten()), t)


def product(a, b):
    ra, ta = a
    rb, tb = b
    t = tuple((sum(ra[i, k] * tb[k] for k in range(3)) + ta[i]) % 1 for i in range(3))
    return ra @ rb, t


def characters(ops):
    index = {key(op): n for n, op in enumerate(ops)}
    # Generators: add operations until they generate the group.
    gens = []
    generated = {index[key((np.eye(3, dtype=int), (Fraction(0),) * 3))]}
    for n in range(len(ops)):
        if n in generated:
            continue
        gens.append(n)
        frontier = list(generated)
        generated = set(generated)
        while frontier:
            new = []
            for a in frontier:
                for g in gens:
                    c = index[key(product(ops[a], ops[g]))]
                    if c not in generated:
                        generated.add(c)
                        new.append(c)
            frontier = new
    out = []
    ident = index[key((np.eye(3, dtype=int), (Fraction(0),) * 3))]
    for bits in range(2 ** len(gens)):
        sign = {ident: 1}
        frontier = [ident]
        ok = True
        while frontier and ok:
            new = []
            for a in frontier:
                for j, g in enumerate(gens):
                    s = sign[a] * (-1 if bits >> j & 1 else 1)
                    c = index[key(product(ops[a], ops[g]))]
                    if c in sign:
                        if sign[c] != s:
                            ok = False
                            break
                    else:
                        sign[c] = s
                        new.append(c)
                if not ok:
                    break
            frontier = new
        if ok and len(sign) == len(ops):
            out.append([sign[n] for n in range(len(ops))])
    out.sort(key=lambda c: [-v for v in c])  # all black first
    return out


def rref(basis):
    m = np.array(basis, dtype=float)
    rows, cols = m.shape
    r = 0
    for c in range(cols):
        if r == rows:
            break
        p = r + int(np.argmax(np.abs(m[r:, c])))
        if abs(m[p, c]) < 1e-9:
            continue
        m[[r, p]] = m[[p, r]]
        m[r] /= m[r, c]
        for i in range(rows):
            if i != r:
                m[i] -= m[i, c] * m[r]
        r += 1
    return m[:r]


def null_space(mats):
    a = np.vstack(mats) if mats else np.zeros((1, 3))
    _, s, vt = np.linalg.svd(a)
    rank = int(np.sum(s > 1e-9))
    return vt[rank:]


def num(v):
    v = 0.0 if abs(v) < 1e-9 else v
    return "%.6g" % v


def main():
    with open(os.path.join(CRYST, "spacegroups.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
    groups = {n: [parse_op(t) for t in row[6].split(";")] for n, row in enumerate(rows, start=1)}
    with open(os.path.join(CRYST, "sitesym.tsv")) as f:
        sites = [line.rstrip("\n").split("\t") for line in f if not line.startswith(("#", "P"))]
    chars = {}
    bases = {(): 0}
    lines_c, lines_s = [], []
    for row, ops in groups.items():
        chars[row] = characters(ops)
        for c, signs in enumerate(chars[row]):
            lines_c.append("C\t%d\t%d\t%s" % (row, c, "".join("+" if s > 0 else "-" for s in signs)))
    for site in sites:
        row = int(site[0])
        x = np.array([float(v) for v in site[2].split()])
        ops = groups[row]
        keep = []
        for n, (r, t) in enumerate(ops):
            d = r @ x + np.array([float(v) for v in t]) - x
            if np.all(np.abs(d - np.round(d)) < 1e-4):
                keep.append(n)
        ids = []
        for signs in chars[row]:
            mats = [signs[n] * round(np.linalg.det(ops[n][0])) * ops[n][0] - np.eye(3) for n in keep]
            ns = null_space(mats)
            basis = tuple(tuple(num(v) for v in vec) for vec in rref(ns)) if len(ns) else ()
            if basis not in bases:
                bases[basis] = len(bases)
            ids.append(str(bases[basis]))
        lines_s.append("S\t%d\t%s\t%s" % (row, site[1], " ".join(ids)))
    lines_b = ["B\t%d\t%d\t%s" % (i, len(b), " ".join(v for vec in b for v in vec))
               for b, i in sorted(bases.items(), key=lambda kv: kv[1]) if i > 0]
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("# Allowed moments at the Wyckoff positions, per magnetic group "
                "(scripts/gen_moment_constraints_fixture.py, numpy)\n")
        f.write("\n".join(lines_c + lines_b + lines_s) + "\n")
    print("%d characters, %d bases, %d sites" % (len(lines_c), len(lines_b), len(lines_s)))


if __name__ == "__main__":
    main()
