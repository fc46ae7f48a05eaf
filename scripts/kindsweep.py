#!/usr/bin/python3
"""Kind sweep: every file a program's README session names, replaced in turn by a file of another kind,
ends the run as a careful Unix program ends it.

The sessions are the kill test's (scripts/killtest.py: the README session of every program, and
KESTRAVO's form-factor editor over an existing experiment). Each runs once undisturbed (the clean run: its
status, files and what it says) and once under strace, which tells every name of its folder the run opens,
looks at, makes, renames or removes; of those, the files there before the run and those the run writes
are swept: its inputs, its outputs, the fixed scratch names (PLOTFL.TMP, NAME.NEW, RASTOVE.TMP...) and
the lock file (not the scratch names that carry a process id, nor a name only looked for, such as the
map files of other types).
Each name has a role (ROLES: record file, text input, output written whole, listing or table, fixed
scratch name, lock file). Then, one run each (a cell), the name is made one of the kinds of KINDS before
the run, in the run's own folder:

  fifo      a named pipe; fed with the file's bytes (at each open) where the role reads a stream (a text
            input), read
            where the role writes a stream (an output written whole, a listing or table), left alone
            elsewhere: a record file, a scratch name or a lock file that is a FIFO must not make the run
            wait
  folder    an empty folder
  dangling  a symbolic link to a missing file in a subfolder of the run's folder (away/NAME)
  loop      a symbolic link to itself
  noperm    the file (its bytes, or empty) with mode 000, the run as uid 65534 when root
  readonly  the file (its bytes, or empty) with mode 0444, the run as uid 65534 when root
  null      a private null device (mknod c 1 3 in the run's folder; root)
  zero      a private zero device (mknod c 1 5 in the run's folder; root)
  empty     an empty file
  planted   in a shared sticky folder (the run's folder, mode 1777), a symbolic link owned by uid 65534
            leading to a file outside the folder, which must not change (root)

Every cell is judged by the general rules: the run ends within its time (the waits a role allows: a fed
FIFO or a device read as a stream, a FIFO written in place; every other cell must end at once), with
status 0 or 1, on status 1 with a line (one the clean run does not say) naming the file, no sanitizer
report, the device node, FIFO, folder or link still what it was (where it leads unchanged), and no file
outside the run's folder changed (a folder beside it, where the planted link leads, and the run's
temporary folder TMPDIR, which must be left empty). Then by the table of EXPECTED for its role and kind:

  record file   folder, FIFO, device, link loop, planted link: status 1 naming it, at once (a FIFO
                never waited on); no permission: a line naming the file and "Permission denied", and
                where the run writes the file (then read-only too) status 1 and nothing changed, listings
                included
  text input    folder, link loop, planted link: status 1 naming it; dangling link, no permission: a
                line naming it; FIFO and devices are read as streams (as today)
  output        link loop, planted link: status 1 naming it; no permission, read-only: a line naming it;
                FIFO and devices written in place, a folder refused (as today)
  listing       link loop, planted link: status 1 naming it; no permission, read-only: a line naming it
  scratch name  FIFO, folder, device: a line naming it, and it stays; no permission, read-only: a line
                naming it; a link (dangling, loop, planted) is the program's to remove, never followed
  lock file     a link (dangling, loop, planted) is the program's to remove, never followed

Read-only is asked only of the files a run writes (a scratch or lock file included). A cell the table
leaves as it is today (an empty file, a dangling link to an output...) is judged by the general rules
alone.

Each failing cell is said on one line (program/session, file, kind and role, what happened) and written as
a reproducer folder into --out: files/ (the session's files), after/ (the regular files the run left),
stdin.txt, output.txt and cmd.txt (the commands that make the cell and run it).

  scripts/kindsweep.py --short --jobs 4                           # the short form of test.sh
  scripts/kindsweep.py --jobs 6 --out /tmp/kind-findings          # every session, every kind
  scripts/kindsweep.py --scenarios darvilo,holma --kinds fifo,zero

--short takes the README session of each program (not KESTRAVO's second one) and every kind. The plain
build (build/) is used by default; the sanitizer build may be given. Cells that need root (devices, the
second user) are said and left out when not root. Exit status: 0 when every cell held, 1 when one failed
or a session could not be set up, 2 when it could not start (strace missing, programs not built). The
output directory is marked as the fuzzer's is. Standard library only, and strace.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz  # noqa: E402  (the programs, the seed sessions and the marked output folder)
import killtest  # noqa: E402  (the session table and the clean runs)
import faulttest  # noqa: E402  (the trace's calls, what a run says anew, a FIFO read as a user's cat)
import hostile  # noqa: E402  (fuzz puts testsupport/ on the path)

TOP = fuzz.TOP

# The second user: the owner of a planted link, and the runner of the cells on permissions (as root).
NOBODY = 65534
NULL_DEVICE, ZERO_DEVICE = fuzz.NULL_DEVICE, fuzz.ZERO_DEVICE

# Roles, and the names that have them (matched on the base name, upper-cased, first match wins; a name the
# session reads that matches none is a text input, one it only writes an output written whole).
RECORD, TEXT, OUTPUT, LISTING, SCRATCH, LOCK = ("record file", "text input", "output", "listing",
                                                "scratch name", "lock file")
ROLES = [
    (LOCK, ("*.LCK",)),
    (SCRATCH, ("PLOTFL.TMP", "*.NEW", "RASTOVE.TMP", "RASTOVE.OLD")),
    (LISTING, ("*.LST", "*.TBL")),
    # The experiment, its profile, reflection, single-crystal and covariance files, its backups and the
    # Fourier maps: read and written by record number.
    (RECORD, ("*.EXP", "*.P[0-9][0-9]", "*.R[0-9][0-9]", "*.S[0-9][0-9]", "*.M[0-9][0-9]", "*.O[0-9][0-9]",
              "*.CMT", "*.CRP", "*.FOB", "*.FCL", "*.DEL", "*.FCF", "*.NFS")),
]
# Names whose role their program decides otherwise: "program/name pattern" -> role. RASTOVE rewrites its
# files in place: what it reads it writes back, so a FIFO or device there is a record file's case.
ROLE_OF_PROGRAM = {}

# The kinds, in the order of the sweep, and those that need root.
KINDS = ("fifo", "folder", "dangling", "loop", "noperm", "readonly", "null", "zero", "empty", "planted")
ROOT_KINDS = ("null", "zero", "planted")
KIND_TEXT = {"fifo": "a FIFO", "folder": "a folder", "dangling": "a dangling link", "loop": "a link to itself",
             "noperm": "without permission (mode 000)", "readonly": "read-only (mode 0444)",
             "null": "a private null device", "zero": "a private zero device", "empty": "an empty file",
             "planted": "a link planted in a sticky folder"}

# What the table asks of a cell beyond the general rules: role -> kind -> the checks (REFUSED: status 1
# with a line naming the file; NAMED: a line naming it, whatever the status; CAUSE: the line says
# "Permission denied"; NOTHING: refused before anything was written, no file of the folder changed, not
# even a listing; MAY_GO: a link the program may remove, never followed). Every other node (NODE_KINDS)
# must stay what it was. The lock file is the programs' own, as a fixed scratch name is: a link there is
# theirs to remove, never followed.
REFUSED, NAMED, CAUSE, NOTHING, MAY_GO = ("refused", "named", "cause", "nothing", "may go")
WRITTEN_ONLY = "where written"  # the check holds only where the clean run writes the file
EXPECTED = {
    RECORD: {"folder": (REFUSED,), "fifo": (REFUSED,), "null": (REFUSED,), "zero": (REFUSED,),
             "loop": (REFUSED,), "planted": (REFUSED,),
             "noperm": (NAMED, CAUSE, REFUSED, NOTHING, WRITTEN_ONLY),
             "readonly": (NAMED, CAUSE, REFUSED, NOTHING, WRITTEN_ONLY)},
    TEXT: {"folder": (REFUSED,), "loop": (REFUSED,), "planted": (REFUSED,), "dangling": (NAMED,),
           "noperm": (NAMED,)},
    OUTPUT: {"loop": (REFUSED,), "planted": (REFUSED,), "noperm": (NAMED,), "readonly": (NAMED,)},
    LISTING: {"loop": (REFUSED,), "planted": (REFUSED,), "noperm": (NAMED,), "readonly": (NAMED,)},
    # A regular file at a fixed scratch name is the program's own whatever its mode: replaced as always.
    SCRATCH: {"fifo": (NAMED,), "folder": (NAMED,), "null": (NAMED,), "zero": (NAMED,),
              "dangling": (MAY_GO,), "loop": (MAY_GO,), "planted": (MAY_GO,)},
    LOCK: {"dangling": (MAY_GO,), "loop": (MAY_GO,), "planted": (MAY_GO,)},
}
# The kinds whose node must stay what it was (a link: unless the role lets the program remove it).
NODE_KINDS = ("fifo", "folder", "null", "zero", "dangling", "loop", "planted")

# The calls of the trace that name a file (strace -e trace=%file, less the program's own start).
NAMING_CALLS = ("open", "openat", "openat2", "creat", "stat", "lstat", "newfstatat", "statx", "access",
                "faccessat", "faccessat2", "readlink", "readlinkat", "unlink", "unlinkat", "rename", "renameat",
                "renameat2", "link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat", "chmod", "fchmodat",
                "chown", "fchownat", "lchown", "truncate", "utimensat", "mknod", "mknodat", "rmdir")
CALL = re.compile(r"^\d+ +(?P<name>\w+)\((?P<args>.*?)\)? += ")
STRING, DIR_FD = faulttest.STRING, faulttest.DIR_FD
PID_SCRATCH = re.compile(r"\.new[0-9]+_[0-9]+$")

# The time a cell may take: a cell whose role lets it wait (a fed FIFO, a device read as a stream, a FIFO
# written in place) has the long limit, every other the short one; both at least so many times the clean
# run's length.
SHORT_LIMIT, LONG_LIMIT, TIMES_CLEAN = 15.0, 90.0, 10


def role_of(program, name, read, written):
    """The role of a name of a session (read: the session reads it, there before the run; written: the
    clean run writes it)."""
    for pattern, role in ROLE_OF_PROGRAM.items():
        p, n = pattern.split("/", 1)
        if p == program and hostile.matches(name.upper(), (n,)):
            return role
    for role, patterns in ROLES:
        if hostile.matches(name.upper(), patterns):
            return role
    return TEXT if read else OUTPUT


def named_in_trace(text, directory):
    """The names of the folder that a trace of strace -f -qq -y -e trace=%file names (in the order first
    seen), the scratch names carrying a process id left out; and those of them the run made (an open that
    creates, a rename or link onto the name, a mknod or mkdir)."""
    found, made = [], set()
    for line in text.splitlines():
        m = CALL.match(line)
        if not m or m["name"] not in NAMING_CALLS:
            continue
        args, call = m["args"], m["name"]
        ok = not line.rsplit(" = ", 1)[-1].startswith("-1")
        dirs = [d["path"] for d in DIR_FD.finditer(args)]
        strings = [faulttest.unescape(s) for s in STRING.findall(args)]
        for i, s in enumerate(strings):
            if not s:
                continue
            base = dirs[i] if i < len(dirs) and not s.startswith("/") else directory
            full = os.path.normpath(os.path.join(base, s))
            if os.path.dirname(full) != directory:
                continue  # outside the folder, the folder itself, or below it
            name = os.path.basename(full)
            if PID_SCRATCH.search(name):
                continue
            if name not in found:
                found.append(name)
            creates = call in ("creat", "mkdir", "mkdirat", "mknod", "mknodat") or \
                call.startswith("open") and "O_CREAT" in args or \
                call.startswith(("rename", "link", "symlink")) and i == len(strings) - 1
            if ok and creates:
                made.add(name)
    return found, made


class Session(killtest.Scenario):
    def __init__(self, seed):
        super().__init__(seed)
        self.names = []  # [(name, role, read, written)]
        self.said = b""  # what the clean run says


class Cell:
    def __init__(self, sc, name, role, kind, read, written):
        self.sc, self.name, self.role, self.kind = sc, name, role, kind
        self.read, self.written = read, written

    @property
    def label(self):
        return f"{self.sc.name} {self.name} {self.kind} ({self.role})"

    def checks(self):
        wanted = EXPECTED.get(self.role, {}).get(self.kind, ())
        if self.kind == "readonly" and not self.written:
            return ()  # a file the run only reads may well be read-only
        if WRITTEN_ONLY in wanted and not self.written:
            wanted = tuple(c for c in wanted if c in (NAMED, CAUSE))
        return wanted

    def waits(self):
        """Whether the role lets the run wait in this cell: a FIFO or device read as a stream or written in
        place."""
        if self.kind == "fifo":
            return self.role in (TEXT, OUTPUT, LISTING)
        return self.kind in ("null", "zero") and self.role in (TEXT, OUTPUT, LISTING)

    @property
    def as_nobody(self):
        return self.kind in ("noperm", "readonly") and os.geteuid() == 0


def kind_of(path):
    """What is at path, without following a link: a short text (None: nothing)."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return "link -> " + os.readlink(path)
    if stat.S_ISFIFO(st.st_mode):
        return "FIFO"
    if stat.S_ISDIR(st.st_mode):
        return "folder"
    if stat.S_ISCHR(st.st_mode):
        return f"character device {os.major(st.st_rdev)},{os.minor(st.st_rdev)}"
    if stat.S_ISBLK(st.st_mode):
        return "block device"
    if stat.S_ISSOCK(st.st_mode):
        return "socket"
    return "regular file"


