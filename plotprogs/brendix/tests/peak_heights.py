#!/usr/bin/python3
"""Checks that BRENDIX draws every peak of the refined sample at its full height.

BRENDIX plots the first histogram of samples/refined against 2-theta with the difference curve, into
SIREF.PS. This script reads the page back from the PostScript itself: the axes from the frame's tick
marks and their labels (with the power of ten written beside the axis), the observed points from their
plus markers, the calculated and the difference curve from their paths, the difference curve's zero line
from its dashed line. The data come from the profile file SIREF.P01 (numpy), not from BRENDIX.

Every Bragg peak of the calculated pattern (a local maximum of I(calc) well above its surroundings)
gives a window of points around it; within each window the highest drawn observed point, the highest
point of the calculated curve and the highest and lowest points of the difference curve must lie where
the data's do, to within the plot's resolution (two device units: the tick positions and every drawn
point are truncated to whole units).

Usage: peak_heights.py --source DIR --brendix PROGRAM
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

TOLERANCE = 2  # device units
HALF_WINDOW = 6  # points on each side of a peak

NUM = r" *(-?\d+)"
MOVE = re.compile(r"^n" + NUM + NUM + r" m$")
DRAW = re.compile(r"^" + NUM + NUM + r" l$")
TEXT = re.compile(r"^\((.*)\) s$")


def profile(folder):
    """2-theta (degrees), I(obs) and I(calc) of the points of histogram 1."""
    with open(os.path.join(folder, "SIREF.EXP"), newline="") as fh:
        chans = [r for r in fh.read().split("\r\n") if r.startswith("HST  1 CHANS")][0]
    npts = int(chans[12:][20:30])
    with open(os.path.join(folder, "SIREF.P01"), "rb") as fh:
        raw = fh.read()
    pts = np.array([struct.unpack_from("<i7f", raw, (j // 14) * 512 + (j % 14) * 36) for j in range(npts)])
    return pts[:, 1] / 100.0, pts[:, 2], pts[:, 3]


def read_page(path):
    """The page's paths (lists of points, with the dash pattern in force), texts (position, rotated,
    text) in the order drawn."""
    with open(path, encoding="latin-1") as fh:
        lines = fh.read().split("\n")
    paths, texts = [], []
    dash, current, start, rotated = "", None, None, False
    for line in lines:
        m, d, t = MOVE.match(line), DRAW.match(line), TEXT.match(line)
        if line.endswith(" sd"):
            dash = line
        if m:
            current = None
            start = (int(m.group(1)), int(m.group(2)))
            rotated = False
        elif d:
            if current is None:
                current = {"points": [start], "dash": dash}
                paths.append(current)
            current["points"].append((int(d.group(1)), int(d.group(2))))
        elif line.strip() == "90 r":
            rotated = True
        elif t:
            texts.append((start, rotated, t.group(1).strip()))
            current = None
        elif line == "st":
            current = None
    return paths, texts


def axis_maps(paths, texts):
    """(value -> device x, value -> device y) from the frame's ticks and their labels."""
    frame = next(p["points"] for p in paths if len(p["points"]) == 5)
    left, bottom = frame[0]
    xticks = [p["points"][0][0] for p in paths if len(p["points"]) == 2 and p["points"][0][1] == bottom
              and p["points"][1][0] == p["points"][0][0] and p["points"][1][1] > bottom]
    yticks = [p["points"][0][1] for p in paths if len(p["points"]) == 2 and p["points"][0][0] == left
              and p["points"][1][1] == p["points"][0][1] and p["points"][1][0] > left]
    power = {False: 1.0, True: 1.0}
    labels = {False: [], True: []}
    for _, rotated, text in texts:
        m = re.match(r"^X10E *(-?\d+)$", text)
        if m:
            power[rotated] = 10.0 ** int(m.group(1))
        elif re.match(r"^-?\d+(\.\d*)?$", text):
            labels[rotated].append(float(text))
    maps = []
    for ticks, rotated in ((xticks, False), (yticks, True)):
        values = [v * power[rotated] for v in labels[rotated]]
        if len(values) != len(ticks) or len(ticks) < 2:
            raise SystemExit("axis with %d ticks and %d labels" % (len(ticks), len(values)))
        slope, offset = np.polyfit(values, ticks, 1)
        maps.append(lambda v, s=slope, o=offset: s * np.asarray(v) + o)
    return maps


