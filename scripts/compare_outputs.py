#!/usr/bin/python3
"""Runs every program on the bundled samples and on the test fixtures' experiments with two builds and
compares, byte for byte, every file each run leaves in its directory, its terminal output and its exit
status. Used to show that a change meant for speed alone leaves every output as it was.

  scripts/compare_outputs.py OLD_BUILD NEW_BUILD [--keep DIR]

Each run works in a fresh copy of its inputs. The clock is held still (a preloaded shim fixes the time
of day and zeroes the CPU-time counters), and the programs run from copies dated alike (a listing's
heading shows the program file's date), so listings that print dates and CPU seconds compare too.
Plotting goes to the null device. The powder preparation runs first on each experiment; every other
program then runs on a copy of the prepared files, with the experiment's name as its argument and, for
the interactive ones, the answers of the table below (the input then ends, which every dialogue
survives with a clean stop). Exit status 0 when everything is alike.
"""
import filecmp
import os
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

# Answers for the dialogues (the input ends after them).
STDIN = {
    "tolvesin": "P 21/c\nF m -3 m\nP 1\n\n",
}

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


def experiments():
    """(label, directory, name): the samples and every fixture directory holding an experiment."""
    out = []
    for d in sorted(os.listdir(os.path.join(TOP, "samples"))):
        path = os.path.join(TOP, "samples", d)
        for f in sorted(os.listdir(path)):
            if f.endswith(".EXP"):
                out.append(("samples/" + d, path, f[:-4]))
    for root, dirs, files in os.walk(TOP):
        dirs[:] = [x for x in dirs if not x.startswith(("build", ".git"))]
        if "/tests/fixtures" not in root.replace(os.sep, "/"):
            continue
        for f in sorted(files):
            if f.endswith(".EXP") and os.path.getsize(os.path.join(root, f)) < 2_000_000:
                out.append((os.path.relpath(root, TOP), root, f[:-4]))
    return out


def run(build, program, cwd, name, shim):
    env = dict(os.environ)
    env.update({"zelm": TOP, "LD_PRELOAD": shim, "PGPLOT_DEV": "/null", "TZ": "UTC", "LENPAGE": "60"})
    env.pop("DISPLAY", None)
    exe = os.path.join(build, PROGRAMS[program])
    try:
        p = subprocess.run([exe, name], cwd=cwd, env=env, input=STDIN.get(program, "").encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def snapshot(directory):
    files = {}
    for root, _, names in os.walk(directory):
        for n in names:
            p = os.path.join(root, n)
            files[os.path.relpath(p, directory)] = p
    return files


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        i = args.index("--keep")
        keep = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    builds = {"old": os.path.abspath(args[0]), "new": os.path.abspath(args[1])}
    for b in builds.values():
        for rel in PROGRAMS.values():
            if not os.access(os.path.join(b, rel), os.X_OK):
                sys.exit(f"missing {os.path.join(b, rel)}")
    tmp = keep or tempfile.mkdtemp(prefix="compare_outputs.")
    os.makedirs(tmp, exist_ok=True)
    shim = build_shim(tmp)
    for side, build in list(builds.items()):
        copy = os.path.join(tmp, "programs", side)
        for rel in PROGRAMS.values():
            target = os.path.join(copy, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(build, rel), target)
            os.utime(target, (1797116400, 1797116400))
        builds[side] = copy
    runs = differences = files_compared = 0
    for label, source, name in experiments():
        prepared = {}
        for side, build in builds.items():
            d = os.path.join(tmp, side, label.replace("/", "_") + "_" + name, "prepared")
            shutil.copytree(source, d)
            prepared[side] = (d, run(build, "darvilo", d, name, shim))
        for program in PROGRAMS:
            results = {}
            for side, build in builds.items():
                base, prep = prepared[side]
                if program == "darvilo":
                    results[side] = (base, prep)
                    continue
                d = os.path.join(os.path.dirname(base), program)
                shutil.copytree(base, d)
                results[side] = (d, run(build, program, d, name, shim))
            runs += 1
            (d_old, r_old), (d_new, r_new) = results["old"], results["new"]
            what = f"{label} {name} {program}"
            if r_old != r_new:
                differences += 1
                print(f"DIFFERENT terminal output or status: {what} ({r_old[0]} / {r_new[0]})")
            f_old, f_new = snapshot(d_old), snapshot(d_new)
            if set(f_old) != set(f_new):
                differences += 1
                print(f"DIFFERENT file sets: {what}: {sorted(set(f_old) ^ set(f_new))}")
            for rel in sorted(set(f_old) & set(f_new)):
                files_compared += 1
                if not filecmp.cmp(f_old[rel], f_new[rel], shallow=False):
                    differences += 1
                    print(f"DIFFERENT file: {what}: {rel}")
    print(f"{runs} runs, {files_compared} files compared, {differences} differences")
    if not keep:
        shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
