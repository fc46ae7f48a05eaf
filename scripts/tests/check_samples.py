#!/usr/bin/python3
"""Checks that the bundled samples hold what they claim, through the programs that read them.

refined: the R factors of SIREF.EXP agree with the points of SIREF.P01 (numpy); BRENDIX's normal
  probability plot of the weighted residuals has slope 1 and intercept 0 (the calculated pattern is the
  model the counts were drawn from); the CIF file FARNOVEK writes holds the cells and atoms of the model
  (read with gemmi).
fourier: the two highest peaks VELTAN finds in CORUN.FOB lie on the aluminium and oxygen sites of the
  corundum model (symmetry images from gemmi).

Usage: check_samples.py --source DIR --build DIR (refined | fourier)
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import gemmi
import numpy as np


def scratch_copy(source, sample):
    d = tempfile.mkdtemp(prefix="zelm-sample-")
    for f in os.listdir(os.path.join(source, "samples", sample)):
        shutil.copy(os.path.join(source, "samples", sample, f), d)
    return d


def run(program, args, stdin, cwd, source):
    r = subprocess.run([program] + args, input=stdin, cwd=cwd, capture_output=True, text=True, timeout=300,
                       env=dict(os.environ, zelm=source))
    if r.returncode != 0:
        raise SystemExit("%s failed (%d):\n%s\n%s" % (program, r.returncode, r.stdout[-3000:], r.stderr))
    return r.stdout


def record(exp, key):
    with open(exp, newline="") as fh:
        for line in fh.read().split("\r\n"):
            if line[:12] == key.ljust(12)[:12]:
                return line[12:]
    raise SystemExit("no record " + key)


def close(name, got, want, tol, failures):
    if not abs(got - want) <= tol:
        failures.append("%s: %g, expected %g within %g" % (name, got, want, tol))


def refined(source, build):
    failures = []
    d = scratch_copy(source, "refined")
    exp = os.path.join(d, "SIREF.EXP")
    npts = int(record(exp, "HST  1 CHANS")[20:30])
    raw = open(os.path.join(d, "SIREF.P01"), "rb").read()
    pts = np.array([struct.unpack_from("<i7f", raw, (j // 14) * 512 + (j % 14) * 36) for j in range(npts)])
    code, yo, yc, yb, w = pts[:, 0].astype(int), pts[:, 2], pts[:, 3], pts[:, 5], pts[:, 6]
    used = (w > 0) & ((code & 2) == 0)
    diff = (yo - yc - yb)[used]
    rp = np.sum(np.abs(diff)) / np.sum(yo[used])
    wrp = np.sqrt(np.sum(w[used] * diff ** 2) / np.sum(w[used] * yo[used] ** 2))
    wrp_rec, rp_rec = (float(x) for x in record(exp, "HST  1 RPOWD").split()[:2])
    close("Rp", rp, rp_rec, 6e-5, failures)
    close("wRp", wrp, wrp_rec, 6e-5, failures)

    out = run(os.path.join(build, "plotprogs", "brendix", "brendix"), ["SIREF"],
              "Z\nB\nB D M N P\n\nY\n\n\n/\nX\n", d, source)
    normal_probability(out, failures)

    run(os.path.join(build, "reports", "farnovek", "farnovek"), ["SIREF"], "", d, source)
    doc = gemmi.cif.read(os.path.join(d, "SIREF.cif"))
    cells, sites = {}, {}
    for block in doc:
        a = block.find_value("_cell_length_a")
        if a is not None and block.find_value("_cell_length_c") is not None:
            cells[block.name] = (gemmi.cif.as_number(a), gemmi.cif.as_number(block.find_value("_cell_length_c")))
            for row in block.find("_atom_site_", ["label", "fract_x", "fract_y", "fract_z"]):
                sites[row.str(0)] = tuple(gemmi.cif.as_number(row[i]) for i in (1, 2, 3))
    want_cells = sorted([(5.43102, 5.43102), (4.7589, 12.991)])
    got_cells = sorted(cells.values())
    if len(got_cells) != 2:
        failures.append("CIF phase blocks with a cell: %s" % got_cells)
    else:
        for (ga, gc), (wa, wc) in zip(got_cells, want_cells):
            close("a", ga, wa, 1e-4, failures)
            close("c", gc, wc, 1e-3, failures)
    for label, xyz in (("SI1", (0.125, 0.125, 0.125)), ("AL1", (0.0, 0.0, 0.35216)), ("O1", (0.30624, 0.0, 0.25))):
        if label not in sites:
            failures.append("no atom %s in the CIF file (%s)" % (label, sorted(sites)))
            continue
        for i in range(3):
            close(label + " xyz"[i + 1], sites[label][i], xyz[i], 1e-4, failures)
    shutil.rmtree(d)
    return failures


def normal_probability(out, failures):
    """BRENDIX's normal probability plot of the weighted residuals, from its terminal output: slope 1 and
    intercept 0 (the calculated pattern is the model the counts were drawn from)."""
    m = re.search(r"The slope & intercept of the normal probability plot are\s+(\S+)\s+(\S+)", out)
    if not m:
        failures.append("BRENDIX gave no slope:\n" + out[-2000:])
    else:
        close("slope", float(m.group(1)), 1.0, 0.05, failures)
        close("intercept", float(m.group(2)), 0.0, 0.05, failures)


def peak_rows(out):
    """VELTAN's list of peaks on the terminal: (number, height, x, y, z) as printed."""
    return re.findall(r"^\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$",
                      out.split("The following peaks were found")[-1], re.M)


def corundum_peaks(out):
    """The failures of VELTAN's two highest peaks in CORUN.FOB against the aluminium and oxygen sites of
    the corundum model (symmetry images from gemmi)."""
    failures = []
    rows = peak_rows(out)
    ops = gemmi.find_spacegroup_by_name("R -3 c:H").operations()
    cell = gemmi.UnitCell(4.7589, 4.7589, 12.991, 90, 90, 120)

    def distance_to_site(p, site):
        best = 1e9
        for op in ops:
            q = np.array(op.apply_to_xyz(list(site)))
            dv = (np.array(p) - q + 0.5) % 1.0 - 0.5
            best = min(best, cell.orthogonalize(gemmi.Fractional(*dv)).length())
        return best
    if len(rows) < 2:
        failures.append("VELTAN found %d peaks above 10:\n%s" % (len(rows), out[-2000:]))
    else:
        for (n, rho, x, y, z), site, label in zip(rows, ((0, 0, 0.35216), (0.30624, 0, 0.25)), ("Al", "O")):
            dist = distance_to_site((float(x), float(y), float(z)), site)
            if dist > 0.05:
                failures.append("peak %s (%s %s %s) is %.3f A from the %s site" % (n, x, y, z, dist, label))
    return failures


def fourier(source, build):
    d = scratch_copy(source, "fourier")
    out = run(os.path.join(build, "structure", "veltan", "veltan"), ["CORUN"], "10\n5\nN\n", d, source)
    failures = corundum_peaks(out)
    shutil.rmtree(d)
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("sample", choices=["refined", "fourier"])
    a = ap.parse_args()
    source, build = os.path.abspath(a.source), os.path.abspath(a.build)
    failures = (refined if a.sample == "refined" else fourier)(source, build)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
