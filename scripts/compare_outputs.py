#!/usr/bin/python3
"""Runs every program on the bundled samples and on the test fixtures' experiments with two builds and
compares, byte for byte, every file each run leaves in its directory (listings, experiment and side files,
CIF files, VRML scenes and the plots' hardcopy), its terminal output and its exit status. Used to show
that a change meant to leave the programs' output alone does so.

  scripts/compare_outputs.py OLD_BUILD NEW_BUILD [--keep DIR] [--jobs N] [--only TEXT] [--timeout S]

OLD_BUILD and NEW_BUILD are build directories (of two checkouts or two commits); the samples, fixtures
and scattering data are taken from the tree holding this script, for both builds. --keep DIR (a new or
empty directory) leaves every run's directory under DIR (DIR/old/..., DIR/new/...) for a look at what
differs; --jobs N runs N experiments or sessions at a time (default 3); --only TEXT (repeatable) runs
only the experiments and sessions whose label (as in the lines below) holds a TEXT; --timeout S stops a
program after S seconds (default 300). Each difference is one line (DIFFERENT status, terminal output,
file set or file, naming the experiment, the run and the file); a program that was stopped is a
difference whatever the other build did, reported with the output it had written; the last line counts
runs, files and differences. Exit status 0 when everything is alike. To compare a
commit with the current tree (about three minutes with --jobs 3, once both are built):

  git worktree add --detach /tmp/zelm-start COMMIT
  cmake -S /tmp/zelm-start -B /tmp/zelm-start/build -G Ninja && cmake --build /tmp/zelm-start/build
  scripts/compare_outputs.py /tmp/zelm-start/build build

Each run works in a fresh copy of its inputs. Nothing of an output is normalised: what would change
from one run to the next is held still instead. The clock is stopped (a preloaded shim fixes the time
of day and zeroes the CPU-time counters, so history records, CIF dates, listing headings and CPU seconds
compare); the programs run from copies dated alike (a listing's heading shows the program file's date);
and the two builds' runs of one experiment or session take turns in the same working directory (some
messages name it), each moved aside when it ends. Two runs of the same build therefore compare equal.

The powder preparation (DARVILO) runs first on each experiment; every other program then runs on a copy
of the prepared files with the experiment's name as its argument and the answers of EXPERIMENT_ANSWERS
(the input then ends, which every dialogue survives with a clean stop). An experiment that comes with
the files of an earlier run (profile or reflection files: the refined sample's calculated pattern, for
one, which the preparation would replace) also has every program run on a copy of its files as they
come (runs labelled shipped-...). FARNOVEK gets a diffractometer
name for every histogram that lacks one, so that it writes a CIF file for every experiment it can. The
plotting programs draw with no screen and copy every plot to hardcopy, once for each hardcopy kind
(HP-GL/2, PostScript, EPS, colour PostScript, colour EPS: HARDCOPY), so that a changed picture is seen.
The programs and dialogues that need no experiment (TOLVESIN, QUELSOM, KESTRAVO's import and form-factor
plot, HOLMA after it, the converters) run the SESSIONS below on their samples.
"""
import argparse
import concurrent.futures
import filecmp
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PROGRAMS = {
    "darvilo": "powder/darvilo",
    "farnovek": "reports/farnovek/farnovek",
    "sarpine": "reports/sarpine/sarpine",
    "lundrive": "reports/lundrive/lundrive",
    "trismel": "reports/trismel/trismel",
    "jobrin": "reports/jobrin/jobrin",
    "tolvesin": "spacegroup/tolvesin",
    "holma": "screduce/holma",
    "kestravo": "scimport/programs/kestravo",
    "quelsom": "plotprogs/quelsom/quelsom",
    "mirdanel": "plotprogs/mirdanel/mirdanel",
    "brendix": "plotprogs/brendix/brendix",
    "nembralt": "structure/nembralt/nembralt",
    "veltan": "structure/veltan/veltan",
    "pelquis": "convert/pelquis/pelquis",
    "rastove": "convert/rastove/rastove",
    "fendrux": "convert/fendrux/fendrux",
}

