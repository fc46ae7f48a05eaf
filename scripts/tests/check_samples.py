#!/usr/bin/python3
"""Checks that the bundled samples hold what they claim, through the programs that read them.

refined: the R factors of SIREF.EXP agree with the points of SIREF.P01 (numpy); the refined background
  is the 12-term function of the BAKGD records, the fixed background column of SIREF.P01 0; BRENDIX's normal
  probability plot of the weighted residuals has slope 1 and intercept 0 (the calculated pattern is the
  model the counts were drawn from); the CIF file FARNOVEK writes holds the cells and atoms of the model,
  the two wavelengths of Cu K-alpha with their ids and the polarisation ratio of the refinement's ICONR
  record, lists each reflection once per wavelength, marked with its wavelength id, and none beyond the
  two-theta range of the points the refinement used (nor a resolution beyond it), and every data name
  in it is defined by the core or the powder dictionary (read with gemmi).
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

FARNOVEK_TESTS = os.path.join("reports", "farnovek", "tests")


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


# Cu K-alpha 1 and 2 (the emission lines the sample was drawn with), and the weight of each line; the
# polarisation ratio of the unpolarised tube the calculated pattern assumes.
CU_KALPHA = {"1": (1.540560, 1.0), "2": (1.544390, 0.5)}
POLARISATION = 0.5


def radiation(doc):
    """The powder block's wavelengths, their ids and the polarisation ratio; the reflection list's
    wavelength ids: every reflection once per wavelength."""
    failures = []
    blocks = [b for b in doc if b.find_value("_diffrn_radiation_probe") is not None]
    if len(blocks) != 1:
        return ["powder blocks in the CIF file: %d" % len(blocks)]
    block = blocks[0]
    if block.find_value("_diffrn_radiation_wavelength") is not None:
        failures.append("a single wavelength where Cu K-alpha has two")
    lines = {row.str(0): (gemmi.cif.as_number(row[1]), gemmi.cif.as_number(row[2]))
             for row in block.find("_diffrn_radiation_", ["wavelength_id", "wavelength", "wavelength_wt"])}
    if sorted(lines) != sorted(CU_KALPHA):
        failures.append("wavelength ids %s, expected %s" % (sorted(lines), sorted(CU_KALPHA)))
    for wid, (lam, wt) in CU_KALPHA.items():
        if wid in lines:
            close("wavelength " + wid, lines[wid][0], lam, 5e-7, failures)
            close("weight of wavelength " + wid, lines[wid][1], wt, 5e-4, failures)
    pola = block.find_value("_diffrn_radiation_polarisn_ratio")
    if pola is None or pola == "?":
        failures.append("no polarisation ratio: %s" % pola)
    else:
        close("polarisation ratio", gemmi.cif.as_number(pola), POLARISATION, 5e-3, failures)
    table = block.find(["_refln_index_h", "_refln_index_k", "_refln_index_l", "_pd_refln_wavelength_id",
                        "_pd_refln_phase_id"])
    if not table:
        return failures + ["no reflection list with _pd_refln_wavelength_id"]
    seen = {}
    for row in table:
        key = tuple(row.str(i) for i in (0, 1, 2, 4))
        seen.setdefault(key, []).append(row.str(3))
    ids = sorted({w for v in seen.values() for w in v})
    if ids != sorted(CU_KALPHA):
        failures.append("wavelength ids in the reflection list: %s" % ids)
    twice = [k for k, v in seen.items() if len(v) != len(set(v))]
    if twice:
        failures.append("reflections listed twice for one wavelength: %s" % twice[:5])
    return failures


def within_pattern(doc, tth_lo, tth_hi):
    """The powder block's reflections against the pattern, from tth_lo to tth_hi (degrees): each listed
    one's peak (d from the indices and its phase block's cell, the wavelength of its id) inside, and the
    high resolution limit no finer than the pattern's last point gives."""
    failures = []
    block = next((b for b in doc if b.find_value("_diffrn_radiation_probe") is not None), None)
    if block is None:
        return ["no powder block"]
    cells = {}
    for b in doc:
        m = re.fullmatch(r".*_phase_(\d)", b.name)
        if m and b.find_value("_cell_length_a") is not None:
            cells[m.group(1)] = gemmi.UnitCell(*(gemmi.cif.as_number(b.find_value("_cell_" + k)) for k in (
                "length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma")))
    lam = {row.str(0): gemmi.cif.as_number(row[1])
           for row in block.find("_diffrn_radiation_", ["wavelength_id", "wavelength"])}
    rows = block.find(["_refln_index_h", "_refln_index_k", "_refln_index_l", "_pd_refln_wavelength_id",
                       "_pd_refln_phase_id"])
    outside = []
    for row in rows:
        hkl = [int(row.str(i)) for i in range(3)]
        d = cells[row.str(4)].calculate_d(hkl)
        s = lam[row.str(3)] / (2 * d)
        tth = 2 * np.degrees(np.arcsin(s)) if s < 1 else float("nan")
        if not tth_lo <= tth <= tth_hi:
            outside.append("%s phase %s wavelength %s at %.2f deg" % (hkl, row.str(4), row.str(3), tth))
    if not len(rows):
        failures.append("no reflection listed")
    if outside:
        failures.append("%d reflections listed beyond the pattern (%.2f to %.2f deg): %s" % (
            len(outside), tth_lo, tth_hi, "; ".join(outside[:5])))
    finest = min(lam.values()) / (2 * np.sin(np.radians(tth_hi / 2)))
    high = gemmi.cif.as_number(block.find_value("_reflns_d_resolution_high"))
    if not high >= finest - 5e-4:
        failures.append("_reflns_d_resolution_high %g, finer than the pattern's %.4f" % (high, finest))
    return failures


