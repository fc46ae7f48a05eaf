#!/usr/bin/python3
"""Writes the HKL-table test experiment and what its tables must hold, computed here with numpy.

The experiment T (reports/trismel/tests/fixtures/): phase 1 with two crystals; histogram 1 a
constant-wavelength single-crystal histogram (T.S01, 36-word records), histogram 2 a time-of-flight
single-crystal one (T.S02), histogram 3 a powder histogram with extracted structure factors (T.R03,
18-word records), histogram 4 a powder histogram without (T.R04). The reflections carry codes of other
phases, other status digits and d-spacings outside the control window, so that selection is exercised.

expected.tsv: one row per reflection a table must list, in the order the table lists it (numpy
lexsort by slow, medium, fast index, then histogram + 50 (crystal - 1)), for the index order fast H,
slow L: group, h, k, l, rest, Fo*10 and Fc*10 rounded half away from zero (scale power 1), and the
uncertainty times 10 as its three-digit code gives it back (single crystal) or 0 (powder). Arithmetic in float32 as the program's.
"""
import argparse
import pathlib
import struct

# The arguments before the libraries below: --help answers and a wrong argument is refused, with
# nothing written, also where one of them is not installed.
if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
import numpy as np  # noqa: E402

OUT = pathlib.Path(__file__).resolve().parent.parent / "reports" / "trismel" / "tests" / "fixtures"
f32 = np.float32
rng = np.random.default_rng(20261212)


def rec(key, value=""):
    return (key.ljust(12) + value).ljust(80)[:80] + "\r\n"


def card(items):
    return "  " + "".join(i.ljust(8) for i in items)


hscale = {1: f32(2.0), 2: f32(1.25), 3: f32(0.8), 4: f32(1.0)}
elmfr = {(1, 1): f32(1.5), (1, 2): f32(0.5), (2, 1): f32(4.0), (2, 2): f32(2.0)}
phsfr = {3: f32(0.36)}
a = 10.0


def nint(x):
    return int(np.sign(x) * np.floor(abs(float(x)) + 0.5))


def make_reflections(hist, n, powder):
    rows = []
    seen = set()
    while len(rows) < n:
        h, k, l = (int(v) for v in rng.integers(-5, 6, size=3))
        if (h, k, l) == (0, 0, 0):
            continue
        crystal = 1 if powder else int(rng.integers(1, 3))
        if (h, k, l, crystal) in seen:
            continue
        seen.add((h, k, l, crystal))
        d = f32(a / np.sqrt(h * h + k * k + l * l))
        fo2 = f32(rng.uniform(-40.0, 4000.0))
        fc2 = f32(abs(fo2) * rng.uniform(0.8, 1.2))
        sig = f32(rng.uniform(2.0, 60.0))
        w = f32(0.0) if rng.random() < 0.2 else f32(1.0) / (sig * sig)
        phase, status = 1, 1
        roll = rng.random()
        if roll < 0.1:
            phase = 2
        elif roll < 0.2:
            status = 3
        if powder:
            code = phase * 1000 + int(rng.integers(2, 4)) * 100 + 10 + status
        else:
            code = phase * 10000 + crystal * 1000 + status
        rows.append(dict(h=h, k=k, l=l, crystal=crystal, d=d, fo2=fo2, fc2=fc2, sig=sig, w=w, code=code,
                         phase=phase, status=status))
    return rows


def write_refs(name, rows, words, integer_indices):
    out = bytearray()
    for r in rows:
        rec_words = [0] * words
        for i, v in enumerate((r["h"], r["k"], r["l"])):
            rec_words[i] = struct.pack("<i", v) if integer_indices else struct.pack("<f", v)
        rec_words[4] = struct.pack("<i", r["code"])
        for word, key in ((7, "d"), (9, "fo2"), (10, "sig"), (12, "fc2"), (17, "w")):
            rec_words[word - 1] = struct.pack("<f", float(r[key]))
        out += b"".join(w if isinstance(w, bytes) else struct.pack("<i", w) for w in rec_words)
    (OUT / name).write_bytes(bytes(out))