# The hardcopy kinds of the plot library's question "Enter hardcopy option".
HARDCOPY = {"A": "HP-GL/2", "B": "PostScript", "C": "EPS", "D": "colour PostScript", "E": "colour EPS"}

# Answers of the plotting dialogues: {T} is the hardcopy kind, {hc} stands where a copied plot asks its
# questions (for EPS a title and a file name, none for the others). The screen is always Z (none), so
# every plot is copied without asking. BRENDIX plots each powder histogram (up to three) with background
# subtraction, difference curve and reflection marks, its error analysis and radial distributions;
# MIRDANEL the 110 pole figure with its uncertainty map, the axial distribution with its error plot, and
# writes the grid, VRML and table files.
BRENDIX = ("Z\n{T}\nB D M\n" + "N P\n{hc}\nY\n{hc}\n{hc}\n/\nR\nY\n\n\n\n{hc}\n{hc}\n" * 3 + "L\nX\n")
MIRDANEL = "Z\n{T}\n\n\nH 1 1 0\nC\nP\n{hc}Y\n{hc}O\nW\nA 0\n{hc}\nY\n{hc}\nY\nQ\n"

# Answers for the programs run on every experiment (the input ends after them); a template holding {T}
# is run once for each hardcopy kind.
EXPERIMENT_ANSWERS = {
    "farnovek": "Diffractometer\n" * 9,
    "trismel": "H\nL\n1\n1\n1\n3\n60\nY\n",
    "jobrin": "L\n1\n0\n",
    "veltan": "10\n5\nY\n",
    "nembralt": "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nU\nF\nG 0.2\nC 2\nX\nW\n54\nQ\n",
    "brendix": BRENDIX,
    "mirdanel": MIRDANEL,
}
# Programs that open no experiment: run only in SESSIONS.
NO_EXPERIMENT = ("tolvesin", "quelsom", "pelquis", "rastove", "fendrux")


def _read(name):
    with open(os.path.join(TOP, name)) as f:
        return f.read()


def _import(kind=None):
    """KESTRAVO's import of samples/sc_import: a new experiment SISCI with a silicon phase and its unit
    cell contents; with a hardcopy kind, the form-factor editor also plots silicon's X-ray form factor."""
    plot = "F\nR\nSI\nP\nZ\n" + kind + "\n{hc}\nX\nX\n" if kind else ""
    return ("y\nSilicon, Mo K-alpha, four-circle\np3.ins\nrefl.dat\ny\nI\nSilicon\nF d -3 m\n5.431\n"
            "F\nC\nSI 8\n\n" + plot + "X\nX\n" + _read("samples/sc_import/UB.txt") + "y\nMo\n")


def _reduction(records):
    """Import, HOLMA's settings appended, reduction, and the reduced experiment as a CIF file."""
    return [("kestravo", ["SISCI"], _import()), ("append", records, "SISCI.EXP"), ("holma", ["SISCI"], ""),
            ("farnovek", ["SISCI"], EXPERIMENT_ANSWERS["farnovek"])]


# Sessions on a sample directory: (label, sample, steps, plots). A step is (program, arguments, answers)
# or ("append", file, to file). A session with plots runs once for each hardcopy kind, its answers
# holding {T} and {hc} as above.
SESSIONS = [
    ("tolvesin", None, [("tolvesin", [], "Y\nA\nH\nP 21/c\n1\n0 0.25 0.25\nN\nQ\n"),
                        ("tolvesin", [], "P 21/c\nF m -3 m\nP 1\n\n")], False),
    ("tolvesin-stereo", None, [("tolvesin", [], "N\nN\nG\nZ\n{T}\nP 4/m m m\n{hc}N\nQ\n")], True),
    ("quelsom-2d", "samples/torsion",
     [("quelsom", [], _read("samples/torsion/ALA.DAT") + "\nI 3 -63 -43 0.5 0.5 0\nI 3 -120 130 0.3 0.3 0\n"
       "I 2 57 45 0.6 0.6 0\nD 1\nF 30\nL\nO\nP\nZ\n{T}\n{hc}{hc}X\n")], True),
    ("quelsom-1d", None,
     [("quelsom", [], "ALA 1 1 6 0 F\n10\n1 5 30 60 20 2\nI 2 0 1\nF 3\nP\nZ\n{T}\n{hc}\n"
       "R\nGLY 1 2 16 0 T\n175 -175\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n\nI 2 100 -100 1 1 0\nF 2\nP\n"
       "{hc}{hc}X\n")], True),
    ("kestravo-plot", "samples/sc_import", [("kestravo", ["SISCI"], _import("{T}"))], True),
    ("sc-settings", "samples/sc_import", _reduction("settings.rec"), False),
    ("sc-gauss", "samples/sc_import", _reduction("gauss.rec"), False),
    ("convert", "samples/convert",
     [("pelquis", [], "NACLE001.EDS NACLE003.EDS\nY\nY\nY\n"), ("rastove", [], "OLD.EXP\n\n"),
      ("fendrux", [], "SIDBWS.DAT SIDBWS.RAW 10 0.02\n")], False),
]

