#!/usr/bin/python3
"""DARVILO, SARPINE, JOBRIN and HOLMA in a folder on a FAT file system, as on a USB stick, against the
same runs in a plain folder: every run must end with the same status and terminal output, and leave the
same files, byte for byte (FAT keeps no Unix modes, so permission bits are not compared).

The file systems are real ones: an exFAT image (the FAT of today's USB sticks) made with mkfs.exfat on a
loop device and mounted with exfat-fuse, and, where the kernel has its own vfat (and mkfs.vfat is
installed), a FAT32 image mounted by the kernel; each in a private mount namespace of this test (unshare
-m), so that nothing is mounted for anyone else. They answer link with EPERM and an open of a nameless
file (O_TMPFILE) with EOPNOTSUPP, as FAT does; exfat-fuse takes every fchmod without keeping anything, so
the programs there run under strace, which answers each fchmod with ENOSYS, as FAT through FUSE does.
fusefat, FAT through FUSE, is no choice: it puts a write inside a file at the wrong place and refuses one
past its end, and a record read back is not what was written. Where it is installed, the test holds it to
what docs/files-and-failures.md says of it, on a new FAT32 and a new FAT16 image of 64 MiB: KESTRAVO stops
at once on a new experiment there, naming it, DARVILO on an existing one ends with status 0 while the
experiment it leaves has lost three records unseen, and HOLMA on the single-crystal sample ends with
status 1 after it has overwritten records of the experiment (which records, and what it says, depend on
the image: FUSEFAT_IMAGES, as measured and written in the docs). The runs take turns in one working
folder, first a plain one, then each FAT file system mounted over it, so that messages naming the folder
compare; the clock is held still as scripts/compare_outputs.py holds it. A file system that cannot be
mounted here is said and passed over.

Usage: fat_folder_test.py BUILD
Exit status 0 when alike, 1 on a difference, 77 (skipped) where it cannot run: not root, no unshare, no
/dev/fuse or loop device, no mkfs.exfat, mount.exfat-fuse or strace (scripts/setup.sh installs
exfatprogs, exfat-fuse and strace), or no image that can be mounted here.
"""
import argparse
import errno
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, SCRIPTS)
import compare_outputs  # noqa: E402

TOP = compare_outputs.TOP
SKIP = 77
INSIDE = "ZELM_FAT_TEST_NAMESPACE"

# Sessions: (folder, sample, steps); a step is (program, arguments, answers). The refined sample is
# prepared by DARVILO (profile and reflection files written by record number, the experiment changed
# and compacted), then read; HOLMA reduces single-crystal data and changes its experiment.
SESSIONS = [
    ("refined", "samples/refined",
     [("darvilo", ["SIREF"], ""), ("sarpine", ["SIREF"], ""),
      ("jobrin", ["SIREF"], compare_outputs.EXPERIMENT_ANSWERS["jobrin"])]),
    ("sc", "samples/sc_xray", [("holma", ["SISC"], "")]),
]


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


# What FAT through FUSE answers to a change of mode, given to the programs' runs in the FAT folder.
NO_MODES = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fchmod,fchmodat", "-e", "inject=fchmod:error=ENOSYS",
            "-e", "inject=fchmodat:error=ENOSYS"]