def plus_markers(path):
    """The centres of the plus markers: a vertical and a horizontal bar through a point, then a move to
    that point."""
    with open(path, encoding="latin-1") as fh:
        text = fh.read()
    pattern = re.compile(r"n" + NUM + NUM + r" m\n" + NUM + NUM + r" l\nst\n" + r"n" + NUM + NUM + r" m\n" + NUM
                         + NUM + r" l\nst\nn" + NUM + NUM + r" m\n")
    centres = []
    for m in pattern.finditer(text):
        v = [int(g) for g in m.groups()]
        if v[0] == v[2] == v[8] and v[5] == v[7] == v[9]:
            centres.append((v[8], v[9]))
    return np.array(centres)


def peaks(yc):
    """Indices of the Bragg peaks of the calculated pattern: local maxima over the window that stand
    well above the lowest point within four windows."""
    found = []
    for i in range(HALF_WINDOW, len(yc) - HALF_WINDOW):
        near = yc[i - HALF_WINDOW:i + HALF_WINDOW + 1]
        around = yc[max(0, i - 4 * HALF_WINDOW):i + 4 * HALF_WINDOW + 1]
        if yc[i] == near.max() and yc[i] - around.min() > 5.0 * np.sqrt(max(around.min(), 1.0)):
            found.append(i)
    return found


def check(folder, ps):
    tth, yo, yc = profile(folder)
    paths, texts = read_page(ps)
    to_x, to_y = axis_maps(paths, texts)
    markers = plus_markers(ps)
    curves = [p for p in paths if len(p["points"]) > 100]
    if len(curves) != 2:
        return ["%d long paths, not the calculated and the difference curve" % len(curves)]
    calc, diff = (np.array(c["points"]) for c in curves)
    zero = [p for p in paths if len(p["points"]) == 2 and p["dash"] != curves[1]["dash"]
            and p["points"][0][1] == p["points"][1][1] and paths.index(p) > paths.index(curves[1])]
    if len(zero) != 1:
        return ["no zero line of the difference curve"]
    yzero = zero[0]["points"][0][1]
    failures = []
    found = peaks(yc)
    if len(found) < 20:
        failures.append("only %d peaks found in the calculated pattern" % len(found))
    # A point is drawn at its device column (truncated), and the map read from the axes is good to a
    # unit: the highest drawn point near a data point's column must reach the data point and may not
    # pass the highest data point that can be drawn there.
    px = to_x(tth)

    def compare(where, name, points, py, j, sign):
        col = np.floor(px[j])
        near = points[(points[:, 0] >= col - 1) & (points[:, 0] <= col + 1), 1] * sign
        if len(near) == 0:
            failures.append("%s: %s not drawn" % (where, name))
            return
        got = near.max()
        reach = (py[(px >= col - 2) & (px < col + 3)] * sign).max()
        if not (py[j] * sign - TOLERANCE <= got <= reach + TOLERANCE):
            failures.append("%s: %s drawn at %d, the data's at %.1f (device units)" %
                            (where, name, got * sign, py[j]))

    y_obs, y_calc = to_y(yo), to_y(yc)
    y_diff = yzero + to_y(yo - yc) - to_y(0.0)
    for i in found:
        window = np.arange(i - HALF_WINDOW, i + HALF_WINDOW + 1)
        where = "peak at 2-theta %.3f" % tth[i]
        d = yo[window] - yc[window]
        compare(where, "observed maximum", markers, y_obs, window[np.argmax(yo[window])], 1)
        compare(where, "calculated maximum", calc, y_calc, window[np.argmax(yc[window])], 1)
        compare(where, "difference maximum", diff, y_diff, window[np.argmax(d)], 1)
        compare(where, "difference minimum", diff, y_diff, window[np.argmin(d)], -1)
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--brendix", required=True)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="zelm-peaks-")
    try:
        for f in os.listdir(os.path.join(args.source, "samples", "refined")):
            shutil.copy(os.path.join(args.source, "samples", "refined", f), folder)
        # No screen, PostScript; 2-theta, the difference curve, the first histogram; no second plot, no
        # error analysis; end.
        r = subprocess.run([args.brendix, "SIREF"], input="Z\nB\nT\nD\nN P\n\nN\nX\n", cwd=folder,
                           capture_output=True, text=True, timeout=300, env=dict(os.environ, zelm=args.source))
        if r.returncode != 0:
            raise SystemExit("brendix failed (%d):\n%s\n%s" % (r.returncode, r.stdout[-3000:], r.stderr))
        failures = check(folder, os.path.join(folder, "SIREF.PS"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
