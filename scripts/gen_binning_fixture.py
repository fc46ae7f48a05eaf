#!/usr/bin/python3
"""Writes powder/tests/fixtures/binning.tsv: channel positions and widths of every binning type, and the
channels of probe positions, computed here with Debian's python3-numpy from the binning formulas
(channel to position: CONS, LOG6, SLOG, CONQ, COND, LPSD, EDS; position to channel: the same and RALF).

Map types are built tick by tick with 32-bit integers and reals exactly as the program does, so their
rows are exact; the formula types are evaluated in double precision and compared with a tolerance.
Probe positions lie inside channels, away from channel boundaries, so that truncation and rounding of
the inverse formulas give one answer in any precision; probes closer than 0.02 channel to a boundary
are not written.

Rows (tab-separated, '#' starts a comment):
  case  name  type  b1  b2  b3  b4  nch
  ch    channel  position  width  status      (status 1 = outside the binning; CONQ and COND
                                               channels within 0.5 per cent of two-theta 180 degrees
                                               are left out: too ill-conditioned for 32-bit reals)
  probe position  channel  status             (in the order the test must ask them: the EDS inverse
                                               remembers its last channel)

Usage: /usr/bin/python3 scripts/gen_binning_fixture.py
"""
import argparse
import math
import os

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()

import numpy as np  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "powder", "tests", "fixtures",
                   "binning.tsv")
f32 = np.float32


def trunc(x):
    return int(math.trunc(x))


