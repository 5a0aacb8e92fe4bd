#!/usr/bin/env python3
"""End-to-end tests of what the program does with its console: on a terminal
and in a Windows console window (one of its own, which waits for Enter, or
a prompt's, which does not), names shown as typed, and standard streams
closed or a pipe closed early.
"""
import os
import re
import select
import signal
import subprocess
import time
import unittest

from support import (ALPHA, ARGS, BETA, cannot_open, crc_of, DB, EndToEndTest,
                     GAMMA, image, KNOWN_DB, LAUNCHER, main, MENU, new_line,
                     OUT, PRESS_ENTER, PROGRAM, progress, record, SIGNALS,
                     total, WINDOWS, with_crc, WorkDir)


class ConsoleTest(EndToEndTest):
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
        # Not glued to the progress text ("... entry 2 of 3ERROR: ..."), and
        # below its own entry's progress text (the lost game is entry 2, not
        # the 1 before it); the progress shows again on the next line. Into
        # a file the bytes are as they were.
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
                "Processing menu entry 2 of 4", cannot_open("LOSTGAME").strip(),
                "Processing menu entry 4 of 4", too_large.strip(),
                "Processing menu entry 4 of 4",
                "Total new Entries in NEWDBENTRIES.TXT are 1"], repr(shown))
        else:
            self.assertEqual(shown, progress(1, 4) + progress(2, 4) + "\n" +
                             cannot_open("LOSTGAME") + progress(2, 4) +
                             progress(3, 4) + progress(4, 4) + "\n" + too_large +
                             progress(4, 4) + total(1) + "\n")
        with open(work.file("console.txt"), "wb") as console:
            subprocess.run(LAUNCHER + [PROGRAM], cwd=work.path, stdout=console,
                           stdin=subprocess.DEVNULL, timeout=120)
        file_text = (progress(1, 4) + cannot_open("LOSTGAME") + progress(2, 4) +
                     progress(3, 4) + too_large + progress(4, 4) + total(1))
        if WINDOWS:
            file_text = file_text.replace("\n", "\r\n")
        self.assertEqual(work.read("console.txt"), file_text.encode())

    def lines_shown(self, shown):
        """The lines `shown` leaves on the screen: each progress text drawn
        over the one before it."""
        return [line.split("\r")[-1].split("\b" * 36)[-1].strip()
                for line in shown.split("\n")]

    def test_on_a_console_a_run_says_why_it_cannot_create_its_output(self):
        # The system's reason below the message; into a file the message
        # stands alone, as it always has.
        cases = [("a folder of that name", lambda work: os.mkdir(work.file(OUT)),
                  "Reason: %s." % ("Permission denied" if WINDOWS else
                                   "Is a directory")),
                 ("a backup that cannot be written",
                  lambda work: (work.write(OUT, b"mine\r\n"),
                                os.mkdir(work.file("NEWDBENTRIES.BAK"))),
                  "Reason: it holds lines you filled in, and they cannot be\n"
                  "kept as NEWDBENTRIES.BAK: %s." % (
                      "Permission denied" if WINDOWS else "Is a directory"))]
        for label, make, reason in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(
                    db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                    images={"GAMMA": GAMMA})
                make(work)
                shown, status = self.run_in_a_terminal(work,
                                                       self.console_command())
                self.assertEqual(status, 1)
                self.assertEqual(
                    self.lines_shown(shown)[:1 + reason.count("\n") + 1],
                    ["Error, unable to create output file NEWDBENTRIES.TXT."] +
                    reason.split("\n"), repr(shown))
                piped = work.run()
                self.assertEqual(
                    (piped.stdout, piped.stderr),
                    ("Error, unable to create output file NEWDBENTRIES.TXT.\n",
                     ""))

    def test_on_a_console_a_run_says_it_kept_the_lines_filled_in(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write(OUT, b"mine\r\n")
        shown, status = self.run_in_a_terminal(work, self.console_command())
        self.assertEqual(status, 1)
        self.assertEqual(self.lines_shown(shown)[:4], [
            "Kept NEWDBENTRIES.TXT as NEWDBENTRIES.BAK: it held lines you "
            "filled in",
            "that QZ7ROMDB.TXT does not list yet.",
            "Processing menu entry 1 of 1",
            "Total new Entries in NEWDBENTRIES.TXT are 1"], repr(shown))
        self.assertEqual(work.read("NEWDBENTRIES.BAK"), b"mine\r\n")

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

    @unittest.skipUnless(WINDOWS, "a console window of its own is a Windows "
                         "matter")
    def test_started_by_another_program_in_its_console_does_not_wait(self):
        # The program and the one that started it are all the console
        # holds, as when started from cmd.exe on Windows (wine's cmd.exe
        # brings a third process): it is not alone there.
        helper = os.path.join(os.path.dirname(PROGRAM), "start_in_console.exe")
        if not os.path.exists(helper):
            self.skipTest("no start_in_console.exe beside the program")
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        shown, status = self.run_in_a_terminal(
            work, LAUNCHER + [helper, self.program_path(PROGRAM)])
        self.assertIn("are 1", shown)
        self.assertNotIn(PRESS_ENTER, shown)
        self.assertEqual(status, 1)

    # --- standard streams closed ---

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


if __name__ == "__main__":
    main()
