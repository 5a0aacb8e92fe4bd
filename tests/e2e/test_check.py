#!/usr/bin/env python3
"""End-to-end tests of --check: a crafted folder for each finding, with its
place and kind (and where the Windows programs look up images or read the
database otherwise, their own places), a folder without a problem, --append
naming every line it refuses, and the README's examples as the program
prints them.
"""
import os
import re
import unittest

from support import (crc_of, DB, db_line, EndToEndTest, image, LAUNCHER, main,
                     MENU, new_line, OUT, PROGRAM, record, SOURCE_DIR, WINDOWS,
                     WorkDir)

KNOWN = b"known image"
NEW = b"a new image"
NEW_CRC = crc_of(NEW)
RUN_WRITES_ANEW = ("a run writes NEWDBENTRIES.TXT anew, without what was "
                   "filled in here; append it first with newentryfinder "
                   "--append")


def clean(work):
    """A folder with nothing to find: one game, known to the database."""
    return work.lay_out(db=db_line("Known", "KNOWN", crc_of(KNOWN)),
                        menu=[record("Known", "KNOWN")],
                        images={"KNOWN": KNOWN})


def add_menu(work, *records):
    with open(work.file(MENU), "ab") as menu:
        menu.write(b"".join(records))


def add_db(work, text):
    with open(work.file(DB), "ab") as database:
        database.write(text if isinstance(text, bytes) else text.encode())


def check(work):
    """Runs --check in `work`: its findings as (place, text) and its summary
    as {kind: count}."""
    result = work.run(args=["--check"])
    lines = result.stdout.split("\n")
    findings, summary = [], {}
    for at, line in enumerate(lines):
        if line in ("No findings.", "") or re.match(r"\d+ findings?:$", line):
            summary = dict((kind, int(count)) for kind, count in (
                re.match(r"  (.*): (\d+)$", rest).groups()
                for rest in lines[at + 1:] if rest))
            break
        findings.append(tuple(line.split(": ", 1)))
    return result, findings, summary


