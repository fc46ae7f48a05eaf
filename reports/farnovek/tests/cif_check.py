#!/usr/bin/python3
"""Reads a CIF file that FARNOVEK wrote with gemmi (python3-gemmi) and PyCifRW (python3-pycifrw), and
checks its contents against expect.json of scripts/gen_farnovek_fixtures.py: cells, operators (as a set,
against gemmi's operations of the space group), sites, Uani, Ueq, type counts, point tables and
reflection lists, with the su of every refined value.

Usage: cif_check.py NAME.cif expect.json NAME
       cif_check.py NAME.cif --read          (only: both readers take the file without a word)
       cif_check.py NAME.cif --values BLOCK TAG...
                                             (both readers take the file; then one line per TAG as gemmi
                                             reads it in data block BLOCK: the tag, a blank and its value,
                                             or the values of its loop column separated by blanks; "-"
                                             when the block has no such item)
Prints one line per problem and "CIF OK" at the end when there is none; exit status 1 on problems.
"""
import io
import json
import math
import re
import sys
import warnings
from contextlib import redirect_stderr, redirect_stdout

import gemmi

problems = []


def fail(text):
    problems.append(text)


NUM = re.compile(r"^(-?\d+)(?:\.(\d*))?(?:\((\d+)\))?$")


def parse(text):
    """(value, su or None, decimals) of a CIF number text."""
    m = NUM.match(text)
    if not m:
        fail("not a number: %r" % text)
        return float("nan"), None, 0
    dec = len(m.group(2) or "")
    value = float(m.group(1) + "." + (m.group(2) or "0"))
    if m.group(1).startswith("-") and value == 0:
        value = -0.0
    su = int(m.group(3)) * 10.0 ** -dec if m.group(3) else None
    return value, su, dec


def check_number(what, text, value, su=0.0, rel=1e-5):
    v, s, dec = parse(text)
    tol = 0.5 * 10.0 ** -dec * 1.0001 + rel * abs(value)
    if s is not None and dec == 0:
        tol = max(tol, 0.05 * s)  # value and su rounded to two digits of the su
    if not abs(v - value) <= tol:
        fail("%s: %s is not %r" % (what, text, value))
    if su and su > 0:
        if s is None:
            fail("%s: %s has no su, expected %r" % (what, text, su))
        elif not abs(s - su) <= max(0.5 * 10.0 ** -dec * 1.0001, 0.05 * su) + 1e-12:
            fail("%s: su of %s is not %r" % (what, text, su))
        elif dec > 0 and not 4 <= round(s * 10 ** dec) <= 35 and round(s * 10 ** dec) > 0:
            fail("%s: su digits of %s break the rule" % (what, text))
    elif s is not None:
        fail("%s: %s has an su, none expected" % (what, text))


def loop_rows(block, tag):
    col = block.find_loop(tag)
    return list(col)


