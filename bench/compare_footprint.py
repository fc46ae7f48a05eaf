#!/usr/bin/python3
"""What a whole run costs the machine beside its time, for this checkout's build against others side by
side: BRENDIX with the README's answers on its sample in a folder of FILES other files (200,000 by default),
its peak memory (the maximum resident set size, as /usr/bin/time gives it) and CPU time (user and system,
as the kernel gives it to the waiting parent, to the microsecond), the median of the rounds; and DARVILO on its sample DEPTH folders down (115 by default), named by its
whole path, with and without the folder halfway down named through a link of the user's own (as
compare_sessions.py runs it), its system calls as `strace -c -f` counts them over the whole run (the
dynamic loader's included; the same every round, so counted once); and DARVILO on its sample in a folder
of mode 0777 that holds STALE stale scratch names of its profile file that ended runs of the user's left
(2,000 by default) and DEAD private folders that dead runs left (200 by default, each marked and holding
one file), which the run clears: its system calls an entry cleared, counted so. With --readme, instead of
all that, each README example's system calls (its session's own commands, after the line that makes its
folder, with the shell's: alike for every build), as `strace -c -f` counts them.

  bench/compare_footprint.py --base-build DIR [--build DIR] [--other-build DIR] [--rounds 5]
                             [--files 200000] [--depth 115] [--stale 2000] [--dead 200] [--readme]

--other-build adds a third build (an older commit's, say) to every row. The builds take turns, one run each,
the first of the turn changing from round to round. The crowded folder is made once, in a scratch folder
under the temporary folder, and BRENDIX's plot file is removed after each run, so that every run writes
it afresh among the same files; the deep tree hangs from a folder /ZF<pid> made for it and removed again.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import compare_sessions  # noqa: E402  (DARVILO's deep tree, as the timing of whole runs makes it)
import readme_examples  # noqa: E402  (the README's examples, as its own runner reads them)


def brendix_answers():
    """The answers of the README's BRENDIX example, as its printf gives them."""
    with open(os.path.join(TOP, "README.md")) as fh:
        blocks = {name: block for name, _, block in readme_examples.examples(fh.read())}
    found = re.search(r"printf '([^']*)' \| \$zelm/build/plotprogs/brendix/brendix SIREF", blocks["brendix"])
    if not found:
        raise SystemExit("README.md: the brendix example has no answers in the form looked for")
    return found.group(1).replace("\\n", "\n")


def crowded_folder(scratch, files):
    """A folder holding BRENDIX's sample and files other empty files."""
    folder = os.path.join(scratch, "crowded")
    os.makedirs(folder)
    sample = os.path.join(TOP, "samples", "refined")
    for name in os.listdir(sample):
        shutil.copy(os.path.join(sample, name), folder)
    for k in range(files):
        os.close(os.open(os.path.join(folder, "scan_%06d.xy" % k), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
    return folder


def brendix_run(build, folder, answers, scratch):
    """(Peak resident memory in MB, CPU seconds) of one BRENDIX run in folder: the memory as /usr/bin/time
    gives it (started from a process of this script's size, the program's own peak would be hidden), the
    CPU time as the kernel gives it to the waiting parent (the program's, and the little of /usr/bin/time's
    own), to the microsecond."""
    report = os.path.join(scratch, "time.txt")
    with tempfile.TemporaryFile("w+") as given, tempfile.TemporaryFile("w+") as said:
        given.write(answers)
        given.seek(0)
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report,
                                  os.path.join(build, "plotprogs", "brendix", "brendix"), "SIREF"],
                                 cwd=folder, stdin=given, stdout=said, stderr=subprocess.STDOUT)
        _, status, used = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            said.seek(0)
            raise SystemExit("BRENDIX failed with %s (status %d):\n%s" % (build, child.returncode, said.read()[-2000:]))
    os.remove(os.path.join(folder, "SIREF.PS"))
    with open(report) as fh:
        return int(fh.read().split()[-1]) / 1024, used.ru_utime + used.ru_stime


