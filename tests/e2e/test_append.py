#!/usr/bin/env python3
"""End-to-end tests of --append: the new lines as editors save them, the
lines it refuses or passes over, the database replaced whole (its link, its
permissions, its end mark), two appends at once, and cards that are slow,
fail or take writes in pieces, FAT, exFAT and NTFS cards among them.
"""
import os
import select
import shutil
import signal
import subprocess
import time
import unittest

from support import (ALPHA, BETA, crc_of, DB, db_line, EndToEndTest, GAMMA,
                     KNOWN_DB, LAUNCHER, lf_line, LINUX_ONLY, main, MENU,
                     new_line, OUT, PROGRAM, progress, record, SIGNALS, total,
                     WINDOWS, WINDOWS_KEEPS_NO_CHANGE_TIME, WorkDir)


class AppendTest(EndToEndTest):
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
            ("tabs turned into spaces by an editor",
             good + good.replace(b"\t", b"    "),
             "line 2: it has 1 column: an editor may have turned its tabs "
             "into spaces"),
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

        full = self.mount_full_disk()
        full.write(DB, big)
        full.write(OUT, line)
        result = full.run(args=["--append"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: "
                          "cannot write it whole: No space left on device; it "
                          "is left as it was\n", 1))
        self.assertEqual(full.read(DB), big)
        self.assertEqual(sorted(os.listdir(full.path)), [OUT, DB])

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

    # --- two appends at once ---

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

    # --- cards ---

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
                process = self.start_hanging(work, DB + ".new", ["--append"])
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


if __name__ == "__main__":
    main()
