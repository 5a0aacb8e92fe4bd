#!/usr/bin/env python3
"""End-to-end tests of newentryfinder.

Each test lays out a fresh temporary working directory (database, menu,
GAMES), runs the built program there with no arguments and compares its
standard output, standard error, NEWDBENTRIES.TXT (or its absence) and exit
status byte for byte.

    test_e2e.py --program PATH [--failing-heap-program PATH]
                [--launcher CMD] [--windows] [--32-bit] [unittest args]

--failing-heap-program is a build of the program whose N-th calloc fails
when NEF_FAIL_CALLOC_AT=N, and whose operator new throws when NEF_FAIL_NEW
is set; --launcher runs the program through another
command (such as wine); --windows expects the Windows program: backslash
image paths, and console text whose CR LF line ends are read as LF;
--32-bit: the program is the 32-bit Windows program (where this machine
runs no 32-bit programs, tools/run-32-bit.py starts the suite where it can).
"""
import argparse
import os
import re
import select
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
    return parser.parse_known_args()


ARGS, UNITTEST_ARGS = parse_arguments()
PROGRAM = os.path.abspath(ARGS.program)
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


# The 32-bit programs read ahead on one helper at most (the Windows one on
# none): their suites run under qemu-user, where more bring them down.
ONE_READER_AHEAD = program_is_32_bit()
# valgrind replaces the heap, and with it the failing heap's operator new.
UNDER_VALGRIND = any("valgrind" in os.path.basename(word) for word in LAUNCHER)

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
    maxDiff = None

    def check(self, result, stdout, output, stderr=""):
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, stderr)
        self.assertEqual(result.output, output)
        self.assertEqual(result.status, 1)

    def run_in(self, **layout):
        return WorkDir(self).lay_out(**layout).run()

    # --- files that cannot be opened ---

    def test_without_database_nothing_is_written(self):
        work = WorkDir(self).lay_out(menu=[record("Alpha", "ALPHA")])
        work.write(OUT, "earlier output\r\n")
        self.check(work.run(), "Error, unable to open input file QZ7ROMDB.TXT.\n",
                   b"earlier output\r\n")

    def test_without_menu_the_output_is_created_empty(self):
        self.check(self.run_in(db=KNOWN_DB),
                   "Error, unable to open input file MENU.QZ7.\n", b"")

    def test_empty_menu_gives_the_total_alone(self):
        self.check(self.run_in(db=KNOWN_DB, menu=b""), total(0), b"")

    # --- walking the menu ---

    def test_all_images_known(self):
        result = self.run_in(
            db=KNOWN_DB,
            menu=[record("Alpha", "ALPHA"), record("Beta", "BETA")],
            images={"ALPHA": ALPHA, "BETA": BETA})
        self.check(result, progress(1, 2) + progress(2, 2) + total(0), b"")

    def test_new_image_gives_one_database_line(self):
        result = self.run_in(
            db=KNOWN_DB,
            menu=[record("Alpha", "ALPHA"), record("Example Game", "EXGAME")],
            images={"ALPHA": ALPHA,
                    "EXGAME": with_crc(b"example", 0x1A2B3C4D)})
        self.check(result, progress(1, 2) + progress(2, 2) + total(1),
                   b"Example Game\t\t\t\t\tEXGAME\t\t-\t\t-\t\t1a2b3c4d\r\n")

    def test_full_width_columns_get_no_alignment_tabs(self):
        name = "A Name Of Exactly Forty Characters Long!"
        self.assertEqual(len(name), 40)
        result = self.run_in(
            db="", menu=[record(name, "ROMNAME8", "BANKBANK", "startup")],
            images={"ROMNAME8": with_crc(b"x", 0xC0FFEE)})
        self.check(result, progress(1, 1) + total(1),
                   (name + "\tROMNAME8\tBANKBANK\tstartup\t\t00c0ffee\r\n")
                   .encode())

    def test_non_game_records_show_no_progress(self):
        result = self.run_in(
            db=KNOWN_DB,
            menu=[record("Alpha", "ALPHA"), record("Separator", "--------"),
                  record("Beta", "BETA"), record("No ROM", ""),
                  record("Heading", "-"), record("New Games", "-NEW")],
            # Dividers are never opened, even where an image has their name.
            images={"ALPHA": ALPHA, "BETA": BETA, "-": GAMMA, "-NEW": GAMMA})
        self.check(result, progress(1, 6) + progress(3, 6) + total(0), b"")

    def test_menu_size_not_a_multiple_of_a_record(self):
        result = self.run_in(
            db=KNOWN_DB,
            menu=[record("Alpha", "ALPHA"), record("Beta", "BETA"),
                  b"Cut short"],
            images={"ALPHA": ALPHA, "BETA": BETA})
        self.check(result, progress(1, 2) + progress(2, 2) +
                   short_record("Cut short") + total(0), b"")
        # One byte short (an editor took a trailing space) is short too,
        # even where its image is there.
        last = record("Gamma", "GAMMA")[:63]
        result = self.run_in(db=KNOWN_DB, menu=[record("Alpha", "ALPHA"), last],
                             images={"ALPHA": ALPHA, "GAMMA": GAMMA})
        self.check(result, progress(1, 1) + short_record(last.decode()) +
                   total(0), b"")

    def test_newline_after_each_record_is_read_as_a_short_record(self):
        rows = [record("Alpha", "ALPHA") + b"\n", record("Beta", "BETA") + b"\n",
                record("Gamma", "GAMMA") + b"\n"]
        result = self.run_in(db=KNOWN_DB, menu=rows,
                             images={"ALPHA": ALPHA, "BETA": BETA,
                                     "GAMMA": GAMMA})
        self.check(result,
                   progress(1, 3) + short_record("\n") + progress(3, 3) +
                   short_record("\n") + progress(5, 3) + short_record("\n") +
                   total(1),
                   b"Gamma\t\t\t\t\t\tGAMMA\t\t-\t\t-\t\t%08x\r\n" % crc_of(GAMMA))

    def test_unreadable_images_are_reported_and_passed_over(self):
        result = self.run_in(
            db=KNOWN_DB,
            menu=[record("Missing", "MISSING"), record("Huge", "HUGE"),
                  record("Beta", "BETA")],
            images={"HUGE": b"\x01" * (524288 + 1), "BETA": BETA})
        self.check(result,
                   cannot_open("MISSING") + progress(1, 3) +
                   "Error:  File %s is too large, skipping.\n" % image("HUGE") +
                   progress(2, 3) + progress(3, 3) + total(0), b"")

    def test_image_at_the_size_limit_is_checksummed(self):
        data = b"\x5a" * 524288
        result = self.run_in(db="", menu=[record("Big", "BIG")],
                             images={"BIG": data})
        self.check(result, progress(1, 1) + total(1),
                   b"Big\t\t\t\t\t\tBIG\t\t-\t\t-\t\t%08x\r\n" % crc_of(data))

    def test_checksums_0_and_ffffffff_are_passed_over_silently(self):
        result = self.run_in(
            db="", menu=[record("Empty", "EMPTY"), record("Zeros", "ZEROS"),
                         record("Ones", "ONES")],
            images={"EMPTY": b"", "ZEROS": b"\0" * 100,
                    "ONES": with_crc(b"ones", 0xFFFFFFFF)})
        self.check(result, progress(1, 3) + progress(2, 3) + progress(3, 3) +
                   total(0), b"")

    def test_same_new_image_twice_gives_two_lines(self):
        result = self.run_in(
            db=KNOWN_DB,
            menu=[record("Gamma", "GAMMA"), record("Gamma Again", "GAMMA", "B", "S")],
            images={"GAMMA": GAMMA})
        self.check(result, progress(1, 2) + progress(2, 2) + total(2),
                   b"Gamma\t\t\t\t\t\tGAMMA\t\t-\t\t-\t\t%08x\r\n"
                   b"Gamma Again\t\t\t\t\tGAMMA\t\tB\t\tS\t\t%08x\r\n"
                   % (crc_of(GAMMA), crc_of(GAMMA)))

    def test_database_line_errors_go_to_standard_error(self):
        db = ("Good\tGAMMA\t-\t-\t%08x\n" % crc_of(GAMMA) +
              "Bad Name\tBAD.ROM\t-\t-\t1\n" +
              "Bad CRC\tROM\t-\t-\txyz\n")
        result = self.run_in(db=db, menu=[record("Gamma", "GAMMA")],
                             images={"GAMMA": GAMMA})
        self.check(result, progress(1, 1) + total(0), b"",
                   stderr="Error: invalid ROM file name: BAD.ROM\n"
                          "Error: invalid CRC: xyz\n")

    def test_large_database(self):
        # A database of 25,000 lines (775 KB), with known images at its
        # start, middle and end, and a bad line in the middle.
        lines = ["Game %05d\tG%05d\t-\t-\t%08x\n" % (i, i, 0x10000000 + i)
                 for i in range(25000)]
        lines[0] = db_line("Alpha", "ALPHA", crc_of(ALPHA))
        lines[12500] = "Bad Line\tBAD.ROM\t-\t-\t1\n"
        lines[12501] = db_line("Beta", "BETA", crc_of(BETA))
        lines[-1] = db_line("Gamma", "GAMMA", crc_of(GAMMA))
        result = self.run_in(
            db="".join(lines),
            menu=[record("Alpha", "ALPHA"), record("Beta", "BETA"),
                  record("Gamma", "GAMMA"), record("New", "NEW")],
            images={"ALPHA": ALPHA, "BETA": BETA, "GAMMA": GAMMA,
                    "NEW": with_crc(b"new", 0x10000000 + 25000)})
        self.check(result, progress(1, 4) + progress(2, 4) + progress(3, 4) +
                   progress(4, 4) + total(1),
                   b"New\t\t\t\t\t\tNEW\t\t-\t\t-\t\t100061a8\r\n",
                   stderr="Error: invalid ROM file name: BAD.ROM\n")

    def test_new_lines_appended_to_the_database_are_known_next_run(self):
        work = WorkDir(self).lay_out(
            db=KNOWN_DB,
            menu=[record("Alpha", "ALPHA"), record("Gamma", "gamma"),
                  record("", "DELTA", "bank1", "START_1"),
                  record("Forty Characters Of Name To Fill Column", "EPSILON")],
            images={"ALPHA": ALPHA, "gamma": GAMMA, "DELTA": b"delta",
                    "EPSILON": b"epsilon"})
        first = work.run()
        self.assertEqual(first.stdout, progress(1, 4) + progress(2, 4) +
                         progress(3, 4) + progress(4, 4) + total(3))
        with open(work.file(DB), "ab") as db:
            db.write(first.output)
        self.check(work.run(), progress(1, 4) + progress(2, 4) +
                   progress(3, 4) + progress(4, 4) + total(0), b"")

    def test_bundled_example(self):
        self.check(WorkDir(self).copy_example().run(),
                   progress(1, 5) + progress(2, 5) + progress(4, 5) +
                   cannot_open("LOSTGAME") + progress(5, 5) + total(1),
                   b"Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t92942585\r\n")

    def test_images_are_found_whatever_the_case_of_their_names(self):
        result = self.run_in(
            db=KNOWN_DB,
            menu=[record("Lower", "GAMMA"), record("Mixed", "Beta"),
                  record("Big", "BIG"), record("Zed", "ZAXIS")],
            images={"gamma": GAMMA, "bEtA": BETA, "Big": b"\1" * 524289,
                    "zaxis": b"zaxis"})
        # Messages show the path as formed from the menu's ROM name.
        self.check(result,
                   progress(1, 4) + progress(2, 4) +
                   "Error:  File %s is too large, skipping.\n" % image("BIG") +
                   progress(3, 4) + progress(4, 4) + total(2),
                   new_line("Lower", "GAMMA", crc_of(GAMMA)) +
                   new_line("Zed", "ZAXIS", crc_of(b"zaxis")))

    def test_database_with_cr_lf_lines(self):
        db = KNOWN_DB.replace("\n", "\r\n") + "Bad\tBAD.ROM\t-\t-\t1\r\n"
        result = self.run_in(db=db, menu=[record("Beta", "BETA")],
                             images={"BETA": BETA})
        self.check(result, progress(1, 1) + total(0), b"",
                   stderr="Error: invalid ROM file name: BAD.ROM\n")

    # --- where Windows text mode reads differently ---

    def test_database_ends_at_a_ctrl_z_byte_on_windows(self):
        db = KNOWN_DB + "\x1aJunk\tBAD.ROM\t-\t-\t1\n"
        result = self.run_in(db=db, menu=[record("Beta", "BETA")],
                             images={"BETA": BETA})
        # Elsewhere the byte is read as the start of the next line's name.
        self.check(result, progress(1, 1) + total(0), b"",
                   stderr="" if WINDOWS else
                   "Error: invalid ROM file name: BAD.ROM\n")

    def test_menu_with_cr_lf_after_each_record(self):
        rows = [record("Alpha", "ALPHA") + b"\r\n", record("Beta", "BETA") + b"\r\n",
                record("Gamma", "GAMMA") + b"\r\n"]
        result = self.run_in(db=KNOWN_DB, menu=rows,
                             images={"ALPHA": ALPHA, "BETA": BETA, "GAMMA": GAMMA})
        # Each CR LF comes as one short record, "\n" on Windows and "\r\n"
        # elsewhere; the total counts bytes: 198 / 64 = 3.
        line_end = short_record("\n" if WINDOWS else "\r\n")
        self.check(result,
                   progress(1, 3) + line_end + progress(3, 3) + line_end +
                   progress(5, 3) + line_end + total(1),
                   b"Gamma\t\t\t\t\t\tGAMMA\t\t-\t\t-\t\t%08x\r\n" % crc_of(GAMMA))

    # --- failures that must not pass for success ---

    def test_rom_name_with_a_directory_separator_is_not_opened(self):
        result = self.run_in(
            db="", menu=[record("Slash", "SUB/GAME"), record("Back", "SUB\\GAME")],
            images={"SUB/GAME": b"inside a subfolder"})
        self.check(result,
                   cannot_open("SUB/GAME") + progress(1, 2) +
                   cannot_open("SUB\\GAME") + progress(2, 2) + total(0), b"")

    def test_out_of_memory_loading_the_database_stops_before_the_output(self):
        if FAILING_HEAP_PROGRAM is None:
            self.skipTest("no program with a failing heap")
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        # Fails the 1st, 2nd, ... allocation until a run gets through.
        for fail_at in range(1, 100):
            result = work.run(FAILING_HEAP_PROGRAM,
                              {"NEF_FAIL_CALLOC_AT": str(fail_at)})
            if result.output is not None:
                break
            with self.subTest(fail_at=fail_at):
                self.check(result,
                           "Error, out of memory loading QZ7ROMDB.TXT.\n", None)
        self.assertGreater(fail_at, 1, "no allocation failed")
        self.check(result, progress(1, 1) + total(1),
                   b"Gamma\t\t\t\t\t\tGAMMA\t\t-\t\t-\t\t%08x\r\n" % crc_of(GAMMA))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_database_read_error_stops_before_the_output(self):
        work = WorkDir(self).lay_out(menu=[record("Alpha", "ALPHA")],
                                     images={"ALPHA": ALPHA})
        os.mkdir(work.file(DB))
        self.check(work.run(), "Error, unable to read input file QZ7ROMDB.TXT.\n",
                   None)

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_menu_read_error_is_reported_after_the_total(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        os.mkdir(work.file(MENU))
        self.check(work.run(),
                   total(0) + "\nError, unable to read input file MENU.QZ7.\n",
                   b"")

    @unittest.skipIf(WINDOWS or not os.path.exists("/dev/full"), LINUX_ONLY)
    def test_write_error_is_reported_after_the_total(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        os.symlink("/dev/full", work.file(OUT))
        result = work.run()
        self.assertEqual(result.stdout, progress(1, 1) + total(1) +
                         "\nError, unable to write output file NEWDBENTRIES.TXT.\n")
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.status, 1)

    @unittest.skipIf(WINDOWS or not os.path.exists("/sys/devices/system/cpu/online"),
                     LINUX_ONLY)
    def test_image_read_short_is_reported_and_passed_over(self):
        # sysfs files claim 4096 bytes and deliver only a few.
        work = WorkDir(self).lay_out(db="", menu=[record("Short", "SHORT")])
        os.makedirs(work.file("GAMES"))
        os.symlink("/sys/devices/system/cpu/online", work.file("GAMES/SHORT.BIN"))
        self.check(work.run(),
                   "ERROR: unable to read .bin file %s\n" % image("SHORT") +
                   progress(1, 1) + total(0), b"")

    # --- a card that answers in pieces or fails ---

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

    def test_images_read_in_pieces_are_read_whole(self):
        # Every read on the card returns at most 777 bytes, as FUSE file
        # systems with direct I/O and network shares may: every image is
        # still checksummed whole, and an image that ends sooner or goes on
        # past its size is still passed over.
        games = 200
        menu, images, db, lines = [], {}, "", b""
        for i in range(games):
            rom = "G%03d" % i
            data = bytes((i + k) % 251 for k in range(1000 + 37 * i))
            menu.append(record("Game %d" % i, rom))
            images[rom] = data
            if i % 2:
                db += db_line("Game %d" % i, rom, crc_of(data))
            else:
                lines += new_line("Game %d" % i, rom, crc_of(data))
        work = WorkDir(self).lay_out(db=db, menu=menu, images=images)
        card = self.mount_faulty(work, "--read-at-most", "777")
        result = WorkDir(self, card).run()
        self.check(result, "".join(progress(i, games)
                                   for i in range(1, games + 1)) +
                   total(games // 2), lines)

    # A card whose file system cannot say what is in the page cache makes
    # every run cold: the read-ahead helper starts at the first image.

    def stop_once_under_way(self, work, sig, folder=None):
        """Starts the program in `folder` (by default in `work`), sends it
        `sig` once the first block of new entries has reached `work`'s
        NEWDBENTRIES.TXT, and returns the result of the run."""
        process = WorkDir(self, folder).start() if folder else work.start()
        self.addCleanup(process.kill)
        self.wait_for(lambda: (work.read(OUT) or b"") != b"")
        process.send_signal(sig)
        stdout, stderr = process.communicate(timeout=120)
        return work.result(stdout, stderr, process.returncode)

    def cold_card(self, games):
        """A card of `games` new images and their menu, every fifth record
        a divider; returns (its folder, the card as seen through a FUSE
        file system, the expected new lines)."""
        menu, images, lines = [], {}, b""
        for i in range(games):
            if i % 5 == 4:
                menu.append(record("---- %d ----" % i, "-"))
                continue
            rom = "C%04d" % i
            data = b"cold image %d " % i * (1 + i % 7)
            menu.append(record("Cold %d" % i, rom))
            images[rom] = data
            lines += new_line("Cold %d" % i, rom, crc_of(data))
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=menu, images=images)
        return work, self.mount_faulty(work), lines

    def test_a_cold_run_gives_what_a_warm_run_gives(self):
        work, card, lines = self.cold_card(3000)
        warm = work.run()
        os.remove(work.file(OUT))
        cold = WorkDir(self, card).run()
        self.assertEqual((cold.stdout, cold.stderr, cold.output, cold.status),
                         (warm.stdout, warm.stderr, lines, 1))

    def requests_on_a_share(self, work, delay_ms):
        """Runs the program on the folder of `work` seen through a store
        that takes `delay_ms` per open and per read; returns the result, the
        program's process id and the store's log of requests, as
        (sign, kind, path, offset, thread) tuples."""
        log = os.path.join(WorkDir(self).path, "requests.log")
        share = self.mount_faulty(work, "--delay", str(delay_ms),
                                  "--log-requests", log)
        process = WorkDir(self, share).start()
        stdout, stderr = process.communicate(timeout=120)
        result = WorkDir(self, share).result(stdout, stderr, process.returncode)
        with open(log) as f:
            requests = [(sign, kind, path, int(offset), int(thread))
                        for sign, kind, path, offset, thread in
                        (line.split() for line in f)]
        return result, process.pid, requests

    def cold_on_a_share_as_warm(self, menu, images, delay_ms):
        """Runs the program on `menu` and `images` warm, then on a share
        that takes `delay_ms` per request, checks that both give the same,
        and returns the share's run's process id and log of requests (as
        requests_on_a_share does)."""
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=menu, images=images)
        warm = work.run()
        os.remove(work.file(OUT))
        cold, pid, requests = self.requests_on_a_share(work, delay_ms)
        self.assertEqual((cold.stdout, cold.stderr, cold.output, cold.status),
                         (warm.stdout, warm.stderr, warm.output, 1))
        return pid, requests

    @unittest.skipIf(ONE_READER_AHEAD, "the 32-bit programs read their "
                     "images ahead on one helper at most")
    def test_a_cold_run_keeps_a_share_busy_with_several_requests(self):
        # On a share every open and read waits for a round trip: the run
        # keeps several in flight, opens on Linux (whose system then reads
        # ahead what it is told of), reads on Windows (where the helpers
        # read images into memory, and where wine's server opens every file
        # itself, one at a time). The output is that of a warm run.
        images = {"S%03d" % i: b"share image %d " % i * 300 for i in range(24)}
        menu = [record("Share %d" % i, "S%03d" % i) for i in range(24)]
        _, requests = self.cold_on_a_share_as_warm(menu, images, 20)
        kind = "read" if WINDOWS else "open"
        in_flight = most = 0
        for sign, request, path, _, _ in requests:
            if request == kind and path.startswith("/GAMES/"):
                in_flight += 1 if sign == "+" else -1
                most = max(most, in_flight)
        self.assertGreaterEqual(most, 2, "%ss in flight at most" % kind)

    @unittest.skipIf(WINDOWS, "the Windows program reads its images into "
                     "memory on helper threads, which the test above shows")
    def test_large_images_are_fetched_whole_ahead_of_their_turn(self):
        # The system is told of each image whole, in pieces of its read-ahead
        # size (told at once of 512 KB it would start 128 KB only): the last
        # piece of every image opened ahead is asked for by a helper, not by
        # the run when it comes to read it.
        images = {"L%d" % i: bytes([i]) * 1000 + bytes(range(256)) * 2044
                  for i in range(4)}
        menu = [record("Large %d" % i, "L%d" % i) for i in range(4)]
        pid, requests = self.cold_on_a_share_as_warm(menu, images, 5)
        last_piece = 3 * 128 * 1024
        for i in range(1, 4):
            askers = {thread for sign, request, path, offset, thread in requests
                      if sign == "+" and request == "read" and
                      path == "/GAMES/L%d.BIN" % i and offset == last_piece}
            self.assertTrue(askers - {pid}, "image %d: %s" % (i, askers))

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_stop_in_a_cold_run_ends_it_with_whole_lines(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                work, card, lines = self.cold_card(6000)
                result = self.stop_once_under_way(work, sig, card)
                written = result.output.count(b"\n")
                self.assertLess(written, 4800)
                self.assertEqual(result.output,
                                 b"".join(lines.splitlines(True)[:written]))
                stopped = re.search(r"Run interrupted after menu entry (\d+) "
                                    r"of 6000\.\n$", result.stdout)
                self.assertIsNotNone(stopped, result.stdout[-300:])
                entry = int(stopped.group(1))
                self.assertEqual(written, entry - entry // 5)
                self.assertIn(total(written), result.stdout)
                self.assertEqual((result.stderr, result.status), ("", 1))

    def test_an_image_overwritten_while_read_in_pieces_is_passed_over(self):
        # A new version of the same size is copied over the image after its
        # first piece was read: the bytes read are of neither version, and
        # the card reports each piece whole. (The system's read-ahead of the
        # announced image, in whole 128 KB pieces, does not set it off.) The
        # image follows another, so that in a run it is read ahead (by the
        # 64-bit Windows program into memory, on a helper), not in the run's
        # own turn. Copied as cp -p copies (or its time put back with
        # touch -r), its change time alone tells.
        first = bytes(range(256)) * 1024
        second = bytes(reversed(first))
        for command, stdout, stderr, status in (
                ([], progress(1, 2) +
                 "ERROR: unable to read .bin file %s\n" % image("NEW") +
                 progress(2, 2) + total(0), "", 1),
                (["--checksum", image("NEW")], "",
                 "newentryfinder: %s: not read whole: it changed while "
                 "read\n" % image("NEW"), 1)):
            for times in ([], ["--keep-times"]):
                with self.subTest(command=command, times=times):
                    if times and WINDOWS:
                        self.skipTest(WINDOWS_KEEPS_NO_CHANGE_TIME)
                    work = WorkDir(self).lay_out(
                        db=KNOWN_DB,
                        menu=[record("Alpha", "ALPHA"), record("New", "NEW")],
                        images={"ALPHA": ALPHA, "NEW": first})
                    work.write("GAMES/NEW.BIN.NEXT", second)
                    card = self.mount_faulty(work, "--read-at-most", "65536",
                                             "--replace-while-read",
                                             "GAMES/NEW.BIN", *times)
                    result = WorkDir(self, card).run(args=command)
                    self.assertEqual((result.stdout, result.stderr, result.status),
                                     (stdout, stderr, status))
                    self.assertEqual(work.read(OUT), b"" if not command else None)
                    self.assertEqual(work.read("GAMES/NEW.BIN"), second)

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_stop_does_not_wait_for_an_image_the_run_has_not_reached(self):
        # The open of image 40 never returns (a card pulled out): the helper
        # reading ahead waits on it, and a stop ends the run after the image
        # in hand all the same, with whole lines and every message.
        images = {"G%03d" % i: b"image %d" % i for i in range(80)}
        menu = [record("Game %d" % i, "G%03d" % i) for i in range(80)]
        work = WorkDir(self).lay_out(db="", menu=menu, images=images)
        card = self.mount_faulty(work, "--hang-open", "GAMES/G040.BIN")
        process = WorkDir(self, card).start()
        # Undone in turn: the card lets go, the program is ended.
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.addCleanup(work.write, "RELEASE", b"")
        self.wait_for(lambda: os.path.exists(work.file("HANGING")))
        time.sleep(0.5)
        process.send_signal(signal.SIGTERM)
        # Everything is said and the output closed at once. The process
        # itself is gone only once the kernel lets go of the helper's open
        # (a FUSE request already taken cannot be abandoned): the card is
        # let go of then.
        stopped = time.monotonic()
        stdout = b""
        while not stdout.endswith(b"of 80.\n"):
            self.assertLess(time.monotonic() - stopped, 5, stdout[-200:])
            if select.select([process.stdout], [], [], 0.1)[0]:
                stdout += os.read(process.stdout.fileno(), 65536)
        said = work.read(OUT)
        work.write("RELEASE", b"")
        rest, stderr = process.communicate(timeout=60)
        result = work.result(stdout + rest, stderr, process.returncode)
        self.assertEqual(result.output, said)
        lines = result.output.count(b"\n")
        self.assertLessEqual(lines, 40)
        self.check(result,
                   "".join(progress(n, 80) for n in range(1, lines + 1)) +
                   total(lines) + interrupted(lines, 80),
                   b"".join(new_line("Game %d" % i, "G%03d" % i,
                                     crc_of(b"image %d" % i))
                            for i in range(lines)))

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_stop_while_the_menu_read_waits_is_a_stop_not_a_read_error(self):
        # The menu comes from a slow store, and the stop comes while the
        # run waits for it. A FIFO: the system carries the read on after the
        # signal, and the record that then comes is the run's last. A card
        # whose file system lets a signal cut its read short (EINTR): the
        # run ends with the records it has.
        with self.subTest(store="FIFO"):
            work = WorkDir(self).lay_out(db=KNOWN_DB, images={"GAMMA": GAMMA})
            os.mkfifo(work.file(MENU))
            process = work.start()
            self.addCleanup(process.kill)
            with open(work.file(MENU), "wb", buffering=0) as fifo:
                # Until the run waits in its read (where the kernel does not
                # tell, five seconds are taken to bring it there).
                deadline = time.monotonic() + 5
                while ("pipe_read" not in self.waiting_in(process) and
                       time.monotonic() < deadline):
                    time.sleep(0.01)
                process.send_signal(signal.SIGINT)
                # The signal is taken while nothing has come.
                time.sleep(0.3)
                try:
                    fifo.write(record("Gamma", "GAMMA"))
                except BrokenPipeError:
                    pass  # the run did not wait for it
            stdout, stderr = process.communicate(timeout=60)
            self.check(work.result(stdout, stderr, process.returncode),
                       progress(1, 0) + total(1) + interrupted(1, 0),
                       new_line("Gamma", "GAMMA", crc_of(GAMMA)))
        with self.subTest(store="card"):
            # Larger than a block: a look at its end (its size) reads no
            # record, and does not wait.
            work = WorkDir(self).lay_out(
                db=KNOWN_DB, menu=[record("Gamma", "GAMMA")] * 100,
                images={"GAMMA": GAMMA})
            card = self.mount_faulty(work, "--hang-read", MENU)
            process = WorkDir(self, card).start()
            self.addCleanup(process.wait)
            self.addCleanup(process.kill)
            self.addCleanup(work.write, "RELEASE", b"")
            self.wait_for(lambda: os.path.exists(work.file("HANGING")))
            process.send_signal(signal.SIGINT)
            stdout, stderr = process.communicate(timeout=60)
            self.check(work.result(stdout, stderr, process.returncode),
                       total(0) + interrupted(0, 100), b"")

    def waiting_in(self, process):
        """Where in the kernel `process` waits ("" when it cannot be told)."""
        try:
            with open("/proc/%d/wchan" % process.pid) as wchan:
                return wchan.read()
        except OSError:
            return ""

    @unittest.skipIf(WINDOWS, "wine's CloseHandle does not pass on an error "
                              "of the Linux close")
    def test_an_output_that_fails_at_close_is_reported(self):
        # The card's file system reports a lost write only when the output
        # is closed, as network shares do on a full server or a lost link.
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        card = self.mount_faulty(work, "--fail-close", OUT)
        result = WorkDir(self, card).run()
        self.check(result, progress(1, 1) + total(1) +
                   "\nError, unable to write output file NEWDBENTRIES.TXT.\n",
                   new_line("Gamma", "GAMMA", crc_of(GAMMA)))

    # --- appending the new lines to the database ---

    def append(self, work, **popen_args):
        """Runs --append in `work`; the database's bytes and time with it."""
        result = work.run(args=["--append"], **popen_args)
        return result, work.read(DB), os.stat(work.file(DB)).st_mtime_ns

    def test_append_adds_the_new_lines_once_and_a_run_then_finds_none(self):
        work = WorkDir(self).copy_example()
        with open(work.file(DB), "rb") as f:
            before = f.read()
        run = work.run()
        self.assertEqual(run.output.count(b"\n"), 1)
        result, database, stamp = self.append(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        # The example's database has LF line ends, and so has the new line.
        self.assertEqual(database, before + run.output.replace(b"\r\n", b"\n"))
        # Again: nothing to add, and the database is not written at all.
        time.sleep(0.01)
        result, again, again_stamp = self.append(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 0 new lines to QZ7ROMDB.TXT; 1 line "
                          "already listed there.\n", "", 0))
        self.assertEqual((again, again_stamp), (database, stamp))
        self.assertIn(total(0), work.run().stdout)
        self.assertEqual(sorted(os.listdir(work.path)),
                         sorted([DB, MENU, OUT, "GAMES"]))

    def test_append_passes_over_checksums_listed_or_repeated(self):
        # Two games sharing a new image give two lines: one is added.
        work = WorkDir(self).lay_out(
            db="Beta\tBETA\t-\t-\t%08x" % crc_of(BETA),
            menu=[record("Alpha", "ALPHA"), record("Alpha 2", "ALPHA"),
                  record("Beta", "BETA")],
            images={"ALPHA": ALPHA, "BETA": BETA})
        work.write(OUT, new_line("Alpha", "ALPHA", crc_of(ALPHA)) +
                   new_line("Alpha 2", "ALPHA", crc_of(ALPHA)) +
                   new_line("Beta", "BETA", crc_of(BETA)))
        result, database, _ = self.append(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT; 1 line already "
                          "listed there; 1 line repeating an earlier line.\n",
                          "", 0))
        # The last line had no line break: one comes before the new line.
        self.assertEqual(database, b"Beta\tBETA\t-\t-\t%08x\r\n" % crc_of(BETA) +
                         new_line("Alpha", "ALPHA", crc_of(ALPHA)))

    def test_append_refuses_a_bad_line_and_changes_nothing(self):
        good = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        cases = [
            ("bad bankswitch", good + b"X\tROM\tB.1\tS1\t12345678\r\n",
             "line 2: invalid bankswitch file name: B.1; startup file "
             "without bankswitch file: S1"),
            ("no checksum", b"X\tROM\t-\t-\t-\r\n" + good,
             "line 1: invalid CRC: -"),
            ("cut short", good + good[:20],
             "line 2: it looks cut short (no line break at its end, and no "
             "checksum of 8 hexadecimal digits as its fifth column): complete "
             "it or delete it, and append again (a new run of newentryfinder "
             "would write NEWDBENTRIES.TXT anew, without what you filled in)"),
            ("UTF-16 beyond ASCII", b"\xff\xfe" +
             (good.decode() + "Caf\u00e9\tCAFE\t-\t-\t0000cafe\r\n")
             .encode("utf-16-le"),
             "line 2: it holds a character other than ASCII, and the file is "
             "saved as UTF-16 LE (Notepad's \"Unicode\"), which the database "
             "cannot hold as it is: open it in Notepad, save it with File, "
             "Save As, Encoding ANSI or UTF-8, and append again"),
            ("tab-led", b"\tX\tROM\t-\t-\t12345678\r\n",
             "line 1: it starts with a tab: its name column is empty (write "
             "- for no name), and the database would end there"),
            ("four columns", b"X\tROM\t-\t12345678\r\n",
             "line 1: it has 4 columns, not 5 (name, ROM file, bankswitch "
             "file, startup file, checksum, parted by tabs)"),
        ]
        for label, lines, why in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, lines)
                stamp = os.stat(work.file(DB)).st_mtime_ns
                result, database, after = self.append(work)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", "newentryfinder: NEWDBENTRIES.TXT %s; "
                                  "nothing was appended\n" % why, 1))
                self.assertEqual((database, after), (KNOWN_DB.encode(), stamp))
                self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])

    def test_append_takes_the_new_lines_as_editors_save_them(self):
        # Each as the run wrote it once saved again: the same two lines go
        # into a database of LF lines, with LF line ends.
        lines = (new_line("Gamma", "GAMMA", crc_of(GAMMA)) +
                 new_line("Delta", "DELTA", crc_of(b"delta")))
        cases = [
            ("Notepad's Unicode: UTF-16 LE with its mark",
             b"\xff\xfe" + lines.decode().encode("utf-16-le")),
            ("UTF-8 with its mark", b"\xef\xbb\xbf" + lines),
            ("no last line break, blanks and a Ctrl-Z after it",
             lines[:-2] + b"  \x1a"),
            ("CR-only line ends, blank lines after the last",
             lines.replace(b"\r\n", b"\r") + b"\r \r\r"),
        ]
        for label, saved in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(
                    db=KNOWN_DB,
                    menu=[record("Gamma", "GAMMA"), record("Delta", "DELTA")],
                    images={"GAMMA": GAMMA, "DELTA": b"delta"})
                work.write(OUT, saved)
                result, database, _ = self.append(work)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("Appended 2 new lines to QZ7ROMDB.TXT.\n",
                                  "", 0))
                self.assertEqual(database, KNOWN_DB.encode() +
                                 lines.replace(b"\r\n", b"\n"))
                self.check(work.run(), progress(1, 2) + progress(2, 2) +
                           total(0), b"")

    def test_a_database_ending_in_a_ctrl_z_reads_alike_and_takes_new_lines(self):
        # Copied from Windows with its end mark: no run reads the mark as a
        # line, and --append puts the new lines before it.
        db = KNOWN_DB.replace("\n", "\r\n")
        work = WorkDir(self).lay_out(
            db=db + "\x1a", menu=[record("Beta", "BETA"), record("Gamma", "GAMMA")],
            images={"BETA": BETA, "GAMMA": GAMMA})
        gamma = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        self.check(work.run(), progress(1, 2) + progress(2, 2) + total(1), gamma)
        result, database, _ = self.append(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        self.assertEqual(database, db.encode() + gamma + b"\x1a")
        self.check(work.run(), progress(1, 2) + progress(2, 2) + total(0), b"")

    def test_append_says_which_file_is_missing(self):
        for present, stderr in (
                ({DB: KNOWN_DB}, "newentryfinder: cannot append: "
                 "NEWDBENTRIES.TXT: No such file or directory (a run of "
                 "newentryfinder writes it)\n"),
                ({OUT: b""}, "newentryfinder: cannot append: QZ7ROMDB.TXT: "
                 "No such file or directory (create it, empty, to start a "
                 "database)\n")):
            with self.subTest(present=list(present)):
                work = WorkDir(self)
                for name, data in present.items():
                    work.write(name, data)
                result = work.run(args=["--append"])
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", stderr, 1))
                self.assertEqual(sorted(os.listdir(work.path)), list(present))

    def map_drive_n(self, folder):
        """Makes `folder` wine's drive N: for the rest of the test."""
        prefix = os.environ.get("NEF_WINEPREFIX") or os.path.expanduser(
            "~/.wine-newentryfinder-%d" % (32 if ARGS.is_32_bit else 64))
        drive = os.path.join(prefix, "dosdevices", "n:")
        if os.path.lexists(drive):
            self.skipTest("drive N: is taken in the wine prefix")
        os.symlink(folder, drive)
        self.addCleanup(os.remove, drive)

    @unittest.skipUnless(WINDOWS, "maps a wine drive to a folder")
    def test_append_to_a_database_at_a_drive_root(self):
        # A card that is a drive of its own: the new database is written at
        # the drive's root and renamed over the old one there.
        card = WorkDir(self).copy_example()
        self.map_drive_n(card.path)
        line = new_line("Robot Tank", "ROBOTANK", 0x92942585)
        card.write(OUT, line)
        with open(card.file(DB), "rb") as f:
            before = f.read()
        for argument in ("N:\\", "N:"):
            with self.subTest(argument=argument):
                done = subprocess.run(LAUNCHER + [PROGRAM, "--append", argument],
                                      cwd=WorkDir(self).path,
                                      stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=120)
                self.assertEqual(
                    (done.stdout.replace(b"\r\n", b"\n"), done.stderr,
                     done.returncode),
                    (b"Appended 1 new line to QZ7ROMDB.TXT.\n"
                     if argument.endswith("\\") else
                     b"Appended 0 new lines to QZ7ROMDB.TXT; 1 line already "
                     b"listed there.\n", b"", 0))
                self.assertEqual(card.read(DB),
                                 before + lf_line(line))
                self.assertEqual(sorted(os.listdir(card.path)),
                                 sorted([DB, MENU, OUT, "GAMES"]))

    def test_append_keeps_a_linked_database_a_link_and_its_permissions(self):
        # On Windows the file behind the link is found by asking the system
        # for the open file's final path.
        work = WorkDir(self)
        work.write("real/DATABASE.TXT", KNOWN_DB)
        os.chmod(work.file("real/DATABASE.TXT"), 0o640)
        os.symlink("real/DATABASE.TXT", work.file(DB))
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work.write(OUT, line)
        result = work.run(args=["--append"])
        self.assertEqual((result.stderr, result.status), ("", 0))
        self.assertEqual(os.readlink(work.file(DB)), "real/DATABASE.TXT")
        self.assertEqual(work.read("real/DATABASE.TXT"),
                         KNOWN_DB.encode() + lf_line(line))
        if not WINDOWS:
            self.assertEqual(os.stat(work.file(DB)).st_mode & 0o7777, 0o640)
        self.assertEqual(os.listdir(work.file("real")), ["DATABASE.TXT"])

    def test_append_refuses_a_database_it_cannot_replace_whole(self):
        # A read-only database (no write permission for anyone, which is
        # the read-only attribute under wine), and a database with a second
        # name, which a new file in its place would part from it.
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        cases = [
            ("read-only", lambda work: os.chmod(work.file(DB), 0o444),
             "newentryfinder: cannot append to QZ7ROMDB.TXT: it is read-only; "
             "nothing was appended\n", [DB, OUT]),
            ("hard link", lambda work: os.link(work.file(DB),
                                               work.file("SECOND.TXT")),
             "newentryfinder: cannot append to QZ7ROMDB.TXT: it has 2 names "
             "(hard links), and a new file in its place would leave the "
             "others with the old lines; it is left as it was\n",
             [DB, OUT, "SECOND.TXT"]),
        ]
        for label, prepare, stderr, files in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, line)
                prepare(work)
                stamp = os.stat(work.file(DB)).st_mtime_ns
                result, database, after = self.append(work)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", stderr, 1))
                self.assertEqual((database, after), (KNOWN_DB.encode(), stamp))
                self.assertEqual(sorted(os.listdir(work.path)), sorted(files))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_append_refuses_a_fifo_at_once(self):
        for name in (OUT, DB):
            with self.subTest(name):
                work = WorkDir(self)
                work.write(OUT if name == DB else DB,
                           new_line("Gamma", "GAMMA", crc_of(GAMMA))
                           if name == DB else KNOWN_DB)
                os.mkfifo(work.file(name))
                result = work.run(args=["--append"])
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", "newentryfinder: cannot append: %s: not a "
                                  "regular file\n" % name, 1))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_append_that_cannot_be_written_leaves_the_database_as_it_was(self):
        # A card whose writes fail, and a full disk (a tmpfs of 64 KB holding
        # a database of 40 KB), where a test may mount one.
        big = "".join(db_line("Game", "G%d" % i, 0x10000000 + i)
                      for i in range(1500)).encode()
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work = WorkDir(self).lay_out(db=big)
        work.write(OUT, line)
        card = self.mount_faulty(work, "--fail-write", DB + ".")
        result = WorkDir(self, card).run(args=["--append"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: "
                          "cannot write it whole: Input/output error; it is "
                          "left as it was\n", 1))
        self.assertEqual(work.read(DB), big)
        self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])

        mount = tempfile.mkdtemp(prefix="nef-tmpfs-")
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                           mount], capture_output=True).returncode != 0:
            self.skipTest("mounting a tmpfs needs root")
        self.addCleanup(unmount, mount)
        full = WorkDir(self, mount)
        full.write(DB, big)
        full.write(OUT, line)
        result = full.run(args=["--append"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: "
                          "cannot write it whole: No space left on device; it "
                          "is left as it was\n", 1))
        self.assertEqual(full.read(DB), big)
        self.assertEqual(sorted(os.listdir(mount)), [OUT, DB])

    def two_appends_at_once(self, work, folder, slow, release=None):
        """Lays out in `work` two menu folders whose database links to one
        file, and runs --append in each, as seen in `folder` (`work` or a
        card showing it): the second starts once `slow(command, name)` (a
        command that holds the first append back, and a function that tells
        when it is held) shows the first writing its new database.
        With `release`, the first is held until the second says it waits,
        and then `release` is called; without, the second may start only
        after the first has ended (a slow launcher). Checks that both lines
        are added, and returns what `work` holds."""
        work.write(DB, KNOWN_DB)
        lines = {"one": new_line("Gamma", "GAMMA", crc_of(GAMMA)),
                 "two": new_line("Delta", "DELTA", 0x0DE17A00)}
        for name, line in lines.items():
            work.write(os.path.join(name, OUT), line)
            os.symlink(os.path.join("..", DB), work.file(os.path.join(name, DB)))
        processes = []
        for name in lines:
            command, held = slow(LAUNCHER + [PROGRAM, "--append"], name)
            process = subprocess.Popen(
                command, cwd=os.path.join(folder, name),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE)
            self.addCleanup(process.wait)
            self.addCleanup(process.kill)
            processes.append(process)
            if len(processes) == 1:
                self.wait_for(held)
        waiting = (b"newentryfinder: waiting for another append to "
                   b"QZ7ROMDB.TXT to end\n")
        said = b""
        if release:
            said = self.read_line(processes[1].stderr).replace(b"\r\n",
                                                               b"\n")
            release()
            self.assertEqual(said, waiting)
        for process, stderr in ((processes[0], [b""]),
                                (processes[1], [b""] if release else
                                 [waiting, b""])):
            stdout, err = process.communicate(timeout=120)
            if WINDOWS:
                stdout, err = (stdout.replace(b"\r\n", b"\n"),
                               err.replace(b"\r\n", b"\n"))
            self.assertEqual((stdout, process.returncode),
                             (b"Appended 1 new line to QZ7ROMDB.TXT.\n", 0))
            self.assertIn(err, stderr)
        self.assertEqual(work.read(DB),
                         KNOWN_DB.encode() + lf_line(lines["one"] + lines["two"]))
        return self.names_left_on_card(work)

    def read_line(self, pipe, seconds=60):
        """The first line that `pipe` gives within `seconds` (what it gave
        by then, if less)."""
        line = b""
        deadline = time.monotonic() + seconds
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([pipe], [], [],
                                        deadline - time.monotonic())
            byte = os.read(pipe.fileno(), 1) if ready else b""
            if not byte:
                break
            line += byte
        return line

    @unittest.skipIf(WINDOWS, "strace sees no rename of the wine server")
    def test_two_appends_at_once_keep_both_lines(self):
        # Each program's renames wait two seconds before they are made: the
        # second starts while the first waits in its rename, waits for its
        # lock (unless its start took longer, under valgrind or qemu), and
        # adds its line to the database the first left.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("needs strace")
        if subprocess.run([strace, "-o", "/dev/null", "true"],
                          capture_output=True).returncode != 0:
            self.skipTest("strace cannot trace here")
        work = WorkDir(self)

        # (A sanitizer build's leak check cannot run under a tracer: it
        # would end the traced program with an error of its own.)
        asan_options = ":".join(filter(None, [
            os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))

        def slow_rename(command, name):
            log = work.file(name + ".strace")
            renames = "rename,renameat,renameat2"
            return (["env", "ASAN_OPTIONS=" + asan_options, strace, "-f", "-o",
                     log, "-e", "trace=" + renames, "-e",
                     "inject=%s:delay_enter=2000000" % renames] + command,
                    lambda: "rename" in (work.read(log) or b"").decode(
                        "latin-1"))

        self.assertEqual(self.two_appends_at_once(work, work.path, slow_rename),
                         sorted([DB, "one", "one.strace", "two",
                                 "two.strace"]))

    def test_two_appends_at_once_on_a_slow_card_keep_both_lines(self):
        # The same on a card where the first append's flush of its new
        # database waits until the second says that it waits for the first.
        work = WorkDir(self)
        card = self.mount_faulty(work, "--hang-first-fsync")
        self.addCleanup(work.write, "RELEASE", b"")
        self.assertEqual(
            self.two_appends_at_once(
                work, card,
                lambda command, name: (
                    command, lambda: os.path.exists(work.file("HANGING"))),
                lambda: work.write("RELEASE", b"")),
            sorted([DB, "HANGING", "RELEASE", "one", "two"]))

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

    def test_append_on_fat_exfat_and_ntfs_cards(self):
        # FAT through FUSE keeps no permissions (fchmod answers ENOSYS): the
        # append goes on. The rename over, the flush and a new mount keep
        # the new database, with nothing beside it.
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        for kind in self.CARD_FILE_SYSTEMS:
            with self.subTest(kind):
                folder, mount_again = self.mount_card_image(kind)
                card = WorkDir(self, folder)
                card.write(DB, KNOWN_DB)
                card.write(OUT, line)
                result = card.run(args=["--append"])
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("Appended 1 new line to QZ7ROMDB.TXT.\n",
                                  "", 0))
                mount_again()
                self.assertEqual(card.read(DB), KNOWN_DB.encode() + lf_line(line))
                self.assertEqual(sorted(os.listdir(folder)), sorted([DB, OUT]))

    def test_append_says_why_the_rename_failed(self):
        # The card's file system refuses the rename: the system's own
        # reason is given (under wine, as wine tells it the Unix error).
        cases = [
            ("EACCES", "Permission denied", "Permission denied"),
            ("EAGAIN", "Resource temporarily unavailable",
             "The file is in use by another program (sharing violation)"),
            ("ETIMEDOUT", "Connection timed out",
             "A device attached to the system is not functioning"),
            ("ENODEV", "No such device",
             "A device which does not exist was specified"),
        ]
        for error, linux, windows in cases:
            with self.subTest(error):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                card = self.mount_faulty(work, "--fail-rename", error)
                result = WorkDir(self, card).run(args=["--append"])
                self.assertEqual(
                    (result.stdout, result.stderr, result.status),
                    ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: "
                     "cannot put the new file in its place: %s; it is left "
                     "as it was\n" % (windows if WINDOWS else linux), 1))
                self.assertEqual(work.read(DB), KNOWN_DB.encode())
                self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_stop_while_appending_leaves_the_database_as_it_was(self):
        # The new database is being created when Ctrl-C comes: the first
        # says at once that the append is finishing, and it ends with the
        # database as it was; a second request ends the process at once,
        # and leaves no file beside the database either. (Both signals
        # wait while the file system holds the creation: a SIGTERM after
        # the SIGINT is the second request; whichever is taken second
        # ends the process.)
        finishing = (b"newentryfinder: stopping: finishing the append first, "
                     b"so that QZ7ROMDB.TXT is left whole\n")
        cases = [
            ([signal.SIGINT], finishing + b"newentryfinder: cannot append to "
             b"QZ7ROMDB.TXT: stopped; it is left as it was\n", 1),
            ([signal.SIGINT, signal.SIGTERM], finishing,
             (-signal.SIGINT, -signal.SIGTERM)),
        ]
        for signals, stderr, status in cases:
            with self.subTest(signals=len(signals)):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                card = self.mount_faulty(work, "--hang-open", DB + ".new*")
                process = subprocess.Popen(
                    LAUNCHER + [PROGRAM, "--append"], cwd=card,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
                self.addCleanup(process.wait)
                self.addCleanup(process.kill)
                self.addCleanup(work.write, "RELEASE", b"")
                self.wait_for(lambda: os.path.exists(work.file("HANGING")))
                for sig in signals:
                    process.send_signal(sig)
                    time.sleep(0.2)
                work.write("RELEASE", b"")
                out, err = process.communicate(timeout=60)
                self.assertEqual((out, err), (b"", stderr))
                self.assertIn(process.returncode,
                              status if len(signals) > 1 else [status])
                self.assertEqual(work.read(DB), KNOWN_DB.encode())
                self.assertEqual(self.names_left_on_card(work),
                                 sorted([OUT, DB, "HANGING", "RELEASE"]))

    def test_append_through_a_failing_card_leaves_the_database_as_it_was(self):
        # A database that cannot be read past its first 64 KB (a failing
        # card), and a new database whose sync to the card fails: nothing
        # is appended, and nothing is left beside the database.
        big = "".join(db_line("Game", "G%d" % i, 0x10000000 + i)
                      for i in range(4000)).encode()
        self.assertGreater(len(big), 65536)
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        # The reason as the system names it (wine gives an I/O error on
        # Linux's side to the Windows program as a device not ready).
        cases = [
            ("read fails part-way", ["--fail-read", DB, "--fail-read-from",
                                     "65536"],
             "newentryfinder: cannot append: QZ7ROMDB.TXT: %s\n" % (
                 "The device is not ready" if WINDOWS else
                 "Input/output error")),
            ("sync fails", ["--fail-sync", DB + "."],
             "newentryfinder: cannot append to QZ7ROMDB.TXT: cannot write it "
             "whole: %s; it is left as it was\n" % (
                 "The device is not ready" if WINDOWS else
                 "Input/output error")),
        ]
        for label, options, stderr in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(db=big)
                work.write(OUT, line)
                card = self.mount_faulty(work, *options)
                result = WorkDir(self, card).run(args=["--append"])
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", stderr, 1))
                self.assertEqual(work.read(DB), big)
                self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])

    def test_append_through_a_card_that_takes_writes_in_pieces(self):
        # Each write takes at most 1,000 bytes: the rest is sent after it.
        big = "".join(db_line("Game", "G%d" % i, 0x10000000 + i)
                      for i in range(1500)).encode()
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work = WorkDir(self).lay_out(db=big)
        work.write(OUT, line)
        card = self.mount_faulty(work, "--write-at-most", "1000")
        result = WorkDir(self, card).run(args=["--append"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        # (The new line takes the database's LF line end.)
        self.assertEqual(work.read(DB), big + lf_line(line))
        self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])

    def test_append_puts_the_new_lines_before_the_first_end_mark(self):
        # Windows reads the database no further than its first Ctrl-Z, so
        # the lines go before it, whatever follows it.
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        for tail in (b"\x1a\x1a", b"\x1a\r\n\x1a"):
            with self.subTest(tail=tail):
                work = WorkDir(self).lay_out(
                    db=KNOWN_DB.encode() + tail, menu=[record("Gamma", "GAMMA")],
                    images={"GAMMA": GAMMA})
                work.write(OUT, line)
                result, database, _ = self.append(work)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
                self.assertEqual(database, KNOWN_DB.encode() +
                                 lf_line(line) + tail)
                # The game is known now (Linux reads on past the marks, and
                # may say what it finds there).
                result = work.run()
                self.assertEqual((result.stdout, result.output),
                                 (progress(1, 1) + total(0), b""))

    def test_append_notices_a_database_rewritten_at_its_size(self):
        # Another program writes the database anew, at the same size, while
        # the new one is being made: its last write tells (not its creation
        # time, which Windows keeps; wine gives the last write time for it,
        # so under wine the two cannot be told apart). Written as cp -p
        # writes (or its time put back with touch -r), its change time
        # alone tells.
        for times in ("written", "put back"):
            with self.subTest(times=times):
                if times == "put back" and WINDOWS:
                    self.skipTest(WINDOWS_KEEPS_NO_CHANGE_TIME)
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                # (The new file beside it, not the lock's file, which comes
                # before the database's last check.)
                card = self.mount_faulty(work, "--hang-open", DB + ".new*")
                process = WorkDir(self, card).start(["--append"])
                self.addCleanup(process.wait)
                self.addCleanup(process.kill)
                self.addCleanup(work.write, "RELEASE", b"")
                self.wait_for(lambda: os.path.exists(work.file("HANGING")))
                before = os.stat(work.file(DB))
                rewritten = KNOWN_DB.replace("Alpha", "Omega").encode()
                with open(work.file(DB), "r+b") as db:
                    db.write(rewritten)
                if times == "put back":
                    os.utime(work.file(DB),
                             ns=(before.st_atime_ns, before.st_mtime_ns))
                work.write("RELEASE", b"")
                stdout, stderr = process.communicate(timeout=60)
                result = work.result(stdout, stderr, process.returncode)
                self.assertEqual(
                    (result.stdout, result.stderr, result.status),
                    ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: it "
                     "changed on disk since it was read: append again; it "
                     "is left as it was\n", 1))
                self.assertEqual(work.read(DB), rewritten)
                self.assertEqual(self.names_left_on_card(work),
                                 sorted([OUT, DB, "HANGING", "RELEASE"]))

    # --- arguments ---

    def files_of(self, work):
        """Every file below the working directory, with its bytes."""
        found = {}
        for folder, _, names in os.walk(work.path):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, work.path)] = f.read()
        return found

    def test_help_and_version_answer_without_touching_a_file(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write(OUT, "earlier output\r\n")
        before = self.files_of(work)
        helps = ["--help", "-h"] + (["/?"] if WINDOWS else [])
        for argument in helps:
            with self.subTest(argument=argument):
                result = work.run(args=[argument])
                self.assertTrue(result.stdout.startswith(
                    "Usage: newentryfinder [FOLDER]\n"
                    "       newentryfinder --append [FOLDER]\n"
                    "       newentryfinder --checksum FILE...\n"
                    "       newentryfinder --help | --version\n"), result.stdout)
                self.assertIn("exit status 1", result.stdout)
                self.assertIn("MENU.QZ7", result.stdout)
                # The README as the program's package holds it: the Windows
                # zip holds README.txt.
                readme = "README.txt" if WINDOWS else "README.md"
                self.assertIn("More: " + ("" if WINDOWS else
                                          "man newentryfinder, or ") + readme,
                              result.stdout)
                self.assertNotIn("README.md" if WINDOWS else "README.txt",
                                 result.stdout)
                self.assertEqual((result.stderr, result.status), ("", 0))
        result = work.run(args=["--version"])
        self.assertEqual((result.stderr, result.status), ("", 0))
        # The version, and the commit built from when there is one; with a
        # mark when the checkout had changes.
        self.assertRegex(result.stdout, r"^newentryfinder %s"
                         r"( \(commit [0-9a-f]{12}(, with changes)?\))?\n$"
                         % re.escape(VERSION))
        if HEAD_COMMIT:
            self.assertIn("(commit %s" % HEAD_COMMIT, result.stdout)
        self.assertEqual(self.files_of(work), before)

    def test_other_arguments_are_refused_without_touching_a_file(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write(OUT, "earlier output\r\n")
        before = self.files_of(work)
        missing = os.path.join(work.path, "no such folder")
        through_a_file = os.path.join(work.path, MENU, "GAMES")
        refusals = [
            (["--verbose"], "unknown option: --verbose "
             "(newentryfinder --help tells more)"),
            (["--help", "-x"], "unknown option: -x "
             "(newentryfinder --help tells more)"),
            ([".", "extra"], "unexpected argument: extra "
             "(it takes one folder at most)"),
            (["--append", ".", "extra"], "unexpected argument: extra "
             "(it takes one folder at most)"),
            (["--append", "--checksum", MENU], "--checksum and --append "
             "cannot go together (newentryfinder --help tells more)"),
            (["--append", missing], "cannot run in %s: No such file or "
             "directory" % self.program_path(missing)),
            ([missing], "cannot run in %s: No such file or directory"
             % self.program_path(missing)),
            ([through_a_file], "cannot run in %s: %s" % (
                self.program_path(through_a_file),
                "No such file or directory" if WINDOWS else "Not a directory")),
        ]
        for args, message in refusals:
            with self.subTest(args=args):
                result = work.run(args=[self.program_path(a) for a in args])
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", "newentryfinder: %s\n" % message, 2))
        self.assertEqual(self.files_of(work), before)

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_a_folder_that_cannot_be_entered_is_refused(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        os.chmod(work.path, 0o700)
        before = self.files_of(work)
        program = PROGRAM
        as_other_user = None
        if os.getuid() == 0:
            # Root enters any folder: the run then gives up root first, with
            # a copy of the program that any user may run (the build folder
            # may lie below one that only root can enter).
            runnable = WorkDir(self)
            os.chmod(runnable.path, 0o755)
            program = shutil.copy(PROGRAM, runnable.path)
            as_other_user = lambda: os.setuid(65534)
        os.chmod(work.path, 0)
        try:
            done = subprocess.run(LAUNCHER + [program, work.path], cwd="/",
                                  capture_output=True, timeout=120,
                                  preexec_fn=as_other_user)
        finally:
            os.chmod(work.path, 0o700)
        self.assertEqual((done.stdout, done.stderr, done.returncode),
                         (b"", b"newentryfinder: cannot run in %s: "
                          b"Permission denied\n" % work.path.encode(), 2))
        self.assertEqual(self.files_of(work), before)

    # --- the checksum of single files ---

    def test_checksum_prints_each_file_as_the_database_writes_it(self):
        work = WorkDir(self).copy_example()
        with open(work.file(DB), encoding="latin-1") as f:
            known = {fields[1].upper(): fields[-1] for fields in
                     (re.split(r"\t+", line.strip()) for line in f) if len(fields) == 5}
        work.write("EMPTY.BIN", b"")
        work.write("LARGEST.BIN", b"\1" * 524288)
        work.write("LARGER.BIN", b"\1" * 524289)
        work.write("-DASH.BIN", GAMMA)
        files = ["GAMES/SPACEWAR.BIN", "GAMES/MAZE.BIN", "GAMES/ROBOTANK.BIN",
                 "NOTHERE.BIN", "GAMES", "EMPTY.BIN", "LARGEST.BIN",
                 "LARGER.BIN", "-DASH.BIN"]
        result = work.run(args=["--checksum", "--"] + files)
        self.assertEqual(result.stdout,
                         "%s  GAMES/SPACEWAR.BIN\n" % known["SPACEWAR"] +
                         "%s  GAMES/MAZE.BIN\n" % known["MAZE"] +
                         # The example's one new image, as its new line has it.
                         "92942585  GAMES/ROBOTANK.BIN\n"
                         "00000000  EMPTY.BIN\n" +
                         "%08x  LARGEST.BIN\n" % crc_of(b"\1" * 524288) +
                         "%08x  -DASH.BIN\n" % crc_of(GAMMA))
        self.assertEqual(result.stderr,
                         "newentryfinder: NOTHERE.BIN: No such file or directory\n"
                         "newentryfinder: GAMES: Is a directory\n"
                         "newentryfinder: LARGER.BIN: larger than 524288 bytes\n")
        self.assertEqual((result.output, result.status), (None, 1))
        # All read: status 0.
        result = work.run(args=["--checksum", "EMPTY.BIN", "GAMES/MAZE.BIN"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("00000000  EMPTY.BIN\n%s  GAMES/MAZE.BIN\n" % known["MAZE"],
                          "", 0))
        result = work.run(args=["--checksum"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("", "newentryfinder: --checksum needs at least one FILE "
                          "(newentryfinder --help tells more)\n", 2))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_checksum_names_and_files_only_linux_has(self):
        work = WorkDir(self)
        odd = "back\\slash\nbreak.bin"
        work.write(odd, GAMMA)
        os.mkfifo(work.file("FIFO.BIN"))
        os.symlink("/proc/version", work.file("PROC.BIN"))
        result = work.run(args=["--checksum", odd, "FIFO.BIN", "PROC.BIN"])
        # Escaped as sha256sum escapes a name, so that its -c reads it.
        self.assertEqual(result.stdout,
                         "\\%08x  back\\\\slash\\nbreak.bin\n" % crc_of(GAMMA))
        self.assertEqual(result.stderr,
                         "newentryfinder: FIFO.BIN: not a regular file\n"
                         "newentryfinder: PROC.BIN: not read whole: "
                         "it changed while read\n")
        self.assertEqual(result.status, 1)
        # A carriage return is escaped too, as sha256sum escapes it, and a
        # backslash alone.
        work.write("cr\rname.bin", BETA)
        work.write("a\\b.bin", ALPHA)
        result = work.run(args=["--checksum", "cr\rname.bin", "a\\b.bin"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("\\%08x  cr\\rname.bin\n" % crc_of(BETA) +
                          "\\%08x  a\\\\b.bin\n" % crc_of(ALPHA), "", 0))

    def test_checksum_tells_a_read_error_from_a_change(self):
        work = WorkDir(self)
        work.write("BAD.BIN", GAMMA)
        card = self.mount_faulty(work, "--fail-read", "BAD.BIN")
        result = WorkDir(self, card).run(args=["--checksum", "BAD.BIN"])
        # The reason as the system's C library names it (wine's calls the
        # failed read an invalid argument).
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("", "newentryfinder: BAD.BIN: %s\n" % (
                             "Invalid argument" if WINDOWS else
                             "Input/output error"), 1))

    def test_checksum_of_standard_input(self):
        # "-" is standard input, read to its end whatever it is; "./-" is a
        # file of that name.
        work = WorkDir(self)
        work.write("-", GAMMA)
        work.write("in.bin", BETA)
        with open(work.file("in.bin"), "rb") as stdin:
            result = work.run(args=["--checksum", "-", "./-"], stdin=stdin)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("%08x  -\n%08x  ./-\n" % (crc_of(BETA), crc_of(GAMMA)),
                          "", 0))
        for data, stdout, stderr, status in (
                (b"", "00000000  -\n", "", 0),
                (b"\1" * 524288, "%08x  -\n" % crc_of(b"\1" * 524288), "", 0),
                (b"\1" * 524289, "",
                 "newentryfinder: -: larger than 524288 bytes\n", 1)):
            with self.subTest(length=len(data)):
                result = work.run(args=["--checksum", "-"], input=data)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 (stdout, stderr, status))

    def test_answers_that_cannot_be_written_are_errors(self):
        # A full disk under the answer: as sha256sum says, not a success.
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        work.write("ONE.BIN", GAMMA)
        work.write(OUT, b"")
        for args in (["--checksum", "ONE.BIN"], ["--help"], ["--version"],
                     ["--append"]):
            with self.subTest(args=args):
                with open("/dev/full", "w") as full:
                    done = subprocess.run(work.command() + args, cwd=work.path,
                                          stdin=subprocess.DEVNULL, stdout=full,
                                          stderr=subprocess.PIPE, timeout=120)
                # The reason as the system gives it (wine's C library
                # gives none).
                self.assertRegex(done.stderr.decode().replace("\r\n", "\n"),
                                 r"^newentryfinder: write error"
                                 r"(: No space left on device)?\n$")
                self.assertEqual(done.returncode, 1)

    @unittest.skipUnless(WINDOWS, "Windows programs expand their wildcards")
    def test_checksum_expands_wildcards_as_windows_programs_do(self):
        work = WorkDir(self)
        for name, data in (("b.bin", ALPHA), ("A.BIN", BETA), ("c.BIN", GAMMA),
                           ("ab.BIN", b"ab"), ("x.TXT", b"x")):
            work.write("GAMES/" + name, data)
        result = work.run(args=["--checksum", "GAMES\\*.BIN", "GAMES\\?.bin",
                                "GAMES\\*.XYZ"])
        self.assertEqual(result.stdout,
                         "%08x  GAMES\\A.BIN\n" % crc_of(BETA) +
                         "%08x  GAMES\\ab.BIN\n" % crc_of(b"ab") +
                         "%08x  GAMES\\b.bin\n" % crc_of(ALPHA) +
                         "%08x  GAMES\\c.BIN\n" % crc_of(GAMMA) +
                         "%08x  GAMES\\A.BIN\n" % crc_of(BETA) +
                         "%08x  GAMES\\b.bin\n" % crc_of(ALPHA) +
                         "%08x  GAMES\\c.BIN\n" % crc_of(GAMMA))
        self.assertEqual((result.stderr, result.status),
                         ("newentryfinder: GAMES\\*.XYZ: No such file or "
                          "directory\n", 1))

    @unittest.skipUnless(WINDOWS, "the quoting of a Windows command line")
    def test_a_quoted_folder_typed_with_a_trailing_separator(self):
        # "D:\My Card\" as typed, and a batch file's "%~dp0": the C run time
        # takes the last backslash for an escape of the quotation mark. The
        # command lines are written as a batch file holds them, not quoted
        # by this test's runtime.
        expected = WorkDir(self).copy_example().run()
        card = WorkDir(self, WorkDir(self).file("My Card")).copy_example()
        program = self.program_path(PROGRAM)
        folder = self.program_path(card.path) + "\\"
        batches = {
            "typed.bat": '@"%s" "%s"\r\n' % (program, folder),
            # Saved in the card: %~dp0 is its folder, with a separator.
            os.path.join(card.path, "run.bat"): '@"%s" "%%~dp0"\r\n' % program,
        }
        for batch, text in batches.items():
            with self.subTest(batch=os.path.basename(batch)):
                elsewhere = WorkDir(self)
                path = os.path.join(elsewhere.path, batch)
                with open(path, "w", newline="") as f:
                    f.write(text)
                self.assert_runs_as(
                    expected, card, ["cmd.exe", "/c", self.program_path(path)],
                    elsewhere.path)
                if os.path.dirname(batch):
                    os.remove(batch)

    @unittest.skipUnless(WINDOWS, "the quoting of a Windows command line")
    def test_a_quoted_folder_with_a_trailing_separator_before_another_argument(self):
        # The separator before the closing quotation mark stays a separator,
        # and the next word is the next argument, wherever the folder comes.
        # Each command line is written into a batch file as typed (cmd reads
        # it in the console's code page, where é is byte 0x82), so that no
        # runtime quotes it on the way.
        card = WorkDir(self, WorkDir(self).file("My Card \u00e9")).copy_example()
        self.map_drive_n(card.path)
        program = self.program_path(PROGRAM)
        folder = self.program_path(card.path) + "\\"
        line = new_line("Robot Tank", "ROBOTANK", 0x92942585)
        appended = (b"Appended 1 new line to QZ7ROMDB.TXT.\n", b"", 0)
        maze = "%08x  " % crc_of(card.read("GAMES/MAZE.BIN"))
        rows = [
            # A batch file at the card's root, a drive of its own.
            (os.path.join(card.path, "append.bat"), '"%~dp0" --append',
             appended),
            (None, '"N:\\" --append', appended),
            (None, '--append "N:\\"', appended),
            (None, '"%s" --append' % folder, appended),
            (None, '--append "%s"' % folder, appended),
            # Between two others, a name with a space and a non-ASCII letter.
            (None, '--checksum "%s" "%sGAMES\\MAZE.BIN"' % (folder, folder),
             ((maze + folder + "GAMES\\MAZE.BIN\n").encode("latin-1"),
              ("newentryfinder: %s: Is a directory\n" % folder).encode("latin-1"),
              1)),
            (None, '--checksum N:\\GAMES\\MAZE.BIN "N:\\" N:\\GAMES\\MAZE.BIN',
             (((maze + "N:\\GAMES\\MAZE.BIN\n") * 2).encode(),
              b"newentryfinder: N:\\: Is a directory\n", 1)),
        ]
        with open(card.file(DB), "rb") as f:
            database = f.read()
        for batch, arguments, expected in rows:
            with self.subTest(arguments=arguments):
                card.write(DB, database)
                card.write(OUT, line)
                elsewhere = WorkDir(self)
                path = batch or elsewhere.file("typed.bat")
                with open(path, "wb") as f:
                    f.write(('@"%s" %s\r\n' % (program, arguments)).encode("cp850"))
                done = subprocess.run(
                    LAUNCHER + ["cmd.exe", "/c", self.program_path(path)],
                    cwd=elsewhere.path, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=120)
                if batch:
                    os.remove(batch)
                self.assertEqual((done.stdout.replace(b"\r\n", b"\n"),
                                  done.stderr.replace(b"\r\n", b"\n"),
                                  done.returncode), expected)
                if expected is appended:
                    self.assertEqual(card.read(DB), database + lf_line(line))

    # --- the documents that come with the program ---

    @unittest.skipIf(WINDOWS, "reads the Linux program's --help")
    def test_manual_page_and_changes_are_in_step_with_the_program(self):
        usage = WorkDir(self).run(args=["--help"]).stdout
        with open(os.path.join(SOURCE_DIR, "man", "newentryfinder.1")) as f:
            page = f.read()
        # Each option --help lists, and the version, as the page gives them.
        options = re.findall(r"^ +(?:(-\w), )?(--\w*)", usage, re.MULTILINE)
        self.assertEqual(options, [("", "--append"), ("", "--checksum"),
                                   ("-h", "--help"),
                                   ("", "--version"), ("", "--")])
        for short, long in options:
            for option in filter(None, (short, long)):
                self.assertIn(".B" + ("R " if short else " ") +
                              option.replace("-", "\\-"), page)
        self.assertIn('"newentryfinder %s"' % VERSION, page.splitlines()[0])
        with open(os.path.join(SOURCE_DIR, "cmake", "debian", "changelog")) as f:
            self.assertTrue(f.readline().startswith("newentryfinder (%s) " % VERSION))
        with open(os.path.join(SOURCE_DIR, "CHANGELOG.md")) as f:
            releases = re.findall(r"^## ([0-9.]+) ", f.read(), re.MULTILINE)
        self.assertEqual(releases[0], VERSION)

    def test_the_readme_shows_what_this_program_prints(self):
        # The example's messages, total and line, and the --checksum lines,
        # as this program prints them: Windows shows backslashes.
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        work = WorkDir(self).copy_example()
        result = work.run()
        # Into a pipe a message follows the progress text on its line.
        lines = re.sub(r"\x08{36}Processing menu entry \d+ of \d+", "",
                       result.stdout).split("\n")
        shown = [line for line in lines if line]
        self.assertIn(cannot_open("LOSTGAME").strip(), shown)
        for line in shown + [result.output.decode().rstrip("\r\n")]:
            self.assertTrue(line in readme, line)
        names = [image(rom) for rom in ("MAZE", "ROBOTANK")]
        checksums = work.run(args=["--checksum"] + names)
        self.assertEqual((checksums.stderr, checksums.status), ("", 0))
        # As the README's example block shows them, indented.
        example = "newentryfinder --checksum %s\n" % " ".join(names) + "".join(
            "    " + line + "\n" for line in checksums.stdout.splitlines())
        self.assertTrue(example in readme, example)
        if not WINDOWS:
            # The Debian package's description (dpkg -I) names the way the
            # lines are appended.
            with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
                description = re.search(r'CPACK_PACKAGE_DESCRIPTION\n\s*"(.*?)"\)',
                                        f.read(), re.DOTALL).group(1)
            self.assertIn("newentryfinder --append", " ".join(description.split()))
            self.assertNotIn("by hand", description.replace("filled in by hand", ""))

    @unittest.skipIf(WINDOWS, "runs the README's POSIX shell commands")
    def test_the_readmes_append_commands_join_no_lines(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.DOTALL)
        append = [b for b in blocks if ">> QZ7ROMDB.TXT" in b]
        self.assertEqual(len(append), 1)
        new_entries = (new_line("Gamma", "GAMMA", crc_of(GAMMA)) +
                       new_line("Delta", "DELTA", crc_of(b"delta")))
        menu = [record("Beta", "BETA"), record("Gamma", "GAMMA"),
                record("Delta", "DELTA")]
        images = {"BETA": BETA, "GAMMA": GAMMA, "DELTA": b"delta"}
        beta = db_line("Beta", "BETA", crc_of(BETA))
        for label, db in (("ends with a line break", beta),
                          ("ends with CR LF", beta.replace("\n", "\r\n")),
                          ("ends without one", beta.rstrip("\n")),
                          ("empty", "")):
            with self.subTest(database=label):
                work = WorkDir(self).lay_out(db=db, menu=menu, images=images)
                work.write(OUT, new_entries)
                # The recipe goes to the menu's folder first, as the README
                # shows it for a card.
                done = subprocess.run(
                    ["sh", "-e", "-c", append[0].replace("/media/card", work.path)],
                    check=True, capture_output=True)
                self.assertEqual(done.stderr, b"")
                expected_db = db.encode()
                if db and not db.endswith("\n"):
                    expected_db += b"\r\n"
                self.assertEqual(work.read(DB), expected_db + new_entries)
                # The appended lines load back: every game is known now,
                # and no line is rejected.
                result = work.run()
                self.check(result, progress(1, 3) + progress(2, 3) +
                           progress(3, 3) + total(0 if db else 1),
                           b"" if db else new_line("Beta", "BETA", crc_of(BETA)))
        with self.subTest(database="ends in a Ctrl-Z"):
            # Lines after the mark would never be read on Windows: the
            # recipe leaves such a database to --append.
            db = beta.replace("\n", "\r\n") + "\x1a"
            work = WorkDir(self).lay_out(db=db)
            work.write(OUT, new_entries)
            done = subprocess.run(
                ["sh", "-e", "-c", append[0].replace("/media/card", work.path)],
                check=True, capture_output=True)
            self.assertEqual(done.stderr, b"QZ7ROMDB.TXT ends in a Ctrl-Z: use "
                             b"newentryfinder --append\n")
            self.assertEqual(work.read(DB), db.encode())

    @unittest.skipUnless(WINDOWS, "runs the README's cmd recipe under cmd.exe")
    def test_the_readmes_cmd_recipe_appends_at_the_prompt(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            blocks = re.findall(r"```bat\n(.*?)```", f.read(), re.DOTALL)
        prompt = [b for b in blocks if "%F" in b]
        self.assertEqual(len(prompt), 1)
        beta = db_line("Beta", "BETA", crc_of(BETA)).replace("\n", "\r\n")
        # cmd adds a line break to every database that is not empty, which
        # leaves an empty line (skipped on loading) after one that ended
        # with a line break already.
        cases = (("ends with CR LF", beta, beta + "\r\n"),
                 ("ends without one", beta.rstrip("\r\n"), beta),
                 ("empty", "", ""))
        for label, db, expected_db in cases:
            with self.subTest(database=label):
                work = WorkDir(self).lay_out(
                    db=db, menu=[record("Beta", "BETA"), record("Gamma", "GAMMA")],
                    images={"BETA": BETA, "GAMMA": GAMMA})
                # The run writes the new lines; the recipe appends them.
                new_entries = self.run_then_cmd_recipe(work, prompt[0])
                self.assertEqual(new_entries,
                                 (b"" if db else new_line("Beta", "BETA", crc_of(BETA))) +
                                 new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                self.assertEqual(work.read(DB), expected_db.encode() + new_entries)
                result = work.run()
                self.assertEqual((result.stderr, result.output), ("", b""))
        with self.subTest(database="missing"):
            work = WorkDir(self)
            self.run_then_cmd_recipe(work, prompt[0])
            self.assertIsNone(work.read(DB))

    def run_then_cmd_recipe(self, work, prompt):
        """Runs the program in `work` and then, in the same console, where
        the run has just ended with status 1 (a recipe that heeds the
        errorlevel would stop there), each line of the README's cmd recipe
        `prompt` as typed at the prompt. Returns NEWDBENTRIES.TXT as the run
        wrote it."""
        for line in prompt.strip().split("\n"):
            done = subprocess.run(
                LAUNCHER + ["cmd.exe", "/c",
                            "%s > NUL & echo run %%errorlevel%% & %s" %
                            (self.program_path(PROGRAM), line)],
                cwd=work.path, stdin=subprocess.DEVNULL, capture_output=True,
                timeout=120)
            self.assertIn(b"run 1", done.stdout)
        return work.read(OUT)

    # --- the folder to run in as an argument ---

    def program_path(self, path):
        """`path` as the program is given it: on Windows, absolute paths
        on wine's drive Z:."""
        if WINDOWS and path.startswith("/"):
            return "Z:" + path.replace("/", "\\")
        return path

    def run_from_elsewhere(self, work, argument):
        """Runs the program from a folder of its own with `argument`."""
        elsewhere = WorkDir(self)
        done = subprocess.run(LAUNCHER + [PROGRAM, self.program_path(argument)],
                              cwd=elsewhere.path, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        self.assertEqual(os.listdir(elsewhere.path), [])
        return work.result(done.stdout, done.stderr, done.returncode)

    def test_a_folder_argument_runs_as_if_started_there(self):
        names = ["example", "card with spaces \u00e9\u00e8 \u00fc"]
        if WINDOWS:
            # Outside the Western code page that wine gives the program.
            names.append("\u30b2\u30fc\u30e0 \u30ab\u30fc\u30c9")
        for name in names:
            with self.subTest(folder=name):
                expected = WorkDir(self).copy_example().run()
                folder = WorkDir(self).file(name)
                inside = WorkDir(self, folder).copy_example()
                # The folder, or a file in it dropped on the program.
                for argument in (folder, os.path.join(folder, MENU),
                                 os.path.join(folder, DB)):
                    if os.path.exists(inside.file(OUT)):
                        os.remove(inside.file(OUT))
                    result = self.run_from_elsewhere(inside, argument)
                    self.assertEqual(
                        (result.stdout, result.stderr, result.output, result.status),
                        (expected.stdout, expected.stderr, expected.output,
                         expected.status), argument)

    def assert_runs_as(self, expected, card, command, cwd):
        """Runs `command` (after the launcher) in `cwd`, and checks that it
        runs as `expected`, the run of the example, in the folder `card`;
        removes the new-entries file it wrote there."""
        done = subprocess.run(LAUNCHER + command, cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        result = card.result(done.stdout, done.stderr, done.returncode)
        self.assertEqual(
            (result.stdout, result.stderr, result.output, result.status),
            (expected.stdout, expected.stderr, expected.output, expected.status))
        os.remove(card.file(OUT))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_a_folder_given_through_a_link_runs_in_the_folder(self):
        expected = WorkDir(self).copy_example().run()
        parent = WorkDir(self)
        card = WorkDir(self, parent.file("card")).copy_example()
        os.symlink("card", parent.file("link"))
        for argument in ("link", "link/", "link/" + MENU):
            with self.subTest(argument=argument):
                self.assert_runs_as(expected, card, [PROGRAM, argument],
                                    parent.path)
                self.assertEqual(sorted(os.listdir(parent.path)), ["card", "link"])

    @unittest.skipUnless(WINDOWS, "maps a wine drive to a folder")
    def test_a_file_at_a_drive_root_stands_for_the_root(self):
        # Not for that drive's current folder, which the console keeps
        # apart (here GAMES, entered just before).
        expected = WorkDir(self).copy_example().run()
        card = WorkDir(self).copy_example()
        drive = self.map_drive_n(card.path)
        command = "cd /d N:\\GAMES & %s N:\\%s" % (self.program_path(PROGRAM),
                                                   MENU)
        self.assert_runs_as(expected, card, ["cmd.exe", "/c", command],
                            card.path)
        self.assertFalse(os.path.exists(card.file("GAMES/" + OUT)))

    def test_a_folder_typed_with_a_trailing_separator_or_a_drive_alone(self):
        # As shells complete folder names, and a card that is a drive of
        # its own.
        expected = WorkDir(self).copy_example().run()
        parent = WorkDir(self)
        inside = WorkDir(self, parent.file("card")).copy_example()
        separators = ["/", "\\"] if WINDOWS else ["/"]
        typed = [(parent.path, folder + separator)
                 for separator in separators
                 for folder in ("card", "." + separator + "card",
                                self.program_path(inside.path))]
        if WINDOWS:
            # A drive alone names its current folder, here the card.
            typed.append((inside.path, "Z:"))
        for cwd, argument in typed:
            with self.subTest(argument=argument):
                self.assert_runs_as(expected, inside, [PROGRAM, argument], cwd)

    def test_a_relative_folder_and_one_named_like_an_option(self):
        work = WorkDir(self)
        inside = WorkDir(self, work.file("--help")).copy_example()
        expected_output = (b"Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t"
                           b"92942585\r\n")
        done = subprocess.run(LAUNCHER + [PROGRAM, "--", "--help"], cwd=work.path,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
        result = inside.result(done.stdout, done.stderr, done.returncode)
        self.assertEqual((result.output, result.status), (expected_output, 1))
        self.assertTrue(result.stdout.endswith(total(1)), result.stdout)

    # --- started by a double-click ---

    def run_in_a_terminal(self, work, command, answer=None):
        """Runs `command` in `work` with a terminal as its standard streams,
        as a console window gives them, and writes `answer` once the program
        asks for Enter. Returns the text the terminal showed (wine draws it
        with cursor controls, which are taken out; line ends as LF) and the
        exit status."""
        import pty
        import termios
        pid, terminal = pty.fork()
        if pid == 0:
            # The Enter key gives CR; the terminal must not turn it into LF
            # on the way. Set here, before the program starts: wine's
            # console sets the terminal's modes of its own while the
            # program runs, and a change from outside then could undo them
            # (the answer then never reached the program).
            modes = termios.tcgetattr(0)
            modes[0] &= ~termios.ICRNL
            termios.tcsetattr(0, termios.TCSANOW, modes)
            os.chdir(work.path)
            os.execvp(command[0], command)
        shown = ""
        answered = False
        deadline = time.monotonic() + 60
        status = None
        while time.monotonic() < deadline:
            if not select.select([terminal], [], [], 0.1)[0]:
                # wine's own processes may keep the terminal open after the
                # program has ended.
                ended, status = os.waitpid(pid, os.WNOHANG)
                if ended:
                    break
                status = None
                continue
            try:
                chunk = os.read(terminal, 4096)
            except OSError:  # the program ended and closed the terminal
                break
            if not chunk:
                break
            shown += chunk.decode("latin-1")
            # wine draws a space as a cursor move to the right.
            shown = re.sub(r"\x1b\[([0-9]*)C",
                           lambda m: " " * int(m.group(1) or 1), shown)
            shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown)
            shown = shown.replace("\r\r\n", "\n").replace("\r\n", "\n")
            if answer is not None and not answered and PRESS_ENTER in shown:
                os.write(terminal, answer)
                answered = True
                # A slow start (wine on a loaded machine) leaves the
                # program its own time to end.
                deadline = max(deadline, time.monotonic() + 60)
        if status is None:
            if time.monotonic() >= deadline:
                os.kill(pid, signal.SIGKILL)
            _, status = os.waitpid(pid, 0)
        os.close(terminal)
        return shown, os.waitstatus_to_exitcode(status)

    @unittest.skipUnless(WINDOWS and ARGS.is_32_bit,
                         "wine gives the 64-bit program a console of its own "
                         "from a terminal only at times")
    def test_started_in_a_console_of_its_own_waits_for_enter(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        shown, status = self.run_in_a_terminal(work, LAUNCHER + [PROGRAM], b"\r")
        self.assertIn("are 1\n\n" + PRESS_ENTER, shown)
        # It ended once Enter was pressed.
        self.assertEqual(status, 1)
        self.assertEqual(work.read(OUT),
                         new_line("Gamma", "GAMMA", crc_of(GAMMA)))

    @unittest.skipUnless(WINDOWS and ARGS.is_32_bit,
                         "wine gives the 64-bit program a console of its own "
                         "from a terminal only at times")
    def test_a_console_of_its_own_waits_after_a_refused_argument(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        shown, status = self.run_in_a_terminal(
            work, LAUNCHER + [PROGRAM, "--verbose"], b"\r")
        self.assertIn("newentryfinder: unknown option: --verbose "
                      "(newentryfinder --help tells more)\n\n" + PRESS_ENTER,
                      shown)
        self.assertEqual(status, 2)
        self.assertIsNone(work.read(OUT))

    @unittest.skipIf(WINDOWS, "a Linux terminal")
    def test_on_a_terminal_the_last_line_is_ended(self):
        # The prompt that follows starts on its own line; into a pipe (every
        # other test) or a file the total still ends without a line break.
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        shown, status = self.run_in_a_terminal(work, LAUNCHER + [PROGRAM])
        self.assertTrue(shown.endswith(progress(1, 1) + total(1) + "\n"),
                        repr(shown))
        self.assertEqual(status, 1)
        with open(work.file("console.txt"), "wb") as console:
            subprocess.run(LAUNCHER + [PROGRAM], cwd=work.path, stdout=console,
                           stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(work.read("console.txt"),
                         (progress(1, 1) + total(1)).encode())

    def console_command(self, *arguments):
        """The program with `arguments` as started from a console: on
        Windows through cmd.exe, which shares its console with it."""
        if WINDOWS:
            return LAUNCHER + ["cmd.exe", "/c", self.program_path(PROGRAM)] + list(arguments)
        return LAUNCHER + [PROGRAM] + list(arguments)

    def test_on_a_console_an_images_message_starts_a_line_of_its_own(self):
        # Not glued to the progress text ("... entry 2 of 3ERROR: ..."); the
        # entry's progress follows on the next line. Into a file the bytes
        # are as they were.
        work = WorkDir(self).lay_out(
            db=KNOWN_DB, menu=[record("Alpha", "ALPHA"), record("Lost", "LOSTGAME"),
                               record("Gamma", "GAMMA"), record("Big", "BIG")],
            images={"ALPHA": ALPHA, "GAMMA": GAMMA, "BIG": b"x" * 524289})
        too_large = "Error:  File %s is too large, skipping.\n" % image("BIG")
        shown, status = self.run_in_a_terminal(work, self.console_command())
        self.assertEqual(status, 1)
        if WINDOWS:
            # wine draws a line anew from its start (CR) after the cursor
            # went back: the lines as they stay on the screen.
            lines = [line.split("\r")[-1].replace("\b", "").strip()
                     for line in shown.split("\n")]
            self.assertEqual(lines[:6], [
                "Processing menu entry 1 of 4", cannot_open("LOSTGAME").strip(),
                "Processing menu entry 3 of 4", too_large.strip(),
                "Processing menu entry 4 of 4",
                "Total new Entries in NEWDBENTRIES.TXT are 1"], repr(shown))
        else:
            self.assertEqual(shown, progress(1, 4) + "\n" + cannot_open("LOSTGAME") +
                             progress(2, 4) + progress(3, 4) + "\n" + too_large +
                             progress(4, 4) + total(1) + "\n")
        with open(work.file("console.txt"), "wb") as console:
            subprocess.run(LAUNCHER + [PROGRAM], cwd=work.path, stdout=console,
                           stdin=subprocess.DEVNULL, timeout=120)
        file_text = (progress(1, 4) + cannot_open("LOSTGAME") + progress(2, 4) +
                     progress(3, 4) + too_large + progress(4, 4) + total(1))
        if WINDOWS:
            file_text = file_text.replace("\n", "\r\n")
        self.assertEqual(work.read("console.txt"), file_text.encode())

    @unittest.skipUnless(WINDOWS, "the console's wide characters are Windows'")
    def test_on_a_console_a_name_shows_as_typed(self):
        # Names outside the ANSI code page (wine's is the Western one), where
        # a pipe gets question marks and best fits ("O" for omega).
        card = WorkDir(self, WorkDir(self).file("\u30ab\u30fc\u30c9 \u03a9")).copy_example()
        folder = self.program_path(card.path)
        maze = folder + "\\GAMES\\MAZE.BIN"
        missing = folder + "\\missing"
        crc = "%08x  " % crc_of(card.read("GAMES/MAZE.BIN"))
        rows = [
            (["--checksum", maze, missing],
             [crc + maze, "newentryfinder: %s: No such file or directory" % missing]),
            ([missing], ["newentryfinder: cannot run in %s: No such file or "
                         "directory" % missing]),
            (["--verbose\u03a9"], ["newentryfinder: unknown option: --verbose\u03a9 "
                                   "(newentryfinder --help tells more)"]),
        ]
        for arguments, lines in rows:
            with self.subTest(arguments=arguments):
                shown, _ = self.run_in_a_terminal(card, self.console_command(*arguments))
                # The terminal shows UTF-8; wine breaks lines at 80 columns.
                shown = shown.encode("latin-1").decode("utf-8").replace("\n", "")
                for line in lines:
                    self.assertIn(line, shown)
                done = subprocess.run(LAUNCHER + [PROGRAM] + arguments, cwd=card.path,
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=120)
                piped = (done.stdout + done.stderr).decode("latin-1")
                for line in lines:
                    self.assertIn(line.replace("\u30ab\u30fc\u30c9", "???")
                                  .replace("\u03a9", "O"), piped)

    @unittest.skipUnless(WINDOWS, "a console window of its own is a Windows matter")
    def test_a_window_of_its_own_without_a_menu_says_where_it_looked(self):
        # A double-click where the zip was unpacked, or the GAMES folder
        # dropped on the program: the folder it looked in and what to do.
        # A folder with a menu but no database yet gets no such line, nor
        # does a run from a console or into a pipe.
        parent = WorkDir(self, WorkDir(self).file("\u30ab\u30fc\u30c9"))
        card = WorkDir(self, parent.file("card")).copy_example()
        os.remove(card.file(DB))
        games = card.file("GAMES")
        no_db = "Error, unable to open input file QZ7ROMDB.TXT.\n"
        def looked_in(folder):
            return (no_db + "It looked in %s, which holds no menu: put the program "
                    "in the menu's folder (the one with MENU.QZ7, QZ7ROMDB.TXT and "
                    "GAMES) and start it there, or drop that folder on the "
                    "program.\n\n" % self.program_path(folder) + PRESS_ENTER)
        rows = [
            (parent.path, [], looked_in(parent.path)),
            (parent.path, [self.program_path(games)], looked_in(games)),
            (parent.path, [self.program_path(card.file(MENU))],
             no_db + "\n" + PRESS_ENTER),
        ]
        for cwd, arguments, expected in rows:
            with self.subTest(arguments=arguments):
                shown, status = self.run_in_a_terminal(
                    WorkDir(self, cwd), LAUNCHER + [PROGRAM] + arguments, b"\r")
                shown = shown.encode("latin-1").decode("utf-8")
                self.assertEqual(status, 1)
                # wine breaks lines at 80 columns.
                self.assertIn(expected.replace("\n", ""), shown.replace("\n", ""))
                self.assertIn(no_db, shown)
        shown, status = self.run_in_a_terminal(WorkDir(self, parent.path),
                                               self.console_command())
        self.assertIn(no_db, shown)
        self.assertNotIn("It looked in", shown)
        self.assertNotIn(PRESS_ENTER, shown)
        result = WorkDir(self, parent.path).run()
        self.assertEqual((result.stdout, result.stderr, result.status), (no_db, "", 1))

    @unittest.skipUnless(WINDOWS, "a console window of its own is a Windows matter")
    def test_started_from_a_console_does_not_wait(self):
        # cmd.exe shares the console: the program is not alone in it.
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        program = "Z:" + PROGRAM.replace("/", "\\")
        shown, status = self.run_in_a_terminal(
            work, LAUNCHER + ["cmd.exe", "/c", program])
        self.assertIn("are 1", shown)
        self.assertNotIn(PRESS_ENTER, shown)
        self.assertEqual(status, 1)

    # --- hostile surroundings ---

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_closed_standard_streams_leave_the_output_alone(self):
        # Started with its standard output closed (`>&-`), the program must
        # not let the new-entries file take its number and receive the
        # console text.
        work = WorkDir(self).lay_out(
            db=KNOWN_DB, menu=[record("Beta", "BETA"), record("Gamma", "GAMMA")],
            images={"BETA": BETA, "GAMMA": GAMMA})
        result = work.run(preexec_fn=lambda: os.close(1))
        self.assertEqual(result.output, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
        self.assertEqual(result.status, 1)

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_images_that_are_not_files_are_reported_and_passed_over(self):
        # A FIFO would block the open for ever, a terminal would wait for a
        # key; /proc/version holds bytes although its size reads 0. A folder
        # reads the same on every file system.
        names = ["PIPE", "PROC", "ZERO", "NULL", "TTY", "FOLDER"]
        work = WorkDir(self).lay_out(
            db="", menu=[record(name.title(), name) for name in names] +
            [record("Gamma", "GAMMA")], images={"GAMMA": GAMMA})
        os.mkfifo(work.file("GAMES/PIPE.BIN"))
        os.symlink("/proc/version", work.file("GAMES/PROC.BIN"))
        os.symlink("/dev/zero", work.file("GAMES/ZERO.BIN"))
        os.symlink("/dev/null", work.file("GAMES/NULL.BIN"))
        os.symlink("/dev/tty", work.file("GAMES/TTY.BIN"))
        os.mkdir(work.file("GAMES/FOLDER.BIN"))
        unreadable = "ERROR: unable to read .bin file %s\n"
        # /dev/tty cannot be opened without a controlling terminal.
        tty = (cannot_open("TTY") if subprocess.run(
            ["sh", "-c", ": < /dev/tty"], stdin=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True).returncode
               else unreadable % image("TTY"))
        expected = "".join(
            (tty if name == "TTY" else unreadable % image(name)) +
            progress(n, 7) for n, name in enumerate(names, 1))
        self.check(work.run(start_new_session=True),
                   expected + progress(7, 7) + total(1),
                   new_line("Gamma", "GAMMA", crc_of(GAMMA)))

    @unittest.skipUnless(WINDOWS, "device names are a Windows matter")
    def test_images_named_like_devices_are_not_read(self):
        # GAMES\CON.BIN is the console, GAMES\COM1.BIN a serial port: a
        # read would wait for a key or for data. Each is reported (where the
        # system lets it be opened, as unreadable) and the run goes on. Some
        # must open, or the check of what was opened is not reached (under
        # wine most of them cannot be opened); so must a link to a Linux
        # device, which wine opens as a device: the null device, read as an
        # empty image, would pass unseen.
        devices = (["CON", "CONIN$", "AUX", "PRN", "NUL"] +
                   ["COM%d" % n for n in range(1, 10)] +
                   ["LPT%d" % n for n in range(1, 10)])
        menu = ([record(name, name) for name in devices + ["DEVNULL"]] +
                [record("Gamma", "GAMMA")])
        work = WorkDir(self).lay_out(db="", menu=menu, images={"GAMMA": GAMMA})
        os.symlink("/dev/null", work.file("GAMES/DEVNULL.BIN"))
        result = work.run()
        count = len(menu)
        unreadable = "ERROR: unable to read .bin file %s\n"
        expected = "".join(
            "(%s|%s)%s" % (re.escape(cannot_open(name)),
                           re.escape(unreadable % image(name)),
                           re.escape(progress(n, count)))
            for n, name in enumerate(devices, 1))
        expected += re.escape(unreadable % image("DEVNULL") +
                              progress(len(devices) + 1, count))
        self.assertRegex(result.stdout, "^" + expected + re.escape(
            progress(count, count) + total(1)) + "$")
        opened = [name for name in devices
                  if unreadable % image(name) in result.stdout]
        self.assertNotEqual(opened, [], "no device name could be opened")
        self.assertEqual(result.output, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
        self.assertEqual(result.status, 1)

    def test_written_fields_keep_the_database_whole(self):
        # A menu saved as text: 63 characters and a line feed per record,
        # so the line feed lands in the startup field; a tab in a name.
        menu = b"".join(b"%-40s%-8s%-15s\n" % (name, rom, b"")
                        for name, rom in ((b"Beta", b"BETA"),
                                          (b"Ga\tmma", b"GAMMA")))
        work = WorkDir(self).lay_out(db="", menu=menu,
                                     images={"BETA": BETA, "GAMMA": GAMMA})
        first = work.run()
        self.check(first, progress(1, 2) + progress(2, 2) + total(2),
                   new_line("Beta", "BETA", crc_of(BETA)) +
                   new_line("Ga mma", "GAMMA", crc_of(GAMMA)))
        # Appended, the lines load back whole and end nothing: a line added
        # after them is still read, and its game is known.
        work.write(DB, first.output + db_line("Delta", "DELTA", crc_of(b"delta")).encode())
        work.write(MENU, menu + b"%-40s%-8s%-15s\n" % (b"Delta", b"DELTA", b""))
        work.write("GAMES/DELTA.BIN", b"delta")
        self.check(work.run(), progress(1, 3) + progress(2, 3) + progress(3, 3) +
                   total(0), b"")

    @unittest.skipIf(UNDER_VALGRIND, "compares run times")
    def test_database_crafted_against_the_index_loads_in_time(self):
        # Checksums that all collided under the index's earlier
        # multiplicative hash, and checksums crowded into one small range
        # (1 to 1,000, each 150 times), given in descending order,
        # must load and be looked up about as fast as checksums spread at
        # random: a sort that is quadratic on such a range, or a lookup
        # that walks it, would not. Each run looks up the last checksum of
        # the range 20,000 times: an --append of 20,000 lines that the
        # database lists already, which opens no image. (A check run's
        # lookups each come with an image opened, and under wine the opens
        # alone take longer than a walk of the range.)
        count = 150000
        inverse = pow(2654435769, -1, 1 << 32)
        crafted = [(v * inverse) & 0xFFFFFFFF for v in range(count, 0, -1)]
        crowded = sorted((1 + v % 1000 for v in range(count)), reverse=True)
        spread = [crc_of(b"%d" % v) for v in range(1, count + 1)]
        lookups = 20000
        looked_up = 1000

        def fastest_run(crcs):
            work = WorkDir(self).lay_out(
                db="".join(db_line("G", "G%d" % i, crc)
                           for i, crc in enumerate(crcs + [looked_up])))
            work.write(OUT, new_line("Game", "GAME", looked_up) * lookups)
            # The processor time the runs took, not the time on the clock:
            # suites run side by side on a busy machine, which stretches
            # the clock's time at random.
            times = []
            for _ in range(3):
                start = os.times()
                result = work.run(args=["--append"])
                end = os.times()
                self.assertEqual((result.stdout, result.status),
                                 ("Appended 0 new lines to QZ7ROMDB.TXT; %d lines "
                                  "already listed there.\n" % lookups, 0))
                times.append(end.children_user + end.children_system -
                             start.children_user - start.children_system)
            return min(times)

        random_time = fastest_run(spread)
        for crcs in (crafted, crowded):
            self.assertLess(fastest_run(crcs), 2 * random_time + 0.2)

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_stop_requests_end_the_run_with_every_entry_found_so_far(self):
        data = with_crc(b"\x01" * 65536, 0x5EED)
        menu = [record("Game", "GAME")] * 30000
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                work = WorkDir(self).lay_out(db="", menu=menu,
                                             images={"GAME": data})
                result = self.stop_once_under_way(work, sig)
                lines = result.output.count(b"\n")
                self.assertGreater(lines, 0)
                self.assertLess(lines, 30000)
                self.check(result,
                           "".join(progress(n, 30000) for n in range(1, lines + 1)) +
                           total(lines) + interrupted(lines, 30000),
                           new_line("Game", "GAME", 0x5EED) * lines)

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_second_stop_request_ends_the_run_at_once(self):
        # Lines of 34 bytes: a buffer written out at its size would end
        # inside one.
        work = WorkDir(self).lay_out(db="", menu=[record("Game X", "GAME")] * 30000,
                                     images={"GAME": with_crc(b"\x01" * 65536, 1)})
        process = work.start()
        self.wait_for(lambda: (work.read(OUT) or b"") != b"")
        # Both arrive while the program is stopped, so the second comes
        # while the run is still ending after the first.
        process.send_signal(signal.SIGSTOP)
        process.send_signal(signal.SIGINT)
        process.send_signal(signal.SIGTERM)
        process.send_signal(signal.SIGCONT)
        stdout, _ = process.communicate(timeout=120)
        self.assertIn(process.returncode, (-signal.SIGINT, -signal.SIGTERM))
        self.assertNotIn(b"Total", stdout)
        # Every line reached the file whole: none ends inside its checksum.
        output = work.read(OUT)
        lines = output.count(b"\n")
        self.assertGreater(lines, 0)
        self.assertEqual(output, new_line("Game X", "GAME", 1) * lines)

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_stop_request_while_loading_ends_at_once_and_touches_nothing(self):
        # The database comes through a FIFO, so that the request surely
        # arrives in the middle of its load: 3,000,000 lines, stopped after
        # the first million.
        work = WorkDir(self).lay_out(menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write(OUT, b"earlier output\r\n")
        os.mkfifo(work.file(DB))
        process = work.start()
        block = "".join(db_line("Game", "G%d" % i, 0x10000000 + i)
                        for i in range(10000)).encode()
        sent = 0
        try:
            # Opening waits for the program to open the database: its
            # handlers are in place by then.
            with open(work.file(DB), "wb") as fifo:
                for part in range(300):
                    if part == 100:
                        process.send_signal(signal.SIGTERM)
                    fifo.write(block)
                    sent += 1
        except BrokenPipeError:
            pass
        stdout, stderr = process.communicate(timeout=120)
        if UNDER_VALGRIND:
            # A process ended by a signal in the middle of the load holds
            # the record it was reading: memcheck's leak report on it says
            # nothing about the program.
            stderr = re.sub(rb"(?m)^==\d+==.*\n", b"", stderr)
        self.assertLess(sent, 300)
        self.assertEqual(process.returncode, -signal.SIGTERM)
        self.assertEqual((stdout, stderr), (b"", b""))
        self.assertEqual(work.read(OUT), b"earlier output\r\n")

    @unittest.skipIf(WINDOWS and ARGS.is_32_bit,
                     "the 32-bit Windows program runs through wine in a "
                     "namespace of its own, where neither kind of full disk "
                     "reaches it as it is (the 64-bit one has the same code)")
    def test_a_full_disk_leaves_whole_lines(self):
        # 3,000 new entries into room for about 100: a file-size limit (as a
        # full disk does, the write past it fails) and, where this machine
        # lets a test mount one, a tmpfs of 8 KB.
        # Lines of 34 bytes: no block or file size is a whole number of them.
        menu = [record("Game X", "GAME")] * 3000
        line = new_line("Game X", "GAME", 0x2969A8C0)
        self.assertEqual(len(line), 34)

        def limit_file_size(signal_action):
            def limit():
                import resource
                signal.signal(signal.SIGXFSZ, signal_action)
                resource.setrlimit(resource.RLIMIT_FSIZE, (8000, 8000))
            return limit

        # A shell's ulimit -f leaves SIGXFSZ at its default, which would end
        # the program in the middle of a line.
        full = [("file-size limit", None, signal.SIG_IGN)]
        if not WINDOWS:
            # wine, which runs the Windows programs, takes the signal.
            full.append(("file-size limit, SIGXFSZ by default", None,
                         signal.SIG_DFL))
        mount = tempfile.mkdtemp(prefix="nef-tmpfs-")
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", mount],
                          capture_output=True).returncode == 0:
            self.addCleanup(unmount, mount)
            full.append(("tmpfs", mount, None))
        else:
            print("tmpfs case skipped: mounting needs root", file=sys.stderr)
        for label, folder, signal_action in full:
            with self.subTest(full=label):
                work = WorkDir(self).lay_out(
                    db="", menu=menu, images={"GAME": with_crc(b"g", 0x2969A8C0)})
                if folder:
                    os.symlink(os.path.join(folder, OUT), work.file(OUT))
                    result = work.run()
                    with open(os.path.join(folder, OUT), "rb") as f:
                        output = f.read()
                    os.remove(os.path.join(folder, OUT))
                else:
                    result = work.run(preexec_fn=limit_file_size(signal_action))
                    output = result.output
                self.assertEqual(result.stdout,
                                 "".join(progress(n, 3000)
                                         for n in range(1, 3001)) +
                                 total(3000) +
                                 "\nError, unable to write output file "
                                 "NEWDBENTRIES.TXT.\n")
                lines = output.count(b"\n")
                self.assertGreater(lines, 50)
                self.assertEqual(output, line * lines)
                self.assertEqual(result.status, 1)

    @unittest.skipIf(WINDOWS or UNDER_VALGRIND,
                     "sets a limit on the program's file descriptors")
    def test_few_file_descriptors_change_no_result(self):
        # 20 images, and room for 16 open files in all: the images read
        # ahead take the rest, and the others are opened in their turn.
        images = {"G%02d" % i: with_crc(b"g", 0x1000 + i) for i in range(20)}
        menu = [record("Game", rom) for rom in sorted(images)]
        expected = b"".join(new_line("Game", rom, 0x1000 + i)
                            for i, rom in enumerate(sorted(images)))

        def limit_files():
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))

        work = WorkDir(self).lay_out(db="", menu=menu, images=images)
        self.check(work.run(preexec_fn=limit_files),
                   "".join(progress(n, 20) for n in range(1, 21)) + total(20),
                   expected)

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_console_pipe_closed_early_does_not_stop_the_run(self):
        # As `newentryfinder | head -c 10` does: the progress text fills
        # the pipe long before the run ends.
        work = WorkDir(self).lay_out(db="", menu=[record("Game", "GAME")] * 3000,
                                     images={"GAME": with_crc(b"game", 7)})
        process = work.start()
        process.stdout.read(10)
        process.stdout.close()
        process.stderr.read()
        self.assertEqual(process.wait(timeout=120), 1)
        self.assertEqual(work.read(OUT), new_line("Game", "GAME", 7) * 3000)

    def test_output_that_names_an_input_is_not_created(self):
        for target in (DB, MENU):
            with self.subTest(link_to=target):
                work = WorkDir(self).lay_out(
                    db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                    images={"GAMMA": GAMMA})
                try:
                    os.symlink(target, work.file(OUT))
                except OSError:
                    os.link(work.file(target), work.file(OUT))
                before = work.read(target)
                self.check(work.run(),
                           "Error, unable to create output file NEWDBENTRIES.TXT.\n",
                           before)
                self.assertEqual(work.read(DB), KNOWN_DB.encode())
                self.assertEqual(work.read(MENU), record("Gamma", "GAMMA"))

    def test_output_linked_to_a_missing_menu_creates_no_menu(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        os.symlink(MENU, work.file(OUT))
        self.check(work.run(), "Error, unable to open input file MENU.QZ7.\n",
                   None)
        self.assertFalse(os.path.lexists(work.file(MENU)))

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_out_of_memory_listing_the_images_counts_as_not_found(self):
        if FAILING_HEAP_PROGRAM is None or UNDER_VALGRIND:
            self.skipTest("no program with a failing operator new")
        # GAMES/gamma must be looked up in a listing of GAMES, which the
        # failing heap cannot hold; the run goes on to the next image.
        work = WorkDir(self).lay_out(
            db="", menu=[record("Gamma", "GAMMA"), record("Beta", "BETA")],
            images={"gamma": GAMMA, "BETA": BETA})
        self.check(work.run(FAILING_HEAP_PROGRAM, {"NEF_FAIL_NEW": "1"}),
                   cannot_open("GAMMA") + progress(1, 2) + progress(2, 2) +
                   total(1), new_line("Beta", "BETA", crc_of(BETA)))

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_menu_of_more_than_2_to_the_31_records_shows_its_total(self):
        work = WorkDir(self).lay_out(db="", menu=[record("Beta", "BETA")],
                                     images={"BETA": BETA})
        records = 2**31 + 1
        os.truncate(work.file(MENU), records * 64)  # zeros, without disk
        process = work.start()
        self.addCleanup(process.kill)
        # Past the first record every read is a short record of NUL bytes,
        # reported one by one: stop the run once some have come. A run that
        # does not stop would print without end, so what is read is
        # bounded: the run must end within a minute and 64 MB of output.
        first = self.read_bounded(process, b"Problem", 60, 64 << 20)
        self.assertIn(b"Problem", first, "the run ended early")
        process.send_signal(signal.SIGTERM)
        stdout = self.read_bounded(process, None, 60, 64 << 20)
        stderr = process.stderr.read()
        result = work.result(first + stdout, stderr, process.wait(timeout=60))
        self.assertTrue(result.stdout.startswith(progress(1, records) +
                                                 short_record("")))
        tail = result.stdout[result.stdout.rindex(total(1)):]
        entries = tail[len(total(1) + "\nRun interrupted after menu entry "):].split()[0]
        self.assertEqual(tail, total(1) + interrupted(int(entries), records))
        self.assertEqual(result.output, new_line("Beta", "BETA", crc_of(BETA)))
        self.assertEqual(result.status, 1)

    def read_bounded(self, process, until, seconds, limit):
        """Reads the standard output of `process` until the bytes `until`
        have come (None: until it ends), and fails, ending the process,
        when that takes more than `seconds` or `limit` bytes."""
        deadline = time.monotonic() + seconds
        got = bytearray()
        while until is None or until not in got:
            left = deadline - time.monotonic()
            if left <= 0 or len(got) > limit:
                process.kill()
                self.fail("no end within %d s and %d bytes of output: %d "
                          "bytes came" % (seconds, limit, len(got)))
            if not select.select([process.stdout], [], [], left)[0]:
                continue
            chunk = process.stdout.read1(65536)
            if not chunk:
                break
            got += chunk
        return bytes(got)

    def names_left_on_card(self, work):
        """The names in `work`'s folder, seen through a FUSE card, sorted,
        once the card has let go of the files removed while open: such a
        file shows as .fuse_hidden* until the card is told it is closed,
        which may come after the process has ended."""
        self.wait_for(lambda: not any(name.startswith(".fuse_hidden")
                                      for name in os.listdir(work.path)))
        return sorted(os.listdir(work.path))

    def wait_for(self, condition, seconds=60):
        deadline = time.monotonic() + seconds
        while not condition():
            self.assertLess(time.monotonic(), deadline, "timed out")
            time.sleep(0.01)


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


if __name__ == "__main__":
    give_programs_a_terminals_signals()
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS, verbosity=2)
