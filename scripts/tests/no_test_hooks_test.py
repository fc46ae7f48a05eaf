#!/usr/bin/python3
"""The programs of a build without the tests (ZELM_TESTS=OFF: the README's main job, what a user installs)
hold no test hook: no file of the build holds a ZELM_TEST_ string, and a README example run there with
the test hooks' variables set (ZELM_TEST_ASIDE_SWAP naming a file of the folder, ZELM_TEST_CRASH_AT=1 and
the others the kill pass sets) ends with status 0 and leaves the same files as without them: nothing
renamed, nothing killed. The examples run in a folder of mode 0777, where every removal moves its name
aside first, so that the swap would have its moment.

With --test-build (a build with the tests), the same variables are shown to act there: the example is
killed with ZELM_TEST_CRASH_AT=1, and the file ZELM_TEST_ASIDE_SWAP names is renamed away; so the values
tried are ones the hooks answer to.

Usage: no_test_hooks_test.py --build DIR [--test-build DIR] [--source DIR] [--examples darvilo,rastove]
Exit status: 0 when every check held, 1 when one failed (each said), 2 on wrong arguments.
"""
import argparse
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MARK = b"ZELM_TEST_"
# The file of the example's folder that ZELM_TEST_ASIDE_SWAP (and ZELM_TEST_EXCHANGE_SWAP) name: in a
# test build it is renamed over the first name the run moves aside (replaces).
ENTRY = "SWAPPED.IN"
ENTRY_BYTES = b"a file the run must leave where it is\n"
# Every variable a test hook reads, set to a value that acts in a test build.
HOOK_VARIABLES = {
    "ZELM_TEST_ASIDE_SWAP": ENTRY,
    "ZELM_TEST_CRASH_AT": "1",
    "ZELM_TEST_ASIDE_KILL_AT": "1",
    "ZELM_TEST_EXCHANGE_SWAP": ENTRY,
    "ZELM_TEST_EXCHANGE_KILL_AT": "1",
    "ZELM_TEST_FOLDER_KILL_AT": "1",
    "ZELM_TEST_LINKS_APART": "1",
    "ZELM_TEST_FOLDER_SYNC": "sync",
}
# The date and time a run writes into its listing and experiment (the only bytes two runs may differ in).
DATE = re.compile(rb"[A-Z][a-z]{2} [ 0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")
# A run killed with SIGKILL, as the shell says it (the status of a pipeline) or as the program's own (a
# command the shell ran in its place).
KILLED = (128 + signal.SIGKILL, -signal.SIGKILL)


def example(source, name):
    """(sample folder, command) of the README example name: what it copies into its folder and what it
    runs there."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as fh:
        text = fh.read()
    found = re.search(r"<!-- example: " + re.escape(name) + r" writes: [^\n]*-->\n```sh\n(.*?)\n```",
                      text, re.S)
    if not found:
        raise SystemExit(f"no_test_hooks_test: the README has no example {name}")
    block = found.group(1)
    sample = re.search(r'cp (samples/[\w/]+)/\* "\$d"/', block)
    command = re.search(r'\( cd "\$d" && (.*) \)\s*$', block, re.S)
    if not sample or not command:
        raise SystemExit(f"no_test_hooks_test: the README example {name} is not of the shape this test reads")
    return sample.group(1), command.group(1)


def built_without_tests(build):
    """Whether build was configured with ZELM_TESTS=OFF (False where it was not configured at all)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as fh:
            return re.search(r"^ZELM_TESTS:BOOL=(OFF|FALSE|NO|0)$", fh.read(), re.M | re.I) is not None
    except OSError:
        return False


def binaries(build):
    """Every executable file and library the build made (CMake's own probes left out)."""
    for folder, subfolders, files in os.walk(build):
        subfolders[:] = [d for d in subfolders if d != "CMakeFiles" or folder != build]
        for name in files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode) and (st.st_mode & 0o111 or name.endswith((".a", ".so", ".o"))):
                yield path


