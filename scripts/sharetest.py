#!/usr/bin/python3
"""Share test: the README examples run in a folder on an sshfs share whose remote user is not the runner.

sshfs shows each file with the uid that the remote side gives it (its default mapping, idmap=none): a
file the runner makes through the mount belongs to the remote user, not to the runner. The programs judge
whose a name is by its owner (another user's file is never written, replaced or removed, and a private
folder of their own is told from another user's by it), so on such a share every file a run makes reads
as another user's, as soon as it is made. A run there must still end as in a folder of one's own: its
outputs written, its private folders (".aside<pid>_<n>"), scratch files ("NAME.new<pid>_<n>") and lock
file gone, and not a word of "another user".

The share is made here, on this machine alone: a second local user of uid 1414 (zelmshare, made with
useradd when no user has that uid, and left afterwards for the next pass: a user cannot be removed
safely while another pass may use it), a scratch folder with a host key and a client key of this run's
own (ed25519, no passphrase), an sshd of its own on 127.0.0.1 at a free port drawn from 20000-40000
(internal sftp, the client key alone let in), and the user's export folder mounted with sshfs. However
the pass ends, the mount is unmounted (fusermount -u), the sshd stopped and the scratch folder removed;
/run/sshd, which sshd needs and the openssh-server package makes at boot, is made when missing and
left. It needs root, /dev/fuse, sshd and sshfs (scripts/setup.sh installs both): where one is missing
or the share cannot be mounted, the pass says why and fails, or with --allow-skip prints
"sharetest: skipped (...)" and ends with status 0.

On the mount it runs every example of README.md (taken as scripts/readme_examples.py takes them: the
block after each marker "<!-- example: NAME writes: FILES -->"), each in a fresh folder of the mount
that the block fills with its copy of the bundled sample: the block's folder ${TMPDIR:-/tmp}/zelm-$(id -u)
stands for one on the mount, $zelm/build for the build given, zelm names the top of the repository (the
working directory too), and the programs' own TMPDIR is a local scratch folder. Each example is four
checks:

  NAME/status          the block (bash -e -o pipefail) ends with status 0
  NAME/writes          every file the marker names is there, a regular file
  NAME/leaves-nothing  the folder holds the sample's files and the marker's, and nothing else: no
                       private folder (.aside*), no scratch file (*.new<pid>_<n>), no lock file (*.LCK)
                       the marker does not name, no other name; the programs' TMPDIR is left empty
  NAME/no-another-user no line the block prints says "another user"

Then RASTOVE runs twice in a row on a fresh copy of samples/convert (answers "OLD.EXP" and an empty
line, as in its example), as a user who pastes the example twice runs it: the second run finds OLD.EXP
converted already. 82-byte records are one of the layouts RASTOVE reads, so the second run converts the
file again, into the same bytes, says nothing but its prompts (as in a folder of one's own) and ends as
the first: for each run, rastove-twice/RUN-status (status 0), RUN-no-another-user, RUN-converts
(OLD.EXP made of 82-byte records ending in CR LF; after the second run, byte for byte as after the
first) and RUN-leaves-nothing (no RASTOVE.OLD, RASTOVE.TMP, OLD.LCK, private folder or other new name).

Besides: share/uid, a file the runner makes on the mount shows uid 1414 (else the pass proves nothing),
and share/cleanup, the mount gone, sshfs and the sshd ended and the scratch folder removed; a pass
stopped by a signal cleans up all the same and fails share/run. One line a check ("PASS name", or "FAIL name: why",
with what the run printed on indented lines after it), then "N passed, N failed".

  scripts/sharetest.py                       # on build/
  scripts/sharetest.py --build build-san --jobs 2
  scripts/sharetest.py --only rastove,holma  # those examples alone (and RASTOVE twice)

Exit status: 0 when every check passed (or the pass was skipped with --allow-skip), 1 when a check failed
or the share could not be made, 2 on a wrong argument. Standard library only.
"""
import argparse
import concurrent.futures
import os
import pwd
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARE_UID = 1414
SHARE_USER = "zelmshare"
PORTS = (20000, 40000)
# How long the share may take to come up, and a block to run (the whole pass takes a few seconds).
START_SECONDS = 20
BLOCK_SECONDS = 150
# The folder of an example, as a block names it; it stands for a folder on the mount here.
USER_FOLDER = "${TMPDIR:-/tmp}/zelm-$(id -u)"
SAMPLE_COPY = re.compile(r"\bcp samples/([\w.-]+)/\* ")
ANOTHER_USER = re.compile(r"another user", re.I)
# A private folder of a run, and the path of a name inside it.
ASIDE_FOLDER = re.compile(r"^\.aside([0-9]+)_([0-9]+)(?:/(.*))?$")
FIXED_SCRATCH = ("PLOTFL.TMP", "RASTOVE.OLD", "RASTOVE.TMP")
SCRATCH = re.compile(r".*\.new[0-9]+_[0-9]+$")
# What a block prints of a failure on the lines after its FAIL line, at most.
SHOWN_LINES = 12