def tree(top):
    """Every entry below top: relative path -> (kind, mode, bytes of a regular file)."""
    found = {}
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            path = os.path.join(root, n)
            st = os.lstat(path)
            data = None
            if stat.S_ISREG(st.st_mode):
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    data = None  # (without root, a file of mode 000)
            found[os.path.relpath(path, top)] = (kind_of(path), stat.S_IMODE(st.st_mode), data)
    return found


def shell_arrange(cell, content_file):
    """The shell commands that make a cell's kind at its name in the run's folder (the current one), for
    a reproducer; content_file: a file holding the bytes the name gets, or None."""
    n = shlex.quote(cell.name)
    k = cell.kind
    fill = f"cp ../{shlex.quote(content_file)} {n}" if content_file else f": > {n}"
    return {
        "fifo": f"mkfifo {n}",
        "folder": f"mkdir {n}",
        "dangling": f"mkdir -p away && ln -s away/{n} {n}",
        "loop": f"ln -s {n} {n}",
        "noperm": f"{fill} && chmod 000 {n}",
        "readonly": f"{fill} && chmod 444 {n}",
        "null": f"mknod {n} c 1 3",
        "zero": f"mknod {n} c 1 5",
        "empty": f": > {n}",
        "planted": f"chmod 1777 . && mkdir -p ../outside && {fill.replace(' ' + n, ' ../outside/' + n)} && "
                   f"chmod 600 ../outside/{n} && setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups -- "
                   f"ln -s \"$PWD/../outside/{cell.name}\" {n}",
    }[k]