# Each finding's folder: what is changed in the clean folder, and the
# findings as (place, kind); with "linux" and "windows" where they differ.
CASES = [
    ("a database line refused", lambda w: add_db(w, "Bad\tA.B\t-\t-\t1\n"),
     [("QZ7ROMDB.TXT:2", "database line refused")]),
    ("a database line that starts with a tab",
     lambda w: add_db(w, "\tTab\tTAB\t-\t-\t1\nLost\tLOST\t-\t-\t2\n"),
     [("QZ7ROMDB.TXT:2", "database load ending early")]),
    ("a database that starts with a line break",
     lambda w: w.write(DB, "\r\n" + db_line("Known", "KNOWN", crc_of(KNOWN))),
     [("QZ7ROMDB.TXT:1", "database load ending early")]),
    ("a database line without a ROM file",
     lambda w: add_db(w, "Dash\t-\t-\t-\t1\n"),
     [("QZ7ROMDB.TXT:2", "database line dropped without a message")]),
    ("a checksum listed twice",
     lambda w: add_db(w, db_line("Again", "AGAIN", crc_of(KNOWN))),
     [("QZ7ROMDB.TXT:2", "database checksum listed again")]),
    ("a ROM file name cut", lambda w: add_db(w, "Cut\tROMFILE10\t-\t-\t1\n"),
     [("QZ7ROMDB.TXT:2", "database column cut")]),
    ("a UTF-8 byte-order mark",
     lambda w: w.write(DB, b"\xef\xbb\xbf" + w.read(DB)),
     [("QZ7ROMDB.TXT:1", "database saved in a form the load misreads")]),
    ("UTF-16", lambda w: w.write(
        DB, b"\xff\xfe" + w.read(DB).decode().encode("utf-16-le")),
     [("QZ7ROMDB.TXT", "database saved in a form the load misreads")]),
    ("NUL bytes at the database's end", lambda w: add_db(w, b"\0\0"),
     [("QZ7ROMDB.TXT:2", "database saved in a form the load misreads")]),
    ("a Ctrl-Z before the database's end",
     lambda w: add_db(w, "\x1a\r\n" + db_line("Lost", "LOST", 2)),
     {"windows": [("QZ7ROMDB.TXT:2", "database load ending early")],
      "linux": [("QZ7ROMDB.TXT:2", "database line refused")]}),
    ("a menu size that is not a whole number of records",
     lambda w: add_menu(w, b"Cut"),
     [("MENU.QZ7", "menu size not a whole number of records"),
      ("MENU.QZ7:2", "short menu record")]),
    ("a line break after each record",
     lambda w: w.write(MENU, record("Known", "KNOWN") + b"\r\n"),
     [("MENU.QZ7", "menu size not a whole number of records"),
      ("MENU.QZ7:2", "menu saved by a text editor")]),
    ("a ROM name the database refuses",
     lambda w: (add_menu(w, record("Dotted", "A.B")),
                w.write(os.path.join("GAMES", "A.B.BIN"), NEW)),
     [("MENU.QZ7:2", "menu ROM name the database refuses")]),
    ("a bankswitch file without a startup file",
     lambda w: (add_menu(w, record("Paired", "PAIRED", "BANKF8")),
                w.lay_out(images={"PAIRED": NEW})),
     [("MENU.QZ7:2",
       "menu bankswitch and startup fields the database refuses")]),
    ("a ROM name with a path separator",
     lambda w: add_menu(w, record("Sub", "SUB\\X")),
     [("MENU.QZ7:2", "menu ROM name the database refuses"),
      (image("SUB\\X"), "image missing")]),
    ("two records naming one image, in another case",
     lambda w: add_menu(w, record("Known again", "known")),
     [("MENU.QZ7:2", "image named by two menu records")]),
    ("a missing image", lambda w: add_menu(w, record("Lost", "LOST")),
     [(image("LOST"), "image missing")]),
    ("an image that is a folder",
     lambda w: (add_menu(w, record("Folder", "FOLDER")),
                os.makedirs(w.file(os.path.join("GAMES", "FOLDER.BIN")))),
     [(image("FOLDER"), "image that is not a file")]),
    ("an image over 524,288 bytes",
     lambda w: (add_menu(w, record("Large", "LARGE")),
                w.lay_out(images={"LARGE": b"x" * 524289})),
     [(image("LARGE"), "image over 524,288 bytes")]),
    ("an empty image",
     lambda w: (add_menu(w, record("Empty", "EMPTY")),
                w.lay_out(images={"EMPTY": b""})),
     [(image("EMPTY"), "image whose checksum a run passes over")]),
    ("an image the database knows under another ROM name",
     lambda w: (add_menu(w, record("Copy", "COPY")),
                w.lay_out(images={"COPY": KNOWN})),
     [(image("COPY"), "image listed under another ROM name"),
      (image("COPY"), "image with the checksum of another")]),
    ("two images with one checksum",
     lambda w: (add_menu(w, record("New", "NEW"), record("New 2", "NEW2")),
                w.lay_out(images={"NEW": NEW, "NEW2": NEW})),
     [(image("NEW2"), "image with the checksum of another")]),
    ("a file in GAMES no record names",
     lambda w: w.write(os.path.join("GAMES", "extra.bin"), b"extra"),
     [("GAMES" + ("\\" if WINDOWS else "/") + "extra.bin",
       "image no menu record names")]),
    ("a new line --append refuses",
     lambda w: w.write(OUT, b"\r\nBad\tKNOWN\t-\t-\r\n"),
     [("NEWDBENTRIES.TXT:2", "new-entries line --append refuses")]),
    ("a new line not appended yet",
     lambda w: (add_menu(w, record("New", "NEW")),
                w.lay_out(images={"NEW": NEW}),
                w.write(OUT, new_line("New", "NEW", NEW_CRC))),
     [("NEWDBENTRIES.TXT:1", "new-entries line not appended yet")]),
    ("a new line whose ROM name names no image of its checksum",
     lambda w: w.write(OUT, new_line("Renamed", "OTHER", crc_of(KNOWN))),
     [("NEWDBENTRIES.TXT:1",
       "new-entries line naming no image of its checksum")]),
]