def run(build, program, cwd, args, stdin, shim, traced):
    """A run as scripts/compare_outputs.py makes it (still clock, fixed environment), under NO_MODES when
    traced: (status, standard output, error output)."""
    env = dict(os.environ)
    env.update({"zelm": TOP, "LD_PRELOAD": shim, "PGPLOT_DEV": "/null", "TZ": "UTC", "LENPAGE": "60",
                "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0"})
    env.pop("DISPLAY", None)
    line = (NO_MODES if traced else []) + [os.path.join(build, compare_outputs.PROGRAMS[program])] + args
    try:
        p = subprocess.run(line, cwd=cwd, env=env, input=stdin.encode("latin-1"), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        return "timeout", e.stdout or b"", e.stderr or b""


def run_sessions(build, work, shim, traced):
    """Runs every session in a folder of work; returns {label: (status, out, err)} and {file: bytes}."""
    runs, files = {}, {}
    for folder, sample, steps in SESSIONS:
        here = os.path.join(work, folder)
        os.mkdir(here)
        source = os.path.join(TOP, sample)
        for name in sorted(os.listdir(source)):
            shutil.copyfile(os.path.join(source, name), os.path.join(here, name))
        for k, (program, args, stdin) in enumerate(steps):
            runs[f"{folder}: {k + 1} {program}"] = run(build, program, here, args, stdin, shim, traced)
        for name, path in compare_outputs.snapshot(here).items():
            with open(path, "rb") as f:
                files[os.path.join(folder, name)] = f.read()
        shutil.rmtree(here)
    return runs, files


def fat_answers(folder):
    """Checks that folder answers as FAT does (no links, no nameless files); returns what differs."""
    probe = os.path.join(folder, "PROBE")
    with open(probe, "w") as f:
        f.write("x")
    problems = []
    try:
        os.link(probe, probe + "2")
        problems.append("link worked")
    except OSError as e:
        if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOSYS):
            problems.append(f"link failed with {e}")
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_RDWR, 0o600))
        problems.append("a nameless file was made")
    except OSError:
        pass
    os.unlink(probe)
    return problems


def differences(plain, fat):
    (plain_runs, plain_files), (fat_runs, fat_files) = plain, fat
    out = []
    for label, (status, said, err) in plain_runs.items():
        fat_status, fat_said, fat_err = fat_runs[label]
        if status != 0:
            out.append(f"{label}: status {status} in the plain folder")
        if fat_status != status:
            out.append(f"{label}: status {fat_status} on FAT, {status} in the plain folder; on FAT it said "
                       + compare_outputs.tail(fat_said + fat_err))
        if fat_said != said:
            out.append(f"{label}: terminal output, {compare_outputs.first_difference(said, fat_said)}")
        if fat_err != err:
            out.append(f"{label}: error output, {compare_outputs.first_difference(err, fat_err)}")
    if sorted(plain_files) != sorted(fat_files):
        out.append(f"files: {sorted(plain_files)} in the plain folder, {sorted(fat_files)} on FAT")
    for name in sorted(set(plain_files) & set(fat_files)):
        if plain_files[name] != fat_files[name]:
            out.append(f"{name}: {compare_outputs.first_difference(plain_files[name], fat_files[name])}")
    return out


# The FAT file systems tried: (label, the tool that makes the image, its arguments, the mount command
# before the loop device and the folder). exFAT through exfat-fuse always; FAT32 through the kernel's own
# vfat where the kernel has one (a container often has not). fusefat, FAT through FUSE, is no choice: it
# loses writes, and no experiment may be kept on it.
DRIVERS = [
    ("exFAT through exfat-fuse", ["mkfs.exfat"], ["mount.exfat-fuse"]),
    ("FAT32 through the kernel's vfat", ["mkfs.vfat", "-F", "32"], ["mount", "-t", "vfat"]),
]


def kernel_has(fs):
    try:
        with open("/proc/filesystems", encoding="latin-1") as f:
            return any(line.split()[-1] == fs for line in f if line.strip())
    except OSError:
        return False


