"""Runs one program of the suite on hostile input in a scratch directory and judges what it did.

Shared by the regression cases of past findings (testsupport/run_finding.py, registered with CTest by
testsupport/findings.cmake) and by the fuzzer (scripts/fuzz.py). A run passes when the program ends in
time with status 0 or 1, writes no sanitizer report, leaves every file it only reads byte-identical and
leaves no scratch file behind. Standard library only.
"""

import fnmatch
import hashlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

# What the address, leak and undefined-behaviour sanitizers write when they find something.
SANITIZER_REPORT = re.compile(
    rb"(ERROR: AddressSanitizer|ERROR: LeakSanitizer|AddressSanitizer:DEADLYSIGNAL|"
    rb"runtime error: |SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer)")

# Names of the files a program writes only while it works: the plot recording, the converters'
# scratch file, the fresh name of a file being replaced (in the run's own folder), the mark of that
# folder, the compaction's new copy and the lock file of the experiment.
SCRATCH_PATTERNS = ("PLOTFL.TMP", "*.TMP", "*.tmp", "*.NEW", "*.new[0-9]*_[0-9]*", ".zelm-run", "*.LCK")

# Exit statuses a program may end with: a normal end, or a stop that leaves its job unfinished.
CLEAN_STATUSES = (0, 1)


def environment(top):
    """The environment of a run: the installation data of the source tree and sanitizer reports that
    stop the program with a stack trace."""
    env = dict(os.environ)
    env["zelm"] = str(top)
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    asan = env.get("ASAN_OPTIONS", "")
    if "detect_leaks" not in asan:
        asan = (asan + ":" if asan else "") + "detect_leaks=1"
    env["ASAN_OPTIONS"] = asan
    env.pop("DISPLAY", None)  # no run may open a window
    return env


def regular_files(directory):
    """Every regular file below directory, links left out: (path relative to directory, path)."""
    for root, _dirs, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            if not os.path.islink(path) and os.path.isfile(path):
                yield os.path.relpath(path, directory), path


def snapshot(directory):
    """Every file below directory: its path relative to directory -> sha256 of its bytes."""
    digests = {}
    for rel, path in regular_files(directory):
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        digests[rel] = h.hexdigest()
    return digests


def matches(name, patterns):
    base = os.path.basename(name)
    return any(fnmatch.fnmatchcase(base, p) or fnmatch.fnmatchcase(name, p) for p in patterns)


class Outcome:
    """What one run did: status (negative: killed by that signal), whether it ran out of time, the
    tails of its output streams and the problems found (each "class: detail")."""

    def __init__(self):
        self.status = None
        self.timed_out = False
        self.seconds = 0.0
        self.out = b""
        self.err = b""
        self.problems = []

    @property
    def ok(self):
        return not self.problems

    def kinds(self):
        return sorted({p.split(":", 1)[0] for p in self.problems})


def _tail(path, limit):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        if size > limit:
            f.seek(size - limit)
        return f.read()


def run_program(exe, args, stdin, directory, top, timeout, extra_env=None):
    """Runs exe with args in directory, stdin (bytes) on its standard input (extra_env: variables set
    besides). Returns the Outcome with status, timing and output tails; problems are judged by judge()."""
    o = Outcome()
    with tempfile.TemporaryDirectory(prefix="zelm-streams-") as streams:
        out_path = os.path.join(streams, "out")
        err_path = os.path.join(streams, "err")
        in_path = os.path.join(streams, "in")
        with open(in_path, "wb") as f:
            f.write(stdin)
        start = time.monotonic()
        with open(in_path, "rb") as fin, open(out_path, "wb") as fout, open(err_path, "wb") as ferr:
            p = subprocess.Popen([str(exe)] + list(args), cwd=directory, stdin=fin, stdout=fout,
                                 stderr=ferr, env={**environment(top), **(extra_env or {})},
                                 start_new_session=True)
            try:
                o.status = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                o.timed_out = True
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                o.status = p.wait()
        o.seconds = time.monotonic() - start
        o.out = _tail(out_path, 1 << 20)
        o.err = _tail(err_path, 1 << 20)
    return o


def judge(o, before, after, readonly, timeout):
    """Fills o.problems from the run and the snapshots of its directory before and after."""
    if o.timed_out:
        o.problems.append(f"timeout: no end within {timeout:g} s")
    elif o.status not in CLEAN_STATUSES:
        what = f"signal {-o.status}" if o.status < 0 else f"status {o.status}"
        o.problems.append(f"crash: ended with {what}")
    m = SANITIZER_REPORT.search(o.err)
    if m:
        line_start = o.err.rfind(b"\n", 0, m.start()) + 1
        line_end = o.err.find(b"\n", m.end())
        line = o.err[line_start:line_end if line_end >= 0 else None].decode("utf-8", "replace")
        o.problems.append(f"sanitizer: {line.strip()[:300]}")
    for name, digest in sorted(before.items()):
        if matches(name, readonly):
            if name not in after:
                o.problems.append(f"read-only file removed: {name}")
            elif after[name] != digest:
                o.problems.append(f"read-only file changed: {name}")
    # A run the sanitizer halted or the timeout killed cannot clean up: its scratch files follow from
    # the problem already reported.
    if not o.problems or all(p.startswith("read-only") for p in o.problems):
        for name in sorted(set(after) - set(before)):
            if matches(name, SCRATCH_PATTERNS):
                o.problems.append(f"scratch file left: {name}")
    return o


def run_case(exe, args, stdin, inputs, top, timeout, readonly=(), keep=None):
    """Copies the files inputs (paths, or (path, name) pairs) into a fresh scratch directory, runs exe
    there and judges the run. keep: a directory to which the scratch directory is copied afterwards
    (for a look at what the run left), or None."""
    with tempfile.TemporaryDirectory(prefix="zelm-hostile-") as scratch:
        for item in inputs:
            src, name = (item, os.path.basename(item)) if isinstance(item, (str, os.PathLike)) else item
            shutil.copyfile(src, os.path.join(scratch, name))
        before = snapshot(scratch)
        o = run_program(exe, args, stdin, scratch, top, timeout)
        after = snapshot(scratch)
        judge(o, before, after, readonly, timeout)
        if keep:
            shutil.copytree(scratch, keep, dirs_exist_ok=True)
    return o
