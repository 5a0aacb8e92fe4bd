"""What every end-to-end test of newentryfinder shares.

Each test lays out a fresh temporary working directory (database, menu,
GAMES), runs the built program there and compares its standard output,
standard error, NEWDBENTRIES.TXT (or its absence) and exit status byte for
byte. The tests are in one file per topic, each run on its own:

    test_TOPIC.py --program PATH [--failing-heap-program PATH]
                  [--launcher CMD] [--windows] [--32-bit] [unittest args]

--failing-heap-program is a build of the program whose N-th calloc fails
when NEF_FAIL_CALLOC_AT=N, and whose operator new throws when NEF_FAIL_NEW
is set; --launcher runs the program through another
command (such as wine); --windows expects the Windows program: backslash
image paths, and console text whose CR LF line ends are read as LF;
--32-bit: the program is the 32-bit Windows program (where this machine
runs no 32-bit programs, tools/run-32-bit.py starts the suite where it can).

Here: the arguments, the checksum by its definition, the expected texts,
the work folders, unmounting, the base class of every topic's tests with
the helpers more than one topic uses, and main().
"""
import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest


def parse_arguments():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--failing-heap-program")
    parser.add_argument("--launcher", default="")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--32-bit", dest="is_32_bit", action="store_true")
    # The same program built without helper threads, run instead where the
    # suite runs through qemu-user (NEF_32_BIT_THROUGH_QEMU=1, set by
    # tools/run-32-bit.py).
    parser.add_argument("--program-without-helpers")
    return parser.parse_known_args()


ARGS, UNITTEST_ARGS = parse_arguments()
# Through qemu-user a process with several threads calling the system at once
# falls over: there the suite runs the program built without helper threads,
# says so, and skips the tests that need them.
THROUGH_QEMU = os.environ.get("NEF_32_BIT_THROUGH_QEMU") == "1"
HELPER_THREADS = not THROUGH_QEMU
WITHOUT_HELPER_THREADS = (
    "needs helper threads: this suite runs the program built without them, "
    "as 32-bit programs run here only through qemu-user")
PROGRAM = os.path.abspath(ARGS.program_without_helpers if THROUGH_QEMU and
                          ARGS.program_without_helpers else ARGS.program)
FAILING_HEAP_PROGRAM = (os.path.abspath(ARGS.failing_heap_program)
                          if ARGS.failing_heap_program else None)
LAUNCHER = [os.path.abspath(word) if os.path.exists(word) else word
            for word in shlex.split(ARGS.launcher)]
WINDOWS = ARGS.windows


def program_is_32_bit():
    """Whether the program under test is a 32-bit one: the Windows program
    by --32-bit, a Linux program by its ELF class."""
    if WINDOWS:
        return ARGS.is_32_bit
    with open(PROGRAM, "rb") as f:
        head = f.read(5)
    return head[:4] == b"\x7fELF" and head[4] == 1


# valgrind replaces the heap, and with it the failing heap's operator new.
UNDER_VALGRIND = any("valgrind" in os.path.basename(word) for word in LAUNCHER)
# The program runs through qemu-user, built for another processor.
UNDER_QEMU = any("qemu" in os.path.basename(word) for word in LAUNCHER)

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as cmake_lists:
    VERSION = re.search(r"project\(newentryfinder VERSION ([0-9.]+)",
                        cmake_lists.read()).group(1)

def head_commit():
    """The first 12 digits of the commit the source folder has checked out,
    or None outside a git checkout."""
    try:
        done = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--short=12",
                               "HEAD"], capture_output=True, text=True)
    except OSError:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


HEAD_COMMIT = head_commit()

DB = "QZ7ROMDB.TXT"
MENU = "MENU.QZ7"
OUT = "NEWDBENTRIES.TXT"
LINUX_ONLY = "needs Linux file-system behaviour"
SIGNALS = "sends POSIX signals to the program"
PRESS_ENTER = "Press Enter to close this window."
WINDOWS_KEEPS_NO_CHANGE_TIME = (
    "the Windows program tells a version of a file by its size and last "
    "write time, which a copy that keeps times puts back")


