#!/usr/bin/python3
"""The user's guide (README.md, docs/installation.md and docs/files-and-failures.md) is written for the
user: no word of the code's own (a system call, a build server's entry, the name pattern of a run's
private folder) stands in its prose; the README stays short enough to read in one sitting (under 5,000
words), says where each question's help is, and has no sentence too long to follow (at most 90 words);
docs/benchmarks.md names every benchmark program the build makes and every timing script in bench/;
every script a page names (README.md, docs/*.md) can be run as the page shows it: executable, in the
checkout and in the repository's index, with a first line that finds its interpreter.

Usage: user_guide_test.py   (status 1 when something is amiss, each named)
"""
import argparse
import glob
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = ["README.md", "docs/installation.md", "docs/files-and-failures.md"]
# Developers' words, with what the user reads instead.
DEVELOPERS = [
    ("O_PATH", "a folder held open"),
    ("fsync", "written to disk"),
    ("flock", "a lock"),
    (".aside<", "a private folder of the run"),
    (".ci/run", "scripts/test.sh"),
    ("look found", "the folder the run found"),
    ("very folder", "the folder the run found"),
]
MAX_WORDS = 5000
MAX_SENTENCE = 90
# The first lines a script named on a page may start with; a Python script that imports a library of the
# system's Python (not in a python3 that PATH may find first) names that Python itself.
SHEBANGS = {".py": ("#!/usr/bin/python3", "#!/usr/bin/env python3"), ".sh": ("#!/usr/bin/env bash",)}
SYSTEM_PYTHON = re.compile(r"^\s*(?:import|from)\s+(gemmi|numpy|scipy|cctbx|xraydb)\b", re.M)


def prose(text):
    """The text outside fenced code blocks and HTML comments."""
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    return re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)


def sentences(text):
    """The sentences of the prose: a full stop, question or exclamation mark before a blank or line end
    ends one, as does a list item or heading."""
    body = re.sub(r"`[^`]*`", "CODE", prose(text))
    parts = re.split(r"(?<=[.!?])\s+|\n\s*\n|\n(?=\s*[-#|])", body)
    return [p for p in (" ".join(x.split()) for x in parts) if p]


def problems(top):
    found = []
    for name in GUIDE:
        with open(os.path.join(top, name), encoding="utf-8") as fh:
            text = prose(fh.read())
        for word, instead in DEVELOPERS:
            if word in text:
                found.append("%s: %r is a developer's word (say %r)" % (name, word, instead))
    with open(os.path.join(top, "README.md"), encoding="utf-8") as fh:
        readme = fh.read()
    words = len(readme.split())
    if words >= MAX_WORDS:
        found.append("README.md: %d words, not under %d" % (words, MAX_WORDS))
    if "`<?>`" not in prose(readme):
        found.append("README.md: the `<?>` help of the questions is not named")
    for s in sentences(readme):
        n = len(s.split())
        if n > MAX_SENTENCE:
            found.append("README.md: a sentence of %d words: %s ..." % (n, " ".join(s.split()[:12])))
    with open(os.path.join(top, "docs", "benchmarks.md"), encoding="utf-8") as fh:
        benchmarks = fh.read()
    programs = set()
    for root, _, names in os.walk(top):
        if "CMakeLists.txt" in names and "/build" not in root and "/.git" not in root:
            with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as fh:
                programs.update(re.findall(r"add_executable\((\w+_bench)\b", fh.read()))
    bench = os.path.join(top, "bench")
    programs.update(os.path.splitext(n)[0] for n in os.listdir(bench) if n.endswith("_bench.cpp"))
    scripts = {"bench/" + n for n in os.listdir(bench) if n.endswith(".py")}
    for p in sorted(programs):
        if not re.search(r"/%s`" % re.escape(p), benchmarks):
            found.append("docs/benchmarks.md: the benchmark %s is not named" % p)
    for s in sorted(scripts):
        if "`" + s not in benchmarks:
            found.append("docs/benchmarks.md: the script %s is not named" % s)
    return found


def pasted_scripts(top):
    """The scripts the pages name (a pattern such as scripts/gen_*.py stands for each it matches)."""
    named = set()
    for page in ["README.md"] + sorted(glob.glob(os.path.join(top, "docs", "*.md"))):
        with open(os.path.join(top, page), encoding="utf-8") as fh:
            named.update(re.findall(r"\b(?:scripts|bench)/[\w.*/-]+\.(?:py|sh)\b", fh.read()))
    return sorted({os.path.relpath(f, top) for n in named for f in glob.glob(os.path.join(top, n))})


def index_modes(top, names):
    """The modes the repository's index gives the names ({} outside a git checkout)."""
    try:
        out = subprocess.run(["git", "-C", top, "ls-files", "-s", "--"] + names, capture_output=True,
                             text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    return {line.split("\t", 1)[1]: line.split()[0] for line in out.splitlines()}


def script_problems(top):
    found = []
    names = pasted_scripts(top)
    modes = index_modes(top, names)
    for name in names:
        path = os.path.join(top, name)
        if not os.access(path, os.X_OK):
            found.append("%s: named on a page, not executable" % name)
        if modes.get(name, "100755") != "100755":
            found.append("%s: named on a page, mode %s in the index (git update-index --chmod=+x)"
                         % (name, modes[name][-3:]))
        with open(path, encoding="utf-8") as fh:
            text = fh.read()
        first = text.split("\n", 1)[0]
        allowed = SHEBANGS[os.path.splitext(name)[1]]
        if SYSTEM_PYTHON.search(text):
            allowed = allowed[:1]
        if first not in allowed:
            found.append("%s: first line %r, not %s" % (name, first, " or ".join(map(repr, allowed))))
    return found


def self_check():
    """The sentence splitter on texts of its own: a long sentence is one, list items and code are not."""
    failed = []
    long = "word " * 95 + "end."
    cases = [(long, [96]), ("One two. Three four five.\n", [2, 3]), ("- a b\n- c d e\n", [3, 4]),
             ("Text.\n```sh\n" + long + "\n```\n", [1])]
    for text, want in cases:
        got = [len(s.split()) for s in sentences(text)]
        if got != want:
            failed.append("self-check: %r splits into sentences of %s words, not %s" % (text[:30], got, want))
    return failed


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    found = self_check() + problems(TOP) + script_problems(TOP)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
