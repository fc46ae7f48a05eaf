#!/usr/bin/python3
"""Every script under scripts/ (the Python scripts, the shell scripts and any other file that starts with
"#!") answers --help with its usage and status 0, and refuses an argument it does not know with status 2,
naming it, before it does anything: run in a copy of the source tree, from an empty working folder with
TMPDIR and HOME empty folders too, no run may change a file of the copy or leave one in those folders.
A script that took "--help" for a run would regenerate samples or fixtures, or install and build.

Each script is refused an unknown option; one that takes no plain word (no file, build folder or test
name) is refused a stray word too.

Usage: script_arguments_test.py [--source DIR]   (default: this tree; status 1 when a script fails, each
named with what it did)
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UNKNOWN_OPTION = "--no-such-option"
STRAY_WORD = "no-such-argument"
# Scripts that take a plain word as a file, a build folder or a test name: a stray word would be taken
# for one (and run), so only the unknown option is tried on them.
TAKE_WORDS = {"scripts/compare_outputs.py", "scripts/gen_atmdata.py", "scripts/tests/compare_outputs_test.py",
              "scripts/tests/fat_folder_test.py", "scripts/tests/path_calls_test.py",
              "scripts/tests/readme_repeats_test.py", "scripts/tests/test_fuzz_tools.py"}
# The arguments a script cannot run without, given before the wrong one so that the refusal is of it
# (argparse names missing arguments first).
NEEDS = {"scripts/compare_outputs.py": ["old-build", "new-build"],
         "scripts/readme_examples.py": ["--source", "source", "--build", "build"],
         "scripts/tests/check_samples.py": ["--source", "source", "--build", "build", "refined"],
         "scripts/tests/compare_outputs_test.py": ["build"],
         "scripts/tests/fat_folder_test.py": ["build"],
         "scripts/tests/no_test_hooks_test.py": ["--build", "build"]}
TIMEOUT = 120
# Tools that change the machine or take minutes: a script that takes --help for a run must not install
# packages or build, so each is a stand-in on PATH that says it was called and fails.
STAND_INS = ("apt-get", "sudo", "cmake", "ctest", "gfortran")


def scripts(top):
    """The scripts under scripts/ of top, as paths relative to top."""
    found = []
    for folder, subfolders, files in os.walk(os.path.join(top, "scripts")):
        subfolders[:] = sorted(d for d in subfolders if d != "__pycache__")
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as fh:
                shebang = fh.read(2) == b"#!"
            if name.endswith((".py", ".sh")) or shebang:
                found.append(os.path.relpath(path, top))
    return found


def copy_tree(top, to):
    """The source tree without its build and scratch folders, version control and byte-code caches."""
    def left_out(folder, names):
        at_top = os.path.samefile(folder, top)
        return [n for n in names
                if n == "__pycache__" or at_top and (n.startswith("build") or n in (".git", "scratch"))]
    shutil.copytree(top, to, symlinks=True, ignore=left_out)


def snapshot(top):
    """Every folder and file under top with what a write, a new file or a removal changes."""
    seen = {}
    for folder, subfolders, files in os.walk(top):
        for name in subfolders + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, top)] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ino)
    return seen


def changes(before, after):
    gone = sorted(set(before) - set(after))
    new = sorted(set(after) - set(before))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    return ["removed " + p for p in gone] + ["made " + p for p in new] + ["changed " + p for p in changed]


def make_stand_ins(folder):
    os.makedirs(folder)
    for tool in STAND_INS:
        path = os.path.join(folder, tool)
        with open(path, "w") as fh:
            fh.write(f"#!/bin/sh\necho 'script_arguments_test: {tool} called' >&2\nexit 111\n")
        os.chmod(path, 0o755)


def run(copy, script, arguments, scratch, stand_ins):
    """(status, stdout, stderr) of script run with arguments, or status None when it did not end."""
    interpreter = ["/usr/bin/python3"] if script.endswith(".py") else ["bash"]
    env = dict(os.environ, TMPDIR=scratch["tmp"], HOME=scratch["home"], PYTHONDONTWRITEBYTECODE="1",
               PATH=stand_ins + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
    p = subprocess.Popen(interpreter + [os.path.join(copy, script)] + arguments, cwd=scratch["cwd"], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        return None, out, err
    return p.returncode, out, err


def check(source, copy, script, scratch_top, stand_ins):
    """What is amiss with script: its --help and the arguments it must refuse. The copy of the tree is
    made again after a run that changed it, for the next script."""
    problems = []
    cases = [("--help", 0), (UNKNOWN_OPTION, 2)] + ([] if script in TAKE_WORDS else [(STRAY_WORD, 2)])
    for argument, want in cases:
        before = snapshot(copy)
        scratch = {k: tempfile.mkdtemp(prefix=k + "-", dir=scratch_top) for k in ("cwd", "tmp", "home")}
        needs = [] if want == 0 else NEEDS.get(script, [])
        status, out, err = run(copy, script, needs + [argument], scratch, stand_ins)
        said = f"\n    stdout: {out.strip()[-400:]!r}\n    stderr: {err.strip()[-400:]!r}"
        if status != want:
            problems.append(f"{script} {argument}: status {status}, not {want}{said}")
        elif want == 0 and "usage:" not in out.lower():
            problems.append(f"{script} {argument}: no usage on standard output{said}")
        elif want == 2 and argument not in err:
            problems.append(f"{script} {argument}: the argument not named on standard error{said}")
        for what, folder in scratch.items():
            left = sorted(os.listdir(folder))
            if left:
                problems.append(f"{script} {argument}: wrote into its {what} folder: {', '.join(left)}")
            shutil.rmtree(folder, ignore_errors=True)
        changed = changes(before, snapshot(copy))
        problems += [f"{script} {argument}: {c} in the source tree" for c in changed]
        if changed:
            shutil.rmtree(copy)
            shutil.copytree(source, copy, symlinks=True)
    return problems


def check_all(source, copy, names, scratch_top, stand_ins):
    return [p for script in names for p in check(source, copy, script, scratch_top, stand_ins)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    ap.add_argument("--source", default=TOP, help="source tree (default: this one)")
    ap.add_argument("--jobs", type=int, default=4, help="scripts at once (default 4)")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="zelm-script-args-")
    try:
        # One copy of the tree for each job, each taking its share of the scripts in turn, so that a
        # change is pinned on the run that made it.
        source = os.path.join(work, "source")
        copy_tree(os.path.abspath(a.source), source)
        names = scripts(source)
        stand_ins = os.path.join(work, "stand-ins")
        make_stand_ins(stand_ins)
        jobs = max(1, min(a.jobs, len(names)))
        copies = [os.path.join(work, f"job{j}", "tree") for j in range(jobs)]
        for c in copies:
            shutil.copytree(source, c, symlinks=True)
        with ThreadPoolExecutor(jobs) as pool:
            shares = pool.map(lambda j: check_all(source, copies[j], names[j::jobs], os.path.dirname(copies[j]),
                                                  stand_ins), range(jobs))
            problems = [p for share in shares for p in share]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in problems:
        print(line)
    print(f"{len(names)} scripts, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