SHIM = r"""
#define _GNU_SOURCE
#include <sys/resource.h>
#include <sys/time.h>
#include <string.h>
#include <time.h>
static const time_t kFixed = 1797116400; /* 2026-12-12 23:00:00 UTC */
time_t time(time_t* t) { if (t) *t = kFixed; return kFixed; }
int gettimeofday(struct timeval* tv, void* tz) { (void)tz; if (tv) { tv->tv_sec = kFixed; tv->tv_usec = 0; } return 0; }
int clock_gettime(clockid_t id, struct timespec* ts) {
  (void)id; ts->tv_sec = kFixed; ts->tv_nsec = 0; return 0;
}
int getrusage(int who, struct rusage* u) { (void)who; memset(u, 0, sizeof *u); return 0; }
clock_t clock(void) { return 0; }
"""


def build_shim(tmp):
    src = os.path.join(tmp, "stillclock.c")
    lib = os.path.join(tmp, "stillclock.so")
    with open(src, "w") as f:
        f.write(SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", lib, src], check=True)
    return lib


def answers(template, kind):
    """A dialogue's answers for one hardcopy kind: every {hc} an EPS plot's title and file name of its
    own (nothing for the other kinds)."""
    count = itertools.count(1)
    parts = template.replace("{T}", kind or "").split("{hc}")
    out = parts[0]
    for part in parts[1:]:
        if kind in ("C", "E"):
            k = next(count)
            out += "Zelm plot %d\nZPLOT%02d\n" % (k, k)
        out += part
    return out


def experiments():
    """(label, directory, name): the samples and every fixture directory holding an experiment."""
    out = []
    for d in sorted(os.listdir(os.path.join(TOP, "samples"))):
        path = os.path.join(TOP, "samples", d)
        for f in sorted(os.listdir(path)):
            if f.endswith(".EXP"):
                out.append(("samples/" + d, path, f[:-4]))
    for root, dirs, files in os.walk(TOP):
        dirs[:] = sorted(x for x in dirs if not x.startswith(("build", ".git")))
        if "/tests/fixtures" not in root.replace(os.sep, "/"):
            continue
        for f in sorted(files):
            if f.endswith(".EXP") and os.path.getsize(os.path.join(root, f)) < 2_000_000:
                out.append((os.path.relpath(root, TOP), root, f[:-4]))
    return out


def experiment_runs():
    """(run label, program, answers) for every program run on a prepared experiment."""
    runs = []
    for program in PROGRAMS:
        if program in ("darvilo",) + NO_EXPERIMENT:
            continue
        template = EXPERIMENT_ANSWERS.get(program, "")
        if "{T}" in template:
            runs += [(program + "-" + kind, program, answers(template, kind)) for kind in HARDCOPY]
        else:
            runs.append((program, program, template))
    return runs


# Seconds a program may run (--timeout); one that runs longer is stopped, and the run differs.
TIMEOUT = 300


def run(build, program, cwd, args, stdin, shim):
    env = dict(os.environ)
    env.update({"zelm": TOP, "LD_PRELOAD": shim, "PGPLOT_DEV": "/null", "TZ": "UTC", "LENPAGE": "60"})
    # A sanitizer build's run-time must come first among the libraries; the clock shim is preloaded
    # before it, which is harmless here.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    env.pop("DISPLAY", None)
    exe = os.path.join(build, PROGRAMS[program])
    try:
        p = subprocess.run([exe] + args, cwd=cwd, env=env, input=stdin.encode("latin-1"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        # The program was killed; what it wrote until then is kept for the report.
        return "timeout", e.stdout or b"", e.stderr or b""


def snapshot(directory):
    files = {}
    for root, _, names in os.walk(directory):
        for n in names:
            p = os.path.join(root, n)
            files[os.path.relpath(p, directory)] = p
    return files


def first_difference(old, new):
    """The first line in which two outputs differ, shortened."""
    a, b = old.decode("latin-1").splitlines(), new.decode("latin-1").splitlines()
    for k, (x, y) in enumerate(itertools.zip_longest(a, b, fillvalue="<end>")):
        if x != y:
            return f"line {k + 1}: {x[:100]!r} / {y[:100]!r}"
    return "alike"


def tail(output, size=300):
    """The end of an output, on one line."""
    text = output.decode("latin-1")
    return repr(("..." if len(text) > size else "") + text[-size:])


def compare(what, results):
    """The differences between the old and the new build's runs: (lines, files compared). A run's
    result is its directory and, for each program run, the exit status, standard output and error."""
    (d_old, r_old), (d_new, r_new) = results["old"], results["new"]
    lines, compared = [], 0
    for k, (a, b) in enumerate(itertools.zip_longest(r_old, r_new, fillvalue=(None, b"", b""))):
        step = f" step {k + 1}" if len(r_old) > 1 else ""
        if "timeout" in (a[0], b[0]):
            # A run that did not end is never alike, not even with another that did not end.
            lines.append(f"DIFFERENT status: {what}{step}: {a[0]} / {b[0]}; " + "; ".join(
                f"{side} {stream} so far: {tail(text)}" for side, r in (("old", a), ("new", b)) if r[0] == "timeout"
                for stream, text in (("output", r[1]), ("error output", r[2]))))
            continue
        if a[0] != b[0]:
            lines.append(f"DIFFERENT status: {what}{step}: {a[0]} / {b[0]}")
        for stream, x, y in (("output", a[1], b[1]), ("error output", a[2], b[2])):
            if x != y:
                lines.append(f"DIFFERENT terminal {stream}: {what}{step}: {first_difference(x, y)}")
    f_old, f_new = snapshot(d_old), snapshot(d_new)
    if set(f_old) != set(f_new):
        lines.append(f"DIFFERENT file sets: {what}: {sorted(set(f_old) ^ set(f_new))}")
    for rel in sorted(set(f_old) & set(f_new)):
        compared += 1
        if not filecmp.cmp(f_old[rel], f_new[rel], shallow=False):
            lines.append(f"DIFFERENT file: {what}: {rel}")
    return lines, compared


def shipped_results(source, name):
    """Whether an experiment comes with the side files of an earlier run (profile or reflection files),
    which the powder preparation would replace: a refined sample's calculated pattern, for one."""
    return any(re.fullmatch(re.escape(name) + r"\.[PRS]\d\d", f) for f in os.listdir(source))


def one_experiment(tmp, builds, shim, label, source, name):
    """Prepares one experiment with each build and runs every program on a copy of the prepared files,
    and, when it comes with the results of an earlier run, on a copy of the files as they come:
    (runs, lines, files). Both builds run in the same directory (work/...), moved aside after each run,
    since a program may print or write where it runs."""
    key = label.replace("/", "_") + "_" + name
    work = os.path.join(tmp, "work", key)
    kept = {side: os.path.join(tmp, side, key) for side in builds}
    bases = ["prepared"] + (["shipped"] if shipped_results(source, name) else [])
    results = {}
    for side, build in builds.items():
        shutil.copytree(source, os.path.join(work, "prepared"))
        r = run(build, "darvilo", os.path.join(work, "prepared"), [name], "", shim)
        if "shipped" in bases:
            shutil.copytree(source, os.path.join(work, "shipped"))
        os.makedirs(os.path.dirname(kept[side]), exist_ok=True)
        os.rename(work, kept[side])
        results[side] = (os.path.join(kept[side], "prepared"), (r,))
    runs, (lines, files) = 1, compare(f"{label} {name} darvilo", results)
    for base in bases:
        for run_label, program, stdin in experiment_runs():
            results = {}
            here = run_label if base == "prepared" else base + "-" + run_label
            for side, build in builds.items():
                d = os.path.join(work, here)
                shutil.copytree(os.path.join(kept[side], base), d)
                r = run(build, program, d, [name], stdin, shim)
                os.rename(d, os.path.join(kept[side], here))
                results[side] = (os.path.join(kept[side], here), (r,))
            runs += 1
            more, compared = compare(f"{label} {name} {here}", results)
            lines += more
            files += compared
    os.rmdir(work)
    return runs, lines, files


def one_session(tmp, builds, shim, label, sample, steps, kind):
    """Runs one session with each build, in the same directory: (runs, lines, files)."""
    results = {}
    d = os.path.join(tmp, "work", "session_" + label)
    for side, build in builds.items():
        if sample:
            shutil.copytree(os.path.join(TOP, sample), d)
        else:
            os.makedirs(d)
        terminal = []
        for step in steps:
            if step[0] == "append":
                with open(os.path.join(d, step[1]), "rb") as f, open(os.path.join(d, step[2]), "ab") as to:
                    to.write(f.read())
                continue
            program, args, template = step
            terminal.append(run(build, program, d, args, answers(template, kind), shim))
        kept = os.path.join(tmp, side, "session_" + label)
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        os.rename(d, kept)
        results[side] = (kept, tuple(terminal))
    lines, files = compare("session " + label, results)
    return sum(1 for step in steps if step[0] != "append"), lines, files


def main():
    global TIMEOUT
    ap = argparse.ArgumentParser(usage="compare_outputs.py OLD_BUILD NEW_BUILD [--keep DIR] [--jobs N] [--only TEXT] "
                                 "[--timeout S]")
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--keep")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", action="append", help="only the experiments and sessions whose label holds TEXT")
    ap.add_argument("--timeout", type=float, default=TIMEOUT, help="seconds a program may run (default %(default)s)")
    a = ap.parse_args()
    TIMEOUT = a.timeout
    builds = {"old": os.path.abspath(a.old), "new": os.path.abspath(a.new)}
    for b in builds.values():
        for rel in PROGRAMS.values():
            if not os.access(os.path.join(b, rel), os.X_OK):
                sys.exit(f"missing {os.path.join(b, rel)}")
    tmp = os.path.abspath(a.keep) if a.keep else tempfile.mkdtemp(prefix="compare_outputs.")
    os.makedirs(tmp, exist_ok=True)
    if os.listdir(tmp):
        sys.exit(f"{tmp} is not empty")
    shim = build_shim(tmp)
    for side, build in list(builds.items()):
        copy = os.path.join(tmp, "programs", side)
        for rel in PROGRAMS.values():
            target = os.path.join(copy, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(build, rel), target)
            os.utime(target, (1797116400, 1797116400))
        builds[side] = copy
    def chosen(label):
        return not a.only or any(text in label for text in a.only)

    work = []
    for label, source, name in experiments():
        if chosen(f"{label} {name}"):
            work.append((one_experiment, (tmp, builds, shim, label, source, name)))
    for label, sample, steps, plots in SESSIONS:
        for kind in (HARDCOPY if plots else [None]):
            full = label + ("-" + kind if kind else "")
            if chosen("session " + full):
                work.append((one_session, (tmp, builds, shim, full, sample, steps, kind)))
    runs = differences = files_compared = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for runs_done, lines, files in pool.map(lambda w: w[0](*w[1]), work):
            runs += runs_done
            files_compared += files
            differences += len(lines)
            for line in lines:
                print(line, flush=True)
    print(f"{runs} runs, {files_compared} files compared, {differences} differences")
    if not a.keep:
        shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
