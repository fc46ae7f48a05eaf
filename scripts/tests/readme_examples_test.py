#!/usr/bin/python3
"""Checks scripts/readme_examples.py on a README of its own: a block that fails before its cd leaves
nothing in the source tree, a failure at the head of a pipe fails the block, every hardcopy page must be
announced, an HP-GL/2 page with a command hp2xx ignores is refused, and a promise of the README (BRENDIX's
slope) is checked against the terminal output. Each case names the line the script must print, or None
when the example must pass.

Usage: readme_examples_test.py
"""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "readme_examples.py")

PS_PAGE = "newpath 100 100 moveto 400 300 lineto stroke\nshowpage\n"
PS = "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n" + PS_PAGE + "%%Trailer\n%%Pages: 1\n"
PS5 = "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n" + PS_PAGE * 5 + "%%Trailer\n%%Pages: 5\n"
HPGL_PAGE = " IN;PS10364,7961\n IP;SP1;VS;PA;WU0\n PU 100,100;PD 2000,2000;\n{extra} PU 1000,1000;SP0;PG;\n\x1b%0A\x1bE\n"

FILES = {
    "ONE.PS": PS,
    "SIREF.PS": PS5,
    "GOOD.HGL": HPGL_PAGE.format(extra="") * 2,
    "BAD.HGL": HPGL_PAGE.format(extra="") + HPGL_PAGE.format(extra=" ZZ1;\n"),
}


def block(name, files, lines):
    return "<!-- example: %s writes: %s -->\n```sh\n%s\n```\n\n" % (name, files, "\n".join(lines))


def setup(d):
    return ["rm -rf /tmp/zelm/%s && mkdir -p /tmp/zelm/%s && cp samples/fake/* /tmp/zelm/%s/" % (d, d, d),
            "cd /tmp/zelm/%s" % d]


README = "# fake\n\n" + "".join([
    block("early", "OUT.TXT", ["touch stray.txt", "false", "cd /tmp/zelm/early && touch OUT.TXT"]),
    block("pipe", "OUT.TXT", setup("pipe") + ["false | cat", "echo done > OUT.TXT; cd $zelm"]),
    block("announced", "ONE.PS GOOD.HGL", setup("announced") + [
        "echo ' Plot written to ONE.PS'", "printf ' > Plot written to GOOD.HGL\\n'",
        "cd $zelm"]),
    block("unannounced", "ONE.PS", setup("unannounced") + ["cd $zelm"]),
    block("ignored", "BAD.HGL", setup("ignored") + ["printf ' Plot written to BAD.HGL\\n'", "cd $zelm"]),
    block("brendix", "SIREF.PS", setup("brendix") + [
        "printf ' Plot written to SIREF.PS\\n'",
        "echo ' The slope & intercept of the normal probability plot are    1.5109   -0.0213'", "cd $zelm"]),
])

# The example, and the texts the first line the script prints must hold (None: the example passes).
CASES = [
    ("early", ["early: status 1"]),
    ("pipe", ["pipe: status 1"]),
    ("announced", None),
    ("unannounced", ['unannounced: ONE.PS: 1 pages, announced 0 times, not once (" Plot written to ONE.PS")']),
    ("ignored", ["ignored: BAD.HGL: hp2xx, page 2: status 0,", " ignored 1,"]),
    ("brendix", ["brendix: slope: 1.5109, expected 1 within 0.05"]),
]


def main():
    failures = []
    top = tempfile.mkdtemp(prefix="zelm-readme-test-")
    try:
        source = os.path.join(top, "source")
        os.makedirs(os.path.join(source, "samples", "fake"))
        for name, text in FILES.items():
            with open(os.path.join(source, "samples", "fake", name), "w", newline="") as fh:
                fh.write(text)
        with open(os.path.join(source, "README.md"), "w") as fh:
            fh.write(README)
        before = sorted(os.listdir(source))
        for name, expected in CASES:
            r = subprocess.run(["/usr/bin/python3", SCRIPT, "--source", source, "--build", top, "--only", name],
                               cwd=top, capture_output=True, text=True, timeout=300)
            first = r.stdout.splitlines()[0] if r.stdout else ""
            if expected is None and (r.returncode != 0 or r.stdout):
                failures.append("%s: expected to pass, got %d:\n%s%s" % (name, r.returncode, r.stdout, r.stderr))
            elif expected is not None and (r.returncode != 1 or not all(e in first for e in expected)):
                failures.append("%s: expected %r, got %d:\n%s%s" % (name, expected, r.returncode, r.stdout,
                                                                    r.stderr))
        if sorted(os.listdir(source)) != before or sorted(os.listdir(top)) != ["source"]:
            failures.append("the examples wrote beside the README: %s, %s" % (os.listdir(source), os.listdir(top)))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
