#!/usr/bin/python3
"""Checks scripts/readme_examples.py on a README of its own: a block that fails before its cd leaves
nothing in the source tree, a failure at the head of a pipe fails the block, every hardcopy page must be
announced, an HP-GL/2 page with a command hp2xx ignores is refused, and a promise of the README (BRENDIX's
slope) is checked against the terminal output; the files a block writes must be the files its marker
names; a number that is not one (a CIF "?", a NaN in a listing or on the terminal) never passes a
promise; a block in docs/*.md beside the README is run as one of the README's; a block that works in one
folder for every user fails when a second user pastes it after the first (as root), and one whose paste
with its program missing ends with status 0 (a last `cd $zelm` masking the failure) or away from the
top fails. Each case names the line the script must print, or None when the example must pass.

Usage: readme_examples_test.py
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "readme_examples.py")
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PS_PAGE = "newpath 100 100 moveto 400 300 lineto stroke\nshowpage\n"
PS = "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n" + PS_PAGE + "%%Trailer\n%%Pages: 1\n"
# BRENDIX's five pages against d-spacing: the plot library writes the axis label as a string.
PS5 = ("%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n" + ("(D-spacing, A        ) pop\n" + PS_PAGE) * 5 +
       "%%Trailer\n%%Pages: 5\n")
HPGL_PAGE = " IN;PS10364,7961\n IP;SP1;VS;PA;WU0\n PU 100,100;PD 2000,2000;\n{extra} PU 1000,1000;SP0;PG;\n\x1b%0A\x1bE\n"

# FARNOVEK's CIF file with the second wavelength unknown.
CIF = """data_SIREF_p_01
_diffrn_radiation_probe                x-ray
loop_
_diffrn_radiation_wavelength_id
_diffrn_radiation_wavelength
 1  1.540560
 2  ?
"""
# HOLMA's listing with one transmission that is not a number.
LISTING = """ TRNS MAX. =   0.9000  TRNS MIN. =   0.5000
   h   k   l    F**2   Sigma     Int Trnsmsn  D-star      LP   Theta   Omega     Chi     Phi    Tbar
   1   1   1   10.00    1.00   10.00  0.7000  0.1000  1.0000   10.00   10.00   10.00   10.00  0.0100
   2   2   0   10.00    1.00   10.00     NaN  0.1000  1.0000   10.00   10.00   10.00   10.00  0.0100