def undefined_names(source, cif):
    """The data names of the CIF file that neither the core nor the powder dictionary defines."""
    sys.path.insert(0, os.path.join(source, FARNOVEK_TESTS))
    import cif_validate  # noqa: E402  (the FARNOVEK tests' reading of the dictionaries)
    fixtures = os.path.join(source, FARNOVEK_TESTS, "fixtures")
    defined = cif_validate.defined_names([os.path.join(fixtures, "cif_core_2.4.5_ddl1.dic"),
                                          os.path.join(fixtures, "cif_pd_ddl1.dic")])
    return ["%s: %s is defined in neither dictionary" % x for x in cif_validate.undefined_names(cif, defined)]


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
    # The refined background, as the README says, is the 12-term function of the BAKGD records (I(calc)
    # includes it); the profile file's background column, for a fixed background, holds 0.
    bakgd = record(exp, "HST  1BAKGD ")
    if bakgd[:10].split() != ["1", "12"]:
        failures.append("HST  1BAKGD: %r, not function 1 with 12 terms" % bakgd[:10])
    if np.any(yb != 0):
        failures.append("the fixed background column is not 0 at %d points" % int(np.sum(yb != 0)))

    out = run(os.path.join(build, "plotprogs", "brendix", "brendix"), ["SIREF"],
              "Z\nB\nB D M N P\n\nY\n\n\n/\nX\n", d, source)
    normal_probability(out, failures)

    out = run(os.path.join(build, "reports", "farnovek", "farnovek"), ["SIREF"], "", d, source)
    if "has no ICONR record" in out:
        failures.append("FARNOVEK finds no ICONR record in the refined sample")
    doc = gemmi.cif.read(os.path.join(d, "SIREF.cif"))
    failures += radiation(doc)
    pos = pts[:, 1][used] / 100.0
    failures += within_pattern(doc, float(pos.min()), float(pos.max()))
    failures += undefined_names(source, os.path.join(d, "SIREF.cif"))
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
        # A NaN position is at no distance: the NaN is kept, so that the check fails.
        dists = []
        for op in ops:
            q = np.array(op.apply_to_xyz(list(site)))
            dv = (np.array(p) - q + 0.5) % 1.0 - 0.5
            dists.append(cell.orthogonalize(gemmi.Fractional(*dv)).length())
        return float(np.min(dists))
    if len(rows) < 2:
        failures.append("VELTAN found %d peaks above 10:\n%s" % (len(rows), out[-2000:]))
    else:
        for (n, rho, x, y, z), site, label in zip(rows, ((0, 0, 0.35216), (0.30624, 0, 0.25)), ("Al", "O")):
            dist = distance_to_site((float(x), float(y), float(z)), site)
            if not dist <= 0.05:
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
