#!/usr/bin/env python3
"""End-to-end tests of the documents that come with the program: the manual
page and the changes in step with --help and the version, and the README's
examples and recipes run as a user would run them.
"""
import os
import re
import subprocess
import unittest

from support import (BETA, cannot_open, crc_of, DB, db_line, EndToEndTest,
                     GAMMA, image, LAUNCHER, main, new_line, OUT, PROGRAM,
                     progress, record, SOURCE_DIR, total, VERSION, WINDOWS,
                     WorkDir)


class ReleaseTextsTest(EndToEndTest):
    # --- the documents that come with the program ---

    @unittest.skipIf(WINDOWS, "reads the Linux program's --help")
    def test_manual_page_and_changes_are_in_step_with_the_program(self):
        usage = WorkDir(self).run(args=["--help"]).stdout
        with open(os.path.join(SOURCE_DIR, "man", "newentryfinder.1")) as f:
            page = f.read()
        # Each option --help lists, and the version, as the page gives them.
        options = re.findall(r"^ +(?:(-\w), )?(--\w*)", usage, re.MULTILINE)
        self.assertEqual(options, [("", "--append"), ("", "--check"),
                                   ("", "--rename"),
                                   ("", "--checksum"),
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


if __name__ == "__main__":
    main()