"""
# VELTAN's peaks: the aluminium and oxygen sites, and a third peak saved as it was listed, at NaN.
PEAKS = ["The following peaks were found", "   1   50.0   0.00000   0.00000   0.35216",
         "   2   30.0   0.30624   0.00000   0.25000", "   3   20.0       NaN       NaN       NaN"]
CORUN = "".join(line.ljust(80) + "\r\n" for line in [
    "CRS1  FPK       3", "CRS1  FPK  1   0.00000   0.00000   0.35216", "CRS1  FPK  2   0.30624   0.00000   0.25000",
    "CRS1  FPK  3       NaN       NaN       NaN"])

FILES = {
    "ONE.PS": PS,
    "SIREF.PS": PS5,
    "GOOD.HGL": HPGL_PAGE.format(extra="") * 2,
    "BAD.HGL": HPGL_PAGE.format(extra="") + HPGL_PAGE.format(extra=" ZZ1;\n"),
    "SIREF.cif": CIF,
    "SISCI.LST": LISTING,
    "CORUN.EXP": CORUN,
}


def block(name, files, lines):
    return "<!-- example: %s writes: %s -->\n```sh\n%s\n```\n\n" % (name, files, "\n".join(lines))


def setup(d, outputs=""):
    """The scratch copy of the fake sample in the user's own folder, and the outputs a program would write
    made from its files (X.made becomes X: a file as copied is not one the example writes)."""
    return ['d=${TMPDIR:-/tmp}/zelm-$(id -u)/%s && rm -rf "$d" && mkdir -p "$d" && cp samples/fake/* "$d"/' % d,
            "cd \"$d\""] + ["cp %s.made %s" % (f, f) for f in outputs.split()]


def example(d, outputs="", lines=()):
    """A block as the README writes one: every step joined by &&, the program (a fake one in the build)
    run in a subshell in the folder, so that a failed step ends the paste with its status at the top."""
    first, cd, *copies = setup(d, outputs)
    return [first + " &&", "( " + " && ".join([cd, "$zelm/build/fake"] + copies + list(lines)) + " )"]


README = "# fake\n\n" + "".join([
    block("early", "OUT.TXT", ["touch stray.txt", "false", "cd /tmp/zelm/early && touch OUT.TXT"]),
    block("pipe", "OUT.TXT", example("pipe", "", ["false | cat", "echo done > OUT.TXT"])),
    block("announced", "ONE.PS GOOD.HGL", example("announced", "ONE.PS GOOD.HGL", [
        "echo ' Plot written to ONE.PS'", "printf ' > Plot written to GOOD.HGL\\n'"])),
    block("unannounced", "ONE.PS", example("unannounced", "ONE.PS")),
    block("ignored", "BAD.HGL", example("ignored", "BAD.HGL", ["printf ' Plot written to BAD.HGL\\n'"])),
    block("brendix", "SIREF.PS", example("brendix", "SIREF.PS", [
        "printf ' Plot written to SIREF.PS\\n'", "echo ' Plot will use D-spacing in angstroms'",
        "echo ' The slope & intercept of the normal probability plot are    1.5109   -0.0213'"])),
    block("farnovek", "SIREF.cif", example("farnovek", "SIREF.cif")),
    block("holma-gauss", "SISCI.LST", example("holma-gauss", "SISCI.LST")),
    block("veltan", "CORUN.EXP", example("veltan", "CORUN.EXP", ["echo '%s'" % line for line in PEAKS])),
    block("unnamed", "OUT.TXT", example("unnamed", "", ["echo a > OUT.TXT", "echo b > EXTRA.TXT"])),
    block("unwritten", "OUT.TXT ONE.PS.made", example("unwritten", "", ["echo a > OUT.TXT"])),
    # One folder for every user (root's): the second user's paste cannot empty the first user's folder.
    block("shared", "OUT.TXT", ['d=${TMPDIR:-/tmp}/zelm-0/shared && rm -rf "$d" && mkdir -p "$d" &&',
                                '( cd "$d" && $zelm/build/fake && echo a > OUT.TXT )']),
    # A last step that masks the failure of the program.
    block("masked", "OUT.TXT", setup("masked") + ["$zelm/build/fake && echo a > OUT.TXT; cd $zelm"]),
    # A paste that leaves the shell in the example's folder when its program fails.
    block("astray", "OUT.TXT", setup("astray") + ["$zelm/build/fake && echo a > OUT.TXT && cd $zelm"]),
])

# The reference beside the README: its blocks are examples as well.
DOCS = "# more\n\n" + block("indocs", "OUT.TXT", example("indocs", "", ["echo a > OUT.TXT"]))

ROOT = os.geteuid() == 0
# The example, and the texts the first line the script prints must hold (None: the example passes).
CASES = [
    ("early", ["early: status 1"]),
    ("pipe", ["pipe: status 1"]),
    ("announced", None),
    ("unannounced", ['unannounced: ONE.PS: 1 pages, announced 0 times, not once (" Plot written to ONE.PS")']),
    ("ignored", ["ignored: BAD.HGL: hp2xx, page 2: status 0,", " ignored 1,"]),
    ("brendix", ["brendix: slope: 1.5109, expected 1 within 0.05"]),
    ("farnovek", ["farnovek: SIREF.cif gives the wavelengths [1.54056, nan]"]),
    ("holma-gauss", ["holma-gauss: transmissions nan outside TRNS MIN. 0.5 and MAX. 0.9"]),
    ("veltan", ["veltan: peak 3 listed at NaN NaN NaN"]),
    ("unnamed", ["unnamed: writes EXTRA.TXT, which the marker does not name"]),
    ("unwritten", ["unwritten: ONE.PS.made: named, but not written (a sample file as copied)"]),
    ("indocs", None),
    ("shared", ["shared: as a second user (uid 65534) after the first: status 1"] if ROOT else ["shared: no folder"]),
    ("masked", ["masked: pasted with its programs missing, it ends with status 0"]),
    ("astray", ["astray: pasted with its programs missing, it ends with status 99 away from the top"]),
]


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    failures = []
    top = tempfile.mkdtemp(prefix="zelm-readme-test-")
    try:
        source = os.path.join(top, "source")
        os.makedirs(os.path.join(source, "samples", "fake"))
        for name, text in FILES.items():
            with open(os.path.join(source, "samples", "fake", name + ".made"), "w", newline="") as fh:
                fh.write(text)
        with open(os.path.join(source, "README.md"), "w") as fh:
            fh.write(README)
        os.makedirs(os.path.join(source, "docs"))
        with open(os.path.join(source, "docs", "more.md"), "w") as fh:
            fh.write(DOCS)
        # The CIF files are read by the FARNOVEK tests' checker, which the script takes from the source.
        checker = os.path.join("reports", "farnovek", "tests", "cif_check.py")
        os.makedirs(os.path.dirname(os.path.join(source, checker)))
        shutil.copy(os.path.join(TOP, checker), os.path.join(source, checker))
        # The program the examples run, in the build given: every user may run it.
        os.chmod(top, 0o755)
        with open(os.path.join(top, "fake"), "w") as fh:
            fh.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(top, "fake"), 0o755)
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
        if sorted(os.listdir(source)) != before or sorted(os.listdir(top)) != ["fake", "source"]:
            failures.append("the examples wrote beside the README: %s, %s" % (os.listdir(source), os.listdir(top)))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