def main():
    path = sys.argv[1]
    read_only = sys.argv[2] == "--read"

    # Both readers, with every warning an error.
    out = io.StringIO()
    with redirect_stdout(out), redirect_stderr(out), warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            import CifFile
            pycif = CifFile.ReadCif(path, grammar="1.1")
            pyblocks = [b.lower() for b in pycif.keys()]
        except Exception as e:  # noqa: BLE001
            fail("PyCifRW: %s" % e)
            pyblocks = []
    if out.getvalue().strip():
        fail("PyCifRW said: %s" % out.getvalue().strip())
    try:
        doc = gemmi.cif.read(path)
    except Exception as e:  # noqa: BLE001
        print("gemmi: %s" % e)
        return 1
    blocks = [b.name for b in doc]
    if sorted(b.lower() for b in blocks) != sorted(pyblocks):
        fail("gemmi and PyCifRW see different blocks: %s / %s" % (blocks, pyblocks))
    if read_only:
        return report()
    if sys.argv[2] == "--values":
        if problems:
            return report()
        block = doc.find_block(sys.argv[3])
        if block is None:
            print("no block %s" % sys.argv[3])
            return 1
        for tag in sys.argv[4:]:
            column = block.find_values(tag)
            print(tag, " ".join(column) if len(column) else "-")
        return 0
    expect = json.load(open(sys.argv[2]))
    name = sys.argv[3]
    want = [name + "_publ", name + "_overall"] + ["%s_phase_%d" % (name, p["phase"]) for p in expect["phases"]]
    want += ["%s_%s_%02d" % (name, "s" if h in ("4", "5") else "p", int(h)) for h in sorted(expect["hists"], key=int)]
    if blocks != want:
        fail("blocks %s, expected %s" % (blocks, want))

    publ = doc[name + "_publ"]
    if not re.fullmatch(r"\d{4}-\d\d-\d\d", publ.find_value("_audit_creation_date") or ""):
        fail("audit creation date %r" % publ.find_value("_audit_creation_date"))
    upd = gemmi.cif.as_string(publ.find_value("_audit_update_record"))
    if not re.match(r"^\s*\d{4}-\d\d-\d\d  Initial CIF as created by FARNOVEK", upd):
        fail("audit update record %r" % upd)
    if list(publ.find_loop("_publ_author_name")) != ["?"]:
        fail("author loop")

    for p in expect["phases"]:
        block = doc["%s_phase_%d" % (name, p["phase"])]
        check_phase(block, p)
    for h, e in expect["hists"].items():
        kind = "s" if h in ("4", "5") else "p"
        block = doc["%s_%s_%02d" % (name, kind, int(h))]
        if kind == "p":
            check_powder(block, h, e)
        check_reflections(block, h, e["reflections"], kind == "p")

    return report()


def report():
    for p in problems:
        print(p)
    if not problems:
        print("CIF OK")
    return 1 if problems else 0


def tied_length(laue, i):
    return (i == 1 and laue >= 4) or (i == 2 and laue in (6, 7, 13, 14))


def check_phase(block, p):
    tag = "phase %d" % p["phase"]
    g = gemmi.find_spacegroup_by_name(p["gemmi"])
    laue = {"P 1 21/c 1": 2, "P 42/m n m": 5, "P 63/m m c": 12, "R -3 m:R": 7, "F m -3 m": 14, "P 21 21 21": 3,
            "P 2/m 1 1": 2, "P 1 1 21/b": 2, "P -1": 1}[p["gemmi"]]
    axis = {"P 1 21/c 1": 1, "P 2/m 1 1": 0, "P 1 1 21/b": 2}.get(p["gemmi"], -1)
    for i, n in enumerate("abc"):
        su = 0 if tied_length(laue, i) else p["abcsig"][i]
        check_number(tag + " cell " + n, block.find_value("_cell_length_" + n), p["abc"][i], su)
    for i, n in enumerate(("alpha", "beta", "gamma")):
        free = laue == 1 or (laue == 2 and axis == i) or (laue in (6, 7) and i == 0)
        check_number(tag + " angle " + n, block.find_value("_cell_angle_" + n), p["angles"][i],
                     p["angsig"][i] if free else 0)
    symbol = gemmi.cif.as_string(block.find_value("_symmetry_space_group_name_H-M"))
    if symbol != p["symbol"].rstrip("R").rstrip():
        fail("%s symbol %r" % (tag, symbol))
    ops = set(gemmi.Op(t).triplet() for t in block.find_loop("_symmetry_equiv_pos_as_xyz"))
    ref = set(op.triplet() for op in g.operations())
    if ops != ref:
        fail("%s operators differ: extra %s missing %s" % (tag, sorted(ops - ref)[:4], sorted(ref - ops)[:4]))
    table = block.find(["_atom_site_label", "_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z",
                        "_atom_site_occupancy", "_atom_site_thermal_displace_type", "_atom_site_U_iso_or_equiv",
                        "_atom_site_symmetry_multiplicity"])
    rows = {r[0]: r for r in table}
    for s in p["sites"]:
        r = rows.get(s["label"])
        if r is None:
            fail("%s: no site %s" % (tag, s["label"]))
            continue
        for i in range(3):
            check_number(tag + " " + s["label"] + " xyz", r[1 + i], s["xyz"][i], s["xyz_su"][i])
        check_number(tag + " " + s["label"] + " occ", r[4], s["occ"], s["occ_su"])
        if r[5] != s["type"]:
            fail("%s %s type %s" % (tag, s["label"], r[5]))
        if s["type"] == "Uiso":
            check_number(tag + " " + s["label"] + " Uiso", r[6], s["u"], s["u_su"])
        else:
            check_number(tag + " " + s["label"] + " Ueq", r[6], s["u"], 0, rel=1e-4)
        if int(r[7]) != s["mult"]:
            fail("%s %s multiplicity %s, expected %d" % (tag, s["label"], r[7], s["mult"]))
    aniso = [s for s in p["sites"] if "uani" in s]
    if aniso:
        table = block.find("_atom_site_aniso_", ["label", "U_11", "U_22", "U_33", "U_12", "U_13", "U_23"])
        arows = {r[0]: r for r in table}
        for s in aniso:
            for i in range(6):
                check_number(tag + " " + s["label"] + " U%d" % i, arows[s["label"]][1 + i], s["uani"][i],
                             s["uani_su"][i])
    elif block.find_loop("_atom_site_aniso_label"):
        fail(tag + ": an aniso loop without anisotropic atoms")
    counts = {r[0]: r[1] for r in block.find(["_atom_type_symbol", "_atom_type_number_in_cell"])}
    if sorted(counts) != sorted(p["types"]):
        fail("%s types %s, expected %s" % (tag, sorted(counts), sorted(p["types"])))
    for sym, n in p["types"].items():
        if sym in counts:
            check_number(tag + " count " + sym, counts[sym], n)


