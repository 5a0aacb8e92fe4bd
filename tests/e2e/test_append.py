#!/usr/bin/env python3
"""End-to-end tests of --append: the new lines as editors save them, the
lines it refuses or passes over, the database replaced whole (its link, its
permissions, its end mark), two appends at once, and cards that are slow,
fail or take writes in pieces, FAT, exFAT and NTFS cards among them.
"""
import errno
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import time
import unittest

from support import (ALPHA, ARGS, BETA, crc_of, DB, db_line, EndToEndTest,
                     GAMMA, HELPER_THREADS, KNOWN_DB, LAUNCHER, lf_line,
                     LINUX_ONLY, main, MENU, new_line, OUT, program_is_32_bit,
                     PROGRAM, progress, record, SIGNALS, total, WINDOWS,
                     WINDOWS_KEEPS_NO_CHANGE_TIME, WorkDir)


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
        typed = ("line 1: the checksum \"%s\" is not 8 hexadecimal digits, "
                 "as a run writes it")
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
            # A letter beyond Latin-1 whose low byte is an ASCII letter:
            # U+0141, "Ł", would pass for "A".
            ("UTF-16 beyond ASCII, its low byte a letter", b"\xff\xfe" +
             (good.decode() + "\u0141owca\tLOWCA\t-\t-\t0000cafe\r\n")
             .encode("utf-16-le"),
             "line 2: it holds a character other than ASCII, and the file is "
             "saved as UTF-16 LE (Notepad's \"Unicode\"), which the database "
             "cannot hold as it is: open it in Notepad, save it with File, "
             "Save As, Encoding ANSI or UTF-8, and append again"),
            ("UTF-16 BE beyond ASCII, its low byte a letter", b"\xfe\xff" +
             ("\u0141owca\tLOWCA\t-\t-\t0000cafe\r\n").encode("utf-16-be"),
             "line 1: it holds a character other than ASCII, and the file is "
             "saved as UTF-16 BE (Notepad's \"Unicode big endian\"), which "
             "the database cannot hold as it is: open it in Notepad, save it "
             "with File, Save As, Encoding ANSI or UTF-8, and append again"),
            # The line break after the end mark ends no line: the checksum
            # was cut to its first four digits.
            ("cut short, then a Ctrl-Z and a line break",
             good + good[:-6] + b"\x1a\r\n",
             "line 2: it looks cut short (no line break at its end, and no "
             "checksum of 8 hexadecimal digits as its fifth column): complete "
             "it or delete it, and append again (a new run of newentryfinder "
             "would write NEWDBENTRIES.TXT anew, without what you filled in)"),
            ("tab-led", b"\tX\tROM\t-\t-\t12345678\r\n",
             "line 1: it starts with a tab: its name column is empty (write "
             "- for no name), and the database would end there"),
            ("four columns", b"X\tROM\t-\t12345678\r\n",
             "line 1: it has 4 columns, not 5 (name, ROM file, bankswitch "
             "file, startup file, checksum, parted by tabs)"),
            ("UTF-16 LE without a mark", good.decode().encode("utf-16-le"),
             "is saved as UTF-16 LE (Notepad's \"Unicode\") without a "
             "byte-order mark, which newentryfinder does not read: open it in "
             "Notepad, save it with File, Save As, Encoding ANSI or UTF-8, and "
             "append again"),
            ("NUL bytes after the last line, as a card's power cut leaves them",
             good + b"\0" * 512,
             "line 2: it ends in NUL bytes, as a card leaves a file that was "
             "being written when the power went off: the lines written last "
             "may be lost; check them, delete the NUL bytes (after the last "
             "line), and append again"),
            # Checksums the loader takes, as another value than a run wrote
            # (-1234567 as fedcba99) or with a digit lost.
            ("a checksum with a minus", b"X\tROM\t-\t-\t-1234567\r\n",
             typed % "-1234567"),
            ("a checksum with 0x", b"X\tROM\t-\t-\t0x12345\r\n",
             typed % "0x12345"),
            ("a checksum after a space", b"X\tROM\t-\t-\t 1234567\r\n",
             typed % " 1234567"),
            ("a checksum of 7 digits", b"X\tROM\t-\t-\t1234567\r\n",
             typed % "1234567"),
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
            ("UTF-8 with its mark twice", b"\xef\xbb\xbf\xef\xbb\xbf" + lines),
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

    def test_append_refuses_a_database_in_a_form_a_run_does_not_read(self):
        # Each left as it was, with what was done to it named: UTF-16, which
        # a run refuses too, and a card zeroed by a power cut, where a run
        # reads no line.
        lines = KNOWN_DB.replace("\n", "\r\n")
        utf16 = ("it is saved as %s, which newentryfinder does not read: open "
                 "it in Notepad, save it with File, Save As, Encoding ANSI or "
                 "UTF-8, and append again")
        cases = [
            ("UTF-16 LE", b"\xff\xfe" + lines.encode("utf-16-le"),
             utf16 % "UTF-16 LE (Notepad's \"Unicode\")"),
            ("UTF-16 BE without a mark", lines.encode("utf-16-be"),
             utf16 % "UTF-16 BE (Notepad's \"Unicode big endian\")"),
            ("NUL bytes alone", b"\0" * 4096,
             "it starts with NUL bytes, as a card leaves a file that was "
             "being written when the power went off, and a run reads nothing "
             "after them, so the new lines would not be read: check it, "
             "delete the NUL bytes, and append again"),
        ]
        for label, saved, why in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(db=saved)
                work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                result, database, _ = self.append(work)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", "newentryfinder: QZ7ROMDB.TXT: %s; "
                                  "nothing was appended\n" % why, 1))
                self.assertEqual(database, saved)
                self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])

    def test_append_to_a_database_of_a_byte_order_mark_alone(self):
        # An empty database saved by Notepad as "UTF-8 with BOM": a run reads
        # the mark as a line ("invalid CRC"). The new lines replace it, and a
        # run then reads them alone.
        gamma = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work = WorkDir(self).lay_out(db=b"\xef\xbb\xbf",
                                     menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        self.check(work.run(), progress(1, 1) + total(1), gamma,
                   stderr="Error: invalid CRC: \n")
        result, database, _ = self.append(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        self.assertEqual(database, gamma)
        self.check(work.run(), progress(1, 1) + total(0), b"")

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

    def test_append_with_nothing_new_leaves_a_read_only_database_alone(self):
        # Every new line is listed already: there is nothing to write, so a
        # database that cannot be written is no reason to fail.
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        work.write(OUT, new_line("Alpha", "ALPHA", crc_of(ALPHA)))
        os.chmod(work.file(DB), 0o444)
        stamp = os.stat(work.file(DB)).st_mtime_ns
        result, database, after = self.append(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 0 new lines to QZ7ROMDB.TXT; 1 line "
                          "already listed there.\n", "", 0))
        self.assertEqual((database, after), (KNOWN_DB.encode(), stamp))
        self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_append_by_a_user_who_does_not_own_the_database_keeps_its_group(self):
        # A database shared through its group: owned by root, appended to by
        # another member of the group. The new file can only be this user's
        # own, but it must stay the group's, with the same permissions, or
        # the group's other members lose it.
        if os.geteuid() != 0:
            self.skipTest("runs the program as another user, which needs root")
        # Another user reaches the program only through folders that let
        # everyone in (a clone in a folder of mktemp's is not so).
        folder = os.path.dirname(PROGRAM)
        while folder != os.path.dirname(folder):
            if not os.stat(folder).st_mode & 0o001:
                self.skipTest("another user cannot reach the program in " +
                              folder)
            folder = os.path.dirname(folder)
        user, users_group, shared_group = 4242, 4242, 4343
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work.write(OUT, line)
        os.chmod(work.path, 0o777)
        os.chown(work.file(DB), 0, shared_group)
        os.chmod(work.file(DB), 0o664)

        def as_a_member_of_the_group():
            os.setgroups([shared_group])
            os.setgid(users_group)
            os.setuid(user)

        result, database, _ = self.append(work,
                                          preexec_fn=as_a_member_of_the_group)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        self.assertEqual(database, KNOWN_DB.encode() + lf_line(line))
        status = os.stat(work.file(DB))
        self.assertEqual((status.st_uid, status.st_gid, status.st_mode & 0o7777),
                         (user, shared_group, 0o664))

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

    # --- the lock file ---

    def lock_shown(self, folder):
        """The lock file of the database in `folder`, as the program names
        it."""
        path = os.path.join(os.path.realpath(folder), DB + ".lock")
        return "Z:" + path.replace("/", "\\") if WINDOWS else path

    def ended(self, process):
        """What `process` said, as (stdout, stderr, status), once it ends."""
        stdout, stderr = process.communicate(timeout=120)
        return (stdout.decode("latin-1").replace("\r\n", "\n"),
                stderr.decode("latin-1").replace("\r\n", "\n"),
                process.returncode)

    def test_append_refuses_an_odd_lock_file_at_once_and_touches_nothing(self):
        # A name QZ7ROMDB.TXT.lock that holds no lock file of its own is
        # never followed, opened for writing nor removed: the append is
        # refused at once (not after the 30 s a held lock is waited for),
        # saying what to do, and what a link leads to stays as it was.
        link = (" is a link, which an append never follows: remove the link, "
                "and append again")
        cases = [
            ("link to a file elsewhere", lambda lock, notes: os.symlink(
                notes, lock), link),
            ("link to nothing", lambda lock, notes: os.symlink(
                notes + ".missing", lock), link),
            ("folder", lambda lock, notes: os.mkdir(lock),
             " is a folder: move it away, and append again"),
            ("FIFO", lambda lock, notes: os.mkfifo(lock),
             " is not a regular file: remove it, and append again"),
        ]
        for label, plant, why in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                elsewhere = WorkDir(self)
                elsewhere.write("notes.txt", b"notes")
                plant(work.file(DB + ".lock"), elsewhere.file("notes.txt"))
                result, database, _ = self.append(work)
                self.assertEqual(
                    (result.stdout, result.stderr, result.status),
                    ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: its "
                     "lock file %s%s; nothing was appended\n" % (
                         self.lock_shown(work.path), why), 1))
                self.assertEqual(database, KNOWN_DB.encode())
                self.assertEqual(sorted(os.listdir(work.path)),
                                 sorted([DB, OUT, DB + ".lock"]))
                self.assertEqual(os.listdir(elsewhere.path), ["notes.txt"])
                self.assertEqual(elsewhere.read("notes.txt"), b"notes")

    def test_append_removes_what_an_append_that_ended_left(self):
        # A lock file and a new database beside the database, as an append
        # killed while it wrote leaves them (the new one named with its
        # process number): the next append takes the lock file, removes the
        # new file of a process that has ended, and removes its lock file
        # as it ends. Another process's new file stays (on Linux, where
        # the suite's own process number names one that runs).
        ended = subprocess.Popen(["true"])
        ended.wait()
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work.write(OUT, line)
        work.write(DB + ".lock", b"")
        left = "%s.new-%d-0" % (DB, ended.pid)
        work.write(left, KNOWN_DB)
        kept = [] if WINDOWS else ["%s.new-%d-0" % (DB, os.getpid())]
        for name in kept:
            work.write(name, KNOWN_DB)
        result, database, _ = self.append(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        self.assertEqual(database, KNOWN_DB.encode() + lf_line(line))
        self.assertEqual(sorted(os.listdir(work.path)),
                         sorted([DB, OUT] + kept))

    def lay_out_large_database(self, lines=1500):
        """A work folder whose database has `lines` lines and whose
        new-entries file holds one new line; returns the folder, the
        database's bytes and the new line."""
        big = "".join(db_line("Game", "G%d" % i, 0x10000000 + i)
                      for i in range(lines)).encode()
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work = WorkDir(self).lay_out(db=big)
        work.write(OUT, line)
        return work, big, line

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_append_that_cannot_be_written_leaves_the_database_as_it_was(self):
        # A card whose writes fail, and a full disk (a tmpfs of 64 KB holding
        # a database of 40 KB), where a test may mount one.
        work, big, line = self.lay_out_large_database()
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

    @unittest.skipIf(WINDOWS and ARGS.is_32_bit,
                     "the 32-bit Windows program runs through wine in a "
                     "namespace of its own, where a full disk does not reach "
                     "it as it is (the 64-bit one has the same code)")
    def test_append_to_a_full_disk_says_so_and_leaves_the_database(self):
        # A card with no room left: the new database cannot be written, and
        # the reason is the system's own (on Windows, its disk-full error),
        # not a failure of the device.
        card = self.mount_full_disk()
        card.write(DB, KNOWN_DB)
        card.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
        # The rest taken to the last byte, so that the first write fails
        # (wine's C library takes a write cut short for an invalid one).
        fd = os.open(card.file("FULL"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, bytes(4096)) > 0:
                pass
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOSPC)
        finally:
            os.close(fd)
        result, after, _ = self.append(card)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: "
                          "cannot write it whole: No space left on device; it "
                          "is left as it was\n", 1))
        self.assertEqual(after, KNOWN_DB.encode())
        self.assertEqual(sorted(os.listdir(card.path)), ["FULL", OUT, DB])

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
        and then `release` is called; without, the first is held long
        enough for the second to start and wait. Checks that the second
        waited and both lines are added, and returns what `work` holds."""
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
        said = ""
        if release:
            said = self.read_line(processes[1].stderr).replace(
                b"\r\n", b"\n").decode("latin-1")
            release()
            self.assertEqual(said, self.WAITING)
        # The second says that it waits (once, told by the line read).
        self.assertEqual(self.ended(processes[0]),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        self.assertEqual(self.ended(processes[1]),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n",
                          "" if release else self.WAITING, 0))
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
        # The first program's renames wait five seconds before they are
        # made, long enough for the second, started while the first waits
        # in its rename, to start (under valgrind or qemu too) and wait for
        # its lock; it then adds its line to the database the first left.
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
            delay = 5000000 if name == "one" else 0
            return (["env", "ASAN_OPTIONS=" + asan_options, strace, "-f", "-o",
                     log, "-e", "trace=" + renames, "-e",
                     "inject=%s:delay_enter=%d" % (renames, delay)] + command,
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

    WAITING = ("newentryfinder: waiting for another append to QZ7ROMDB.TXT "
               "to end\n")

    def test_a_waiting_append_that_finds_its_lines_added_writes_nothing(self):
        # Two folders whose database links to one file append the same
        # line at once; the first's flush of its new database waits until
        # the second says that it waits. The second then reads the
        # database the first left, finds the line listed, and leaves it
        # as it is.
        work = WorkDir(self)
        card = self.mount_faulty(work, "--hang-first-fsync")
        self.addCleanup(work.write, "RELEASE", b"")
        work.write(DB, KNOWN_DB)
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        for name in ("one", "two"):
            work.write(os.path.join(name, OUT), line)
            os.symlink(os.path.join("..", DB), work.file(os.path.join(name, DB)))
        first = self.started(os.path.join(card, "one"))
        self.wait_for(lambda: os.path.exists(work.file("HANGING")))
        second = self.started(os.path.join(card, "two"))
        said = self.read_line(second.stderr).replace(b"\r\n", b"\n")
        work.write("RELEASE", b"")
        self.assertEqual(said.decode("latin-1"), self.WAITING)
        self.assertEqual(self.ended(first),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        self.assertEqual(self.ended(second),
                         ("Appended 0 new lines to QZ7ROMDB.TXT; 1 line "
                          "already listed there.\n", "", 0))
        self.assertEqual(work.read(DB), KNOWN_DB.encode() + lf_line(line))
        self.assertEqual(self.names_left_on_card(work),
                         sorted([DB, "HANGING", "RELEASE", "one", "two"]))

    def hold_lock(self, work):
        """Takes the lock of `work`'s database as another append holds it
        (on Windows, its file held open with no sharing); returns what
        gives it up."""
        lock = work.file(DB + ".lock")
        if not WINDOWS:
            held = open(lock, "w")
            fcntl.lockf(held, fcntl.LOCK_EX)

            def release():
                os.unlink(lock)
                held.close()
            return release
        work.write(DB + ".lock", b"")
        holder = subprocess.Popen(
            LAUNCHER + [os.path.join(os.path.dirname(PROGRAM),
                                     "hold_open.exe"), lock, "-"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline().strip(), b"held")

        def release():
            holder.stdin.close()
            holder.wait()
        return release

    def test_an_append_waits_for_another_longer_than_a_few_seconds(self):
        # Another append holds the lock for 5 s after this one started to
        # wait for it: this one waits, says so once, and then appends.
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        work.write(OUT, line)
        release = self.hold_lock(work)
        process = self.started(work.path)
        said = self.read_line(process.stderr).replace(b"\r\n", b"\n")
        time.sleep(5)
        release()
        self.assertEqual(said.decode("latin-1"), self.WAITING)
        self.assertEqual(self.ended(process),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        self.assertEqual(work.read(DB), KNOWN_DB.encode() + lf_line(line))
        self.assertEqual(sorted(os.listdir(work.path)), sorted([DB, OUT]))

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_stop_while_the_lock_file_is_made_leaves_no_lock_file(self):
        # Ctrl-C while the card makes the lock file (a slow card): the
        # process ends by the signal as soon as it holds the lock, and
        # removes the lock file it made.
        work = WorkDir(self).lay_out(db=KNOWN_DB)
        work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
        card = self.mount_faulty(work, "--hang-open", DB + ".lock")
        self.addCleanup(work.write, "RELEASE", b"")
        process = self.started(card)
        self.wait_for(lambda: os.path.exists(work.file("HANGING")))
        process.send_signal(signal.SIGINT)
        time.sleep(0.2)
        work.write("RELEASE", b"")
        self.assertEqual(self.ended(process), ("", "", -signal.SIGINT))
        self.assertEqual(work.read(DB), KNOWN_DB.encode())
        self.assertEqual(self.names_left_on_card(work),
                         sorted([OUT, DB, "HANGING", "RELEASE"]))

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

    def test_appends_at_once_on_an_exfat_card_take_turns(self):
        # exFAT through FUSE puts a file that is open in its place in two
        # steps: for a moment the name is missing or the file short. Each
        # round, the same append is started twice at once on the card, and
        # in two folders beside it whose database links to the card's; each
        # must read the database only under the lock, and see the one
        # before's result, not its middle.
        folder, _ = self.mount_card_image("exFAT")
        card = WorkDir(self, folder)
        beside = WorkDir(self)
        lines = {"one": new_line("Gamma", "GAMMA", crc_of(GAMMA)),
                 "two": new_line("Delta", "DELTA", 0x0DE17A00)}
        for name, line in lines.items():
            beside.write(os.path.join(name, OUT), line)
            os.symlink(card.file(DB), beside.file(os.path.join(name, DB)))
        card.write(OUT, lines["one"])
        appended = "Appended 1 new line to QZ7ROMDB.TXT.\n"
        listed = ("Appended 0 new lines to QZ7ROMDB.TXT; 1 line already "
                  "listed there.\n")
        # Fewer where each start costs a large part of a second (under
        # valgrind, wine or qemu): the order of the reads and the lock is
        # the same code on every system, and 100 rounds of the program as
        # it is built here show a fault in it.
        rounds = 100 if not LAUNCHER and not program_is_32_bit() else 10
        for round_number in range(rounds):
            card.write(DB, KNOWN_DB)
            twice = [self.started(card.path) for _ in range(2)]
            said = sorted(self.ended(process)[::2] for process in twice)
            self.assertEqual(said, sorted([(appended, 0), (listed, 0)]),
                             "round %d, started twice" % round_number)
            self.assertEqual(card.read(DB),
                             KNOWN_DB.encode() + lf_line(lines["one"]),
                             "round %d, started twice" % round_number)
            card.write(DB, KNOWN_DB)
            linked = [self.started(beside.file(name)) for name in lines]
            said = [self.ended(process)[::2] for process in linked]
            self.assertEqual(said, [(appended, 0)] * 2,
                             "round %d, linked folders" % round_number)
            self.assertIn(card.read(DB), [
                KNOWN_DB.encode() + lf_line(lines[a] + lines[b])
                for a, b in (("one", "two"), ("two", "one"))],
                "round %d, linked folders" % round_number)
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

    @unittest.skipUnless(WINDOWS, "holds the database open as a Windows "
                         "program does")
    def test_append_waits_a_moment_for_a_program_that_holds_the_database(self):
        # An editor, a virus scanner or a backup tool holds the database
        # open (sharing it in every way): Windows refuses the rename over
        # it meanwhile. Let go within a second, the append goes on; held
        # on, it fails after a few seconds, saying why.
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        cases = [
            ("let go", 1.0, ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0),
             KNOWN_DB.encode() + lf_line(line)),
            ("held on", None,
             ("", "newentryfinder: cannot append to QZ7ROMDB.TXT: cannot put "
              "the new file in its place: The file is in use by another "
              "program (sharing violation); it is left as it was\n", 1),
             KNOWN_DB.encode()),
        ]
        for label, after, said, database in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, line)
                holder = subprocess.Popen(
                    LAUNCHER + [os.path.join(os.path.dirname(PROGRAM),
                                             "hold_open.exe"), DB, "rwd"],
                    cwd=work.path, stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE)
                self.addCleanup(holder.wait)
                self.addCleanup(holder.stdout.close)
                self.assertEqual(holder.stdout.readline().strip(), b"held")
                process = self.started(work.path)
                if after is not None:
                    time.sleep(after)
                    holder.stdin.close()
                self.assertEqual(self.ended(process), said)
                if after is None:
                    holder.stdin.close()
                holder.wait()
                self.assertEqual(work.read(DB), database)
                self.assertEqual(sorted(os.listdir(work.path)),
                                 sorted([DB, OUT]))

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

    @unittest.skipUnless(WINDOWS, "presses the Windows console's Ctrl-Break")
    @unittest.skipUnless(HELPER_THREADS, "runs the program's handler on a "
                         "thread of its own, as Windows does: through "
                         "qemu-user a second thread falls over")
    def test_a_ctrl_break_while_appending_leaves_the_database_as_it_was(self):
        # Ctrl-Break once the new database is being made, pressed by a build
        # of the program with a hook there (wine cannot send it): the first
        # says at once that the append is finishing, and it ends with the
        # database as it was; a second ends the process at once, as Windows
        # ends it, and leaves no file beside the database either.
        program = os.path.join(os.path.dirname(os.path.abspath(ARGS.program)),
                               "ctrl_break_beside.exe")
        finishing = ("newentryfinder: stopping: finishing the append first, "
                     "so that QZ7ROMDB.TXT is left whole\n")
        # Windows' status for a process ended by Ctrl-C or Ctrl-Break
        # (0xC000013A), as wine hands its low byte on.
        ended_by_the_key = 0x3A
        cases = [
            (1, finishing + "newentryfinder: cannot append to QZ7ROMDB.TXT: "
             "stopped; it is left as it was\n", 1),
            (2, finishing, ended_by_the_key),
        ]
        for presses, stderr, status in cases:
            with self.subTest(presses=presses):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                result = work.run(program=program, args=["--append"],
                                  env={"NEF_CTRL_BREAKS": str(presses)})
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", stderr, status))
                self.assertEqual(work.read(DB), KNOWN_DB.encode())
                self.assertEqual(sorted(os.listdir(work.path)),
                                 sorted([DB, OUT]))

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

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_append_that_cannot_keep_the_permissions_leaves_the_database(self):
        # The new database could not be given the permissions of the old, or
        # its access list (without which the mode alone would let in users
        # the list keeps out): it is not put in the old one's place, and
        # the reason is the one that stopped it.
        access_list = struct.pack("<I", 2) + b"".join(
            struct.pack("<HHI", tag, permissions, who) for tag, permissions, who in (
                (0x01, 6, 0xFFFFFFFF),  # the owner: read and write
                (0x02, 6, 4242),        # user 4242: read and write
                (0x04, 4, 0xFFFFFFFF),  # the group: read
                (0x10, 6, 0xFFFFFFFF),  # at most read and write
                (0x20, 0, 0xFFFFFFFF)))  # others: nothing
        attribute = "system.posix_acl_access"
        cases = [
            ("--fail-chmod", "EPERM",
             "cannot give the new file its permissions: Operation not "
             "permitted"),
            ("--fail-access-list", "EPERM",
             "cannot give the new file the extended attribute %s: Operation "
             "not permitted" % attribute),
            ("--fail-access-list", "EOPNOTSUPP",
             "cannot give the new file the extended attribute %s: Operation "
             "not supported" % attribute),
        ]
        for option, error, why in cases:
            with self.subTest(option=option, error=error):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, new_line("Gamma", "GAMMA", crc_of(GAMMA)))
                if option == "--fail-access-list":
                    try:
                        os.setxattr(work.file(DB), attribute, access_list)
                    except OSError as error_setting:
                        self.skipTest("no access lists here: %s" % error_setting)
                before = os.stat(work.file(DB))
                card = WorkDir(self, self.mount_faulty(work, option, error))
                if option == "--fail-access-list":
                    # In a user namespace of its own (tools/run-32-bit.py)
                    # the kernel lists the access list but neither reads nor
                    # sets it through FUSE.
                    try:
                        os.getxattr(card.file(DB), attribute)
                    except OSError as error_reading:
                        self.skipTest("access lists do not show through FUSE "
                                      "here: %s" % error_reading)
                result = card.run(args=["--append"])
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", "newentryfinder: cannot append to "
                                  "QZ7ROMDB.TXT: %s; it is left as it was\n"
                                  % why, 1))
                self.assertEqual(work.read(DB), KNOWN_DB.encode())
                after = os.stat(work.file(DB))
                self.assertEqual((after.st_ino, after.st_mode),
                                 (before.st_ino, before.st_mode))
                self.assertEqual(self.names_left_on_card(card), [OUT, DB])

    def test_append_on_a_card_without_locks(self):
        # A file system whose lock call answers that it has none, as some
        # network and FUSE file systems do: nobody can hold a lock there,
        # and the append goes ahead.
        line = new_line("Gamma", "GAMMA", crc_of(GAMMA))
        for error in ("ENOSYS", "EOPNOTSUPP"):
            with self.subTest(error=error):
                work = WorkDir(self).lay_out(db=KNOWN_DB)
                work.write(OUT, line)
                card = WorkDir(self, self.mount_faulty(work, "--fail-lock",
                                                       error))
                result = card.run(args=["--append"])
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("Appended 1 new line to QZ7ROMDB.TXT.\n",
                                  "", 0))
                self.assertEqual(work.read(DB), KNOWN_DB.encode() + lf_line(line))
                self.assertEqual(self.names_left_on_card(card), [OUT, DB])

    def test_append_through_a_card_that_takes_writes_in_pieces(self):
        # Each write takes at most 1,000 bytes: the rest is sent after it.
        work, big, line = self.lay_out_large_database()
        card = self.mount_faulty(work, "--write-at-most", "1000")
        result = WorkDir(self, card).run(args=["--append"])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         ("Appended 1 new line to QZ7ROMDB.TXT.\n", "", 0))
        # (The new line takes the database's LF line end.)
        self.assertEqual(work.read(DB), big + lf_line(line))
        self.assertEqual(sorted(os.listdir(work.path)), [OUT, DB])


if __name__ == "__main__":
    main()