def readme_examples():
    """[(name, files, block)] of README.md, by scripts/readme_examples.py where it can be imported (it
    needs gemmi and numpy for its readers), else by the same marker."""
    with open(os.path.join(TOP, "README.md")) as fh:
        text = fh.read()
    sys.dont_write_bytecode = True  # (nothing of this pass is left in the checkout)
    sys.path.insert(0, os.path.join(TOP, "scripts"))
    try:
        import readme_examples as examples_script
        return examples_script.examples(text)
    except ImportError:
        marker = re.compile(r"^<!-- example: (\S+) writes: (.*?) -->\n```sh\n(.*?)^```", re.M | re.S)
        return [(m.group(1), shlex.split(m.group(2)), m.group(3)) for m in marker.finditer(text)]


class Checks:
    """The checks said so far, each on its line as it is made."""

    def __init__(self):
        self.passed = self.failed = 0

    def say(self, name, problems, shown=()):
        if problems:
            self.failed += 1
            print(f"FAIL {name}: {'; '.join(problems)}")
            for line in shown:
                print("    " + line)
        else:
            self.passed += 1
            print(f"PASS {name}")
        sys.stdout.flush()


def run(argv, **kw):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kw)


class Share:
    """The sshfs mount of SHARE_USER's export folder through an sshd of this pass's own. set_up() returns
    None, or why the share cannot be had; tear_down() undoes whatever set_up() did, and returns what it
    could not undo."""

    def __init__(self):
        self.work = self.mount = self.export = None
        self.sshd = self.sshfs = None
        self.port = None
        self.user = SHARE_USER

    def set_up(self):
        if os.geteuid() != 0:
            return "needs root (a second user, an sshd, a FUSE mount)"
        if not os.path.exists("/dev/fuse"):
            return "no /dev/fuse"
        for tool in ("/usr/sbin/sshd", "ssh-keygen", "sshfs", "fusermount"):
            if not shutil.which(tool):
                return f"{tool} is not installed (scripts/setup.sh installs openssh-server and sshfs)"
        why = self.take_user()
        if why:
            return why
        # Traversable by the share's user: sshd reads the authorized keys as that user.
        self.work = tempfile.mkdtemp(prefix="zelm-share-")
        os.chmod(self.work, 0o711)
        self.export = os.path.join(self.work, "export")
        self.mount = os.path.join(self.work, "mnt")
        os.mkdir(self.export, 0o755)
        os.chown(self.export, SHARE_UID, SHARE_UID)
        os.mkdir(self.mount, 0o700)
        for key in ("host", "client"):
            r = run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", f"zelm-share-{key}",
                     "-f", os.path.join(self.work, key)])
            if r.returncode != 0:
                return f"ssh-keygen: {r.stderr.strip()}"
        shutil.copyfile(os.path.join(self.work, "client.pub"), os.path.join(self.work, "authorized_keys"))
        os.chmod(os.path.join(self.work, "authorized_keys"), 0o644)
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        why = self.start_sshd()
        return why or self.start_sshfs()

    def take_user(self):
        """The user of uid SHARE_UID, made when there is none."""
        try:
            self.user = pwd.getpwuid(SHARE_UID).pw_name
        except KeyError:
            try:
                other = pwd.getpwnam(SHARE_USER).pw_uid
                return f"the user {SHARE_USER} has uid {other}, not {SHARE_UID}"
            except KeyError:
                pass
            # A password field of "*" lets no password in, yet is no locked account, which sshd (without
            # PAM) would refuse a key for as well.
            r = run(["useradd", "-u", str(SHARE_UID), "-M", "-s", "/bin/sh", "-p", "*", SHARE_USER])
            if r.returncode != 0:
                return f"useradd: {r.stderr.strip()}"
            self.user = SHARE_USER
        return None

    def start_sshd(self):
        config = os.path.join(self.work, "sshd_config")
        log = os.path.join(self.work, "sshd.log")
        tried = []
        for _ in range(5):
            self.port = free_port()
            with open(config, "w") as fh:
                fh.write(f"Port {self.port}\n"
                         "ListenAddress 127.0.0.1\n"
                         f"HostKey {self.work}/host\n"
                         f"PidFile {self.work}/sshd.pid\n"
                         f"AuthorizedKeysFile {self.work}/authorized_keys\n"
                         f"AllowUsers {self.user}\n"
                         "StrictModes no\n"
                         "UsePAM no\n"
                         "PasswordAuthentication no\n"
                         "KbdInteractiveAuthentication no\n"
                         "PubkeyAuthentication yes\n"
                         "PermitRootLogin no\n"
                         "Subsystem sftp internal-sftp\n")
            with open(log, "a") as fh:
                # -D: the pass's own child, stopped by its id; -e: what it says goes to the log.
                self.sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                             stdout=fh, stderr=fh, start_new_session=True)
            deadline = time.monotonic() + START_SECONDS
            while time.monotonic() < deadline and self.sshd.poll() is None:
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                        return None
                except OSError:
                    time.sleep(0.1)
            self.stop_sshd()
            with open(log) as fh:
                tried.append(f"port {self.port}: " + " / ".join(fh.read().strip().splitlines()[-3:]))
        return "sshd did not start: " + "; ".join(tried)

    def start_sshfs(self):
        options = ",".join([f"IdentityFile={self.work}/client", "StrictHostKeyChecking=no",
                            "UserKnownHostsFile=/dev/null", f"port={self.port}", "BatchMode=yes", "LogLevel=ERROR"])
        log = os.path.join(self.work, "sshfs.log")
        with open(log, "w") as fh:
            # -f: the pass's own child, which ends when its mount is unmounted.
            self.sshfs = subprocess.Popen(["sshfs", "-f", "-o", options, f"{self.user}@127.0.0.1:{self.export}",
                                           self.mount], stdin=subprocess.DEVNULL, stdout=fh, stderr=fh,
                                          start_new_session=True)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and self.sshfs.poll() is None:
            if os.path.ismount(self.mount):
                return None
            time.sleep(0.1)
        with open(log) as fh:
            said = " / ".join(fh.read().strip().splitlines()[-4:])
        return f"sshfs did not mount {self.export}: {said or 'no word'}"

    def stop_sshd(self):
        # A connection's processes, once its client is gone, are let end and be reaped by the sshd that
        # made them, before the sshd itself is stopped: none is left to the machine.
        deadline = time.monotonic() + 10
        while self.sshd and self.sshd.poll() is None and children(self.sshd.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if self.sshd and self.sshd.poll() is None:
            self.sshd.terminate()
            try:
                self.sshd.wait(10)
            except subprocess.TimeoutExpired:
                self.sshd.kill()
                self.sshd.wait()

    def tear_down(self):
        """Unmounts, then stops sshfs and sshd (a connection's own sshd process ends with sshfs's client),
        then removes the scratch folder; returns what it could not undo."""
        left = []
        mounted = self.mount and os.path.ismount(self.mount)
        if mounted:
            for _ in range(10):
                r = run(["fusermount", "-u", self.mount])
                if r.returncode == 0 or not os.path.ismount(self.mount):
                    break
                time.sleep(0.5)
            else:
                # A mount still in use: detached now, gone once the last user lets it go.
                run(["fusermount", "-u", "-z", self.mount])
                left.append(f"the mount was busy ({r.stderr.strip()}): unmounted lazily")
        if self.sshfs:
            try:
                # sshfs ends once its mount is gone; one that never mounted is waiting for nothing.
                self.sshfs.wait(10 if mounted else 0)
            except subprocess.TimeoutExpired:
                os.killpg(self.sshfs.pid, signal.SIGKILL)
                self.sshfs.wait()
                if mounted:
                    left.append("sshfs did not end after the unmount: killed")
        self.stop_sshd()
        if self.sshd and self.sshd.poll() is None:
            left.append(f"sshd (pid {self.sshd.pid}) still runs")
        if self.work:
            if self.mount and os.path.ismount(self.mount):
                left.append(f"{self.mount} is still mounted; {self.work} is left")
            else:
                shutil.rmtree(self.work, ignore_errors=True)
                if os.path.exists(self.work):
                    left.append(f"{self.work} could not be removed")
        return left


def children(pid):
    """The ids of the processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as fh:
                    # The name in parentheses may hold blanks: the fields after its last ")" are plain.
                    fields = fh.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def free_port():
    """A port in PORTS that nothing listens on now (sshd may still lose it to another program)."""
    for _ in range(100):
        port = random.randint(*PORTS)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    return random.randint(*PORTS)


class Blocks:
    """The blocks running now: a pass that is stopped ends them, and starts no other, before it unmounts
    the share they work on."""

    def __init__(self):
        self.lock = threading.Lock()
        self.running = set()
        self.stopped = False

    def run(self, block, cwd, tmp):
        """(status, output) of a block run by bash -e -o pipefail; status None when it did not end in time
        (its process group is then killed) or the pass was stopped."""
        env = dict(os.environ, zelm=TOP, TMPDIR=tmp)
        with self.lock:
            if self.stopped:
                return None, "(not run: the pass was stopped)"
            p = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", block], cwd=cwd, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 errors="replace", start_new_session=True)
            self.running.add(p)
        try:
            out, _ = p.communicate(timeout=BLOCK_SECONDS)
            return p.returncode, out
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
            return None, out
        finally:
            with self.lock:
                self.running.discard(p)

    def stop(self):
        with self.lock:
            self.stopped = True
            for p in self.running:
                if p.returncode is None:
                    os.killpg(p.pid, signal.SIGKILL)


BLOCKS = Blocks()


def names_under(folder):
    """Every file and folder under folder, as relative paths (folders ending in /)."""
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, d), folder) + "/" for d in dirs]
        found += [os.path.relpath(os.path.join(root, f), folder) for f in files]
    return sorted(found)


def leftovers(folder, allowed):
    """What folder holds beyond the names allowed, each said as what it is; the private folders of one run
    (.aside<pid>_<n>, n = 1, 2, ...) are said together, with what they hold."""
    said, aside = [], {}
    for name in names_under(folder):
        top = name.split("/")[0]
        if top in allowed:
            continue
        m = ASIDE_FOLDER.match(name)
        if m:
            aside.setdefault(m.group(1), []).append((int(m.group(2)), m.group(3)))
            continue
        base = name.rstrip("/").split("/")[-1]
        if base.startswith(".aside"):
            kind = "a private name"
        elif SCRATCH.match(base):
            kind = "a scratch name"
        elif base.endswith(".LCK"):
            kind = "a lock file"
        elif base in FIXED_SCRATCH or base.endswith(".NEW"):
            kind = "a fixed scratch name"
        else:
            kind = "a folder" if name.endswith("/") else "a file"
        said.append(f"{name} ({kind})")
    for pid, entries in sorted(aside.items()):
        numbers = sorted({n for n, _ in entries})
        inside = sorted({rest for _, rest in entries if rest})
        span = f"{numbers[0]}" if len(numbers) == 1 else f"{numbers[0]}..{numbers[-1]}"
        said.append(f".aside{pid}_{span} ({len(numbers)} private folder(s), "
                    + (f"holding {', '.join(inside)})" if inside else "empty)"))
    return said


def another_user_lines(out):
    return [line for line in out.splitlines() if ANOTHER_USER.search(line)]


def tail(out):
    lines = out.rstrip("\n").splitlines()
    return (["..."] if len(lines) > SHOWN_LINES else []) + lines[-SHOWN_LINES:]


def sample_files(block):
    """The names of the bundled sample the block copies into its folder (none for a block that copies
    none)."""
    m = SAMPLE_COPY.search(block)
    if not m:
        return set()
    folder = os.path.join(TOP, "samples", m.group(1))
    return {n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))}


def example(name, files, block, build, root, scratch):
    """The checks of one README example run on the share: [(check, problems, shown lines)]."""
    if USER_FOLDER not in block:
        return [(f"{name}/status", [f"the block names no folder {USER_FOLDER} to run in"], block.splitlines())]
    here = os.path.join(root, name)
    text = block.replace("$zelm/build", shlex.quote(build)).replace(USER_FOLDER, shlex.quote(root))
    tmp = tempfile.mkdtemp(prefix=f"{name}-", dir=scratch)
    start = time.monotonic()
    status, out = BLOCKS.run(text, TOP, tmp)
    seconds = time.monotonic() - start
    checks = []
    if status == 0:
        checks.append((f"{name}/status", [], []))
    else:
        said = f"no end within {BLOCK_SECONDS} s" if status is None else f"status {status}"
        checks.append((f"{name}/status", [said + f" after {seconds:.1f} s"], tail(out)))
    missing = [f for f in files if not os.path.isfile(os.path.join(here, f))]
    checks.append((f"{name}/writes", [f"{f} is not there" for f in missing], []))
    if os.path.isdir(here):
        left = leftovers(here, sample_files(block) | set(files))
        problems = ["left behind: " + ", ".join(left)] if left else []
    else:
        problems = [f"no folder {here}"]
    in_tmp = names_under(tmp)
    if in_tmp:
        problems.append("left in the programs' TMPDIR: " + ", ".join(in_tmp))
    checks.append((f"{name}/leaves-nothing", problems, []))
    lines = another_user_lines(out)
    checks.append((f"{name}/no-another-user", [f"{len(lines)} line(s) say \"another user\""] if lines else [], lines))
    return checks


def is_records(data):
    """Whether data is made of 82-byte records: 80 characters, CR and LF."""
    return bool(data) and len(data) % 82 == 0 and all(data[i + 80:i + 82] == b"\r\n"
                                                        for i in range(0, len(data), 82))


def rastove_twice(build, root, scratch):
    """RASTOVE on OLD.EXP of a fresh copy of samples/convert, then again on what it made."""
    here = os.path.join(root, "rastove-twice")
    sample = os.path.join(TOP, "samples", "convert")
    os.mkdir(here)
    names = sorted(n for n in os.listdir(sample) if os.path.isfile(os.path.join(sample, n)))
    for n in names:
        shutil.copyfile(os.path.join(sample, n), os.path.join(here, n))
    tmp = tempfile.mkdtemp(prefix="rastove-twice-", dir=scratch)
    command = f"printf 'OLD.EXP\\n\\n' | {shlex.quote(os.path.join(build, 'convert', 'rastove', 'rastove'))}"
    checks, first = [], None
    for run_name in ("first", "second"):
        status, out = BLOCKS.run(command, here, tmp)
        shown = tail(out)
        checks.append((f"rastove-twice/{run_name}-status", [] if status == 0 else [f"status {status}"], shown))
        lines = another_user_lines(out)
        checks.append((f"rastove-twice/{run_name}-no-another-user",
                       [f"{len(lines)} line(s) say \"another user\""] if lines else [], lines))
        try:
            with open(os.path.join(here, "OLD.EXP"), "rb") as fh:
                data = fh.read()
        except OSError as e:
            data, problems = None, [f"OLD.EXP: {e.strerror}"]
        else:
            problems = [] if is_records(data) else ["OLD.EXP is not made of 82-byte records ending in CR LF"]
        if run_name == "first":
            first = data
        elif data is not None and first is not None and data != first:
            problems.append(f"OLD.EXP differs from the first run's ({len(data)} bytes, not {len(first)})")
        checks.append((f"rastove-twice/{run_name}-converts", problems, shown if problems else []))
        left = leftovers(here, set(names)) + names_under(tmp)
        checks.append((f"rastove-twice/{run_name}-leaves-nothing", ["left behind: " + ", ".join(left)] if left else [],
                       []))
    return checks


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--build", default=os.path.join(TOP, "build"), help="the build to run (default build/)")
    p.add_argument("--jobs", type=int, default=4, help="examples run at once (default 4)")
    p.add_argument("--only", help="the README examples to run, by name, separated by commas (default all)")
    p.add_argument("--allow-skip", action="store_true",
                   help="where the share cannot be had (not root, no /dev/fuse, sshd or sshfs), say so and end "
                        "with status 0")
    a = p.parse_args(argv)
    build = os.path.abspath(a.build)
    chosen = readme_examples()
    if a.only:
        wanted = a.only.split(",")
        unknown = [w for w in wanted if w not in [n for n, _, _ in chosen]]
        if unknown:
            print(f"sharetest: no README example {', '.join(unknown)}", file=sys.stderr)
            return 2
        chosen = [e for e in chosen if e[0] in wanted]
    missing = [prog for prog in ("powder/darvilo", "convert/rastove/rastove")
               if not os.path.isfile(os.path.join(build, prog))]
    if missing:
        print(f"sharetest: not built in {build}: {', '.join(missing)}", file=sys.stderr)
        return 1

    # A pass stopped by a signal still unmounts and stops its sshd, and says it did not end.
    stopped_by = []

    def stop(signum, _frame):
        stopped_by.append(signum)
        raise SystemExit(128 + signum)
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, stop)

    checks = Checks()
    share = Share()
    start = time.monotonic()
    skipped = False
    pool = None
    try:
        why = share.set_up()
        if why:
            if a.allow_skip:
                skipped = True
                print(f"sharetest: skipped ({why})")
                return 0
            checks.say("share/set-up", [why])
            return 1
        print(f"share: {share.user}@127.0.0.1:{share.export} (sshd on port {share.port}) mounted at {share.mount}",
              flush=True)
        root = os.path.join(share.mount, "examples")
        os.mkdir(root)
        probe = os.path.join(share.mount, "uid-probe")
        with open(probe, "w"):
            pass
        shown_uid = os.stat(probe).st_uid
        os.unlink(probe)
        checks.say("share/uid", [] if shown_uid == SHARE_UID else
                   [f"a file the runner makes shows uid {shown_uid}, not {SHARE_UID}: the share tests nothing"])
        scratch = tempfile.mkdtemp(prefix="tmp-", dir=share.work)
        pool = concurrent.futures.ThreadPoolExecutor(max(1, a.jobs))
        futures = [pool.submit(example, n, f, b, build, root, scratch) for n, f, b in chosen]
        futures.append(pool.submit(rastove_twice, build, share.mount, scratch))
        for future in futures:
            for name, problems, shown in future.result():
                checks.say(name, problems, shown)
    finally:
        # Nothing cuts the clean-up short: a second signal is let pass, the blocks still running are
        # ended and those not started dropped before the unmount.
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(signum, signal.SIG_IGN)
        BLOCKS.stop()
        if pool:
            pool.shutdown(wait=True, cancel_futures=True)
        left = share.tear_down()
        if skipped:
            for line in left:
                print(f"sharetest: {line}", file=sys.stderr)
        else:
            if stopped_by:
                checks.say("share/run", [f"stopped by signal {stopped_by[0]} before its end"])
            if share.sshd:
                checks.say("share/cleanup", left)
            print(f"share pass in {time.monotonic() - start:.0f} s")
            print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
