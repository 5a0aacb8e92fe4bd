#!/usr/bin/env python3
"""End-to-end tests of the command line: --help and --version, arguments
refused, answers that cannot be written, and the folder to run in given as
an argument (through a link, at a drive root, with a trailing separator,
quoted as a Windows command line quotes it).
"""
import os
import re
import shutil
import subprocess
import unittest

from support import (crc_of, DB, EndToEndTest, GAMMA, HEAD_COMMIT, KNOWN_DB,
                     LAUNCHER, lf_line, LINUX_ONLY, main, MENU, new_line, OUT,
                     PROGRAM, record, total, VERSION, WINDOWS, WorkDir)


class CommandLineTest(EndToEndTest):
    # --- arguments ---

    def test_help_and_version_answer_without_touching_a_file(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write(OUT, "earlier output\r\n")
        before = self.files_of(work)
        helps = ["--help", "-h"] + (["/?", "/help", "/HELP"] if WINDOWS else [])
        for argument in helps:
            with self.subTest(argument=argument):
                result = work.run(args=[argument])
                self.assertTrue(result.stdout.startswith(
                    "Usage: newentryfinder [FOLDER]\n"
                    "       newentryfinder --append [FOLDER]\n"
                    "       newentryfinder --check [FOLDER]\n"
                    "       newentryfinder --rename OLD NEW [FOLDER]\n"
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
            (["--rename", "A", "B", "--append"], "--append and --rename "
             "cannot go together (newentryfinder --help tells more)"),
            (["--rename", "A", "B", "--checksum"], "--checksum and --rename "
             "cannot go together (newentryfinder --help tells more)"),
            (["--rename", "A"], "--rename needs the ROM name OLD and the new "
             "name NEW (newentryfinder --help tells more)"),
            (["--rename", "A", "B", ".", "extra"], "unexpected argument: "
             "extra (it takes one folder at most)"),
            (["--rename", "A", "B", missing], "cannot run in %s: No such file "
             "or directory" % self.program_path(missing)),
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

    def test_options_answer_in_their_slash_form_on_windows(self):
        # As the system's own commands take them, in any case; on Linux
        # /append is a path.
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write("ONE.BIN", GAMMA)
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work.write(OUT, line)
        if not WINDOWS:
            result = work.run(args=["/append"])
            self.assertEqual((result.stdout, result.stderr, result.status),
                             ("", "newentryfinder: cannot run in /append: No "
                              "such file or directory\n", 2))
            return
        rows = [
            (["/checksum", "ONE.BIN"], "%08x  ONE.BIN\n" % crc_of(GAMMA)),
            (["/Rename", "GAMMA", "gamma_2"],
             "Renamed GAMMA to GAMMA_2: GAMES\\GAMMA_2.BIN, 1 game record of "
             "MENU.QZ7, 1 line of NEWDBENTRIES.TXT.\n"),
            (["/APPEND"], "Appended 1 new line to QZ7ROMDB.TXT.\n"),
        ]
        for args, stdout in rows:
            with self.subTest(args=args):
                result = work.run(args=args)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 (stdout, "", 0))
        self.assertEqual(work.read(MENU), record("Gamma", "GAMMA_2"))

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

    # --- the folder to run in as an argument ---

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


if __name__ == "__main__":
    main()
