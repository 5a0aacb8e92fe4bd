#!/usr/bin/env python3
"""End-to-end tests of the check run as the program's own behaviour: the
menu's records, the images and the lines written for them, and the
database's and the output's errors, on a working directory that behaves.
Stores that fail, stops and a starved system are in test_stores.py.
"""
import os
import re
import select
import signal
import subprocess
import time
import unittest

from support import (ALPHA, BETA, cannot_open, crc_of, DB, db_line,
                     EndToEndTest, FAILING_HEAP_PROGRAM, GAMMA, image,
                     interrupted, KNOWN_DB, LINUX_ONLY, main, MENU, new_line,
                     OUT, progress, record, short_record, SIGNALS, total,
                     UNDER_VALGRIND, WINDOWS, with_crc, WorkDir)


class RunTest(EndToEndTest):
    # --- files that cannot be opened ---

    def test_without_database_nothing_is_written(self):
        work = WorkDir(self).lay_out(menu=[record("Alpha", "ALPHA")])
        work.write(OUT, "earlier output\r\n")
        self.check(work.run(), "Error, unable to open input file QZ7ROMDB.TXT.\n",
                   b"earlier output\r\n")

    def test_without_menu_the_output_is_created_empty(self):
        self.check(self.run_in(db=KNOWN_DB),
                   "Error, unable to open input file MENU.QZ7.\n", b"")

    # --- walking the menu ---

    def test_empty_menu_gives_the_total_alone(self):
        self.check(self.run_in(db=KNOWN_DB, menu=b""), total(0), b"")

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

    def test_the_menus_files_are_found_whatever_the_case_of_their_names(self):
        # A card written by another tool: the menu, the database, GAMES and
        # an earlier new-entries file in lower case.
        work = WorkDir(self)
        work.write("qz7romdb.txt", KNOWN_DB)
        work.write("menu.qz7", record("Alpha", "ALPHA") + record("Gamma", "GAMMA"))
        work.write(os.path.join("games", "alpha.bin"), ALPHA)
        work.write(os.path.join("games", "gamma.bin"), GAMMA)
        work.write("newdbentries.txt", b"earlier\r\n")
        result = work.run()
        self.assertEqual((result.stdout, result.stderr, result.status),
                         (progress(1, 2) + progress(2, 2) + total(1), "", 1))
        self.assertNotIn(OUT, os.listdir(work.path))
        self.assertEqual(work.read("newdbentries.txt"),
                         new_line("Gamma", "GAMMA", crc_of(GAMMA)))
        # The earlier file held a line of the user's: kept.
        self.assertEqual(work.read("NEWDBENTRIES.BAK"), b"earlier\r\n")

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_a_name_of_exactly_the_programs_case_wins(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write("menu.qz7", record("Alpha", "ALPHA") + record("Beta", "BETA"))
        work.write(os.path.join("games", "GAMMA.BIN"), b"not this one")
        self.check(work.run(), progress(1, 1) + total(1),
                   new_line("Gamma", "GAMMA", crc_of(GAMMA)))

    # --- lines filled in and not appended ---

    def test_a_run_keeps_lines_filled_in_and_not_appended_as_a_backup(self):
        # Into a pipe the run says nothing of it: its output is as before.
        layout = dict(db=KNOWN_DB,
                      menu=[record("Alpha", "ALPHA"), record("Gamma", "GAMMA"),
                            record("Pixel", "PIXEL-1")],
                      images={"ALPHA": ALPHA, "GAMMA": GAMMA,
                              "PIXEL-1": b"pixel"})
        stdout = progress(1, 3) + progress(2, 3) + progress(3, 3) + total(2)
        written = (new_line("Gamma", "GAMMA", crc_of(GAMMA)) +
                   new_line("Pixel", "PIXEL-1", crc_of(b"pixel")))
        filled_in = (b"Gamma, the second\tGAMMA\t-\t-\t%08x\r\n"
                     % crc_of(GAMMA))
        appended = b"Pixel\tPIXEL_1\t-\t-\t%08x\r\n" % crc_of(b"pixel")
        cases = [
            ("as the run wrote it", written, None),
            ("its lines in another order, LF ends, blank lines",
             written[written.index(b"Pixel"):].replace(b"\r\n", b"\n") +
             b"\n\n" + written[:written.index(b"Pixel")], None),
            ("a name filled in", filled_in + written[written.index(b"Pixel"):],
             filled_in + written[written.index(b"Pixel"):]),
            ("a line of the user's", written + b"to do: PIXEL-1\r\n",
             written + b"to do: PIXEL-1\r\n"),
            ("a line the run no longer writes, the image changed",
             new_line("Gamma", "GAMMA", 0x12345678),
             None),
        ]
        for label, earlier, kept in cases:
            with self.subTest(label):
                work = WorkDir(self).lay_out(**layout)
                work.write(OUT, earlier)
                self.check(work.run(), stdout, written)
                self.assertEqual(work.read("NEWDBENTRIES.BAK"), kept)

        # Lines appended are the database's: nothing to keep, and an older
        # backup stays as it is.
        work = WorkDir(self).lay_out(**layout)
        work.write(OUT, filled_in + appended)
        self.assertEqual(work.run(args=["--append"]).status, 0)
        work.write("NEWDBENTRIES.BAK", b"older")
        self.check(work.run(),
                   progress(1, 3) + progress(2, 3) + progress(3, 3) + total(0),
                   b"")
        self.assertEqual(work.read("NEWDBENTRIES.BAK"), b"older")

    def test_a_run_that_cannot_keep_the_lines_filled_in_replaces_nothing(self):
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=[record("Gamma", "GAMMA")],
                                     images={"GAMMA": GAMMA})
        work.write(OUT, b"mine\r\n")
        work.write("NEWDBENTRIES.BAK", b"older")
        os.chmod(work.file("NEWDBENTRIES.BAK"), 0o444)
        self.check(work.run(),
                   "Error, unable to create output file NEWDBENTRIES.TXT.\n",
                   b"mine\r\n")
        self.assertEqual(work.read("NEWDBENTRIES.BAK"), b"older")

    # --- where Windows text mode reads differently ---

    def test_database_with_cr_lf_lines(self):
        db = KNOWN_DB.replace("\n", "\r\n") + "Bad\tBAD.ROM\t-\t-\t1\r\n"
        result = self.run_in(db=db, menu=[record("Beta", "BETA")],
                             images={"BETA": BETA})
        self.check(result, progress(1, 1) + total(0), b"",
                   stderr="Error: invalid ROM file name: BAD.ROM\n")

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

    def test_database_saved_in_utf16_stops_before_the_output(self):
        # Notepad's "Unicode", read a byte at a time, would make no line of
        # the database load ("invalid CRC" of each) and every game new.
        lines = KNOWN_DB.replace("\n", "\r\n")
        le = "UTF-16 LE (Notepad's \"Unicode\")"
        be = "UTF-16 BE (Notepad's \"Unicode big endian\")"
        for label, saved, name in (
                ("LE with its mark", b"\xff\xfe" + lines.encode("utf-16-le"), le),
                ("BE with its mark", b"\xfe\xff" + lines.encode("utf-16-be"), be),
                ("LE without a mark", lines.encode("utf-16-le"), le),
                ("BE without a mark", lines.encode("utf-16-be"), be)):
            with self.subTest(label):
                work = WorkDir(self).lay_out(db=saved,
                                             menu=[record("Alpha", "ALPHA")],
                                             images={"ALPHA": ALPHA})
                work.write(OUT, "earlier output\r\n")
                self.check(work.run(),
                           "Error, unable to read input file QZ7ROMDB.TXT: it "
                           "is saved as %s; open it in Notepad, save it with "
                           "File, Save As, Encoding ANSI or UTF-8, and run "
                           "again.\n" % name, b"earlier output\r\n")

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

    # --- hostile surroundings ---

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


if __name__ == "__main__":
    main()