def check_powder(block, h, e):
    tag = "histogram " + h
    pts = e["points"]
    if e["tof"]:
        cols = ["_pd_meas_time_of_flight", "_pd_proc_d_spacing"]
    else:
        cols = []
        lam2 = e["lam2"]
        if lam2:
            wl = list(block.find_loop("_diffrn_radiation_wavelength"))
            check_number(tag + " lambda1", wl[0], e["lam1"])
            check_number(tag + " lambda2", wl[1], lam2)
            if list(block.find_loop("_diffrn_radiation_wavelength_id")) != ["1", "2"]:
                fail(tag + " wavelength ids")
            if list(block.find_loop("_diffrn_radiation_wavelength_details")) != ["K\\a~1~", "K\\a~2~"]:
                fail(tag + " wavelength labels")
        else:
            check_number(tag + " lambda", block.find_value("_diffrn_radiation_wavelength"), e["lam1"])
        t1, t3 = pts[0]["pos"], pts[-1]["pos"]
        if e["inc"] is None:
            for item in ("_pd_meas_2theta_range_inc", "_pd_proc_2theta_range_inc"):
                if block.find_value(item) != "?":
                    fail(tag + " " + item)
        else:
            check_number(tag + " inc", block.find_value("_pd_meas_2theta_range_inc"), e["inc"])
            check_number(tag + " min", block.find_value("_pd_meas_2theta_range_min"), t1 / 100)
            check_number(tag + " max", block.find_value("_pd_proc_2theta_range_max"), (t3 - e["zero"]) / 100)
    cols += ["_pd_meas_intensity_total", "_pd_proc_ls_weight", "_pd_proc_intensity_bkg_calc",
             "_pd_calc_intensity_total"]
    table = list(block.find(cols))
    if len(table) != len(pts):
        fail("%s: %d points, expected %d" % (tag, len(table), len(pts)))
        return
    for row, pt in zip(table, pts):
        k = 0
        if e["tof"]:
            check_number(tag + " tof", row[0], pt["pos"])
            check_number(tag + " d", row[1], pt["d"], rel=2e-6)
            k = 2
        su = 1 / math.sqrt(pt["w"]) if pt["w"] > 0 else 0
        check_number(tag + " yo", row[k], pt["yo"], su)
        if pt["excluded"]:
            if row[k + 1] != "0.0" or row[k + 3] != "?":
                fail(tag + " excluded point " + str(list(row)))
        else:
            check_number(tag + " weight", row[k + 1], pt["w"])
            check_number(tag + " calc", row[k + 3], pt["yc"])
        check_number(tag + " background", row[k + 2], pt["bkg"], rel=2e-5)
    for item in ("_pd_meas_number_of_points", "_pd_proc_number_of_points"):
        if int(block.find_value(item)) != len(pts):
            fail(tag + " " + item)
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", block.find_value("_pd_proc_info_datetime") or ""):
        fail(tag + " datetime")