def on_fat(build, tmp, work, shim, driver):
    """The sessions in work with a FAT image mounted over it by driver: (runs, files), or the reason it
    cannot be tried here (a str)."""
    label, make, mount = driver
    if mount[0] == "mount" and not kernel_has(mount[-1]):
        return f"the kernel has no {mount[-1]}"
    if not shutil.which(make[0]):
        return f"{make[0]} is not installed"
    image = os.path.join(tmp, "stick.img")
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(make + [image], check=True, stdout=subprocess.DEVNULL)
    loop, mounted = None, False
    try:
        r = subprocess.run(["losetup", "--find", "--show", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            return "no loop device: " + r.stdout.decode("latin-1", "replace")[-200:]
        loop = r.stdout.decode().strip()
        r = subprocess.run(mount + [loop, work], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        mounted = os.path.ismount(work)
        if not mounted:
            return "the image cannot be mounted here: " + r.stdout.decode("latin-1", "replace")[-200:]
        problems = fat_answers(work)
        if problems:
            raise SystemExit(f"{label}: the folder does not answer as FAT does: " + "; ".join(problems))
        return run_sessions(build, work, shim, True)
    finally:
        if mounted and subprocess.run(["umount", work]).returncode != 0:
            subprocess.run(["umount", "-l", work])
        if loop:
            subprocess.run(["losetup", "-d", loop])
        os.unlink(image)


# What KESTRAVO says where a record of a new experiment reads back otherwise than it was written.
NOT_KEPT = b" Cannot write SISCI.EXP: a record read back differs from what was written"
# The records of SICOR.EXP that DARVILO on fusefat leaves otherwise than in a plain folder: the phase
# count, the history record, the histogram's name.
DARVILO_LOST = [3, 27, 28]

# The images fusefat is held to, each a new 64 MiB image: (label, the command that makes it, what HOLMA on
# the single-crystal sample says as it stops there, the records of SISC.EXP it leaves otherwise than they
# were before it). Which records suffer depends on the image's layout, so each kind is checked apart.
FUSEFAT_IMAGES = [
    # The compacted copy reads back wrong; records 9 and 10 and the end record (24) are overwritten with
    # pieces of others, and five more such records follow it.
    ("FAT32", ["mkfs.fat", "-F", "32"], b" Cannot write SISC.NEW: a record read back differs from what was written",
     [9, 10, 24, 25, 26, 27, 28, 29]),
    # A write past the end refused: records 3 and 18 hold other records, record 9 (the histogram's type)
    # is flagged X, the end record stays, and three records follow it.
    ("FAT16", ["mkfs.fat", "-F", "16"], b" Cannot write SISC.EXP: Operation not permitted", [3, 9, 18, 25, 26, 27]),
]


def records_differing(a, b):
    """The numbers of the 82-byte records in which a and b differ (one longer than the other: each record
    beyond the shorter)."""
    ra = [a[i:i + 82] for i in range(0, len(a), 82)]
    rb = [b[i:i + 82] for i in range(0, len(b), 82)]
    return [k + 1 for k in range(max(len(ra), len(rb))) if ra[k:k + 1] != rb[k:k + 1]]


def on_fusefat(build, tmp, work, shim, image_kind):
    """What the docs say of fusefat, checked on an image of image_kind (from FUSEFAT_IMAGES) mounted over
    work with it: a list of what differs from the docs, or the reason it cannot be tried here (a str)."""
    label, make, holma_says, holma_damaged = image_kind
    for tool in ("fusefat", make[0]):
        if not shutil.which(tool):
            return f"{tool} is not installed"
    plain = os.path.join(tmp, "plain-cw")
    shutil.rmtree(plain, ignore_errors=True)
    os.mkdir(plain)
    source = os.path.join(TOP, "samples", "cw_xray")
    for name in sorted(os.listdir(source)):
        shutil.copyfile(os.path.join(source, name), os.path.join(plain, name))
    plain_status = run(build, "darvilo", plain, ["SICOR"], "", shim, False)[0]
    with open(os.path.join(plain, "SICOR.EXP"), "rb") as f:
        plain_experiment = f.read()
    image = os.path.join(tmp, "fusefat.img")
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(make + [image], check=True, stdout=subprocess.DEVNULL)
    r = subprocess.run(["fusefat", "-o", "rw+", image, work], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not os.path.ismount(work):
        os.unlink(image)
        return "the image cannot be mounted here: " + r.stdout.decode("latin-1", "replace")[-200:]
    problems = []
    try:
        new = os.path.join(work, "new")
        os.mkdir(new)
        for name in sorted(os.listdir(os.path.join(TOP, "samples", "sc_import"))):
            shutil.copyfile(os.path.join(TOP, "samples", "sc_import", name), os.path.join(new, name))
        status, said, err = run(build, "kestravo", new, ["SISCI"], compare_outputs._import(), shim, False)
        if status != 1 or NOT_KEPT not in said + err or os.path.exists(os.path.join(new, "SISCI.EXP")):
            problems.append(f"{label}: KESTRAVO on a new experiment: status {status}, SISCI.EXP "
                            f"{'left' if os.path.exists(os.path.join(new, 'SISCI.EXP')) else 'not made'}; it said "
                            + compare_outputs.tail(said + err))
        old = os.path.join(work, "old")
        os.mkdir(old)
        for name in sorted(os.listdir(source)):
            shutil.copyfile(os.path.join(source, name), os.path.join(old, name))
        status = run(build, "darvilo", old, ["SICOR"], "", shim, False)[0]
        with open(os.path.join(old, "SICOR.EXP"), "rb") as f:
            lost = records_differing(f.read(), plain_experiment)
        if plain_status != 0 or status != 0 or lost != DARVILO_LOST:
            problems.append(f"{label}: DARVILO on an existing experiment: status {status} (plain folder "
                            f"{plain_status}), SICOR.EXP differs from the plain folder's in records {lost}: the docs "
                            f"say status 0 and records {DARVILO_LOST}")
        single = os.path.join(work, "single")
        os.mkdir(single)
        sc = os.path.join(TOP, "samples", "sc_xray")
        for name in sorted(os.listdir(sc)):
            shutil.copyfile(os.path.join(sc, name), os.path.join(single, name))
        status, said, err = run(build, "holma", single, ["SISC"], "", shim, False)
        with open(os.path.join(single, "SISC.EXP"), "rb") as f, open(os.path.join(sc, "SISC.EXP"), "rb") as g:
            damaged = records_differing(f.read(), g.read())
        if status != 1 or holma_says not in said + err or damaged != holma_damaged:
            problems.append(f"{label}: HOLMA on an existing experiment: status {status}, SISC.EXP differs from the "
                            f"sample's in records {damaged}: the docs say status 1, {holma_says.decode()} and "
                            f"records {holma_damaged}; it said " + compare_outputs.tail(said + err))
    finally:
        if subprocess.run(["fusermount", "-u", work]).returncode != 0:
            subprocess.run(["umount", "-l", work])
        os.unlink(image)
    return problems


def inside(build):
    """The test proper, in the private mount namespace."""
    tmp = tempfile.mkdtemp(prefix="zelm-fat-")
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    results = {}
    try:
        shim = compare_outputs.build_shim(tmp)
        plain = run_sessions(build, work, shim, False)
        for driver in DRIVERS:
            results[driver[0]] = on_fat(build, tmp, work, shim, driver)
        fusefat = {kind[0]: on_fusefat(build, tmp, work, shim, kind) for kind in FUSEFAT_IMAGES}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    tried, failed = 0, 0
    for label, fat in results.items():
        if isinstance(fat, str):
            print(f"{label}: not tried ({fat})")
            continue
        tried += 1
        found = differences(plain, fat)
        for line in found:
            print(f"DIFFERENT on {label}: {line}")
        failed += bool(found)
        print(f"{label}: {len(plain[0])} runs, {len(plain[1])} files, {len(found)} differences")
    for label, found in fusefat.items():
        if isinstance(found, str):
            print(f"fusefat on {label}: not tried ({found})")
            continue
        for line in found:
            print(f"NOT AS THE DOCS SAY on fusefat: {line}")
        failed += bool(found)
        print(f"fusefat on {label}: a new and two existing experiments, {len(found)} differences from the docs")
    if not tried:
        skip("no FAT file system could be mounted here: " + "; ".join(f"{k}: {v}" for k, v in results.items()))
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", help="the build folder whose programs run")
    build = os.path.abspath(ap.parse_args().build)
    if os.environ.get(INSIDE):
        return inside(build)
    if os.geteuid() != 0:
        skip("needs root (a mount namespace, a loop device, a FUSE mount)")
    for tool in ("unshare", "losetup", "mkfs.exfat", "mount.exfat-fuse", "fusermount", "strace", "cc"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    if not os.path.exists("/dev/fuse"):
        skip("no /dev/fuse")
    if subprocess.run(["unshare", "-m", "--propagation", "private", "true"]).returncode != 0:
        skip("no private mount namespace can be made here")
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), build], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