class Sweep(killtest.KillTest):
    def __init__(self, a):
        super().__init__(a)
        # A folder of its own, open to the second user who runs the cells on permissions.
        os.rmdir(self.work)
        self.work = tempfile.mkdtemp(prefix="zelm-kind-")
        os.chmod(self.work, 0o755)
        self.loader = fuzz.SeedLoader(self.build, self.work)
        self.failures = []  # (cell, problems, how the run ended)
        self.held = 0

    def prepare(self, sc):
        """The clean runs and the trace: the names of the session; None, or why it cannot be swept."""
        why = self.set_up(sc, kills=False)
        if why:
            return why
        with tempfile.TemporaryDirectory(prefix="trace-", dir=self.work) as d:
            killtest.write_files(d, sc.seed.base)
            trace_to = d + ".trace"
            o = hostile.run_program("strace", ["-f", "-qq", "-y", "-o", trace_to, "-e", "trace=%file",
                                               self.exe(sc.seed.program)] + sc.seed.args,
                                    sc.seed.stdin, d, TOP, max(60.0, 20 * sc.seconds))
            with open(trace_to, encoding="latin-1") as f:
                text = f.read()
            os.unlink(trace_to)
            diffs = killtest.differences(o.status, killtest.files_of(d), *sc.clean)
            if diffs:
                return f"the traced run differs from the clean run: {'; '.join(diffs)}"
            sc.said = o.out + o.err
            names, made = named_in_trace(text, os.path.realpath(d))
            for name in names:
                read = name in sc.seed.base
                written = name in made or sc.clean[1].get(name) != sc.seed.base.get(name)
                if read or written:  # (a name only looked for, such as a map of another type, is not used)
                    sc.names.append((name, role_of(sc.seed.program, name, read, written), read, written))
        return None

    def content(self, cell):
        """The bytes a name holds before the run where the kind keeps bytes: the session's file, else the
        clean run's."""
        return cell.sc.seed.base.get(cell.name, cell.sc.clean[1].get(cell.name, b""))

    def arrange(self, cell, top):
        """Makes the cell's folders under top (run/, the run's folder; outside/, beside it; tmp/, its
        TMPDIR) and the kind at the name. Returns the feeder or the reader of a FIFO, or None."""
        run, outside, tmp = (os.path.join(top, p) for p in ("run", "outside", "tmp"))
        killtest.write_files(run, cell.sc.seed.base)
        os.makedirs(outside)
        with open(os.path.join(outside, "neighbour"), "wb") as f:
            f.write(b"a file beside the run's folder\n")
        os.makedirs(tmp)
        os.chmod(tmp, 0o1777)
        os.chmod(top, 0o755)
        path = os.path.join(run, cell.name)
        if os.path.lexists(path):
            os.unlink(path)
        k, helper = cell.kind, None
        if k == "fifo":
            os.mkfifo(path, 0o666)
            if cell.waits():
                helper = fuzz.EndlessWriter(path, self.content(cell)) if cell.role == TEXT else \
                    faulttest.PipeReader(path)
        elif k == "folder":
            os.mkdir(path)
        elif k == "dangling":
            os.makedirs(os.path.join(run, "away"), exist_ok=True)
            os.symlink(os.path.join("away", cell.name), path)
        elif k == "loop":
            os.symlink(cell.name, path)
        elif k in ("noperm", "readonly", "empty"):
            with open(path, "wb") as f:
                f.write(b"" if k == "empty" else self.content(cell))
            os.chmod(path, {"noperm": 0o000, "readonly": 0o444, "empty": 0o644}[k])
        elif k in ("null", "zero"):
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(*(NULL_DEVICE if k == "null" else ZERO_DEVICE)))
        elif k == "planted":
            os.chmod(run, 0o1777)
            target = os.path.join(outside, cell.name)
            with open(target, "wb") as f:
                f.write(self.content(cell) or b"root only\n")
            os.chmod(target, 0o600)
            os.symlink(target, path)
            os.lchown(path, NOBODY, NOBODY)
        if cell.as_nobody:
            for where in (run, tmp):
                os.lchown(where, NOBODY, NOBODY)
                for root, dirs, files in os.walk(where):
                    for n in dirs + files:
                        os.lchown(os.path.join(root, n), NOBODY, NOBODY)
        return helper

    def command(self, cell):
        exe = [self.exe(cell.sc.seed.program)] + cell.sc.seed.args
        if cell.as_nobody:
            return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"] + exe
        return exe

    def limit(self, cell):
        return max(LONG_LIMIT if cell.waits() else SHORT_LIMIT, TIMES_CLEAN * cell.sc.seconds)

    def run_cell(self, cell):
        with tempfile.TemporaryDirectory(prefix="cell-", dir=self.work) as top:
            helper = self.arrange(cell, top)
            run = os.path.join(top, "run")
            before = tree(top)
            cmd = self.command(cell)
            limit = self.limit(cell)
            o = hostile.run_program(cmd[0], cmd[1:], cell.sc.seed.stdin, run, TOP, limit,
                                    {"TMPDIR": os.path.join(top, "tmp")})
            if isinstance(helper, fuzz.EndlessWriter):
                helper.stop()
                helper.thread.join(5)
            elif helper:
                helper.finish()
            after = tree(top)
            problems = self.judge(cell, o, before, after, limit)
            left = {p.split(os.sep, 1)[1]: v[2] for p, v in after.items()
                    if p.startswith("run" + os.sep) and v[2] is not None}
        with self.lock:
            if problems:
                self.failures.append((cell, problems, "timeout" if o.timed_out else f"status {o.status}"))
            else:
                self.held += 1
        if problems:
            self.record(cell, o, problems, left)
        return problems

    def judge(self, cell, o, before, after, limit):
        """The problems of a cell's run: the general rules, then the table's for its role and kind."""
        checks = cell.checks()
        name = cell.name
        at = os.path.join("run", name)
        said = faulttest.said_new(o, cell.sc)
        named = any(name.encode("latin-1") in ln for ln in said)
        problems = []
        if o.timed_out:
            return [f"hang: no end within {limit:g} s"] + self.outside(before, after, cell)
        if o.status not in hostile.CLEAN_STATUSES:
            problems.append(f"crash: {'signal ' + str(-o.status) if o.status < 0 else 'status ' + str(o.status)}")
        m = hostile.SANITIZER_REPORT.search(o.err)
        if m:
            problems.append("sanitizer report: " + o.err[m.start():m.start() + 120].decode("utf-8", "replace")
                            .splitlines()[0])
        if o.status == 1 and not named:
            problems.append(f"status 1 without a line naming {name}")
        elif REFUSED in checks and o.status == 0:
            problems.append(f"status 0, not refused with status 1{'' if named else ' (no line names it)'}")
        elif NAMED in checks and not named:
            problems.append(f"status {o.status} without a line naming {name}")
        if CAUSE in checks and named and \
                not any(name.encode("latin-1") in ln and b"Permission denied" in ln for ln in said):
            problems.append(f"no line naming {name} says \"Permission denied\"")
        if cell.kind in NODE_KINDS and MAY_GO not in checks:
            was, now = before[at][0], after.get(at, (None,))[0]
            if now != was:
                problems.append(f"{name} was {was}, is now {now or 'gone'}")
        if MAY_GO in checks and cell.kind == "dangling" and os.path.join("run", "away", name) in after:
            problems.append(f"followed: a file made where the link {name} leads")
        if NOTHING in checks:
            changed = [p for p, v in after.items() if os.path.dirname(p) == "run" and p != at and
                       before.get(p) != v and not killtest.is_scratch(p)]
            gone = [p for p in before if os.path.dirname(p) == "run" and p != at and p not in after]
            if changed or gone:
                problems.append(f"changed though {name} may not be written: "
                                f"{' '.join(os.path.basename(p) for p in changed + gone)}")
        return problems + self.outside(before, after, cell)

    @staticmethod
    def outside(before, after, cell):
        """The files outside the run's folder that the run changed: beside it (where a planted link leads)
        and in its temporary folder."""
        problems = []
        for p in sorted(set(before) | set(after)):
            if p == "run" or p.startswith("run" + os.sep):
                continue
            if before.get(p) != after.get(p):
                what = "made" if p not in before else "removed" if p not in after else "changed"
                problems.append(f"outside the run's folder: {p} {what}")
        return problems

    def record(self, cell, o, problems, left):
        sc = cell.sc
        key = (sc.name, cell.name, cell.kind)
        folder = self.findings.first(key, f"{sc.seed.program}-{sc.seed.name}")
        status = "timeout" if o.timed_out else f"status {o.status}"
        if folder is None:
            return
        where = os.path.join(self.out, folder)
        killtest.write_files(os.path.join(where, "files"), sc.seed.base)
        killtest.write_files(os.path.join(where, "after"), left)
        content = None
        data = self.content(cell) or (b"root only\n" if cell.kind == "planted" else b"")
        if cell.kind in ("noperm", "readonly", "planted") and data:
            content = "content"
            with open(os.path.join(where, content), "wb") as f:
                f.write(data)
        with open(os.path.join(where, "stdin.txt"), "wb") as f:
            f.write(sc.seed.stdin)
        with open(os.path.join(where, "output.txt"), "wb") as f:
            f.write(o.out + o.err)
        exe = "SOURCE_TREE/" + os.path.relpath(self.exe(sc.seed.program), TOP)
        nobody = f"setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups -- " if cell.as_nobody else ""
        with open(os.path.join(where, "cmd.txt"), "w", encoding="utf-8") as f:
            f.write(f"# {sc.name}: {cell.name} ({cell.role}) {KIND_TEXT[cell.kind]}; {status}\n")
            f.write(f"mkdir -p SCRATCH/tmp && chmod 1777 SCRATCH/tmp && cp -r files SCRATCH/run && "
                    f"cp stdin.txt {'content ' if content else ''}SCRATCH/ && cd SCRATCH/run && "
                    f"rm -f {shlex.quote(cell.name)} && {shell_arrange(cell, content)}"
                    f"{f' && chown -R {NOBODY}:{NOBODY} . ../tmp' if cell.as_nobody else ''}\n")
            if cell.kind == "fifo" and cell.waits():
                f.write(f"# {'feed it: cat ../../files/' + cell.name + ' > ' if cell.role == TEXT else 'read it: cat '}"
                        f"{shlex.quote(cell.name)} (in a second shell)\n")
            f.write(f"TMPDIR=$PWD/../tmp zelm=SOURCE_TREE {nobody}{exe} {' '.join(sc.seed.args)}".rstrip() +
                    " < ../stdin.txt\n")
            for p in problems:
                f.write(f"# {p}\n")


