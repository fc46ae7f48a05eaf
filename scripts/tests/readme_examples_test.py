#!/usr/bin/python3
"""Checks scripts/readme_examples.py on a README of its own: a block that fails before its cd leaves
nothing in the source tree, a failure at the head of a pipe fails the block, every hardcopy page must be
announced, an HP-GL/2 page with a command hp2xx ignores is refused, and a promise of the README (BRENDIX's
slope) is checked against the terminal output; the files a block writes must be the files its marker
names; a number that is not one (a CIF "?", a NaN in a listing or on the terminal) never passes a
promise; a block in docs/*.md beside the README is run as one of the README's. Each case names the line the
script must print, or None
when the example must pass.

Usage: readme_examples_test.py
"""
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
    """The scratch copy of the fake sample, and the outputs a program would write made from its files
    (X.made becomes X: a file as copied is not one the example writes)."""
    return ["rm -rf /tmp/zelm/%s && mkdir -p /tmp/zelm/%s && cp samples/fake/* /tmp/zelm/%s/" % (d, d, d),
            "cd /tmp/zelm/%s" % d] + ["cp %s.made %s" % (f, f) for f in outputs.split()]


README = "# fake\n\n" + "".join([
    block("early", "OUT.TXT", ["touch stray.txt", "false", "cd /tmp/zelm/early && touch OUT.TXT"]),
    block("pipe", "OUT.TXT", setup("pipe") + ["false | cat", "echo done > OUT.TXT; cd $zelm"]),
    block("announced", "ONE.PS GOOD.HGL", setup("announced", "ONE.PS GOOD.HGL") + [
        "echo ' Plot written to ONE.PS'", "printf ' > Plot written to GOOD.HGL\\n'",
        "cd $zelm"]),
    block("unannounced", "ONE.PS", setup("unannounced", "ONE.PS") + ["cd $zelm"]),
    block("ignored", "BAD.HGL", setup("ignored", "BAD.HGL") + ["printf ' Plot written to BAD.HGL\\n'", "cd $zelm"]),
    block("brendix", "SIREF.PS", setup("brendix", "SIREF.PS") + [
        "printf ' Plot written to SIREF.PS\\n'", "echo ' Plot will use D-spacing in angstroms'",
        "echo ' The slope & intercept of the normal probability plot are    1.5109   -0.0213'", "cd $zelm"]),
    block("farnovek", "SIREF.cif", setup("farnovek", "SIREF.cif") + ["cd $zelm"]),
    block("holma-gauss", "SISCI.LST", setup("holma-gauss", "SISCI.LST") + ["cd $zelm"]),
    block("veltan", "CORUN.EXP", setup("veltan", "CORUN.EXP") + ["echo '%s'" % line for line in PEAKS] + ["cd $zelm"]),
    block("unnamed", "OUT.TXT", setup("unnamed") + ["echo a > OUT.TXT; echo b > EXTRA.TXT; cd $zelm"]),
    block("unwritten", "OUT.TXT ONE.PS.made", setup("unwritten") + ["echo a > OUT.TXT; cd $zelm"]),
])

# The reference beside the README: its blocks are examples as well.
DOCS = "# more\n\n" + block("indocs", "OUT.TXT", setup("indocs") + ["echo a > OUT.TXT; cd $zelm"])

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
]


def main():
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
