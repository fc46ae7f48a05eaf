#!/usr/bin/python3
"""Runs the examples of README.md and of the reference beside it (docs/*.md), so that neither can go stale.

An example is a block of shell commands right after a marker line
    <!-- example: NAME writes: FILE FILE ... -->
in a fence opened by ```sh (a FILE holding a blank is written in double quotes, as in the shell). It is
written to be pasted at the top of the repository with `zelm` set there, by any user of the machine; it
works in a folder of the user's own, ${TMPDIR:-/tmp}/zelm-UID/NAME (UID the user's id), and names its
programs as $zelm/build/...

Here each example runs in a scratch directory of its own, so that nothing it does reaches the checkout,
not even a block that fails before its first cd: the top of the repository is stood for by a scratch copy
of samples/ and data/ (the working directory, and what zelm names), the machine's temporary folder by a
second scratch directory, sticky and writable by everyone as /tmp is (TMPDIR), and $zelm/build by the
build directory given. The block runs under bash with -e and -o pipefail (a failing program at the head
of a pipe fails the block) and must end with status 0; run as root, it then runs a second time as
another user (nobody) in the same temporary folder, as a second user pastes it after the first, and must
pass again. Last it is pasted as an interactive shell takes it (no -e) with its programs missing: it must
end with a failed status, not one that a later step masks, and leave the shell at the top.

The files the marker names must be the files the block writes in the user's folder NAME: every
file there that is not a sample file as copied (the same name and bytes as one under samples/) must be
named, and every file named must be such a file (an installation, which writes a whole tree, is checked
only for the files its marker names). Each must not be empty (but a listing NAME.LST, which a program
that lists nothing creates empty), and be read without complaint by its reader: ghostscript for PostScript (also the page count of a printer file's
trailer against the pages drawn), the CIF checker of the FARNOVEK tests (gemmi and PyCifRW) for CIF,
tovrmlx3d for VRML, hp2xx for HP-GL/2 (page by page, since hp2xx stops at a page's end; no command may be
ignored and no event be unexpected, which hp2xx reports but does not show in its status). Every
hardcopy file is announced on the terminal once, when it has its name (" Plot written to FILE"); the
page count of a printer file's trailer is checked against its pages. What the README promises of
an example's terminal output and files is checked too (PROMISES below).

--table checks the program table of README.md instead: one row per program, each naming the example of its
program, with the same files as the example's marker. Example names are one set across the files: a name
marked twice is a failure. --readme FILE reads the examples from FILE alone instead of the source tree's
README.md and docs/*.md.

Usage: readme_examples.py --source DIR --build DIR [--readme FILE] (--list | --table | --only NAME)
"""
import argparse
import filecmp
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))
import check_samples  # noqa: E402  (the samples' own checks of BRENDIX's and VELTAN's numbers)
import gemmi  # noqa: E402

MARKER = re.compile(r"^<!-- example: (\S+) writes: (.*?) -->\n```sh\n(.*?)^```", re.M | re.S)
ROW = re.compile(r"^\| ([A-Z]+) \|.*\| \[(\S+)\]\(#\S+\) \| (.*) \|$", re.M)
# What of the top of the repository an example reads: copied into the scratch stand-in for it.
TOP_PARTS = ("samples", "data")
HARDCOPY = (".ps", ".eps", ".hgl")
# Examples whose markers name only some of the files they write.
WHOLE_TREE = ("install",)
HPGL_PAGE_END = b"\x1b%0A\x1bE\n"


def documents(source):
    """The files whose examples are run: README.md, then docs/*.md in name order."""
    docs = os.path.join(source, "docs")
    names = sorted(f for f in os.listdir(docs) if f.endswith(".md")) if os.path.isdir(docs) else []
    return [os.path.join(source, "README.md")] + [os.path.join(docs, f) for f in names]


def examples(readme):
    # File names are split as the shell splits words: a name with a blank is written in double quotes.
    return [(m.group(1), shlex.split(m.group(2)), m.group(3)) for m in MARKER.finditer(readme)]


