#!/usr/bin/python3
"""The peer timings the benchmarks are set beside (python3-gemmi), minimum of several runs, in CPU
seconds of this process (as the benchmarks count theirs; the machine may be shared).

  compare_gemmi.py hkl
      gemmi's Miller-array generation (make_miller_array, unique, absences removed) for the cases of
      bench/reflection_generation_bench.cpp, full and half size: reflections and ns per reflection.
  compare_gemmi.py cif FILE.cif
      gemmi reading FILE.cif and writing the same document back (cif.Document.write_file): the write
      time, the read time, blocks, values and MB.
Run with /usr/bin/python3 from anywhere.
"""
import os
import sys
import tempfile
import time

import gemmi

HKL_CASES = [
    ("P 1", (5.1, 6.2, 7.3, 80, 95, 100), 0.13),
    ("P 1 21/c 1", (5.5, 7.1, 8.2, 90, 104, 90), 0.135),
    ("F m -3 m", (6.0, 6.0, 6.0, 90, 90, 90), 0.096),
]
REPEATS = 5


def best(fn):
    times = []
    result = None
    for _ in range(REPEATS):
        t = time.process_time()
        result = fn()
        times.append(time.process_time() - t)
    return min(times), result


def hkl():
    print("symbol\tsize\treflections\tns_per_reflection")
    for symbol, cell, dmin in HKL_CASES:
        sg = gemmi.SpaceGroup(symbol)
        uc = gemmi.UnitCell(*cell)
        for size, d in ((50, dmin * 2 ** (1 / 3)), (100, dmin)):
            seconds, arr = best(lambda: gemmi.make_miller_array(uc, sg, d, 0.0, True))
            print(f"{symbol}\t{size}\t{len(arr)}\t{seconds / len(arr) * 1e9:.1f}")


def cif(path):
    read_s, doc = best(lambda: gemmi.cif.read(path))
    values = 0
    for block in doc:
        for item in block:
            if item.pair is not None:
                values += 1
            elif item.loop is not None:
                values += item.loop.length() * item.loop.width()
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "gemmi.cif")
        write_s, _ = best(lambda: doc.write_file(out))
    mb = os.path.getsize(path) / 1e6
    print(f"blocks\t{len(doc)}")
    print(f"values\t{values}")
    print(f"MB\t{mb:.1f}")
    print(f"gemmi_read_s\t{read_s:.4f}")
    print(f"gemmi_write_s\t{write_s:.4f}")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "hkl":
        hkl()
    elif len(sys.argv) == 3 and sys.argv[1] == "cif":
        cif(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