def files_of(folder):
    """Every file of the folder: name -> bytes with the run's date and time masked."""
    seen = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as fh:
                seen[name] = DATE.sub(b"<date>", fh.read())
        else:
            seen[name] = "(not a plain file)"
    return seen


def run(source, build, sample, command, scratch, variables):
    """Runs the example's command with the build's programs in a new folder of mode 0777 holding the
    sample and ENTRY. Returns (status, files of the folder, output)."""
    folder = tempfile.mkdtemp(prefix="run-", dir=scratch)
    for name in os.listdir(os.path.join(source, sample)):
        shutil.copy(os.path.join(source, sample, name), folder)
    with open(os.path.join(folder, ENTRY), "wb") as fh:
        fh.write(ENTRY_BYTES)
    os.chmod(folder, 0o777)
    tmp = tempfile.mkdtemp(prefix="tmp-", dir=scratch)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_TEST_")}
    env.update(zelm=source, TMPDIR=tmp, **variables)
    script = command.replace("$zelm/build", shlex.quote(build))
    p = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=folder, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return p.returncode, files_of(folder), p.stdout.decode("latin-1")


def differences(plain, hooked):
    said = [f"{n} is not there" for n in sorted(set(plain) - set(hooked))]
    said += [f"{n} is there, which a run without the variables does not leave"
             for n in sorted(set(hooked) - set(plain))]
    said += [f"{n} differs" for n in sorted(set(plain) & set(hooked)) if plain[n] != hooked[n]]
    return said


def check_example(source, build, test_build, name, scratch):
    problems = []
    sample, command = example(source, name)
    status, plain, out = run(source, build, sample, command, scratch, {})
    if status != 0:
        return [f"{name}: status {status} without the variables:\n{out}"]
    status, hooked, out = run(source, build, sample, command, scratch, HOOK_VARIABLES)
    if status != 0:
        problems.append(f"{name}: status {status} with the test hooks' variables set"
                        + (" (killed)" if status in KILLED else "") + f":\n{out}")
    if hooked.get(ENTRY) != ENTRY_BYTES:
        problems.append(f"{name}: {ENTRY}, named by ZELM_TEST_ASIDE_SWAP, is not where it was as it was")
    problems += [f"{name} with the variables set: {d}" for d in differences(plain, hooked)]
    if test_build:
        status, _, _ = run(source, test_build, sample, command, scratch, {"ZELM_TEST_CRASH_AT": "1"})
        if status not in KILLED:
            problems.append(f"{name} in the test build: not killed with ZELM_TEST_CRASH_AT=1 (status {status}): "
                            "the value tried does not act there")
        status, files, _ = run(source, test_build, sample, command, scratch, {"ZELM_TEST_ASIDE_SWAP": ENTRY})
        if files.get(ENTRY) == ENTRY_BYTES:
            problems.append(f"{name} in the test build: {ENTRY} stays with ZELM_TEST_ASIDE_SWAP={ENTRY} "
                            f"(status {status}): the value tried does not act there")
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build without the tests whose programs are checked")
    ap.add_argument("--test-build", help="a build with the tests, where the variables must act")
    ap.add_argument("--source", default=TOP, help="the source tree (default: this one)")
    ap.add_argument("--examples", default="darvilo,rastove",
                    help="the README examples run (default darvilo,rastove)")
    args = ap.parse_args(argv)
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    test_build = os.path.abspath(args.test_build) if args.test_build else None
    problems = []
    if not built_without_tests(build):
        problems.append(f"{build} is not a build configured without the tests (ZELM_TESTS=OFF in its "
                        "CMakeCache.txt)")
    checked = 0
    for path in binaries(build):
        checked += 1
        with open(path, "rb") as fh:
            if MARK in fh.read():
                problems.append(f"{os.path.relpath(path, build)} holds the string {MARK.decode()}")
    with tempfile.TemporaryDirectory(prefix="no-test-hooks-") as scratch:
        for name in args.examples.split(","):
            problems += check_example(source, build, test_build, name, scratch)
    for p in problems:
        print("FAILED:", p)
    print(f"{checked} files of {build} read, examples {args.examples} run: "
          + ("no test hook" if not problems else f"{len(problems)} failures"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