def run_tool(args, cwd=None, timeout=120):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, cwd=cwd)
    return r.returncode, r.stdout + r.stderr


def number_after(text, label):
    m = re.search(re.escape(label) + r"\s*(-?\d+)", text)
    return int(m.group(1)) if m else None


def postscript_pages(path):
    """(pages drawn, problem): ghostscript's bounding-box device reports one box for every page."""
    status, log = run_tool(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=bbox", path])
    if status != 0 or "Error" in log:
        return 0, "ghostscript: " + log[-2000:]
    return len(re.findall(r"^%%BoundingBox:", log, re.M)), None


def hpgl_pages(path, scratch):
    """(pages, problem): each page handed to hp2xx on its own, with its report of commands read and ignored."""
    with open(path, "rb") as fh:
        data = fh.read()
    pages, start = [], 0
    while True:
        at = data.find(HPGL_PAGE_END, start)
        if at < 0:
            break
        pages.append(data[start:at + len(HPGL_PAGE_END)])
        start = at + len(HPGL_PAGE_END)
    if not pages:
        return 0, "hp2xx: no page end (ESC %0A ESC E)"
    if data[start:]:
        return len(pages), "hp2xx: %d bytes after the last page end" % len(data[start:])
    for k, page in enumerate(pages, 1):
        one = os.path.join(scratch, "hp2xx-page.hgl")
        with open(one, "wb") as fh:
            fh.write(page)
        status, log = run_tool(["hp2xx", "-m", "eps", "-f", os.path.join(scratch, "hp2xx.eps"), one])
        read = number_after(log, "HPGL commands read:")
        ignored = number_after(log, "HPGL command(s) ignored:")
        unexpected = number_after(log, "Unexpected event(s):")
        if status != 0 or not read or ignored != 0 or unexpected != 0:
            return len(pages), "hp2xx, page %d: status %d, commands read %s, ignored %s, unexpected events %s\n%s" % (
                k, status, read, ignored, unexpected, log[-2000:])
    return len(pages), None


def reader_problem(path, source, scratch):
    """None when the file's reader accepts it, else what went wrong."""
    ext = os.path.splitext(path)[1].lower()
    if ext in (".ps", ".eps"):
        pages, problem = postscript_pages(path)
        if problem:
            return problem
        if pages == 0:
            return "ghostscript drew no page"
        with open(path, "rb") as fh:
            text = fh.read().decode("latin-1")
        if ext == ".ps":
            m = re.search(r"^%%Trailer\n%%Pages: (\d+)\n?\Z", text, re.M)
            if not m or int(m.group(1)) != pages:
                return "ghostscript drew %d pages; the file ends %r" % (pages, text[-40:])
        return None
    if ext == ".cif":
        checker = os.path.join(source, "reports", "farnovek", "tests", "cif_check.py")
        r = subprocess.run(["/usr/bin/python3", checker, path, "--read"], capture_output=True, text=True,
                           timeout=300)
        return None if r.stdout == "CIF OK\n" else "CIF check: " + r.stdout + r.stderr
    if ext == ".wrl":
        r = subprocess.run(["tovrmlx3d", path, "--encoding", "classic"], capture_output=True, text=True,
                           timeout=120, cwd=scratch)
        return None if r.returncode == 0 and r.stderr == "" else "tovrmlx3d: " + r.stderr[-2000:]
    if ext == ".hgl":
        return hpgl_pages(path, scratch)[1]
    return None


def page_count(path, scratch):
    ext = os.path.splitext(path)[1].lower()
    if ext == ".hgl":
        return hpgl_pages(path, scratch)[0]
    return postscript_pages(path)[0]


def announced(out, f):
    # The line may follow a prompt, which ends without a line end.
    return len(re.findall(r" Plot written to %s$" % re.escape(f), out, re.M))


# What the README says an example prints or leaves beyond its files being there and readable. Each
# check takes the terminal output of the block and the example's directory and returns its failures.
# Every comparison of numbers fails on a NaN (a CIF value "?" reads as one), as check_samples.close does.

def within(got, want, tol):
    return abs(got - want) <= tol


def axis_promises(pages, label, listed):
    """BRENDIX's pattern plotted against the axis the README names: the x-axis label in SIREF.PS (the
    plot library writes its texts as PostScript strings), the choice in the listing of L, and so many
    pages."""
    labels = {"D-spacing, A": " Plot will use D-spacing in angstroms", "2-Theta, deg": " Plot will use 2-theta in deg"}

    def check(out, where):
        failures = []
        got = page_count(os.path.join(where, "SIREF.PS"), where)
        if got != pages:
            failures.append("SIREF.PS has %d pages, not %d" % (got, pages))
        with open(os.path.join(where, "SIREF.PS"), "rb") as fh:
            text = fh.read().decode("latin-1")
        drawn = [x for x in labels if "(" + x in text]
        if drawn != [label]:
            failures.append("SIREF.PS has the x-axis labels %s, not %r" % (drawn, label))
        if listed and labels[label] not in out:
            failures.append("L does not list %r" % labels[label])
        return failures
    return check


def brendix_promises(out, where):
    """Five pages in SIREF.PS, against d-spacing, and the normal probability plot's slope and intercept
    near 1 and 0."""
    failures = axis_promises(5, "D-spacing, A", True)(out, where)
    check_samples.normal_probability(out, failures)
    return failures


def hp2xx_svg(hpgl, scratch, name):
    """What hp2xx draws of HP-GL/2 bytes, as SVG."""
    one, svg = os.path.join(scratch, name + ".hgl"), os.path.join(scratch, name + ".svg")
    with open(one, "wb") as fh:
        fh.write(hpgl)
    run_tool(["hp2xx", "-m", "svg", "-f", svg, one])
    with open(svg, "rb") as fh:
        return fh.read()


def pages_promises(out, where):
    """hp2xx writes each page of QUEL.HGL into a file of its own, as the README says: QUEL.svg is its
    picture of the first page alone and QUEL.1.svg of the second page alone."""
    with open(os.path.join(where, "QUEL.HGL"), "rb") as fh:
        pages = [p + HPGL_PAGE_END for p in fh.read().split(HPGL_PAGE_END)[:-1]]
    if len(pages) != 2:
        return ["QUEL.HGL has %d pages, not two" % len(pages)]
    scratch = tempfile.mkdtemp(prefix="hp2xx-", dir=where)
    try:
        first, second = (hp2xx_svg(b, scratch, n) for b, n in ((pages[0], "first"), (pages[1], "second")))
    finally:
        shutil.rmtree(scratch)
    failures = []
    for name, alone in (("QUEL.svg", first), ("QUEL.1.svg", second)):
        with open(os.path.join(where, name), "rb") as fh:
            shown = fh.read()
        if not alone or shown != alone:
            failures.append("%s is not hp2xx's picture of that page alone" % name)
    if first == second:
        failures.append("hp2xx draws the two pages of QUEL.HGL alike")
    return failures


def veltan_promises(out, where):
    """The two highest peaks on the aluminium and oxygen sites, saved as the phase's FPK records."""
    failures = check_samples.corundum_peaks(out)
    rows = check_samples.peak_rows(out)
    with open(os.path.join(where, "CORUN.EXP"), newline="") as fh:
        records = {line[:12]: line[12:] for line in fh.read().split("\r\n")}
    if "CRS1  FPK   " not in records:
        failures.append("CORUN.EXP holds no record 'CRS1  FPK   '")
    saved = sorted(k for k in records if k.startswith("CRS1  FPK") and k != "CRS1  FPK   ")
    if len(saved) != len(rows):
        failures.append("CORUN.EXP holds %d peak records for %d peaks listed" % (len(saved), len(rows)))
    for n, _rho, x, y, z in rows:
        value = records.get("CRS1  FPK%3d" % int(n), "")
        got = [float(value[i:i + 10]) for i in (0, 10, 20)] if value[:30].strip() else None
        if got is None or not all(within(g, float(w), 6e-5) for g, w in zip(got, (x, y, z))):
            failures.append("peak %s listed at %s %s %s, saved as %r" % (n, x, y, z, value[:40]))
    return failures


def transmission_promises(listing):
    def check(out, where):
        """"TRNS MAX." and "TRNS MIN." in the listing, the transmission of every reflection between them."""
        with open(os.path.join(where, listing), errors="replace") as fh:
            text = fh.read()
        m = re.search(r"TRNS MAX\. =\s*(\S+)\s+TRNS MIN\. =\s*(\S+)", text)
        if not m:
            return ["%s holds no line with \"TRNS MAX.\" and \"TRNS MIN.\"" % listing]
        high, low = float(m.group(1)), float(m.group(2))
        failures = []
        if not 0 < low <= high <= 1:
            failures.append("TRNS MAX. %g and TRNS MIN. %g" % (high, low))
        # The reflection table: h k l F**2 Sigma Int Trnsmsn D-star LP Theta Omega Chi Phi Tbar, under
        # headings that name "Trnsmsn"; the numbers are taken by their place in the row.
        trans, table = [], False
        for line in text.splitlines():
            if "Trnsmsn" in line:
                table = True
                continue
            fields = line.split()
            if table and len(fields) == 14 and all(re.fullmatch(r"-?\d+", f) for f in fields[:3]):
                trans.append(float(fields[6]))
            elif table and not line.strip():
                table = False
        outside = [t for t in trans if not low - 5e-5 <= t <= high + 5e-5]
        if not trans:
            failures.append("%s lists no transmission for any reflection" % listing)
        elif outside:
            failures.append("transmissions %s outside TRNS MIN. %g and MAX. %g" % (
                " ".join("%g" % t for t in outside[:5]), low, high))
        return failures
    return check


def farnovek_promises(out, where):
    """FARNOVEK asks for no diffractometer name (the sample names its diffractometer), and the CIF file
    gives the radiation the refined sample was measured with: Cu K-alpha 1 and 2."""
    failures = ["FARNOVEK asked for a diffractometer name"] if "Enter a name for this diffractometer" in out else []
    doc = gemmi.cif.read(os.path.join(where, "SIREF.cif"))
    waves = [gemmi.cif.as_number(v) for block in doc for v in block.find_values("_diffrn_radiation_wavelength")]
    if len(waves) != 2 or not all(within(g, w, 5e-6) for g, w in zip(sorted(waves), (1.54056, 1.54439))):
        failures.append("SIREF.cif gives the wavelengths %s, not 1.54056 and 1.54439" % waves)
    return failures


def rastove_promises(out, where):
    """OLD.EXP rewritten as 82-byte records (80 characters and CR LF)."""
    with open(os.path.join(where, "OLD.EXP"), "rb") as fh:
        data = fh.read()
    if len(data) % 82 or any(data[i + 80:i + 82] != b"\r\n" for i in range(0, len(data), 82)):
        return ["OLD.EXP is not made of 82-byte records ending in CR LF"]
    return []


def dstar_limit_promises(out, where):
    """The d* limit of 1.00 A^-1 sets 60 of refl.dat's 133 reflections aside: the listing shows the other
    73, each with d* (from silicon's cell, a = 5.431 A) within the limit."""
    with open(os.path.join(where, "refl.dat")) as fh:
        hkl = [tuple(int(v) for v in line.split()[:3]) for line in fh if len(line.split()) >= 3]
    hkl = [h for h in hkl if h != (0, 0, 0)]
    inside = {h for h in hkl if math.sqrt(sum(i * i for i in h)) / 5.431 <= 1.0}
    with open(os.path.join(where, "SISCI.LST"), errors="replace") as fh:
        text = fh.read().split("Program HOLMA", 1)[-1]
    listed = [tuple(int(v) for v in line.split()[:3]) for line in text.splitlines()
              if re.match(r"^ +-?\d+ +-?\d+ +-?\d+ +-?\d", line)]
    failures = []
    if (len(hkl), len(hkl) - len(inside)) != (133, 60):
        failures.append("refl.dat holds %d reflections, %d beyond d* 1.00, not 133 and 60"
                        % (len(hkl), len(hkl) - len(inside)))
    if sorted(listed) != sorted(inside):
        failures.append("SISCI.LST lists %d reflections, not the %d within d* 1.00" % (len(listed), len(inside)))
    return failures


def quelsom_promises(out, where):
    """The observed and the calculated distribution, two pages in QUEL.HGL."""
    pages = page_count(os.path.join(where, "QUEL.HGL"), where)
    return [] if pages == 2 else ["QUEL.HGL has %d pages, not two" % pages]


PROMISES = {
    "quelsom": quelsom_promises,
    "quelsom-pages": pages_promises,
    "brendix": brendix_promises,
    "brendix-2theta": axis_promises(1, "2-Theta, deg", True),
    "brendix-screen": axis_promises(1, "2-Theta, deg", True),
    "veltan": veltan_promises,
    "holma": dstar_limit_promises,
    "holma-gauss": transmission_promises("SISCI.LST"),
    "farnovek": farnovek_promises,
    "rastove": rastove_promises,
}


def scratch_top(source, scratch):
    """The stand-in for the top of the repository: a copy of what the examples read from it."""
    top = os.path.join(scratch, "top")
    os.makedirs(top)
    for part in TOP_PARTS:
        if os.path.isdir(os.path.join(source, part)):
            shutil.copytree(os.path.join(source, part), os.path.join(top, part), symlinks=True)
    return top


def written_files(where, top):
    """The files under where (relative names) that are not sample files as copied from top/samples."""
    samples = {}
    for root, _, names in os.walk(os.path.join(top, "samples")):
        for n in names:
            samples.setdefault(n, []).append(os.path.join(root, n))
    out = []
    for root, _, names in os.walk(where):
        for n in names:
            path = os.path.join(root, n)
            if not any(filecmp.cmp(path, s, shallow=False) for s in samples.get(n, [])):
                out.append(os.path.relpath(path, where))
    return sorted(out)


SECOND_USER = 65534  # nobody: the other user of the machine whose paste follows the first


def run_block(text, top, tmp, uid=None, strict=True):
    """The block pasted at the top of the repository: with -e and -o pipefail (strict), or as an
    interactive shell takes it (the status is the last step's); as the user uid when one is given. The
    status is 99 when the paste does not leave the shell at the top of the repository."""
    env = dict(os.environ, zelm=top, TMPDIR=tmp)
    if strict:
        argv = ["bash", "-e", "-o", "pipefail", "-c", text]
    else:
        argv = ["bash", "-c", text + '\nstatus=$?; [ "$PWD" = "$zelm" ] || exit 99; exit $status']
    if uid is not None:
        env["HOME"] = tmp
        argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--"] + argv
    return subprocess.run(argv, cwd=top, env=env, capture_output=True, text=True, timeout=600)


def check_run(name, files, r, top, tmp, uid, source):
    """The failures of one run of an example by the user uid: its status, the files under its folder, what
    the README promises."""
    if r.returncode != 0:
        return ["status %d\n--- stdout (end)\n%s\n--- stderr\n%s" % (r.returncode, r.stdout[-3000:],
                                                                    r.stderr[-3000:])]
    where = os.path.join(tmp, "zelm-%d" % uid, name)
    failures = []
    if not os.path.isdir(where):
        return ["no folder %s" % where]
    if name not in WHOLE_TREE:
        written = written_files(where, top)
        unnamed = [f for f in written if f not in files]
        if unnamed:
            failures.append("writes %s, which the marker does not name" % " ".join(unnamed))
        failures += ["%s: named, but not written (a sample file as copied)" % f for f in files
                     if f not in written and os.path.isfile(os.path.join(where, f))]
    for f in files:
        path = os.path.join(where, f)
        # A program that lists nothing still creates its listing, empty.
        if not os.path.isfile(path) or (os.path.getsize(path) == 0 and not f.endswith(".LST")):
            failures.append("%s: missing or empty" % f)
            continue
        problem = reader_problem(path, source, where)
        if problem:
            failures.append("%s: %s" % (f, problem))
        elif os.path.splitext(f)[1].lower() in HARDCOPY:
            pages, said = page_count(path, where), announced(r.stdout, f)
            if pages < 1 or said != 1:
                failures.append("%s: %d pages, announced %d times, not once (\" Plot written to %s\")" % (
                    f, pages, said, f))
    if name in PROMISES:
        try:
            failures += PROMISES[name](r.stdout, where)
        except OSError as e:
            failures.append("%s: %s" % (e.filename, e.strerror))
    return failures


def run_example(name, files, block, source, build):
    """The block run as the user running this script, then (as root) a second time as another user in the
    same temporary folder, as a second user of the machine pastes it after the first; then pasted with its
    programs missing, which must end with a failed status and the shell back at the top."""
    scratch = tempfile.mkdtemp(prefix="zelm-readme-")
    try:
        os.chmod(scratch, 0o755)
        top = scratch_top(source, scratch)
        # The machine's shared temporary folder, as /tmp is: sticky and writable by everyone.
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(tmp)
        os.chmod(tmp, 0o1777)
        runs = [None]
        if os.geteuid() != 0:
            print("note: %s: not run as a second user (that needs root)" % name, file=sys.stderr)
        elif name in WHOLE_TREE:
            # An installation is made from the build tree, which is its builder's.
            print("note: %s: not run as a second user (installs from the build tree)" % name, file=sys.stderr)
        else:
            runs.append(SECOND_USER)
        failures = []
        for uid in runs:
            try:
                r = run_block(block.replace("$zelm/build", build), top, tmp, uid)
            except subprocess.TimeoutExpired:
                return failures + ["no end within 600 s"]
            got = check_run(name, files, r, top, tmp, os.geteuid() if uid is None else uid, source)
            failures += [("as a second user (uid %d) after the first: %s" % (uid, f)) if uid else f for f in got]
            if got:
                break
        if not failures:
            missing = os.path.join(scratch, "no-build")
            os.makedirs(missing)
            r = run_block(block.replace("$zelm/build", missing), top, tmp, strict=False)
            if r.returncode in (0, 99):
                failures.append("pasted with its programs missing, it ends with status %d%s" % (
                    r.returncode, " away from the top of the repository" if r.returncode == 99 else ""))
        return failures
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def check_table(readme, exs):
    by_name = {n: files for n, files, _ in exs}
    rows = ROW.findall(readme)
    failures = []
    if len(rows) != 17:
        failures.append("the table has %d program rows, not 17" % len(rows))
    for program, example, cell in rows:
        files = re.findall(r"`([^`]+)`", cell)
        if example != program.lower():
            failures.append("%s: its row points at the example %s" % (program, example))
        if example not in by_name:
            failures.append("%s: no example %s" % (program, example))
        elif files != by_name[example]:
            failures.append("%s: the table lists %s, the example writes %s" % (program, files, by_name[example]))
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--readme")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("--only")
    a = ap.parse_args()
    source, build = os.path.abspath(a.source), os.path.abspath(a.build)
    texts = []
    for path in [a.readme] if a.readme else documents(source):
        with open(path) as fh:
            texts.append(fh.read())
    readme = texts[0]
    exs = [e for text in texts for e in examples(text)]
    names = [n for n, _, _ in exs]
    twice = sorted({n for n in names if names.count(n) > 1})
    if a.list:
        print("\n".join(names))
        return 0
    if a.table:
        failures = check_table(readme, exs)
        failures += ["the example name %s is marked more than once" % n for n in twice]
    else:
        chosen = [e for e in exs if a.only in (None, e[0])]
        if not chosen:
            print("no example %s in README.md or docs/" % a.only)
            return 1
        failures = []
        for name, files, block in chosen:
            failures += ["%s: %s" % (name, f) for f in run_example(name, files, block, source, build)]
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