# The README session of each program: the short form's sessions.
SHORT = [s for s in killtest.SCENARIOS if s != "kestravo/ffedit"]


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--short", action="store_true", help="the README session of each program only")
    p.add_argument("--kinds", default=",".join(KINDS), help=f"comma-separated kinds (default all: {','.join(KINDS)})")
    killtest.common_options(p, "nothing (the sweep draws nothing, and takes every cell in turn)", "kind-findings")
    a = p.parse_args(argv)
    if not shutil.which("strace"):
        print("strace is not installed (scripts/setup.sh installs it)", file=sys.stderr)
        return 2
    kinds = [k.strip() for k in a.kinds.split(",") if k.strip()]
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        print(f"unknown kinds: {', '.join(unknown)} (known: {', '.join(KINDS)})", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        left = [k for k in kinds if k in ROOT_KINDS]
        kinds = [k for k in kinds if k not in ROOT_KINDS]
        if left:
            print(f"not root: the kinds {', '.join(left)} are left out (mknod, a second user)", flush=True)
    wanted = killtest.chosen_scenarios(a.scenarios)
    if wanted is None:
        return 2
    if a.short:
        wanted = [w for w in wanted if w in SHORT]
    sw = Sweep(a)
    sessions = []
    start = time.monotonic()
    try:
        loaded = sw.load(wanted)
        if loaded is None:
            return 2
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            ready = [(sc, pool.submit(sw.prepare, sc)) for sc in (Session(s) for s in loaded)]
        for sc, f in ready:
            why = f.result()
            if why:
                sw.setup_failures.append(f"{sc.name}: {why}")
                print(sw.setup_failures[-1], flush=True)
            else:
                sessions.append(sc)
        cells = [Cell(sc, name, role, kind, read, written) for sc in sessions
                 for name, role, read, written in sc.names for kind in kinds]
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            for f in [pool.submit(sw.run_cell, c) for c in cells]:
                f.result()
    finally:
        shutil.rmtree(sw.work, ignore_errors=True)

    print(f"{len(cells)} cells in {time.monotonic() - start:.0f} s (kinds {', '.join(kinds)}), the files of each "
          f"session:")
    for sc in sessions:
        print(f"  {sc.name}: {' '.join(f'{n} ({r})' for n, r, _, _ in sc.names)}")
    print(f"{sw.held} held, {len(sw.failures)} failed")
    if sw.failures:
        print("failing cells (session, file, kind, role: what happened):")
        for cell, problems, status in sorted(sw.failures, key=lambda f: (f[0].sc.name, f[0].name,
                                                                          KINDS.index(f[0].kind))):
            print(f"  {cell.sc.name:<17} {cell.name:<15} {cell.kind:<8} {'(' + cell.role + ')':<15} "
                  f"{status}: {'; '.join(problems)}")
        print(f"reproducers in {sw.out}")
    for text in sw.setup_failures:
        print(f"FAILED {text}")
    if sw.failures or sw.setup_failures:
        return 1
    print("every cell held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
