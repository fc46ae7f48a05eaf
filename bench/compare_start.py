#!/usr/bin/python3
"""Times a benchmark program of this checkout's build against the same program built from a starting
commit, both in one run: the two builds take turns, one repetition each, for several rounds, and the
fastest repetition of each case counts. Prints per case the two times, their ratio, and the time per
unit of work where the case reports its work as the counter W.

  bench/compare_start.py START [--build DIR] [--start-build DIR] [--scratch DIR]
                         [--bench powder/bench/powder_bench] [--target powder_bench]
                         [--filter Darvilo] [--rounds 5] [--stages]

START is the starting commit. Unless --start-build names a build of it that exists already, the commit
is checked out in a scratch worktree beside the build (DIR-start by default, reused on later runs) and
built there: a plain build with benchmarks, through ccache when it is installed, only the target the
benchmark needs. --stages also prints the stage counters (*_ns_per_W) of both builds.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True, **kw)


def build_start(start, scratch, target):
    src = os.path.join(scratch, "src")
    build = os.path.join(scratch, "build")
    commit = subprocess.run(["git", "-C", TOP, "rev-parse", start + "^{commit}"], check=True,
                            capture_output=True, text=True).stdout.strip()
    if os.path.isdir(src):
        run(["git", "-C", src, "checkout", "--quiet", "--detach", commit])
    else:
        os.makedirs(scratch, exist_ok=True)
        run(["git", "-C", TOP, "worktree", "add", "--detach", src, commit])
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        cmake = ["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DZELM_BENCHMARKS=ON"]
        if shutil.which("ccache"):
            cmake.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        run(cmake)
    run(["cmake", "--build", build, "--target", target, "-j8", "--", "-l", "10"])
    return build


def one_round(binary, bench_filter):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, "--benchmark_filter=" + bench_filter, "--benchmark_repetitions=1",
                        "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out.name) as f:
            data = json.load(f)
    return [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"], data["context"]


def to_ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("start")
    ap.add_argument("--build", default=os.path.join(TOP, "build-tests"))
    ap.add_argument("--start-build")
    ap.add_argument("--scratch")
    ap.add_argument("--bench", default="powder/bench/powder_bench")
    ap.add_argument("--target", default="powder_bench")
    ap.add_argument("--filter", default="Darvilo")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--stages", action="store_true")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    start_build = args.start_build or build_start(args.start, args.scratch or build.rstrip("/") + "-start",
                                                  args.target)
    binaries = {"start": os.path.join(start_build, args.bench), "now": os.path.join(build, args.bench)}
    for b in binaries.values():
        if not os.access(b, os.X_OK):
            sys.exit(f"no benchmark program {b}")

    best = {"start": {}, "now": {}}
    order = []
    load = []
    for r in range(args.rounds):
        for which in (("start", "now") if r % 2 == 0 else ("now", "start")):
            results, context = one_round(binaries[which], args.filter)
            load.append(context.get("load_avg", [0])[0])
            for b in results:
                name = b["name"]
                if name not in order:
                    order.append(name)
                if name not in best[which] or to_ms(b) < to_ms(best[which][name]):
                    best[which][name] = b

    print(f"{args.rounds} rounds, builds alternating; fastest of each; load average "
          f"{min(load):.1f} to {max(load):.1f}")
    print(f"{'case':48} {'start ms':>9} {'now ms':>9} {'ratio':>6} {'start ns/W':>11} {'now ns/W':>9}")
    for name in order:
        s, n = best["start"].get(name), best["now"].get(name)
        if not s or not n:
            continue
        line = f"{name:48} {to_ms(s):9.1f} {to_ms(n):9.1f} {to_ms(s) / to_ms(n):6.2f}"
        if s.get("W") and n.get("W"):
            line += f" {to_ms(s) * 1e6 / s['W']:11.1f} {to_ms(n) * 1e6 / n['W']:9.1f}"
        print(line)
        if args.stages:
            for key in sorted(k for k in n if k.endswith("_ns_per_W")):
                print(f"    {key:44} {s.get(key, float('nan')):9.1f} {n[key]:9.1f}")


if __name__ == "__main__":
    main()