def darvilo_calls(build, deep, depth, link, scratch):
    """The system calls of one DARVILO run depth folders down, as strace -c -f counts them."""
    folder = compare_sessions.deep_folder(deep, TOP, depth, link)
    report = os.path.join(scratch, "strace.txt")
    r = subprocess.run(["strace", "-c", "-f", "-o", report, os.path.join(build, "powder", "darvilo"),
                        os.path.join(folder, "SICOR")], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    if r.returncode != 0:
        raise SystemExit("DARVILO %d folders deep failed with %s (status %d):\n%s" % (
            depth, build, r.returncode, r.stdout[-2000:]))
    with open(report) as fh:
        total = [line.split() for line in fh if line.rstrip().endswith(" total")]
    return int(total[-1][3])


def stale_folder(scratch, stale, dead):
    """A folder of mode 0777 holding DARVILO's sample, stale scratch names of its profile file (this
    user's, of process ids no run has) and dead runs' private folders (marked, one file inside)."""
    folder = tempfile.mkdtemp(prefix="stale-", dir=scratch)
    os.chmod(folder, 0o777)
    sample = os.path.join(TOP, "samples", "cw_xray")
    for name in os.listdir(sample):
        shutil.copy(os.path.join(sample, name), folder)
    for k in range(stale):
        with open(os.path.join(folder, "SICOR.P01.new%d_1" % (900000000 + k)), "w") as fh:
            fh.write("left by an ended run\n")
    for k in range(dead):
        aside = os.path.join(folder, ".aside%d_1" % (900000000 + k))
        os.mkdir(aside, 0o700)
        os.close(os.open(os.path.join(aside, ".zelm-run"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        with open(os.path.join(aside, "SICOR.LST"), "w") as fh:
            fh.write("on its way out\n")
    return folder


def darvilo_stale_calls(build, stale, dead, scratch):
    """The system calls an entry cleared of one DARVILO run in a folder of stale names (stale_folder)."""
    folder = stale_folder(scratch, stale, dead)
    report = os.path.join(scratch, "strace-stale.txt")
    r = subprocess.run(["strace", "-c", "-f", "-o", report, os.path.join(build, "powder", "darvilo"), "SICOR"],
                       cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=600)
    left = [n for n in os.listdir(folder) if n.startswith(".aside") or ".new" in n]
    shutil.rmtree(folder, ignore_errors=True)
    if r.returncode != 0 or left:
        raise SystemExit("DARVILO among stale names failed with %s (status %d, %d names left):\n%s" % (
            build, r.returncode, len(left), r.stdout[-2000:]))
    with open(report) as fh:
        total = [line.split() for line in fh if line.rstrip().endswith(" total")]
    return int(total[-1][3]) / (stale + dead)


def readme_calls(build, block, scratch, top):
    """The system calls of a README example's session with build (its commands after the first line,
    which makes the folder and copies the sample), as strace -c -f counts them."""
    tmp = os.path.join(scratch, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    lines = block.replace("$zelm/build", build).splitlines()
    first = re.sub(r"\s*&&\s*$", "", lines[0])
    env = dict(os.environ, zelm=top, TMPDIR=tmp)
    subprocess.run(["bash", "-e", "-c", first], cwd=top, env=env, check=True)
    report = os.path.join(scratch, "strace-readme.txt")
    # (The folder's name, which the first line sets, is set again for the session.)
    session = "\n".join([first.split("&&")[0].strip()] + lines[1:])
    r = subprocess.run(["strace", "-c", "-f", "-o", report, "bash", "-e", "-o", "pipefail", "-c", session],
                       cwd=top, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if r.returncode != 0:
        raise SystemExit("a README session failed with %s (status %d):\n%s" % (build, r.returncode, r.stderr[-2000:]))
    with open(report) as fh:
        total = [line.split() for line in fh if line.rstrip().endswith(" total")]
    return int(total[-1][3])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--base-build", required=True)
    ap.add_argument("--other-build")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--files", type=int, default=200000)
    ap.add_argument("--depth", type=int, default=115)
    ap.add_argument("--stale", type=int, default=2000)
    ap.add_argument("--dead", type=int, default=200)
    ap.add_argument("--readme", action="store_true")
    args = ap.parse_args()
    builds = [os.path.abspath(b) for b in (args.build, args.base_build, args.other_build) if b]
    labels = ["this", "base", "other"][:len(builds)]
    if args.readme:
        with open(os.path.join(TOP, "README.md")) as fh:
            cases = [(n, b) for n, _, b in readme_examples.examples(fh.read()) if n not in compare_sessions.LEFT_OUT]
        scratch = tempfile.mkdtemp(prefix="zelm-footprint-")
        try:
            top = readme_examples.scratch_top(TOP, scratch)
            print("%-24s" % "README session: calls" + "".join("%12s" % label for label in labels))
            totals = [0] * len(builds)
            for name, block in cases:
                row = [readme_calls(b, block, scratch, top) for b in builds]
                totals = [t + c for t, c in zip(totals, row)]
                print("%-24s" % name + "".join("%12d" % c for c in row))
            print("%-24s" % "all" + "".join("%12d" % t for t in totals))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return

    answers = brendix_answers()
    scratch = tempfile.mkdtemp(prefix="zelm-footprint-")
    deep = "/ZF%d" % os.getpid()
    memory = {b: [] for b in builds}
    cpu = {b: [] for b in builds}
    calls = {}
    try:
        folder = crowded_folder(scratch, args.files)
        for k in range(args.rounds):
            for b in builds[k % len(builds):] + builds[:k % len(builds)]:
                mb, seconds = brendix_run(b, folder, answers, scratch)
                memory[b].append(mb)
                cpu[b].append(seconds)
            print("round %d of %d done" % (k + 1, args.rounds), file=sys.stderr)
        for b in builds:
            for link in (False, True):
                calls[(b, link)] = darvilo_calls(b, deep, args.depth, link, scratch)
            calls[(b, "stale")] = darvilo_stale_calls(b, args.stale, args.dead, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(deep, ignore_errors=True)

    print("%-40s" % "case" + "".join("%12s" % label for label in labels))
    print("%-40s" % ("brendix, %d files: peak MB" % args.files) +
          "".join("%12.1f" % statistics.median(memory[b]) for b in builds))
    print("%-40s" % ("brendix, %d files: CPU s" % args.files) +
          "".join("%12.4f" % statistics.median(cpu[b]) for b in builds))
    for link in (False, True):
        print("%-40s" % ("darvilo %d deep%s: calls" % (args.depth, ", a link halfway" if link else "")) +
              "".join("%12d" % calls[(b, link)] for b in builds))
    print("%-40s" % ("darvilo, %d stale, %d dead: calls/entry" % (args.stale, args.dead)) +
          "".join("%12.1f" % calls[(b, "stale")] for b in builds))
    for b, label in zip(builds, labels):
        print("%s: %s" % (label, b))


if __name__ == "__main__":
    main()
