#!/usr/bin/env python3
"""Runs one regression case of hostile input end to end and fails when the program misbehaves.

A case is a file NAME.case in a folder of <program folder>/tests/fixtures/findings/ that holds the
case's input files. Its lines are "key: value" (blank lines and lines starting with # are skipped):
  program:  the program's name (its CMake target; testsupport/findings.cmake passes its path)
  args:     the command-line arguments, split at blanks (may be empty)
  stdin:    the file of the folder that is the standard input (none: empty input)
  readonly: blank-separated names or patterns of files the program only reads
  timeout:  seconds (default 10)
  out-max:  N TEXT - TEXT may stand at most N times on the standard output (a question that no answer
            satisfies shows as its prompt repeated); the key may be given more than once
  expect:   what the run shows today and what must hold instead (free text, for the reader)
Every file of the folder except the *.case files and the stdin file is copied into a scratch
directory, where the program runs. The case passes when the program ends within the timeout with
status 0 or 1, no sanitizer report on its error stream, every read-only file unchanged and no
scratch file (PLOTFL.TMP, NAME.NEW, ...) left.

Usage: run_finding.py --exe PROGRAM --top SOURCE_TREE CASE_FILE
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile  # noqa: E402

DEFAULT_TIMEOUT = 10.0


def read_case(path):
    case = {"args": "", "stdin": "", "readonly": "", "timeout": str(DEFAULT_TIMEOUT)}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, sep, value = line.partition(":")
            if not sep:
                raise SystemExit(f"{path}:{number}: not a 'key: value' line: {line!r}")
            key = key.strip()
            if key == "out-max":
                count, _, text = value.strip().partition(" ")
                case.setdefault("out-max", []).append((int(count), text))
            elif key == "expect" and key in case:
                case[key] += " " + value.strip()
            else:
                case[key] = value.strip()
    if "program" not in case:
        raise SystemExit(f"{path}: no 'program:' line")
    return case


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True, help="the program to run")
    parser.add_argument("--top", required=True, help="the source tree (zelm, for data/atmdata.dat)")
    parser.add_argument("case", help="the NAME.case file")
    a = parser.parse_args()

    case = read_case(a.case)
    folder = os.path.dirname(os.path.abspath(a.case))
    stdin_name = case["stdin"]
    stdin = b""
    if stdin_name:
        with open(os.path.join(folder, stdin_name), "rb") as f:
            stdin = f.read()
    inputs = [os.path.join(folder, n) for n in sorted(os.listdir(folder))
              if not n.endswith(".case") and n != stdin_name and os.path.isfile(os.path.join(folder, n))]
    timeout = float(case["timeout"])
    o = hostile.run_case(a.exe, case["args"].split(), stdin, inputs, a.top, timeout,
                         readonly=case["readonly"].split())

    for count, text in case.get("out-max", []):
        shown = o.out.count(text.encode("latin-1"))
        if shown > count:
            o.problems.append(f"output: {text!r} shown {shown} times (at most {count})")

    print(f"{os.path.basename(folder)}/{os.path.basename(a.case)}: {case['program']} {case['args']}"
          f" -> status {o.status}{' (timed out)' if o.timed_out else ''} in {o.seconds:.1f} s")
    if "expect" in case:
        print(f"expected: {case['expect']}")
    if o.ok:
        print("passed")
        return 0
    for p in o.problems:
        print("FAILED - " + p)
    print("--- end of the error stream:")
    sys.stdout.flush()
    sys.stdout.buffer.write(o.err[-4000:])
    print("\n--- end of the output:")
    sys.stdout.flush()
    sys.stdout.buffer.write(o.out[-2000:])
    print()
    return 1


if __name__ == "__main__":
    sys.exit(main())