def nint(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def map_position(entries, clock, ch):
    """Start and width of channel ch from the segment table, in 32-bit reals as the program divides."""
    ticks = f32(1000.0) / f32(clock)
    if ch < entries[0][0] or ch > entries[-1][0]:
        return 0.0, 0.0, 1
    k = max(i for i, e in enumerate(entries) if e[0] <= ch)
    first, start, width = entries[k]
    return float(f32((ch - first) * width + start) / ticks), float(f32(width) / ticks), 0


def map_channel(entries, clock, pos):
    ticks = f32(1000.0) / f32(clock)
    r = f32(f32(pos) * ticks) + f32(0.5)
    r = min(r, f32(f32(1.1) * f32(entries[-1][1])))
    p = trunc(float(r))
    if p < entries[0][1]:
        return 0, 1
    if p > entries[-1][1]:
        return 100000, 1
    k = next(i for i in range(len(entries) - 1) if p <= entries[i + 1][1])
    first, start, width = entries[k]
    return (p - start) // width + first, 0


def cons_entries(b1, b2, nch):
    w = trunc(float(f32(b2) * f32(10000.0)))
    return [(1, trunc(float(f32(b1) * f32(10000.0))), w),
            (nch + 1, trunc(float(f32(f32(b1) + f32(b2) * f32(nch + 1)) * f32(10000.0))), w)]


def log6_entries(b1, b2, nch):
    s = 1024 if f32(b2) == f32(102.4) else 4096
    t = trunc(float(f32(10.0) * f32(b1)))
    w = t // s + 1
    entries = [(w, t, w)]
    c = w
    appended = False
    while c <= nch:
        t += w
        j = t // s + 1
        c += 1
        appended = False
        if j > c:
            c += 1
            w = c
            entries.append((c, t, w))
            appended = True
    if not appended:
        entries.append((c, t, w))
    return entries


def formula(kind, b, ch):
    """Position, width and status of channel ch (a real number for probes) by the formulas."""
    b1, b2, b3, b4 = b
    if kind == "SLOG":
        t = b1 * math.exp(b3 * ch)
        w = b3 * t
        pos = t - w / 2
        return pos, w, 1 if pos > b2 else 0
    if kind in ("CONQ", "COND"):
        if kind == "CONQ":
            s = (b1 + (ch - 1) * b2) * b3 / (4 * math.pi)
        else:
            d = b1 - (ch - 1) * b2
            s = b3 / (2 * d)
        if abs(s) >= 1:
            return 17000.0, 1.0, 1
        if abs(s) > 0.995:
            return None  # two-theta near 180 degrees: too ill-conditioned to compare in 32-bit reals
        th = math.asin(s)
        if kind == "CONQ":
            w = 36000 * b3 * b2 / (4 * math.pi ** 2 * math.cos(th))
        else:
            w = 36000 * b3 * b2 * s / (math.pi * d * math.cos(th))
        return 200 * math.degrees(th), w, 0
    if kind == "LPSD":
        a = math.pi * b3 * (ch - b2) / 18000
        return 100 * math.degrees(math.atan(a)) + b1, b3 / (1 + a * a), 0
    if kind == "EDS ":
        return (b1 + b2 * ch + b3 * ch ** 2 + b4 * ch ** 3,
                b2 + b3 * (2 * ch + 1) + b4 * (3 * ch * (ch + 1) + 1), 0)
    raise ValueError(kind)


def inverse(kind, b, pos, state):
    """The channel of a position by the inverse formulas; None when the result sits on a boundary."""
    b1, b2, b3, b4 = b

    def edge(x, fn):
        frac = x - math.floor(x)
        if fn is trunc and min(frac, 1 - frac) < 0.02:
            return None
        if fn is nint and abs(frac - 0.5) < 0.02:
            return None
        return fn(x)

    if kind == "LPSD":
        return edge(math.tan(math.radians((pos - b1) / 100)) * 18000 / (math.pi * b3) + b2, trunc)
    if kind == "CONQ":
        q = 4 * math.pi * math.sin(math.radians(pos / 200)) / b3
        return edge((q - b1) / b2 + 1, trunc)
    if kind == "COND":
        d = b3 / (2 * math.sin(math.radians(pos / 200)))
        return edge((b1 - d) / b2 + 1, trunc)
    if kind == "SLOG":
        return edge((math.log(pos) - math.log(b1)) / b3, nint)
    if kind == "RALF":
        p = nint(32 * pos)
        if p < trunc(b1):
            return 0
        if p <= trunc(b3):
            return edge((p - b1) / b2 + 1, trunc)
        x = math.log(p / b3) / b4
        n = edge(x, nint)
        return None if n is None else n + trunc((b3 - b1) / b2) - 1
    if kind == "EDS ":
        est = edge((pos - b1) / b2, trunc)
        if est is None:
            return None
        if abs(est - state["eds"]) <= 1:
            return est
        j = state["eds"]
        while True:
            x = (pos - b1 - (b3 + b4 * j) * j * j) / b2
            if abs((x - math.floor(x)) - 0.5) < 0.02:
                return None
            nxt = nint(x)
            if abs(nxt - j) <= 1:
                state["eds"] = nxt
                return j
            j = nxt
    raise ValueError(kind)


CASES = [
    # name, type, coefficients, channels
    ("cons_cw", "CONS", (1000.0, 5.0, 0.0, 0.0), 2000),
    ("cons_tof", "CONS", (2000.0, 8.0, 0.0, 0.0), 1500),
    ("log6", "LOG6", (1000.0, 102.4, 0.0, 0.0), 400),
    ("log6_409", "LOG6", (2500.0, 409.6, 0.0, 0.0), 300),
    ("slog", "SLOG", (1000.0, 3000.0, 0.0005, 0.0), 2400),
    ("conq", "CONQ", (0.5, 0.003, 1.54, 0.0), 3000),
    ("cond", "COND", (10.0, 0.005, 1.54, 0.0), 1950),
    ("lpsd", "LPSD", (3000.0, 640.0, 50.0, 0.0), 1280),
    ("eds", "EDS ", (0.5, 0.02, 1.0e-7, 1.0e-12), 2048),
    ("ralf", "RALF", (32000.0, 32.0, 64000.0, 0.0005), 0),
]


def g(x):
    return "%.9g" % x


def main():
    lines = ["# Binning positions from python3-numpy %s (scripts/gen_binning_fixture.py)." % np.__version__]
    for name, kind, b, nch in CASES:
        lines.append("\t".join(["case", name, kind] + [g(x) for x in b] + [str(nch)]))
        bf = tuple(float(f32(x)) for x in b)  # the coefficients as the program holds them
        state = {"eds": 0}
        if kind in ("CONS", "LOG6"):
            entries = cons_entries(*b[:2], nch) if kind == "CONS" else log6_entries(*b[:2], nch)
            clock = 0.1 if kind == "CONS" else 100.0
            last = entries[-1][0]
            for ch in list(range(0, last + 2)):
                pos, w, st = map_position(entries, clock, ch)
                lines.append("\t".join(["ch", str(ch), g(pos), g(w), str(st)]))
            for ch in range(entries[0][0], last):
                pos, w, st = map_position(entries, clock, ch)
                probe = float(f32(pos + 0.5 * w))
                c, st = map_channel(entries, clock, probe)
                lines.append("\t".join(["probe", g(probe), str(c), str(st)]))
            below = float(f32(entries[0][1] * clock / 1000.0 - 5.0))
            beyond = float(f32(entries[-1][1] * clock / 1000.0 * 1.05 + 5.0))
            for probe in (below, beyond):
                c, st = map_channel(entries, clock, probe)
                lines.append("\t".join(["probe", g(probe), str(c), str(st)]))
            continue
        if kind != "RALF":
            for ch in range(1, nch + 1):
                row = formula(kind, bf, ch)
                if row is None:
                    continue
                pos, w, st = row
                lines.append("\t".join(["ch", str(ch), g(pos), g(w), str(st)]))
        if kind == "RALF":
            probes = [float(f32(x)) for x in np.linspace(900.0, 5000.0, 700)]
        else:
            probes = []
            for ch in range(1, nch):
                x = ch + (0.25 if kind == "EDS " else 0.5)
                row = formula(kind, bf, x)
                if row is None:
                    continue
                pos, w, st = row
                if st == 0:
                    probes.append(float(f32(pos)))
            if kind == "EDS ":
                # Jumps back and forth make the inverse iterate from the channel it remembers.
                probes = probes[:50] + probes[1500:1550] + probes[100:150] + probes[2000:2040]
        for probe in probes:
            c = inverse(kind, bf, probe, state)
            if c is None:
                continue  # on a boundary (the inverse's remembered channel is left as it was)
            below = kind == "RALF" and nint(32 * probe) < trunc(bf[0])
            lines.append("\t".join(["probe", g(probe), str(c), "1" if below else "0"]))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
