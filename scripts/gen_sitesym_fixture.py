#!/usr/bin/python3
"""Writes cryst/tests/fixtures/sitesym.tsv: the site symmetry of every Wyckoff position of the space-group
types of cryst/tests/fixtures/spacegroups.tsv (all 230 types, with the monoclinic types in three
settings and the R types on hexagonal and rhombohedral axes), computed by Debian's python3-cctbx.

Each group is built in cctbx from the very operators of spacegroups.tsv, which are those of the
symbol interpreter with its origin, so the Wyckoff positions need no origin shift. A representative of
each position is the Wyckoff special operator applied to the general point (0.1234, 0.2345, 0.3456).

Lines beginning with 'P' (one per distinct site point group, in the order first met):
  P <id> <3x3 coordinate projection, row by row> <6x6 displacement projection, row by row>
The coordinate projection is the rotation part of cctbx's special operator; the displacement
projection maps u* = (u11, u22, u33, u12, u13, u23) onto its average over the site's rotations
(cctbx site_symmetry.average_u_star). Both are the same in any cell, as they depend only on rotations.
Other lines (tab-separated):
  <row of spacegroups.tsv, from 1> <Wyckoff letter> <x y z> <multiplicity> <point-group type>
  <free coordinates> <free displacement parameters> <projection id>

Usage: /usr/bin/python3 scripts/gen_sitesym_fixture.py  (needs python3-cctbx)
"""
import argparse
import os
import sys

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

from cctbx import crystal, sgtbx  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "cryst", "tests", "fixtures")
GENERAL = (0.1234, 0.2345, 0.3456)


def num(v):
    return "%.6g" % (0.0 if abs(v) < 1e-12 else v)


def groups():
    with open(os.path.join(FIXTURES, "spacegroups.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
    for index, row in enumerate(rows, start=1):
        g = sgtbx.space_group()
        for t in row[6].split(";"):
            g.expand_smx(sgtbx.rt_mx(t))
        yield index, row[1], sgtbx.space_group_info(group=g)


def main():
    projections = {}
    out_p, out_rows = [], []
    for index, symbol, sgi in groups():
        cs = crystal.symmetry(unit_cell=sgi.any_compatible_unit_cell(volume=1000), space_group_info=sgi)
        sps = cs.special_position_settings(min_distance_sym_equiv=0.01)
        table = sgi.wyckoff_table()
        for i in range(table.size()):
            pos = table.position(i)
            site = pos.special_op() * GENERAL
            ss = sps.site_symmetry(site)
            p3 = tuple(num(v) for v in ss.special_op().r().as_double())
            p6 = []
            for k in range(6):
                e = [0.0] * 6
                e[k] = 1.0
                p6.append(ss.average_u_star(tuple(e)))
            p6 = tuple(num(p6[k][j]) for j in range(6) for k in range(6))  # row j, column k
            key = p3 + p6
            if key not in projections:
                projections[key] = len(projections) + 1
                out_p.append("P %d %s %s" % (projections[key], " ".join(p3), " ".join(p6)))
            out_rows.append("\t".join([
                str(index), pos.letter(), " ".join(num(v) for v in site), str(ss.multiplicity()),
                ss.point_group_type(), str(ss.site_constraints().n_independent_params()),
                str(ss.adp_constraints().n_independent_params()), str(projections[key])]))
    path = os.path.join(FIXTURES, "sitesym.tsv")
    with open(path, "w") as f:
        f.write("# Wyckoff positions and their site symmetry from python3-cctbx (scripts/gen_sitesym_fixture.py).\n")
        for line in out_p + out_rows:
            f.write(line + "\n")
    print("wrote %d projections and %d positions to %s" % (len(out_p), len(out_rows), os.path.normpath(path)),
          file=sys.stderr)


if __name__ == "__main__":
    main()