# --- the checksum, by its bitwise definition -------------------------------

POLYNOMIAL = 0xA0000001


def crc_by_definition(data, crc=0):
    for byte in data:
        for bit in range(8):
            differs = ((byte >> bit) & 1) != (crc & 1)
            crc >>= 1
            if differs:
                crc ^= POLYNOMIAL
    return crc


TABLE = [crc_by_definition(bytes([i])) for i in range(256)]
TABLE_INDEX_BY_TOP_BYTE = {entry >> 24: i for i, entry in enumerate(TABLE)}
assert len(TABLE_INDEX_BY_TOP_BYTE) == 256


def crc_of(data, crc=0):
    """The checksum a byte at a time, from the table of the definition's
    checksums of single bytes: the same value, eight times sooner (the
    suite takes the checksum of a hundred thousand images)."""
    for byte in data:
        crc = (crc >> 8) ^ TABLE[(crc ^ byte) & 0xFF]
    return crc


assert all(crc_of(data) == crc_by_definition(data)
           for data in (b"", b"\x00", b"123456789", bytes(range(256)) * 3))


def with_crc(prefix, target):
    """Returns `prefix` plus four bytes chosen so that the checksum is `target`."""
    indices = [0] * 4
    value = target
    for k in range(3, -1, -1):
        indices[k] = TABLE_INDEX_BY_TOP_BYTE[value >> 24]
        value = ((value ^ TABLE[indices[k]]) << 8) & 0xFFFFFFFF
    crc = crc_of(prefix)
    suffix = bytearray()
    for index in indices:
        suffix.append((crc ^ index) & 0xFF)
        crc = (crc >> 8) ^ TABLE[index]
    data = prefix + bytes(suffix)
    assert crc_of(data) == target
    return data


# --- expected texts --------------------------------------------------------

def record(name, rom, bankswitch="", startup=""):
    """One 64-byte menu record, each field padded with spaces."""
    return (name.ljust(40) + rom.ljust(8) + bankswitch.ljust(8) +
            startup.ljust(8)).encode("latin-1")


def progress(number, total):
    return "\b" * 36 + "Processing menu entry %d of %d" % (number, total)


def short_record(text):
    return ('Problem reading in a menu entry "%s"\n len %d and LINE_LEN = 64'
            % (text, len(text)))


def total(count):
    return "\nTotal new Entries in NEWDBENTRIES.TXT are %d" % count


def image(rom):
    return "GAMES" + ("\\" if WINDOWS else "/") + rom + ".BIN"


def cannot_open(rom):
    return "ERROR: unable to open .bin file %s\n" % image(rom)


def interrupted(number, total_records):
    return "\nRun interrupted after menu entry %d of %d.\n" % (number,
                                                             total_records)


def new_line(name, rom, crc):
    """The new-entries line of a record with a name and a ROM name of at
    most 7 characters and no other files."""
    tabs = "\t" * ((40 - len(name) + 7) // 8)
    return ("%s%s\t%s\t\t-\t\t-\t\t%08x\r\n" % (name, tabs, rom, crc)).encode()


def unmount(folder):
    """Unmounts `folder` where it is mounted. umount refuses a mount that
    any process holds, even for a moment (a file not yet closed by wine's
    server after the program that opened it has ended, a process beside
    this suite that looks at every mount): a busy mount is tried again for
    up to 30 s, and the failure then names what holds it."""
    deadline = time.monotonic() + 30
    while True:
        done = subprocess.run(["umount", folder], capture_output=True,
                              text=True)
        if done.returncode == 0 or not is_mount_point(folder):
            return
        if "busy" not in done.stderr or time.monotonic() > deadline:
            raise AssertionError("%s; held by: %s" % (
                done.stderr.strip(), ", ".join(holders_of(folder)) or "-"))
        time.sleep(0.05)


def is_mount_point(folder):
    """Whether `folder` is in the mount table, even where its FUSE server
    has gone and it can no longer be looked at."""
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == folder for line in mounts)