def selected(hist, rows, extracted, dmin, dmax):
    out = []
    for r in rows:
        code = r["code"]
        divisor = 1000 if extracted else 10000
        if not (dmin <= r["d"] <= dmax) or code % 10 != 1 or (code // divisor) % 10 != 1:
            continue
        if extracted and (code // 100) % 10 == 1:
            continue
        crystal = 1 if extracted else code // 1000 - 10
        s = (phsfr[hist] if extracted else elmfr[(hist, crystal)]) * hscale[hist]
        scs = s
        scf = f32(np.sqrt(s)) if extracted else s
        fo2 = r["fo2"]
        fo = (f32(-np.sqrt(-fo2)) if fo2 < 0 else f32(np.sqrt(fo2))) / scf
        fc = f32(np.sqrt(r["fc2"])) / scf
        if extracted:
            third = f32(0)
        elif r["w"] > 0:
            third = f32(1.0) / f32(np.sqrt(r["w"])) / scs
        else:
            third = -r["sig"] / scs
            third = third / (f32(2.0) * f32(np.sqrt(max(abs(fo2), f32(1.0)))))
        out.append(dict(h=r["h"], k=r["k"], l=r["l"], rest=hist + 50 * (crystal - 1), fo=nint(f32(fo) * f32(10)),
                        fc=nint(f32(fc) * f32(10)), sigma=encoded(f32(third) * f32(10))))
    return out


def encoded(v):
    """The uncertainty as the table prints it: mantissa and exponent of the three-digit code."""
    v = f32(v)
    if v == 0:
        return 0.0
    e = int(float(np.log10(abs(v))) + 0.003) - 2
    if e < -4:
        return 0.0
    e = min(e, 5)
    m = nint(v / f32(10.0) ** e)
    return m * 10.0 ** e


def ordered(rows):
    # Fast H, slow L: slow l, medium k, fast h.
    keys = np.array([(r["rest"], r["h"], r["k"], r["l"]) for r in rows])
    order = np.lexsort((keys[:, 0], keys[:, 1], keys[:, 2], keys[:, 3]))
    return [rows[i] for i in order]


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    refs = {1: make_reflections(1, 70, False), 2: make_reflections(2, 40, False),
            3: make_reflections(3, 30, True), 4: make_reflections(4, 10, True)}
    write_refs("T.S01", refs[1], 36, False)
    write_refs("T.S02", refs[2], 36, False)
    write_refs("T.R03", refs[3], 18, True)
    write_refs("T.R04", refs[4], 18, True)
    # Controls: minimum d 0.5, maximum d 8.0 (1/(4d^2) words as float32), refinement on F.
    dsmn = f32(0.25) / (f32(0.5) * f32(0.5))
    dsmx = f32(0.25) / (f32(8.0) * f32(8.0))
    dmin = f32(0.5) / f32(np.sqrt(min(dsmn, f32(2500.0))))
    dmax = f32(0.5) / f32(np.sqrt(max(dsmx, f32(1.0e-4))))
    lines = [rec("     VERSION", "    6"), rec("      DESCR", "  Garnet test tables"),
             rec(" EXPR NPHAS", "    1    0    0    0    0    0    0    0    0"),
             rec(" EXPR NMXTLS", "    2"), rec(" EXPR  NHST", "    4"),
             rec(" EXPR  HTYP1", "  SXC  SNT  PXC  PXC "),
             rec("CRS1    PNAM", "Test garnet"),
             rec("  MRDX CDAT1", card(["DSMN 500", "DSMX 800"]))]
    for hist, rows in refs.items():
        flag = "Y" if hist == 3 else " "
        lines.append(rec(f"HST{hist:3d} NREF", f"{len(rows):5d}{0.5:10.5f}    {flag}"))
        lines.append(rec(f"HST{hist:3d}HSCALE", f"{float(hscale[hist]):15.5f}"))
        if hist <= 2:
            lines.append(rec(f"HST{hist:3d}REFLEN", "   36"))
            for c in (1, 2):
                lines.append(rec(f"HAP1{hist:2d}ELMFR{c}", f"{float(elmfr[(hist, c)]):15.5f}"))
        if hist in phsfr:
            lines.append(rec(f"HAP1{hist:2d}PHSFR", f"{float(phsfr[hist]):15.5f}"))
    lines.append(rec("ZZZZZZZZZZZZ", "  Last EXP file record"))
    (OUT / "T.EXP").write_bytes("".join(lines).encode())

    groups = {
        # Time-of-flight group: every single-crystal histogram, with the histogram column.
        "tof": ordered(selected(1, refs[1], False, dmin, dmax) + selected(2, refs[2], False, dmin, dmax)),
        "cw": ordered(selected(1, refs[1], False, dmin, dmax)),
        "powder3": ordered(selected(3, refs[3], True, f32(0.0), f32(100.0))),
    }
    with open(OUT / "expected.tsv", "w") as out:
        out.write("# group h k l rest fo*10 fc*10 sigma*10\n")
        for name, rows in groups.items():
            for r in rows:
                out.write(f"{name}\t{r['h']}\t{r['k']}\t{r['l']}\t{r['rest']}\t{r['fo']}\t{r['fc']}\t{r['sigma']:.6g}\n")


if __name__ == "__main__":
    main()
