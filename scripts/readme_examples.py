#!/usr/bin/python3
"""Runs the examples of README.md, so that the README cannot go stale.

An example is a block of shell commands right after a marker line
    <!-- example: NAME writes: FILE FILE ... -->
in a fence opened by ```sh (a FILE holding a blank is written in double quotes, as in the shell). It is written to be pasted at the top of the repository with `zelm` set
there; it works under /tmp/zelm/NAME and names its programs as $zelm/build/...  Here each example runs
with /tmp/zelm standing for a fresh scratch directory and $zelm/build for the build directory given,
under `bash -e` with zelm set to the source tree. It must end with status 0, and every file it names
must exist under the scratch copy of /tmp/zelm/NAME, not be empty, and be read without complaint by its
reader: ghostscript for PostScript, the CIF checker of the FARNOVEK tests (gemmi and PyCifRW) for CIF,
tovrmlx3d for VRML, hp2xx for HP-GL/2.

--table checks the program table instead: one row per program, each naming the example of its
program, with the same files as the example's marker.

Usage: readme_examples.py --source DIR --build DIR (--list | --table | --only NAME)
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- example: (\S+) writes: (.*?) -->\n```sh\n(.*?)^```", re.M | re.S)
ROW = re.compile(r"^\| ([A-Z]+) \|.*\| \[(\S+)\]\(#\S+\) \| (.*) \|$", re.M)


def examples(readme):
    # File names are split as the shell splits words: a name with a blank is written in double quotes.
    return [(m.group(1), shlex.split(m.group(2)), m.group(3)) for m in MARKER.finditer(readme)]


def reader_problem(path, source, scratch):
    """None when the file's reader accepts it, else what went wrong."""
    ext = os.path.splitext(path)[1].lower()
    if ext in (".ps", ".eps"):
        r = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", path],
                           capture_output=True, text=True, timeout=120)
        text = r.stdout + r.stderr
        return None if r.returncode == 0 and "Error" not in text else "ghostscript: " + text[-2000:]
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
        out = os.path.join(scratch, "hp2xx.eps")
        r = subprocess.run(["hp2xx", "-q", "-m", "eps", "-f", out, path], capture_output=True, text=True,
                           timeout=120)
        return None if r.returncode == 0 else "hp2xx: " + r.stdout + r.stderr
    return None


def run_example(name, files, block, source, build):
    scratch = tempfile.mkdtemp(prefix="zelm-readme-")
    try:
        text = block.replace("$zelm/build", build).replace("/tmp/zelm", scratch)
        env = dict(os.environ, zelm=source)
        r = subprocess.run(["bash", "-e", "-c", text], cwd=source, env=env, capture_output=True, text=True,
                           timeout=600)
        failures = []
        if r.returncode != 0:
            failures.append("status %d\n--- stdout (end)\n%s\n--- stderr\n%s" % (r.returncode, r.stdout[-3000:],
                                                                                r.stderr[-3000:]))
        for f in files:
            path = os.path.join(scratch, name, f)
            if not os.path.isfile(path) or os.path.getsize(path) == 0:
                failures.append("%s: missing or empty" % f)
                continue
            problem = reader_problem(path, source, os.path.join(scratch, name))
            if problem:
                failures.append("%s: %s" % (f, problem))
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
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--table", action="store_true")
    ap.add_argument("--only")
    a = ap.parse_args()
    source, build = os.path.abspath(a.source), os.path.abspath(a.build)
    with open(os.path.join(source, "README.md")) as fh:
        readme = fh.read()
    exs = examples(readme)
    if a.list:
        print("\n".join(n for n, _, _ in exs))
        return 0
    if a.table:
        failures = check_table(readme, exs)
    else:
        chosen = [e for e in exs if a.only in (None, e[0])]
        if not chosen:
            print("no example %s in README.md" % a.only)
            return 1
        failures = []
        for name, files, block in chosen:
            failures += ["%s: %s" % (name, f) for f in run_example(name, files, block, source, build)]
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
