#!/usr/bin/python3
"""Writes powder/tests/fixtures/refgen_reference.tsv: for a table of space groups covering every Laue class,
every centring, common glide and screw absences and rhombohedral axes, the reflections present down to a
d-spacing limit, from python3-gemmi (its space-group operations, systematic absences, unit-cell d-spacings).

Per case:
  case  <our symbol>  a b c alpha beta gamma  dmin
  rot   9 integers: a rotation of the Laue group (the group's rotations and their negatives), row major;
        an index row vector h goes to h R
  ref   h k l  d  multiplicity  - one line per orbit: the orbit member that is greatest in (h, k, l)
        order, d in angstrom, the number of members (h and -h both counted)
Run from the top of the tree: /usr/bin/python3 scripts/gen_refgen_fixture.py
"""
import argparse
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CASES = [
    # our symbol, gemmi symbol, cell, dmin
    ("P -1", "P -1", (5.1, 6.2, 7.3, 80, 95, 100), 1.6),
    ("P 21/c", "P 1 21/c 1", (5.5, 7.1, 8.2, 90, 104, 90), 1.3),
    ("C 2/c", "C 1 2/c 1", (9.8, 5.2, 7.6, 90, 110, 90), 1.2),
    ("P 1 1 21/b", "P 1 1 21/b", (5.3, 6.4, 7.2, 90, 90, 97), 1.3),
    ("P 21/m 1 1", "P 21/m 1 1", (5.3, 6.4, 7.2, 101, 90, 90), 1.3),
    ("P n m a", "P n m a", (5.6, 7.8, 5.5, 90, 90, 90), 1.0),
    ("F d d d", "F d d d:1", (8.1, 9.2, 10.3, 90, 90, 90), 1.0),
    ("I b a m", "I b a m", (6.0, 7.0, 8.0, 90, 90, 90), 1.0),
    ("A m m 2", "A m m 2", (6.0, 7.0, 8.0, 90, 90, 90), 1.2),
    ("P 4/n", "P 4/n:2", (6.1, 6.1, 4.3, 90, 90, 90), 1.0),
    ("I 41/a", "I 41/a:2", (5.2, 5.2, 11.4, 90, 90, 90), 1.0),
    ("P 42/m n m", "P 42/m n m", (4.87, 4.87, 3.31, 90, 90, 90), 0.8),
    ("I 41/a m d", "I 41/a m d:2", (3.78, 3.78, 9.51, 90, 90, 90), 0.8),
    ("P 4/m c c", "P 4/m c c", (6.0, 6.0, 7.0, 90, 90, 90), 1.0),
    ("R -3", "R -3:H", (5.0, 5.0, 14.0, 90, 90, 120), 1.0),
    ("R -3 c", "R -3 c:H", (4.7589, 4.7589, 12.991, 90, 90, 120), 0.9),
    ("R -3 R", "R -3:R", (5.5, 5.5, 5.5, 75, 75, 75), 1.0),
    ("R -3 m R", "R -3 m:R", (5.5, 5.5, 5.5, 55, 55, 55), 0.9),
    ("R -3 c R", "R -3 c:R", (5.1, 5.1, 5.1, 56, 56, 56), 0.9),
    ("P -3", "P -3", (6.0, 6.0, 5.0, 90, 90, 120), 1.1),
    ("P -3 m 1", "P -3 m 1", (4.0, 4.0, 6.5, 90, 90, 120), 0.9),
    ("P -3 1 c", "P -3 1 c", (5.2, 5.2, 8.4, 90, 90, 120), 1.0),
    ("P -3 1 m", "P -3 1 m", (5.2, 5.2, 4.4, 90, 90, 120), 0.9),
    ("P 63/m", "P 63/m", (9.4, 9.4, 6.9, 90, 90, 120), 1.3),
    ("P 63/m m c", "P 63/m m c", (3.2, 3.2, 5.2, 90, 90, 120), 0.7),
    ("P 6/m c c", "P 6/m c c", (6.0, 6.0, 7.0, 90, 90, 120), 1.0),
    ("P a -3", "P a -3", (5.42, 5.42, 5.42, 90, 90, 90), 0.8),
    ("I a -3", "I a -3", (9.4, 9.4, 9.4, 90, 90, 90), 1.1),
    ("P 21 3", "P 21 3", (6.0, 6.0, 6.0, 90, 90, 90), 0.9),
    ("F m -3 m", "F m -3 m", (5.64, 5.64, 5.64, 90, 90, 90), 0.6),
    ("F d -3 m", "F d -3 m:1", (5.431, 5.431, 5.431, 90, 90, 90), 0.6),
    ("I a -3 d", "I a -3 d", (12.0, 12.0, 12.0, 90, 90, 90), 1.3),
    ("P n -3 n", "P n -3 n:2", (7.0, 7.0, 7.0, 90, 90, 90), 1.0),
    ("P 43 3 2", "P 43 3 2", (6.5, 6.5, 6.5, 90, 90, 90), 1.0),
]


def laue_rotations(ops):
    rots = set()
    for op in ops.sym_ops:
        r = tuple(v // op.DEN for row in op.rot for v in row)
        rots.add(r)
        rots.add(tuple(-v for v in r))
    return sorted(rots)


def apply(r, h):
    return tuple(sum(h[i] * r[3 * i + j] for i in range(3)) for j in range(3))


def main():
    out = [l.rstrip() for l in __doc__.splitlines()[1:3]]
    out = ["# " + l for l in out if l]
    for ours, theirs, cell, dmin in CASES:
        sg = gemmi.find_spacegroup_by_name(theirs)
        ops = sg.operations()
        uc = gemmi.UnitCell(*cell)
        rots = laue_rotations(ops)
        out.append("case\t%s\t%s\t%g" % (ours, " ".join("%g" % c for c in cell), dmin))
        for r in rots:
            out.append("rot\t" + " ".join(str(v) for v in r))
        seen = set()
        lim = [int(x / dmin) + 2 for x in (uc.a, uc.b, uc.c)]
        # rhombohedral and hexagonal cells can reach beyond the edge lengths; widen the box
        lim = [max(lim)] * 3
        rows = []
        for h in range(-lim[0], lim[0] + 1):
            for k in range(-lim[1], lim[1] + 1):
                for l in range(-lim[2], lim[2] + 1):
                    if (h, k, l) == (0, 0, 0) or (h, k, l) in seen:
                        continue
                    d = uc.calculate_d([h, k, l])
                    if d < dmin:
                        continue
                    orbit = {apply(r, (h, k, l)) for r in rots}
                    seen |= orbit
                    if ops.is_systematically_absent([h, k, l]):
                        continue
                    rows.append((max(orbit), d, len(orbit)))
        for hkl, d, m in sorted(rows):
            out.append("ref\t%d %d %d\t%.6f\t%d" % (hkl + (d, m)))
    path = os.path.join(TOP, "powder", "tests", "fixtures", "refgen_reference.tsv")
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