def check_reflections(block, h, e, powder):
    tag = "histogram %s reflections" % h
    names = ["_refln_index_h", "_refln_index_k", "_refln_index_l"]
    if powder and any(r.get("wl") for r in e["rows"]):
        names.append("_pd_refln_wavelength_id")
    if powder:
        names.append("_pd_refln_phase_id")
    names += ["_refln_observed_status", "_refln_F_squared_meas"]
    if not powder:
        names.append("_refln_F_squared_sigma")
    names += ["_refln_F_squared_calc", "_refln_phase_calc"]
    if powder:
        names.append("_pd_refln_i100_meas")
    if e["rows"]:
        table = list(block.find(names))
        if len(table) != len(e["rows"]):
            fail("%s: %d rows, expected %d" % (tag, len(table), len(e["rows"])))
            return
        for row, r in zip(table, e["rows"]):
            row = list(row)
            if [int(x) for x in row[:3]] != r["hkl"]:
                fail("%s: indices %s, expected %s" % (tag, row[:3], r["hkl"]))
            k = 3
            if r.get("wl"):
                if int(row[k]) != r["wl"]:
                    fail(tag + " wavelength id")
                k += 1
            if powder:
                if int(row[k]) != r["phase"]:
                    fail(tag + " phase id")
                k += 1
            if row[k] != r["status"]:
                fail("%s status %s" % (tag, row[k]))
            if powder:
                check_number(tag + " Fo", row[k + 1], r["fo"], r.get("fo_su") or 0)
            else:
                # The su in its own column, at the decimals of the value.
                check_number(tag + " Fo", row[k + 1], r["fo"])
                if r.get("fo_su"):
                    check_number(tag + " Fo sigma", row[k + 2], r["fo_su"], rel=0.05)
                    if parse(row[k + 1])[2] != parse(row[k + 2])[2]:
                        fail("%s: Fo %s and its sigma %s differ in decimals" % (tag, row[k + 1], row[k + 2]))
                elif row[k + 2] != "?":
                    fail("%s: sigma %s without an su" % (tag, row[k + 2]))
                k += 1
            check_number(tag + " Fc", row[k + 2], r["fc"])
            check_number(tag + " phase", row[k + 3], r["phi"])
            if powder:
                check_number(tag + " i100", row[k + 4], r["i100"])
    elif block.find_loop(names[0]):
        fail(tag + ": a loop without rows")
    if int(block.find_value("_reflns_number_observed")) != e["observed"]:
        fail(tag + " observed count")
    limits = [int(block.find_value("_reflns_limit_%s_min" % a)) for a in "hkl"] + \
             [int(block.find_value("_reflns_limit_%s_max" % a)) for a in "hkl"]
    if limits != e["limits"]:
        fail("%s limits %s, expected %s" % (tag, limits, e["limits"]))
    check_number(tag + " dmin", block.find_value("_reflns_d_resolution_high"), e["dmin"])
    check_number(tag + " dmax", block.find_value("_reflns_d_resolution_low"), e["dmax"])


if __name__ == "__main__":
    sys.exit(main())
