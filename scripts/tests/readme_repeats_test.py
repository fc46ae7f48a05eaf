#!/usr/bin/python3
"""README.md and the reference beside it (docs/*.md) say each thing once: no run of twelve words stands twice
in their text outside the code blocks, within one file or across two (a sentence doubled where two edits of
one paragraph were put together, or copied from the guide into the reference, is read twice and believed
once), save the runs listed in ALLOWED, each with the reason it is said twice on purpose.

Words are compared in lower case, without the punctuation and markup around them, so that a copy with
another line break, backquote or comma is a copy still. The fenced code blocks and the HTML comments (the
example markers) are left out: an example's command lines repeat one another by design.

Usage: readme_repeats_test.py [FILE ...]   (default: README.md and docs/*.md of this tree; status 1 when a
run repeats)
"""
import argparse
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN = 12

# Runs said twice on purpose: (the words, why).
ALLOWED = [
    ("then every plot asks \"Do you want hardcopy of this plot (Y,<N>)\"",
     "the programs' own question, quoted where the BRENDIX screen example goes through it and where the plot "
     "screens are explained, so that each reads alone"),
]

WORD = re.compile(r"\w+(?:[.'’/-]\w+)*")
FENCE = re.compile(r"^\s*```")


def prose(text):
    """The README's lines outside its fenced code blocks, HTML comments blanked: (line number, text)."""
    text = re.sub(r"<!--.*?-->", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    lines, inside = [], False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
        elif not inside:
            lines.append((number, line))
    return lines


def words(text, where=""):
    """The words of the prose with the place each stands on: [(word, "FILE:line")]."""
    return [(m.group(0).lower(), "%s:%d" % (where, number) if where else number)
            for number, line in prose(text) for m in WORD.finditer(line)]


def allowed_runs(allowed):
    """Every run of RUN words inside an allowed text."""
    runs = set()
    for phrase, _why in allowed:
        w = [m.group(0).lower() for m in WORD.finditer(phrase)]
        runs.update(tuple(w[i:i + RUN]) for i in range(len(w) - RUN + 1))
    return runs


def repeats(text, allowed=()):
    """The passages said twice: [(first place, later place, the words)], each repeated passage once (the
    longest run of words its copies share), runs inside an allowed text left out. text is one text, or a
    list of (file name, text) read as one, each word's place naming its file."""
    ws = words(text) if isinstance(text, str) else [w for name, t in text for w in words(t, name)]
    seen, found = {}, []
    skip = allowed_runs(allowed)
    covered = set()  # positions of later copies already reported
    for i in range(len(ws) - RUN + 1):
        run = tuple(w for w, _ in ws[i:i + RUN])
        if run in skip:
            continue
        if run not in seen:
            seen[run] = i
            continue
        if i in covered:
            continue
        first = seen[run]
        # The passage grows as long as both copies go on alike (and the copies do not overlap).
        n = RUN
        while i + n < len(ws) and first + n < i and ws[first + n][0] == ws[i + n][0]:
            n += 1
        covered.update(range(i, i + n - RUN + 1))
        found.append((ws[first][1], ws[i][1], " ".join(w for w, _ in ws[i:i + n])))
    return found


def self_check():
    """The detector on a README of its own: a doubled sentence is found once, a copy with other markup is a
    copy, code blocks and comments are not prose, and an allowed run is let through."""
    sentence = "RASTOVE asks for file names until an empty answer and rewrites each file in place."
    cases = [
        ("a sentence doubled", f"{sentence} Then more.\n\nOther words here. {sentence}\n", (), 1),
        ("the copy broken over two lines, with backquotes", f"{sentence}\n\nRASTOVE asks for `file names`\nuntil "
         "an empty answer, and rewrites each file in place.\n", (), 1),
        ("eleven words twice are no run", "one two three four five six seven eight nine ten eleven. "
         "one two three four five six seven eight nine ten eleven.\n", (), 0),
        ("code blocks and comments left out", f"{sentence}\n```sh\n{sentence}\n```\n<!-- {sentence} -->\n", (), 0),
        ("an allowed run", f"{sentence}\n{sentence}\n", [(sentence, "said twice on purpose")], 0),
        ("once", f"{sentence}\n", (), 0),
        ("said once in each of two files", [("README.md", f"{sentence}\n"), ("docs/a.md", f"Also: {sentence}\n")],
         (), 1),
        ("each file once, other words", [("README.md", f"{sentence}\n"), ("docs/a.md", "Other words here.\n")],
         (), 0),
    ]
    failed = []
    for what, text, allowed, count in cases:
        got = repeats(text, allowed)
        if len(got) != count:
            failed.append(f"self-check '{what}': {len(got)} repeats found, {count} expected: {got}")
    return failed


def default_files():
    docs = os.path.join(TOP, "docs")
    names = sorted(f for f in os.listdir(docs) if f.endswith(".md")) if os.path.isdir(docs) else []
    return [os.path.join(TOP, "README.md")] + [os.path.join(docs, f) for f in names]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="*", metavar="FILE", help="the files read (default README.md and docs/*.md)")
    paths = ap.parse_args().files or default_files()
    failed = self_check()
    for line in failed:
        print(line)
    texts = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            texts.append((os.path.relpath(path, TOP) if path.startswith(TOP) else path, f.read()))
    found = repeats(texts, ALLOWED)
    for first, later, passage in found:
        print(f"{later}: said before at {first}: {passage}")
    if found or failed:
        print(f"{len(found)} passage(s) of {RUN} or more words said twice outside the code blocks")
        return 1
    print(f"no run of {RUN} words said twice in {len(texts)} file(s) ({len(ALLOWED)} allowed on purpose)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