class CheckTest(EndToEndTest):
    def test_a_folder_without_a_problem_has_no_finding(self):
        work = clean(WorkDir(self))
        # An image found whatever the case of its name is no problem.
        add_menu(work, record("Lower", "lower"))
        work.lay_out(images={"LOWER": NEW})
        before = sorted(os.listdir(work.path))
        result, findings, _ = check(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("No findings.\n", "", 0))
        self.assertEqual(sorted(os.listdir(work.path)), before)

    def test_each_finding_is_named_with_its_place_and_kind(self):
        for label, change, expected in CASES:
            with self.subTest(label):
                if isinstance(expected, dict):
                    expected = expected["windows" if WINDOWS else "linux"]
                work = clean(WorkDir(self))
                change(work)
                files = {name: work.read(name) for name in (DB, MENU, OUT)}
                result, findings, summary = check(work)
                self.assertEqual([place for place, _ in findings],
                                 [place for place, _ in expected],
                                 result.stdout)
                kinds = {}
                for _, kind in expected:
                    kinds[kind] = kinds.get(kind, 0) + 1
                self.assertEqual(summary, kinds, result.stdout)
                self.assertEqual((result.stderr, result.status), ("", 1))
                # No file was changed, and none made.
                self.assertEqual(
                    {name: work.read(name) for name in (DB, MENU, OUT)}, files)

    def test_append_names_every_line_it_refuses(self):
        work = clean(WorkDir(self))
        lines = (new_line("Good", "GOOD", 0x1234) +
                 b"Four\tFOUR\t-\t1\r\n" +
                 b"\r\n" +
                 b"Dotted\tA.B\t-\t-\t00000001\r\n" +
                 b"\tTab\tTAB\t-\t-\t00000002\r\n" +
                 b"Pair\tPAIR\tBANK\t-\t00000003\r\n")
        work.write(OUT, lines)
        database = work.read(DB)
        result = work.run(args=["--append"])
        self.assertEqual(
            result.stderr,
            "newentryfinder: NEWDBENTRIES.TXT line 2: it has 4 columns, not 5 "
            "(name, ROM file, bankswitch file, startup file, checksum, parted "
            "by tabs)\n"
            "newentryfinder: NEWDBENTRIES.TXT line 4: invalid ROM file name: "
            "A.B\n"
            "newentryfinder: NEWDBENTRIES.TXT line 5: it starts with a tab: "
            "its name column is empty (write - for no name), and the database "
            "would end there\n"
            "newentryfinder: NEWDBENTRIES.TXT line 6: bankswitch file without "
            "startup file: BANK\n"
            "newentryfinder: NEWDBENTRIES.TXT: 4 lines refused; nothing was "
            "appended\n")
        self.assertEqual((result.stdout, result.status), ("", 1))
        self.assertEqual(work.read(DB), database)
        # --check names the same four, with --append's reasons.
        _, findings, summary = check(work)
        self.assertEqual(
            [place for place, text in findings
             if text.startswith("--append refuses it: ")],
            ["NEWDBENTRIES.TXT:%d" % n for n in (2, 4, 5, 6)])
        self.assertEqual(summary["new-entries line --append refuses"], 4)

    def test_a_refused_argument_gives_status_2(self):
        work = clean(WorkDir(self))
        for args in (["--check", "--append"], ["--check", "a", "b"]):
            with self.subTest(args):
                result = work.run(args=args)
                self.assertEqual((result.stdout, result.status), ("", 2))
                self.assertRegex(result.stderr, r"^newentryfinder: .*\n$")

    def test_a_folder_given_is_checked(self):
        work = clean(WorkDir(self))
        add_menu(work, record("Lost", "LOST"))
        result = WorkDir(self).run(args=["--check", work.path])
        self.assertEqual(result.stdout,
                         '%s: missing; MENU.QZ7:2 ("Lost") names it\n'
                         "1 finding:\n  image missing: 1\n" % image("LOST"))
        self.assertEqual(result.status, 1)


# What a run on a console ends with after a load that refused lines and
# stopped early.
CONSOLE_NOTE = ("QZ7ROMDB.TXT: 2 lines refused, and the load stopped at line 8, "
                "leaving 3 lines unread; newentryfinder --check tells where "
                "and why.")