def holders_of(folder):
    """What each process has open in `folder`, or has as its working
    folder, as "NAME[PID]: PATH"."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as f:
                name = f.read().strip()
            links = [os.path.join("/proc", pid, "cwd")]
            fds = os.path.join("/proc", pid, "fd")
            links += [os.path.join(fds, fd) for fd in os.listdir(fds)]
            for link in links:
                target = os.readlink(link)
                if target == folder or target.startswith(folder + "/"):
                    found.append("%s[%s]: %s" % (name, pid, target))
        except OSError:
            continue
    return found


def end_after_unmount(server):
    """Waits for a FUSE file system's server to end once its mount is gone,
    and ends it where it does not: a suite started beside this one in a
    mount namespace of its own (tools/run-32-bit.py) holds a copy of every
    mount made before it started, and the server then serves that copy for
    as long as the namespace lives."""
    try:
        server.wait(10)
    except subprocess.TimeoutExpired:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def lf_line(line):
    """A new-entries line as --append writes it into a database whose lines
    end in LF (as db_line's do)."""
    return line.replace(b"\r\n", b"\n")


def db_line(name, rom, crc):
    """A database line for a known image, as users write them."""
    return "%s\t%s\t-\t-\t%08x\n" % (name, rom, crc)


# Images with known checksums, and the database that knows the first two.
ALPHA = b"alpha image"
BETA = b"beta image data"
GAMMA = b"gamma"
KNOWN_DB = (db_line("Alpha", "ALPHA", crc_of(ALPHA)) +
            db_line("Beta", "BETA", crc_of(BETA)))


class Result:
    def __init__(self, stdout, stderr, output, status):
        self.stdout, self.stderr = stdout, stderr
        self.output, self.status = output, status


class WorkDir:
    """A fresh working directory for one run of the program, or, with
    `path`, one below another WorkDir (removed with it)."""

    def __init__(self, test, path=None):
        self.test = test
        if path is None:
            self.path = tempfile.mkdtemp(prefix="nef-e2e-")
            test.addCleanup(shutil.rmtree, self.path, True)
        else:
            self.path = path
            os.makedirs(path, exist_ok=True)

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.makedirs(os.path.dirname(self.file(name)), exist_ok=True)
        with open(self.file(name), "wb") as f:
            f.write(data)

    def copy_example(self):
        """Copies the bundled example's files here."""
        examples = os.path.join(SOURCE_DIR, "examples")
        for name in (DB, MENU, "GAMES"):
            source = os.path.join(examples, name)
            if os.path.isdir(source):
                shutil.copytree(source, self.file(name))
            else:
                shutil.copy(source, self.file(name))
        return self

    def lay_out(self, db=None, menu=None, images=None):
        if db is not None:
            self.write(DB, db)
        if menu is not None:
            self.write(MENU, b"".join(menu) if isinstance(menu, list) else menu)
        for rom, data in (images or {}).items():
            self.write(os.path.join("GAMES", rom + ".BIN"), data)
        return self

    def command(self, program=None):
        return LAUNCHER + [program or PROGRAM]

    def run(self, program=None, env=None, args=(), **popen_args):
        if "input" not in popen_args:
            popen_args.setdefault("stdin", subprocess.DEVNULL)
        done = subprocess.run(self.command(program) + list(args), cwd=self.path,
                              capture_output=True, timeout=120,
                              env=dict(os.environ, **(env or {})), **popen_args)
        return self.result(done.stdout, done.stderr, done.returncode)

    def start(self, args=()):
        """Starts the program (with `args`) without waiting for it; its
        output is piped, and the pipes are closed when the test ends."""
        process = subprocess.Popen(self.command() + list(args), cwd=self.path,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.test.addCleanup(process.stderr.close)
        self.test.addCleanup(process.stdout.close)
        return process

    def result(self, stdout, stderr, status):
        stdout = stdout.decode("latin-1")
        stderr = stderr.decode("latin-1")
        if WINDOWS:
            stdout = stdout.replace("\r\n", "\n")
            stderr = stderr.replace("\r\n", "\n")
        return Result(stdout, stderr, self.read(OUT), status)

    def read(self, name):
        """The bytes of file `name`, or None when there is no such file."""
        if not os.path.isfile(self.file(name)):
            return None
        with open(self.file(name), "rb") as f:
            return f.read()


class EndToEndTest(unittest.TestCase):
    """The base of every topic's tests, with the helpers more than one
    topic uses."""

    maxDiff = None

    def check(self, result, stdout, output, stderr=""):
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, stderr)
        self.assertEqual(result.output, output)
        self.assertEqual(result.status, 1)

    def run_in(self, **layout):
        return WorkDir(self).lay_out(**layout).run()

    def wait_for(self, condition, seconds=60):
        deadline = time.monotonic() + seconds
        while not condition():
            self.assertLess(time.monotonic(), deadline, "timed out")
            time.sleep(0.01)

    def names_left_on_card(self, work):
        """The names in `work`'s folder, seen through a FUSE card, sorted,
        once the card has let go of the files removed while open: such a
        file shows as .fuse_hidden* until the card is told it is closed,
        which may come after the process has ended."""
        self.wait_for(lambda: not any(name.startswith(".fuse_hidden")
                                      for name in os.listdir(work.path)))
        return sorted(os.listdir(work.path))

    def mount_faulty(self, work, *options):
        """Shows the folder of `work` through tests/e2e/faulty_fs.py with
        `options`, and returns where; skips the test where no FUSE file
        system can be mounted here."""
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "faulty_fs.py")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        if subprocess.run(["/usr/bin/python3", "-c", "import fusepy"],
                          capture_output=True).returncode != 0:
            self.skipTest("needs Debian's python3-fusepy")
        card = WorkDir(self).path
        mounted = subprocess.Popen(
            ["/usr/bin/python3", helper, work.path, card] + list(options),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        self.addCleanup(mounted.stderr.close)
        self.addCleanup(end_after_unmount, mounted)
        self.addCleanup(unmount, card)
        deadline = time.monotonic() + 30
        while not os.path.ismount(card):
            if mounted.poll() is not None:
                self.skipTest("no FUSE file system could be mounted here: " +
                              mounted.stderr.read().decode(errors="replace"))
            self.assertLess(time.monotonic(), deadline, "mount timed out")
            time.sleep(0.02)
        return card

    # How to make and mount, through FUSE, a small image of each file system
    # of cards and sticks: the command that makes it, the one that mounts it,
    # and whether that one takes only a block device (a loop device).
    CARD_FILE_SYSTEMS = {
        "FAT": (["mkfs.vfat"], ["fusefat", "-o", "rw+"], False),
        "exFAT": (["mkfs.exfat"], ["mount.exfat-fuse"], True),
        "NTFS": (["mkntfs", "-F", "-f", "-q"], ["ntfs-3g"], False),
    }

    def mount_card_image(self, kind):
        """Makes a 16 MB image of file system `kind` and mounts it in a
        fresh folder; returns the folder and a function that mounts it
        again. Skips the test where that cannot be done here."""
        make, mount, needs_device = self.CARD_FILE_SYSTEMS[kind]
        missing = [c for c in (make[0], mount[0], "losetup")
                   if shutil.which(c) is None]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("mounting an image through FUSE needs root and "
                          "/dev/fuse")
        image = os.path.join(WorkDir(self).path, "card.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(make + [image], check=True, capture_output=True)
        source = image
        if needs_device:
            done = subprocess.run(["losetup", "-f", "--show", image],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                self.skipTest("no loop device: " + done.stderr.strip())
            source = done.stdout.strip()
            self.addCleanup(subprocess.run, ["losetup", "-d", source])
        folder = WorkDir(self).path

        def mount_it():
            done = subprocess.run(mount + [source, folder],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                self.skipTest("%s cannot mount here: %s" %
                              (mount[0], done.stderr.strip()))
            self.wait_for(lambda: os.path.ismount(folder), 30)

        def mount_again():
            unmount(folder)
            mount_it()

        mount_it()
        self.addCleanup(unmount, folder)
        return folder, mount_again

    def files_of(self, work):
        """Every file below the working directory, with its bytes, once a
        FUSE card that shows it has let go of the files removed while open
        (see names_left_on_card)."""
        self.wait_for(lambda: not any(
            name.startswith(".fuse_hidden")
            for _, _, names in os.walk(work.path) for name in names))
        found = {}
        for folder, _, names in os.walk(work.path):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, work.path)] = f.read()
        return found

    def mount_full_disk(self):
        """Mounts a tmpfs of 64 KB in a fresh folder for the rest of the
        test, and returns a WorkDir there; skips the test where it cannot
        be mounted."""
        mount = tempfile.mkdtemp(prefix="nef-tmpfs-")
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                           mount], capture_output=True).returncode != 0:
            self.skipTest("mounting a tmpfs needs root")
        self.addCleanup(unmount, mount)
        return WorkDir(self, mount)

    def started(self, folder, args=("--append",)):
        """Starts the program in `folder` with `args`, its output piped;
        ended and its pipes closed when the test ends."""
        process = subprocess.Popen(
            LAUNCHER + [PROGRAM] + list(args), cwd=folder,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def start_hanging(self, work, hang, args):
        """Starts the program with `args` in a card that shows `work`, where
        opening or creating a file whose name starts with `hang` waits until
        RELEASE is written in `work` (at the latest when the test ends);
        returns the process, its output piped, once it waits there."""
        card = self.mount_faulty(work, "--hang-open", hang + "*")
        process = self.started(card, args)
        self.addCleanup(work.write, "RELEASE", b"")
        self.wait_for(lambda: os.path.exists(work.file("HANGING")))
        return process

    def map_drive_n(self, folder):
        """Makes `folder` wine's drive N: for the rest of the test. The
        topics of one program share its wine prefix and run side by side:
        a drive N: that another test holds is waited for."""
        prefix = os.environ.get("NEF_WINEPREFIX") or os.path.expanduser(
            "~/.wine-newentryfinder-%d" % (32 if ARGS.is_32_bit else 64))
        drive = os.path.join(prefix, "dosdevices", "n:")
        deadline = time.monotonic() + 120
        while True:
            try:
                os.symlink(folder, drive)
                break
            except FileExistsError:
                if time.monotonic() > deadline:
                    self.skipTest("drive N: is taken in the wine prefix")
                time.sleep(0.1)
        self.addCleanup(os.remove, drive)

    def program_path(self, path):
        """`path` as the program is given it: on Windows, absolute paths
        on wine's drive Z:."""
        if WINDOWS and path.startswith("/"):
            return "Z:" + path.replace("/", "\\")
        return path


def give_programs_a_terminals_signals():
    """The programs this suite starts get the signal dispositions and the
    empty signal mask a user's terminal gives them, whatever the suite was
    started with. A script's `cmd &` starts it with SIGINT and SIGQUIT
    ignored, which the program rightly keeps: its stop tests would fail on
    that alone. A signal ignored here stays ignored in a started program;
    one with a handler here has its default there. SIGPIPE and SIGXFSZ,
    which Python itself ignores, subprocess gives back their defaults."""
    for sig in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP,
                                         signal.SIGPIPE, signal.SIGXFSZ}:
        try:
            if signal.getsignal(sig) == signal.SIG_IGN:
                signal.signal(sig, signal.default_int_handler
                              if sig == signal.SIGINT else signal.SIG_DFL)
        except (OSError, ValueError):
            pass  # a signal the C library keeps for itself
    signal.pthread_sigmask(signal.SIG_SETMASK, set())


def main():
    """Runs the tests of the topic file started as the main script."""
    if THROUGH_QEMU:
        if not ARGS.program_without_helpers:
            sys.exit("FAILED: the suite runs through qemu-user, where a "
                     "program with helper threads falls over: give it the "
                     "program built without them (--program-without-helpers)")
        print("Through qemu-user: this suite runs %s, built without helper "
              "threads (NEF_HELPER_THREADS=OFF), and skips the tests that need "
              "them." % PROGRAM, flush=True)
    give_programs_a_terminals_signals()
    unittest.main(module="__main__", argv=[sys.argv[0]] + UNITTEST_ARGS,
                  verbosity=2)
