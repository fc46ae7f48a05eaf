#!/usr/bin/python3
"""Times whole program runs of this checkout's build against another build (a starting commit's) side by
side: the README's example sessions, and DARVILO on its sample DEPTH folders down (115 by default; again with
the folder halfway down named through a link, darvilo-deep-link), run in that folder with the experiment named by its whole path (the tree hangs from a folder /ZS<pid> made
for it and removed again), so that every name of the experiment is walked the whole way. The two
builds take turns, one run each, the first of the pair alternating from round to round; each case's
time is the median of its rounds. Prints per case the two times and their ratio, and the geometric mean
of the ratios of the README sessions; both for the time taken and for the CPU time (user and system) of
the processes, which other work on the machine lengthens less.

  bench/compare_sessions.py --base-build DIR [--build DIR] [--rounds 7] [--depth 115] [--only NAME,...]

Only the session's own commands are timed (a block's first line, which makes its folder and copies the
sample files, is not), from the same scratch copy of samples/ and data/ of this checkout for both
builds. The install example is left out: it times the copy of a build tree.
"""
import argparse
import math
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "scripts"))
import readme_examples  # noqa: E402  (the examples as the README's own runner reads them)

LEFT_OUT = ("install",)
DEEP = "darvilo-deep"
DEEP_LINK = "darvilo-deep-link"


def cpu_of_times(text):
    """The CPU seconds, user and system, of the shell and its children, as bash's times prints them."""
    total = 0.0
    for minutes, seconds in re.findall(r"(\d+)m([\d.]+)s", text):
        total += 60 * int(minutes) + float(seconds)
    return total


def time_block(block, build, scratch, top):
    """(Seconds, CPU seconds) the block takes after its first line, run as the README runner runs it."""
    tmp = os.path.join(scratch, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    stamps = os.path.join(scratch, "stamps")
    lines = block.replace("$zelm/build", build).splitlines()
    # The first line makes the user's folder under TMPDIR and joins the session with "&&": it ends there.
    first = re.sub(r"\s*&&\s*$", "", lines[0])
    text = "\n".join([first, "__t0=$EPOCHREALTIME", "times > %s.0" % stamps] + lines[1:] +
                      ["times > %s.1" % stamps, 'echo "$__t0 $EPOCHREALTIME" > ' + stamps])
    r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=top,
                       env=dict(os.environ, zelm=top, TMPDIR=tmp),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if r.returncode != 0:
        raise SystemExit("a session failed with %s (status %d):\n%s" % (build, r.returncode, r.stderr[-2000:]))
    with open(stamps) as fh:
        start, end = (float(x) for x in fh.read().split())
    cpu = []
    for k in range(2):
        with open("%s.%d" % (stamps, k)) as fh:
            cpu.append(cpu_of_times(fh.read()))
    return end - start, cpu[1] - cpu[0]


def children_cpu():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def deep_folder(deep, top, depth, link=False):
    """The folder depth folders below deep, made afresh with DARVILO's sample in it, by the name the run
    takes. link: the folder halfway down is named through a link of the user's own ("L" -> "D" beside
    it), so that every name of the run is spelled through a link."""
    shutil.rmtree(deep, ignore_errors=True)
    half = depth // 2
    folder = os.path.join(deep, *(["D"] * depth))
    os.makedirs(folder)
    if link:
        os.symlink("D", os.path.join(deep, *(["D"] * (half - 1) + ["L"])))
        folder = os.path.join(deep, *(["D"] * (half - 1) + ["L"] + ["D"] * (depth - half)))
    sample = os.path.join(top, "samples", "cw_xray")
    for name in os.listdir(sample):
        shutil.copy(os.path.join(sample, name), folder)
    return folder


def time_deep(build, deep, top, depth, link=False):
    """Seconds DARVILO takes on its sample in the folder depth folders below deep (deep_folder), run there
    with the experiment named by its whole path (the raw data file is named by the experiment relative to
    the current folder)."""
    folder = deep_folder(deep, top, depth, link)
    t0, cpu0 = time.perf_counter(), children_cpu()
    r = subprocess.run([os.path.join(build, "powder", "darvilo"), os.path.join(folder, "SICOR")], cwd=folder,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=600)
    seconds, cpu = time.perf_counter() - t0, children_cpu() - cpu0
    if r.returncode != 0:
        raise SystemExit("DARVILO %d folders deep failed with %s (status %d):\n%s" % (
            depth, build, r.returncode, r.stdout[-2000:]))
    return seconds, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--base-build", required=True)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--depth", type=int, default=115)
    ap.add_argument("--only", help="the cases to time, by name, separated by commas (%s, %s: the deep runs)" % (
        DEEP, DEEP_LINK))
    args = ap.parse_args()
    builds = [os.path.abspath(args.build), os.path.abspath(args.base_build)]

    with open(os.path.join(TOP, "README.md")) as fh:
        cases = [(name, block) for name, _, block in readme_examples.examples(fh.read()) if name not in LEFT_OUT]
    cases.append((DEEP, None))
    cases.append((DEEP_LINK, None))
    if args.only:
        wanted = args.only.split(",")
        cases = [c for c in cases if c[0] in wanted]

    times = {(name, b, kind): [] for name, _ in cases for b in range(2) for kind in range(2)}
    scratch = tempfile.mkdtemp(prefix="zelm-sessions-")
    # The experiment's name is 255 characters at most, and builds from before a name's folders were kept
    # as typed upper-case them all: the deep tree hangs from a folder of a short upper-case name at the
    # top of the file system, which every build reaches.
    deep = "/ZS%d" % os.getpid()
    try:
        top = readme_examples.scratch_top(TOP, scratch)
        for k in range(args.rounds):
            for name, block in cases:
                for b in ((0, 1) if k % 2 == 0 else (1, 0)):
                    took = (time_deep(builds[b], deep, top, args.depth, name == DEEP_LINK) if block is None
                            else time_block(block, builds[b], scratch, top))
                    for kind in range(2):
                        times[(name, b, kind)].append(took[kind])
            print("round %d of %d done" % (k + 1, args.rounds), file=sys.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(deep, ignore_errors=True)

    print("%-19s %10s %10s %7s %12s %12s %7s" % ("case", "this ms", "base ms", "ratio", "this cpu ms",
                                                 "base cpu ms", "ratio"))
    logs = ([], [])
    for name, block in cases:
        row = []
        for kind in range(2):
            this, base = (statistics.median(times[(name, b, kind)]) * 1e3 for b in range(2))
            row += [this, base, this / base]
            if block is not None:
                logs[kind].append(math.log(this / base))
        label = name if block is not None else "%s (%d)" % (name, args.depth)
        print("%-19s %10.2f %10.2f %7.3f %12.2f %12.2f %7.3f" % tuple([label] + row))
    if logs[0]:
        print("geometric mean of the README sessions: %.3f (time), %.3f (CPU time)" % tuple(
            math.exp(sum(x) / len(x)) for x in logs))


if __name__ == "__main__":
    main()