def refusing_database(work):
    """A database whose load refuses lines 2 and 3 and stops at line 8,
    with two more lines after it."""
    add_db(work, "Bad\tA.B\t-\t-\t1\nFew\tFEW\t-\n" +
           "".join(db_line("Game %d" % n, "GAME%d" % n, n) for n in range(4)) +
           "\tTab\tTAB\t-\t-\t1\n" + db_line("After", "AFTER", 2) +
           db_line("After 2", "AFTER2", 3))


class CheckConsoleTest(EndToEndTest):
    @unittest.skipIf(WINDOWS, "a Linux terminal")
    def test_a_run_on_a_console_says_what_the_load_refused(self):
        work = clean(WorkDir(self))
        refusing_database(work)
        # The console topic's terminal (its module, not its class, which
        # would bring its tests here).
        import test_console
        shown, _ = test_console.ConsoleTest.run_in_a_terminal(
            self, work, LAUNCHER + [PROGRAM])
        self.assertTrue(shown.endswith("are 0\n" + CONSOLE_NOTE + "\n"),
                        repr(shown))
        # Into a pipe the run's bytes are those it always printed.
        result = work.run()
        self.assertNotIn("--check", result.stdout)
        self.assertTrue(result.stdout.endswith("are 0"), result.stdout)
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            self.assertIn("    " + CONSOLE_NOTE + "\n", f.read())


# The README's examples, each in a folder of its own.
def readme_space_raid(work):
    add_db(work, "Space Raid\tSPRAID\tBANKF8\t-\t5a3c0f11\r\n")


def readme_tab(work):
    lines = "".join(db_line("Game %d" % n, "GAME%d" % n, n)
                    for n in range(1, 11))
    lost = "".join(db_line("Lost %d" % n, "LOST%d" % n, 100 + n)
                   for n in range(35))
    add_db(work, lines + "\tRiver Run\tRIVER\t-\t-\t3a51c2d0\n" + lost)


def readme_repeat(work):
    add_db(work, db_line("Frogger", "FROGGER", 0x1234) +
           db_line("Frogger (Europe)", "FROGGEU", 0x1234))


def readme_blank(work):
    add_menu(work, record("Blank", "BLANK"))
    work.lay_out(images={"BLANK": b"\0" * 4096})


def readme_copy(work):
    add_menu(work, record("Copy of Known", "KNOWNCPY"))
    work.lay_out(images={"KNOWNCPY": KNOWN})


def readme_edited(work):
    work.write(MENU, b"".join(record(name, rom) + b"\r\n" for name, rom in (
        ("Known", "KNOWN"), ("Maze", "MAZE"), ("Pitfall", "PITFALL"))))
    work.lay_out(images={"MAZE": b"maze", "PITFALL": NEW})


def readme_not_appended(work):
    add_menu(work, record("Pitfall", "PITFALL"))
    work.lay_out(images={"PITFALL": NEW})
    work.write(OUT, b"Pitfall\tPITFALL\t-\t-\t%08x\r\n" % NEW_CRC)


README_FOLDERS = [readme_space_raid, readme_tab, readme_repeat, readme_blank,
                  readme_copy, readme_edited, readme_not_appended]


class CheckReadmeTest(EndToEndTest):
    def test_the_readme_shows_what_check_prints(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("## When something is wrong", 1)[1]
        section = section.split("\n## ", 1)[0]
        # Every finding the section shows, as an indented line.
        shown = [line[4:] for line in section.split("\n")
                 if re.match(r"    (QZ7ROMDB|MENU|GAMES|NEWDBENTRIES)", line)
                 and line[4:] != CONSOLE_NOTE]
        printed = set()
        for layout in README_FOLDERS:
            work = clean(WorkDir(self))
            layout(work)
            result = work.run(args=["--check"])
            # The README shows Linux's separators.
            printed.update(result.stdout.replace("GAMES\\", "GAMES/")
                           .split("\n"))
        example = WorkDir(self).copy_example().run(args=["--check"])
        block = "".join("    " + line + "\n" for line in
                        example.stdout.replace("GAMES\\", "GAMES/")
                        .splitlines())
        self.assertIn(block, section)
        printed.update(example.stdout.replace("GAMES\\", "GAMES/").split("\n"))
        self.assertGreaterEqual(len(shown), len(README_FOLDERS))
        for line in shown:
            self.assertIn(line, printed)


if __name__ == "__main__":
    main()
