#!/usr/bin/python3
"""Writes spacegroup/tests/fixtures/stereo.tsv: where the stereo pair drawing of the space-group
analysis program puts the ten corners of the cell outline, for the group P -1 (dummy cell 4, 5, 6 A,
105, 100, 95 degrees), in the default view and after turning it 30 degrees about the horizontal axis of
the picture; computed with numpy from the perspective construction:

- Cartesian axes: a along x, c in the x-z plane (rows of the orthogonalisation matrix are a, b, c).
- View matrix columns e1 (view direction), e2, e3; default (0,0,-1), (0,-1,0), (-1,0,0); a turn about
  the horizontal axis multiplies it on the right by the rotation about axis 2.
- The extent comes from the field box (the cube -0.15 .. 1.15 in cell coordinates): picture
  coordinates X = -p.e2, Y = p.e3, widened by 0.001; the eye distance makes the picture fit the
  viewport (small pair: left 2.8 .. 4.9, right 5.1 .. 7.2, y 1 .. 7.5) at a field width of 0.3; the two
  eyes sit 1/8 of the width either side of the centre, in front of the box's nearest point.
- A point p seen from eye E: d = p - E, depth = d.e1, d' = d/depth - e1, X = -d'.e2 -+ s (left, right;
  s = 0.25 x field half-width), Y = d'.e3, then scaled into the viewport.
Page units (0 .. 10.2 by 0 .. 7.5) become HP-GL/2 plotter units (10364 x 7961), truncated, at one scale
for both axes: the page fills the paper's width and is centred in its height.

Lines: VIEW <n> (0 default, 1 turned); then L <x> <y> and R <x> <y> for the corners in outline order.

Usage: /usr/bin/python3 scripts/gen_stereo_fixture.py  (needs python3-numpy)
"""
import argparse
import math
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

PAPER_X, PAPER_Y = 10364, 7961
PAGE_X, PAGE_Y = 10.2, 7.5
# The page as the paper shows it: as wide as the page, as high as the paper's shape makes it.
SHOWN_Y = PAGE_X * PAPER_Y / PAPER_X
BOTTOM = -(SHOWN_Y - PAGE_Y) / 2

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "spacegroup", "tests", "fixtures", "stereo.tsv")


def orthogonalisation(a, b, c, al, be, ga):
    ca, cb, cg = (math.cos(math.radians(v)) for v in (al, be, ga))
    sb = math.sin(math.radians(be))
    bz = b * (ca - cg * cb) / sb
    bx = b * cg
    by = math.sqrt(b * b - bx * bx - bz * bz)
    return np.array([[a, 0, 0], [bx, by, bz], [c * cb, 0, c * sb]])


def rot_y(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def project(view, box, points, left_vp, right_vp):
    e1, e2, e3 = view[:, 0], view[:, 1], view[:, 2]
    k = int(np.argmin(box @ e1))
    xs_, ys_ = -(box @ e2), box @ e3
    x0, y0 = (xs_.min() + xs_.max()) / 2, (ys_.min() + ys_.max()) / 2
    w, h = 1.001 * (xs_.max() - xs_.min()), 1.001 * (ys_.max() - ys_.min())
    dx, dy = (left_vp[1] - left_vp[0]) / 2, (left_vp[3] - left_vp[2]) / 2
    fw = 0.3
    fw1 = fw * dy / dx
    dist = w / fw
    if fw1 * dist < h:
        dist = h / fw1
        w = fw * dist
    r0 = (box[k] @ e1) * e1 - x0 * e2 + y0 * e3
    c = r0 - dist * e1
    eyes = {-1: c + 0.125 * w * e2, 1: c - 0.125 * w * e2}
    xs, ys = fw / 2, fw1 / 2
    s = 0.25 * xs
    out = {}
    for eye, vp in ((-1, left_vp), (1, right_vp)):
        pts = []
        for p in points:
            d = p - eyes[eye]
            dp = d / (d @ e1) - e1
            x = -(dp @ e2) + (-s if eye < 0 else s)
            y = dp @ e3
            px = vp[0] + dx * (xs + x) / xs
            py = vp[2] + dy * (ys + y) / ys
            pts.append((int(px * PAPER_X / PAGE_X), int((py - BOTTOM) * PAPER_Y / SHOWN_Y)))
        out[eye] = pts
    return out


def main():
    a = orthogonalisation(4, 5, 6, 105, 100, 95)
    corners = np.array([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 0),
                        (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1), (0, 0, 1)], dtype=float) @ a
    box = np.array([(x, y, z) for z in (-0.15, 1.15) for y in (-0.15, 1.15) for x in (-0.15, 1.15)]) @ a
    default = np.array([[0, 0, -1], [0, -1, 0], [-1, 0, 0]], dtype=float).T
    lines = []
    for n, view in enumerate((default, default @ rot_y(30))):
        out = project(view, box, corners, (2.8, 4.9, 1.0, 7.5), (5.1, 7.2, 1.0, 7.5))
        lines.append("VIEW %d" % n)
        lines += ["L %d %d" % p for p in out[-1]]
        lines += ["R %d %d" % p for p in out[1]]
    with open(OUT, "w") as f:
        f.write("# Stereo projection of the cell outline of P -1 (scripts/gen_stereo_fixture.py, numpy)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
