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
  The reflection file holds the Rietveld partition: a reflection whose calculated F^2 is 0 has observed
  F^2 0, the K-alpha1 and K-alpha2 rows of a reflection inside the pattern hold one observed F^2, a row
  beyond the pattern observed F^2 0, and every phase lies in [0, 360).
fourier: the two highest peaks VELTAN finds in CORUN.FOB lie on the aluminium and oxygen sites of the
  corundum model (symmetry images from gemmi).
single-crystal: the README's KESTRAVO import of samples/sc_import, then HOLMA with settings.rec (no
  absorption correction) and with gauss.rec (Gaussian grid), and HOLMA on samples/sc_xray: the reduced F^2
  are silicon's |F|^2 (gemmi, the samples' displacement parameter) up to one scale, within a few per cent
  (or three sigma for the weak ones).

Usage: check_samples.py --source DIR --build DIR (refined | fourier | single-crystal)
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
    failures += partition(open(os.path.join(d, "SIREF.R01"), "rb").read())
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


def partition(raw):
    """The failures of the refined sample's observed F^2 (reflection file of 18 words a record: h, k, l,
    the code with phase and wavelength, observed F^2 in word 11, calculated in word 12, the phase in word
    14 and the profile fraction in word 17) against the Rietveld partition, one line for each fault with
    its first cases."""
    zero, beyond, phases, rows = [], [], [], {}
    for o in range(0, len(raw) - 71, 72):
        h, k, l = struct.unpack_from("<3i", raw, o)
        code = struct.unpack_from("<i", raw, o + 16)[0]
        fo2, fc2, _, phase = struct.unpack_from("<4f", raw, o + 40)
        frac = struct.unpack_from("<f", raw, o + 64)[0]
        name = "(%d %d %d) of phase %d K-alpha%d" % (h, k, l, code // 1000 % 10, code // 100 % 10 + 1)
        if abs(fc2) < 1e-6 and fo2 != 0:
            zero.append("%s %.3f" % (name, fo2))
        if frac == 0 and fo2 != 0:
            beyond.append("%s %.3f" % (name, fo2))
        if not 0 <= phase < 360:
            phases.append("%s %.2f" % (name, phase))
        if frac > 0:
            rows.setdefault((code // 1000 % 10, h, k, l), []).append(fo2)
    # The two wavelengths measure one F^2: their rows agree but for the float's rounding.
    pairs = [(abs(v[0] - v[1]) / max(abs(v[0]), abs(v[1]), 1.0), k, v) for k, v in rows.items() if len(v) == 2]
    apart = ["(%d %d %d) of phase %d %.3f and %.3f" % (k[1], k[2], k[3], k[0], v[0], v[1])
             for gap, k, v in sorted(pairs, key=lambda p: -p[0]) if gap > 1e-5]  # the widest first
    failures = []
    for found, what in ((zero, "observed F^2 not 0 where the calculated F^2 is 0"),
                        (beyond, "observed F^2 not 0 for rows beyond the pattern"),
                        (apart, "K-alpha1 and K-alpha2 rows of one reflection with different observed F^2"),
                        (phases, "phases not in [0, 360)")):
        if found:
            failures.append("%s: %d, %s" % (what, len(found), "; ".join(found[:4])))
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


# Silicon as the single-crystal samples measure it: a = 5.431 A, F d -3 m, U = 0.0058 A^2.
SILICON = ((5.431, 5.431, 5.431, 90, 90, 90), "F d -3 m:2", (0.125, 0.125, 0.125), 0.0058)
MO_KALPHA = 0.71073
KESTRAVO_ANSWERS = "y\nSilicon, Mo K-alpha, four-circle\np3.ins\nrefl.dat\ny\nI\nSilicon\nF d -3 m\n5.431\nX\n"
# The share of |F|^2 within which a reduced F^2 (scaled) must lie, beside three of its sigmas.
SC_TOLERANCE = 0.03


def silicon_f2(hkls):
    """|F|^2 of silicon (gemmi's X-ray form factors) for the reflections."""
    cell, hm, xyz, u = SILICON
    st = gemmi.SmallStructure()
    st.cell = gemmi.UnitCell(*cell)
    st.spacegroup_hm = hm
    site = gemmi.SmallStructure.Site()
    site.label, site.element, site.fract = "SI1", gemmi.Element("Si"), gemmi.Fractional(*xyz)
    # gemmi sums the site over all 192 operations: the 8 images of the site, each 24 times
    site.occ, site.u_iso = 1 / 24, u
    st.add_site(site)
    st.setup_cell_images()
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    return np.array([abs(calc.calculate_sf_from_small_structure(st, list(hkl))) ** 2 for hkl in hkls])


def reduced(path, words):
    """The reduced reflections of a single-crystal reflection file: h, k, l, F^2, sigma(F^2) of the
    records whose status digit says reduced (1)."""
    raw = open(path, "rb").read()
    out = []
    for o in range(0, len(raw) - 4 * words + 1, 4 * words):
        hkl = tuple(int(round(x)) for x in struct.unpack_from("<3f", raw, o))
        status = struct.unpack_from("<i", raw, o + 16)[0]
        f2, sig = struct.unpack_from("<2f", raw, o + 32)
        if status % 10 == 1:
            out.append((hkl, f2, sig))
    return out


def against_silicon(name, refl):
    """The failures of reduced reflections against silicon's |F|^2 up to one scale (least squares,
    weights 1/sigma^2): each within SC_TOLERANCE of |F|^2 or three sigma."""
    if len(refl) < 20:
        return ["%s: %d reduced reflections" % (name, len(refl))]
    hkls = [r[0] for r in refl]
    f2 = np.array([r[1] for r in refl])
    sig = np.array([r[2] for r in refl])
    true = silicon_f2(hkls)
    w = 1 / np.maximum(sig, 1e-6) ** 2
    scale = float(np.sum(w * f2 * true) / np.sum(w * true * true))
    off = np.abs(f2 - scale * true) - (SC_TOLERANCE * scale * true + 3 * sig)
    bad = [i for i in np.argsort(-off) if off[i] > 0]
    if not bad:
        return []
    # Name the Lorentz-polarisation factor when the misfit follows it.
    lp = []
    for hkl in hkls:
        th = np.arcsin(MO_KALPHA / (2 * gemmi.UnitCell(*SILICON[0]).calculate_d(list(hkl))))
        lp.append((1 + np.cos(2 * th) ** 2) / (2 * np.sin(2 * th)))
    strong = true > 0.05 * true.max()
    corr = float(np.corrcoef((f2 / true)[strong], np.array(lp)[strong])[0, 1])
    worst = "; ".join("%s F^2 %.4g, silicon's %.4g" % (hkls[i], f2[i] / scale, true[i]) for i in bad[:4])
    why = ""
    if corr > 0.9:
        why = "; F^2 / |F|^2 follows the Lorentz-polarisation factor (correlation %.3f): the data still hold it" % corr
    return ["%s: %d of %d reduced F^2 are not silicon's |F|^2 up to one scale (%s)%s" % (
        name, len(bad), len(refl), worst, why)]


def reflen(exp):
    try:
        return int(record(exp, "HST  1REFLEN").split()[0])
    except SystemExit:
        return 36


def single_crystal(source, build):
    failures = []
    kestravo = os.path.join(build, "scimport", "programs", "kestravo")
    holma = os.path.join(build, "screduce", "holma")
    for settings in ("settings.rec", "gauss.rec"):
        d = scratch_copy(source, "sc_import")
        ub = open(os.path.join(d, "UB.txt")).read()
        run(kestravo, ["SISCI"], KESTRAVO_ANSWERS + ub + "y\nMo\n", d, source)
        with open(os.path.join(d, "SISCI.EXP"), "ab") as fh:
            fh.write(open(os.path.join(d, settings), "rb").read())
        run(holma, ["SISCI"], "", d, source)
        exp = os.path.join(d, "SISCI.EXP")
        failures += against_silicon("sc_import with " + settings, reduced(os.path.join(d, "SISCI.S01"), reflen(exp)))
        shutil.rmtree(d)
    d = scratch_copy(source, "sc_xray")
    run(holma, ["SISC"], "", d, source)
    failures += against_silicon("sc_xray", reduced(os.path.join(d, "SISC.S01"), reflen(os.path.join(d, "SISC.EXP"))))
    shutil.rmtree(d)
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("sample", choices=["refined", "fourier", "single-crystal"])
    a = ap.parse_args()
    source, build = os.path.abspath(a.source), os.path.abspath(a.build)
    failures = {"refined": refined, "fourier": fourier, "single-crystal": single_crystal}[a.sample](source, build)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
