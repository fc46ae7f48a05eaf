#!/usr/bin/python3
"""Checks that scripts/compare_outputs.py sees a changed picture and a changed CIF file: a build whose
plotting programs (TOLVESIN, QUELSOM, KESTRAVO, BRENDIX, MIRDANEL) and FARNOVEK add one byte to the
files they write (the hardcopy of each kind, the CIF file) is compared with the build itself on the
sessions, the refined sample and the textured one, and every changed file must be named; the build
compared with itself must show no difference (the runs are deterministic). A program that never ends
is a difference, also when it hangs in both builds, reported with what it wrote before it was stopped.

Usage: compare_outputs_test.py BUILD
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SCRIPTS)
import compare_outputs  # noqa: E402

# A program that runs the real one, then touches up what it wrote.
WRAPPER = """#!/bin/sh
"{real}" "$@"
status=$?
for f in {files}; do [ -f "$f" ] && printf '%%' >> "$f"; done
exit $status
"""
# A program that writes a line and then waits for ever (exec: the process stopped is the one waiting).
HANGING = """#!/bin/sh
printf ' Begun, then stuck\\n'
printf ' on the error output\\n' >&2
exec sleep 3600
"""
PLOTS = "*.PS *.HGL ZPLOT01.EPS ZPLOT02.EPS"
TOUCHED = {"tolvesin": PLOTS, "quelsom": PLOTS, "kestravo": PLOTS, "brendix": PLOTS, "mirdanel": PLOTS,
           "farnovek": "*.cif"}


def plots(run, printer, kinds="ABCDE", eps=("ZPLOT01.EPS",)):
    """The hardcopy files a run writes for each hardcopy kind."""
    files = {"A": [printer + ".HGL"], "B": [printer + ".PS"], "C": list(eps), "D": [printer + ".PS"],
             "E": list(eps)}
    return ["DIFFERENT file: %s-%s: %s" % (run, k, f) for k in kinds for f in files[k]]


def compare(old, new, only, keep, more=()):
    r = subprocess.run(["/usr/bin/python3", os.path.join(SCRIPTS, "compare_outputs.py"), old, new, "--keep", keep] +
                       [x for text in only for x in ("--only", text)] + list(more), capture_output=True, text=True,
                       timeout=900)
    return r.returncode, r.stdout + r.stderr


def build_like(build, where, replaced):
    """A build directory whose programs are the build's, except those replaced by a script of their own."""
    for program, rel in compare_outputs.PROGRAMS.items():
        target = os.path.join(where, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if program in replaced:
            with open(target, "w") as fh:
                fh.write(replaced[program])
            os.chmod(target, 0o755)
        else:
            os.symlink(os.path.join(build, rel), target)


def hanging_runs(build, top):
    """TOLVESIN hanging in one build, then in both: each of its runs a difference with its output so far."""
    failures = []
    hanging = os.path.join(top, "hanging")
    build_like(build, hanging, {"tolvesin": HANGING})
    for label, old, status_text in (("one", build, "0 / timeout"), ("both", hanging, "timeout / timeout")):
        status, out = compare(old, hanging, ["session tolvesin-stereo-A"], os.path.join(top, "hanging-" + label),
                              ["--timeout", "2"])
        got = [line for line in out.splitlines() if line.startswith("DIFFERENT status")]
        line = got[0] if len(got) == 1 else ""
        said = ("new output so far: %r" % " Begun, then stuck\n" in line and
                "new error output so far: %r" % " on the error output\n" in line)
        if status != 1 or status_text not in line or not said:
            failures.append("a program that hangs in %s build(s):\n%s" % (label, out))
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", help="the build folder whose programs are compared")
    build = os.path.abspath(ap.parse_args().build)
    failures = []
    top = tempfile.mkdtemp(prefix="zelm-compare-test-")
    try:
        changed = os.path.join(top, "changed")
        for program, rel in compare_outputs.PROGRAMS.items():
            target = os.path.join(changed, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if program in TOUCHED:
                # The banner shows the program file's date: the real program is dated as the script dates
                # its copies.
                real = target + ".real"
                shutil.copy2(os.path.join(build, rel), real)
                os.utime(real, (1797116400, 1797116400))
                with open(target, "w") as fh:
                    fh.write(WRAPPER.format(real=real, files=TOUCHED[program]))
                os.chmod(target, 0o755)
            else:
                os.symlink(os.path.join(build, rel), target)

        status, out = compare(build, build, ["session tolvesin-stereo"], os.path.join(top, "same"))
        if status != 0 or not re.search(r"^5 runs, \d+ files compared, 0 differences$", out, re.M):
            failures.append("the build against itself:\n" + out)

        status, out = compare(build, changed, ["session ", "samples/refined", "samples/textured"],
                              os.path.join(top, "changed-runs"))
        want = plots("session tolvesin-stereo", "TOLVESIN")
        want += plots("session quelsom-1d", "QUEL", eps=("ZPLOT01.EPS", "ZPLOT02.EPS"))
        want += plots("session quelsom-2d", "QUEL", eps=("ZPLOT01.EPS", "ZPLOT02.EPS"))
        want += plots("session kestravo-plot", "Form Factor")
        want += ["DIFFERENT file: session sc-%s: SISCI.cif" % r for r in ("settings", "gauss")]
        # The refined sample: its powder pattern as the preparation leaves it and as it comes (with the
        # calculated pattern), and both CIF files; the textured one: its pole figures.
        want += plots("samples/refined SIREF brendix", "SIREF")
        want += plots("samples/refined SIREF shipped-brendix", "SIREF")
        want += ["DIFFERENT file: samples/refined SIREF %sfarnovek: SIREF.cif" % s for s in ("", "shipped-")]
        want += plots("samples/textured MNF2TX mirdanel", "MNF2TX", eps=("ZPLOT01.EPS", "ZPLOT02.EPS"))
        # Every file touched up must be named; other runs that write such files may be named too, but
        # nothing else may differ.
        got = [line for line in out.splitlines() if line.startswith("DIFFERENT")]
        other = [line for line in got if not line.startswith("DIFFERENT file: ")]
        if status != 1 or set(want) - set(got) or other:
            failures.append("changed pictures and CIF files:\n  missed %s\n  other differences %s" % (
                sorted(set(want) - set(got)), other))
        failures += hanging_runs(build, top)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return failures


if __name__ == "__main__":
    sys.exit("\n".join(main()) or None)
