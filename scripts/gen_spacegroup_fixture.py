#!/usr/bin/python3
"""Writes cryst/tests/fixtures/spacegroups.tsv: the 230 space-group types as symbols with their
description taken from Debian's python3-gemmi (its table of space-group settings), for checking the
symbol interpreter against an independent source.

Rows:
  - every type in its standard setting, short symbol with blanks between the fields ('P 21/c',
    'P n m a', 'I 41/a m d', 'F d -3 m'); where the tables give two origin choices, the one with the
    inversion centre at the origin (origin choice 2);
  - monoclinic types also with unique axis c and a (cell choice 1, full symbols 'P 1 1 21/a',
    'P 21/b 1 1');
  - R types on hexagonal axes ('R -3 c', and with the marker 'R -3 c H') and on rhombohedral axes
    ('R -3 c R');
  - the centrosymmetric cubic types also with the 3 written without its bar ('P m 3 m').

Columns (tab-separated): number, symbol, Laue class (1..14 as the interpreter numbers them), centring
code (1 P, 2 A, 3 B, 4 C, 5 I, 6 F, 7 R on hexagonal axes), centric flag, unique-axis code (0 none;
1, 2, 3 the monoclinic unique axis a, b, c; -1 R on hexagonal axes), then every operator of the group,
centring included, as x,y,z triplets separated by ';'.

Usage: /usr/bin/python3 scripts/gen_spacegroup_fixture.py  (needs python3-gemmi)
"""
import argparse
import os
import sys

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import gemmi  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cryst", "tests", "fixtures",
                   "spacegroups.tsv")

DEN = 24  # gemmi's translation denominator


def rotations(sg):
    return [tuple(tuple(r) for r in op.rot) for op in sg.operations().sym_ops]


def scaled(rot):
    return tuple(tuple(v // DEN for v in row) for row in rot)


def neg(rot):
    return tuple(tuple(-v for v in row) for row in rot)


def laue_class(sg, rhombohedral_axes):
    laue = sg.laue_str()
    if laue in ("-3", "-3m") and rhombohedral_axes:
        return {"-3": 6, "-3m": 7}[laue]
    if laue == "-3m":
        # 3bar m 1 holds the two-fold y,x,-z (up to the sign); 3bar 1 m holds -y,-x,-z instead.
        rots = {scaled(r) for r in rotations(sg)}
        yxz = ((0, 1, 0), (1, 0, 0), (0, 0, -1))
        return 9 if (yxz in rots or neg(yxz) in rots) else 10
    return {"-1": 1, "2/m": 2, "mmm": 3, "4/m": 4, "4/mmm": 5, "-3": 8, "6/m": 11, "6/mmm": 12,
            "m-3": 13, "m-3m": 14}[laue]


def centring_code(sg):
    cen = sorted(tuple(c) for c in sg.operations().cen_ops)
    h = DEN // 2
    table = {
        ((0, 0, 0),): 1,
        ((0, 0, 0), (0, h, h)): 2,
        ((0, 0, 0), (h, 0, h)): 3,
        ((0, 0, 0), (h, h, 0)): 4,
        ((0, 0, 0), (h, h, h)): 5,
        ((0, 0, 0), (0, h, h), (h, 0, h), (h, h, 0)): 6,
        ((0, 0, 0), (8, 16, 16), (16, 8, 8)): 7,
    }
    return table[tuple(cen)]


def unique_axis(sg, lcent):
    if lcent == 7:
        return -1
    if sg.laue_str() != "2/m":
        return 0
    for op in sg.operations().sym_ops:
        r = scaled(tuple(tuple(x) for x in op.rot))
        if r == ((1, 0, 0), (0, 1, 0), (0, 0, 1)):
            continue
        diag = [r[i][i] for i in range(3)]
        det = diag[0] * diag[1] * diag[2]
        # A two-fold keeps its axis (+1 on the diagonal), a mirror reverses its normal (-1).
        if diag.count(det) == 1:
            return diag.index(det) + 1
    raise RuntimeError("no monoclinic axis in " + sg.xhm())


def all_ops(sg):
    ops = sg.operations()
    out = []
    for s in ops.sym_ops:
        for c in ops.cen_ops:
            op = gemmi.Op()
            op.rot = s.rot
            op.tran = [(s.tran[i] + c[i]) % DEN for i in range(3)]
            out.append(op.triplet())
    return out


def row(sg, symbol, rhombohedral_axes=False):
    lcent = 1 if rhombohedral_axes else centring_code(sg)
    return "\t".join([
        str(sg.number), symbol, str(laue_class(sg, rhombohedral_axes)), str(lcent),
        "1" if sg.is_centrosymmetric() else "0", str(unique_axis(sg, lcent)), ";".join(all_ops(sg))])


def main():
    table = list(gemmi.spacegroup_table())
    rows = []
    for n in range(1, 231):
        settings = [sg for sg in table if sg.number == n]
        if 3 <= n <= 15:
            for q in ("b", "c", "a"):
                sg = next(s for s in settings if s.qualifier in (q, q + "1"))
                fields = sg.hm.split()
                symbol = fields[0] + " " + fields[2] if q == "b" else sg.hm
                rows.append(row(sg, symbol))
            continue
        if sg_r := [s for s in settings if s.ext == "R"]:
            sg_h = next(s for s in settings if s.ext == "H")
            rows.append(row(sg_h, sg_h.hm))
            rows.append(row(sg_h, sg_h.hm + " H"))
            rows.append(row(sg_r[0], sg_r[0].hm + " R", rhombohedral_axes=True))
            continue
        std = [s for s in settings if s.qualifier == ""]
        sg = next((s for s in std if s.ext == "2"), std[0])
        rows.append(row(sg, sg.hm))
        if n >= 200 and sg.is_centrosymmetric():
            rows.append(row(sg, sg.hm.replace("-3", "3")))
    with open(OUT, "w") as f:
        f.write("# Space-group types from python3-gemmi %s (scripts/gen_spacegroup_fixture.py).\n"
                % gemmi.__version__)
        f.write("# number\tsymbol\tlaue\tlcent\tncent\tnaxis\toperators\n")
        for r in rows:
            f.write(r + "\n")
    print("wrote %d rows to %s" % (len(rows), os.path.normpath(OUT)), file=sys.stderr)


if __name__ == "__main__":
    main()
