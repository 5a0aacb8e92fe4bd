#!/usr/bin/env python3
"""End-to-end tests of --rename: the image, the menu's game records and the
new-entries file's lines renamed at once; the names and the folders it
refuses with nothing changed; a failure part way put back (a failing card,
a full disk); a rename stopped or killed between its steps finished by the
same command; and FAT, exFAT and NTFS cards.
"""
import os
import signal
import time
import unittest

from support import (crc_of, DB, EndToEndTest, KNOWN_DB, LINUX_ONLY, main, MENU,
                     new_line, OUT, record, SIGNALS, WINDOWS, WorkDir)

PIXEL = b"pixel image"
OTHER = b"other image"
SEPARATOR = "\\" if WINDOWS else "/"
# The old image as the rename names it: in its own case.
OLD_IMAGE = "GAMES" + SEPARATOR + "pixel-1.bin"

# A menu with two games of the ROM PIXEL-1 (one in lower case, with a
# bankswitch and a startup file), another game and a divider.
MENU_BEFORE = (record("Pixel Quest", "PIXEL-1") + record("Other", "OTHER") +
               record("Pixel Quest (again)", "pixel-1", "PIXBANK", "PIXBOOT") +
               record("---- PIXEL-1 ----", "--------"))
MENU_AFTER = (record("Pixel Quest", "PIXEL_1") + record("Other", "OTHER") +
              record("Pixel Quest (again)", "PIXEL_1", "PIXBANK", "PIXBOOT") +
              record("---- PIXEL-1 ----", "--------"))
# The new lines as a user filled them in: a name written in, the columns
# still where the run put them.
FILLED_IN = (b"Pixel Quest, the first\tPIXEL-1\t\t-\t\t-\t\t%08x\r\n"
             % crc_of(PIXEL)) + new_line("Other", "OTHER", crc_of(OTHER))
RENAMED = (b"Pixel Quest, the first\tPIXEL_1\t\t-\t\t-\t\t%08x\r\n"
           % crc_of(PIXEL)) + new_line("Other", "OTHER", crc_of(OTHER))
SUMMARY = ("Renamed PIXEL-1 to PIXEL_1: GAMES%sPIXEL_1.BIN, 2 game records of "
           "MENU.QZ7, 1 line of NEWDBENTRIES.TXT.\n" % SEPARATOR)
NOTHING_CHANGED = "; nothing was changed\n"
PUT_BACK = ("newentryfinder: what was renamed is put back; nothing was "
            "changed\n")
DONE_IN_PART = ("newentryfinder: the rename is done in part: run "
                "newentryfinder --rename PIXEL-1 PIXEL_1 again to finish it\n")
FINISHING = ("newentryfinder: stopping: finishing the rename first, so that "
             "the image, MENU.QZ7 and NEWDBENTRIES.TXT agree\n")
# The system's words for an I/O error (wine gives the Windows program one on
# Linux's side as a device not ready).
IO_ERROR = "The device is not ready" if WINDOWS else "Input/output error"


class RenameTest(EndToEndTest):

    def lay_out(self, work=None):
        """The menu, its images (PIXEL-1's in lower case) and the lines
        filled in, in `work` or a fresh folder."""
        work = work or WorkDir(self)
        work.lay_out(db=KNOWN_DB, menu=MENU_BEFORE,
                     images={"OTHER": OTHER})
        work.write(os.path.join("GAMES", "pixel-1.bin"), PIXEL)
        work.write(OUT, FILLED_IN)
        return work

    def renamed_files(self):
        """The files of lay_out() once PIXEL-1 is renamed PIXEL_1."""
        return {DB: KNOWN_DB.encode(), MENU: MENU_AFTER, OUT: RENAMED,
                os.path.join("GAMES", "OTHER.BIN"): OTHER,
                os.path.join("GAMES", "PIXEL_1.BIN"): PIXEL}

    def rename(self, work, *args):
        return work.run(args=["--rename", "PIXEL-1", "pixel_1"] + list(args))

    def test_rename_renames_the_image_the_game_records_and_the_new_lines(self):
        work = self.lay_out()
        result = self.rename(work)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         (SUMMARY, "", 0))
        # Byte for byte: nothing else of the menu or of the lines changed,
        # and nothing is left beside them.
        self.assertEqual(self.files_of(work), self.renamed_files())
        # No run is needed: a run finds the image under its new name.
        run = work.run()
        self.assertEqual(run.stderr, "")
        self.assertNotIn("ERROR", run.stdout)

        # Once done, the same rename has nothing left to do.
        again = self.rename(work)
        self.assertEqual(
            (again.stdout, again.stderr, again.status),
            ("PIXEL-1 is renamed to PIXEL_1 already in GAMES%sPIXEL_1.BIN, "
             "MENU.QZ7 and NEWDBENTRIES.TXT: nothing left to do.\n" % SEPARATOR,
             "", 0))

    def test_rename_without_new_lines_and_from_another_folder(self):
        work = self.lay_out()
        os.remove(work.file(OUT))
        result = WorkDir(self).run(args=["--rename", "PIXEL-1", "PIXEL_1",
                                         self.program_path(work.path)])
        self.assertEqual(
            (result.stdout, result.stderr, result.status),
            ("Renamed PIXEL-1 to PIXEL_1: GAMES%sPIXEL_1.BIN, 2 game records "
             "of MENU.QZ7, 0 lines of NEWDBENTRIES.TXT.\n" % SEPARATOR, "", 0))
        expected = self.renamed_files()
        del expected[OUT]
        self.assertEqual(self.files_of(work), expected)

    def test_rename_refuses_and_changes_nothing(self):
        def cannot(why, status=1):
            return ("newentryfinder: cannot rename PIXEL-1: " + why +
                    NOTHING_CHANGED, status)

        def with_file(name, data):
            return lambda work: work.write(name, data)

        def without(name):
            return lambda work: os.remove(work.file(name))

        cases = [
            ("a new name the database refuses", ["PIXEL-1", "PIXEL-2"], None,
             ("newentryfinder: cannot rename: the new ROM name PIXEL-2 holds "
              "a character other than A-Z, 0-9 and _ (the database's file "
              "names are 1 to 8 of A-Z, 0-9 and _)\n", 2)),
            ("a new name too long", ["PIXEL-1", "PIXELQUEST"], None,
             ("newentryfinder: cannot rename: the new ROM name PIXELQUEST is "
              "longer than 8 characters (the database's file names are 1 to 8 "
              "of A-Z, 0-9 and _)\n", 2)),
            ("the same name", ["OTHER", "other"], None,
             ("newentryfinder: cannot rename: the new ROM name other is OTHER "
              "in another case: nothing to rename (the database takes names "
              "whatever their case)\n", 2)),
            ("no game names it", ["PIXEL-9", "PIXEL_9"], None,
             ("newentryfinder: cannot rename PIXEL-9: no game record of "
              "MENU.QZ7 names it" + NOTHING_CHANGED, 1)),
            ("another game has the new name", ["PIXEL-1", "other"], None,
             cannot("1 game record of MENU.QZ7 names OTHER already")),
            ("an image has the new name", ["PIXEL-1", "FREE"],
             with_file(os.path.join("GAMES", "free.bin"), b"free"),
             cannot("GAMES%sfree.bin exists already" % SEPARATOR)),
            ("no image", ["PIXEL-1", "PIXEL_1"],
             without(os.path.join("GAMES", "pixel-1.bin")),
             cannot("there is no image GAMES%sPIXEL-1.BIN" % SEPARATOR)),
            ("a menu saved by a text editor", ["PIXEL-1", "PIXEL_1"],
             with_file(MENU, record("Pixel Quest", "PIXEL-1") + b"\r\n" +
                       record("Other", "OTHER") + b"\r\n"),
             cannot("MENU.QZ7: its size, 132 bytes, is not a whole number of "
                    "64-byte records, so its records cannot be told apart: "
                    "mend it with the tool you keep the menu with")),
            ("line breaks that keep the size", ["PIXEL-1", "PIXEL_1"],
             with_file(MENU, record("Pixel Quest", "PIXEL-1")[:62] + b"\r\n" +
                       record("Other", "OTHER")),
             cannot("MENU.QZ7: it holds line breaks (as a menu saved by a "
                    "text editor does), so its records cannot be told apart: "
                    "mend it with the tool you keep the menu with")),
            ("new lines saved as UTF-16", ["PIXEL-1", "PIXEL_1"],
             with_file(OUT, b"\xff\xfe" + FILLED_IN.decode().encode(
                 "utf-16-le")),
             cannot("NEWDBENTRIES.TXT: it is saved as UTF-16 (Notepad's "
                    "\"Unicode\"): open it in Notepad, save it with File, "
                    "Save As, Encoding ANSI or UTF-8, and rename again")),
        ]
        for label, names, change, expected in cases:
            with self.subTest(label):
                work = self.lay_out()
                if change:
                    change(work)
                before = self.files_of(work)
                result = work.run(args=["--rename"] + names)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("",) + expected)
                self.assertEqual(self.files_of(work), before)

    def test_rename_refuses_a_menu_or_new_lines_it_cannot_replace_whole(self):
        cases = [(MENU, "MENU.QZ7 is read-only", "chmod"),
                 (OUT, "NEWDBENTRIES.TXT is read-only", "chmod")]
        if not WINDOWS:
            cases.append((MENU, "MENU.QZ7 has 2 names (hard links), and a new "
                          "file in its place would leave the others as they "
                          "are", "link"))
        for name, why, how in cases:
            with self.subTest(name=name, how=how):
                work = self.lay_out()
                if how == "chmod":
                    os.chmod(work.file(name), 0o444)
                    self.addCleanup(os.chmod, work.file(name), 0o644)
                else:
                    os.link(work.file(name), work.file("SECOND"))
                before = self.files_of(work)
                result = self.rename(work)
                self.assertEqual(
                    (result.stdout, result.stderr, result.status),
                    ("", "newentryfinder: cannot rename PIXEL-1: " + why +
                     NOTHING_CHANGED, 1))
                self.assertEqual(self.files_of(work), before)

    def test_a_failure_part_way_puts_back_what_was_done(self):
        # A failing card: the menu's or the new lines' new file cannot be
        # written or sent to the card, or the image cannot be renamed.
        cases = [
            (["--fail-write", MENU + "."],
             "newentryfinder: cannot rename PIXEL-1 in MENU.QZ7: cannot write "
             "it whole: %s\n" % IO_ERROR + PUT_BACK),
            (["--fail-write", OUT + "."],
             "newentryfinder: cannot rename PIXEL-1 in NEWDBENTRIES.TXT: "
             "cannot write it whole: %s\n" % IO_ERROR + PUT_BACK),
            (["--fail-sync", OUT + "."],
             "newentryfinder: cannot rename PIXEL-1 in NEWDBENTRIES.TXT: "
             "cannot write it whole: %s\n" % IO_ERROR + PUT_BACK),
            (["--fail-rename", "EACCES"],
             "newentryfinder: cannot rename PIXEL-1: cannot rename %s: "
             "Permission denied" % OLD_IMAGE +
             NOTHING_CHANGED),
        ]
        for options, stderr in cases:
            with self.subTest(options=options):
                work = self.lay_out()
                before = self.files_of(work)
                card = self.mount_faulty(work, *options)
                result = self.rename(WorkDir(self, card))
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", stderr, 1))
                self.assertEqual(self.files_of(work), before)

    @unittest.skipIf(WINDOWS, LINUX_ONLY)
    def test_a_full_disk_puts_back_what_was_done(self):
        # A tmpfs of 64 KB holding a menu of 40 KB: its new file does not
        # fit beside it.
        big_menu = MENU_BEFORE + b"".join(record("Game %d" % i, "G%d" % i)
                                          for i in range(640))
        full = self.lay_out(self.mount_full_disk())
        full.write(MENU, big_menu)
        before = self.files_of(full)
        result = self.rename(full)
        self.assertEqual(
            (result.stdout, result.stderr, result.status),
            ("", "newentryfinder: cannot rename PIXEL-1 in MENU.QZ7: cannot "
             "write it whole: No space left on device\n" + PUT_BACK, 1))
        self.assertEqual(self.files_of(full), before)

    def test_a_rename_that_cannot_be_put_back_is_finished_by_the_same_rename(
            self):
        # The card fails from a rename on: the one of a step, then the one
        # that would put the step before back. The rename says what to do,
        # and the same rename, once the card works, finishes it.
        put_back_failed = ("newentryfinder: cannot put %s back: %s\n" +
                           DONE_IN_PART)
        cases = [
            ("the menu's step", "2",
             "newentryfinder: cannot rename PIXEL-1 in MENU.QZ7: cannot put "
             "the new file in its place: Permission denied\n" +
             put_back_failed % (OLD_IMAGE, "Permission denied"),
             "Renamed PIXEL-1 to PIXEL_1: GAMES%sPIXEL_1.BIN (renamed before), "
             "2 game records of MENU.QZ7, 1 line of NEWDBENTRIES.TXT.\n"
             % SEPARATOR),
            ("the new lines' step", "3",
             "newentryfinder: cannot rename PIXEL-1 in NEWDBENTRIES.TXT: "
             "cannot put the new file in its place: Permission denied\n" +
             put_back_failed % ("MENU.QZ7", "cannot put the new file in its "
                                "place: Permission denied"),
             "Renamed PIXEL-1 to PIXEL_1: GAMES%sPIXEL_1.BIN (renamed before), "
             "the game records of MENU.QZ7 (renamed before), 1 line of "
             "NEWDBENTRIES.TXT.\n" % SEPARATOR),
        ]
        for label, first_failing, stderr, finished in cases:
            with self.subTest(label):
                work = self.lay_out()
                card = self.mount_faulty(work, "--fail-rename", "EACCES",
                                         "--fail-rename-from", first_failing)
                result = self.rename(WorkDir(self, card))
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 ("", stderr, 1))
                again = self.rename(work)
                self.assertEqual((again.stdout, again.stderr, again.status),
                                 (finished, "", 0))
                self.assertEqual(self.files_of(work), self.renamed_files())

    def start_hanging(self, work, hang):
        """Starts the rename in a card that shows `work`, where creating a
        file whose name starts with `hang` waits."""
        return EndToEndTest.start_hanging(
            self, work, hang, ["--rename", "PIXEL-1", "pixel_1"])

    def test_a_rename_killed_between_its_steps_is_finished_by_the_same_rename(
            self):
        # Killed outright (kill -9, a crash, a card pulled out) while the
        # menu's or the new lines' new file is being made: the same rename
        # again finds the steps done and finishes the rest. What the killed
        # process was making beside the file may be left there.
        cases = [
            (MENU + ".new",
             "Renamed PIXEL-1 to PIXEL_1: GAMES%sPIXEL_1.BIN (renamed before), "
             "2 game records of MENU.QZ7, 1 line of NEWDBENTRIES.TXT.\n"
             % SEPARATOR),
            (OUT + ".new",
             "Renamed PIXEL-1 to PIXEL_1: GAMES%sPIXEL_1.BIN (renamed before), "
             "the game records of MENU.QZ7 (renamed before), 1 line of "
             "NEWDBENTRIES.TXT.\n" % SEPARATOR),
        ]
        for hang, finished in cases:
            with self.subTest(hang):
                work = self.lay_out()
                process = self.start_hanging(work, hang)
                process.kill()
                # (It ends once the card answers the request it is in.)
                work.write("RELEASE", b"")
                process.communicate()
                again = self.rename(work)
                self.assertEqual((again.stdout, again.stderr, again.status),
                                 (finished, "", 0))
                files = {name: data for name, data in self.files_of(work).items()
                         if name not in ("HANGING", "RELEASE") and
                         not name.startswith(hang) and
                         name != MENU + ".lock"}
                self.assertEqual(files, self.renamed_files())

    @unittest.skipIf(WINDOWS, SIGNALS)
    def test_a_stop_between_the_steps_finishes_the_rename(self):
        # Ctrl-C once the image is renamed says at once that the rename is
        # finishing, and it finishes; a second request ends the process at
        # once, leaving nothing beside the files, and the same rename then
        # finishes the work.
        cases = [
            ([signal.SIGINT], FINISHING, SUMMARY, 0),
            ([signal.SIGINT, signal.SIGTERM], FINISHING, "",
             (-signal.SIGINT, -signal.SIGTERM)),
        ]
        for signals, stderr, stdout, status in cases:
            with self.subTest(signals=len(signals)):
                work = self.lay_out()
                process = self.start_hanging(work, MENU + ".new")
                for sig in signals:
                    process.send_signal(sig)
                    time.sleep(0.2)
                work.write("RELEASE", b"")
                out, err = process.communicate(timeout=60)
                self.assertEqual((out.decode(), err.decode()),
                                 (stdout, stderr))
                self.assertIn(process.returncode,
                              status if len(signals) > 1 else [status])
                if len(signals) > 1:
                    again = self.rename(work)
                    self.assertEqual(again.status, 0)
                files = self.files_of(work)
                del files["HANGING"], files["RELEASE"]
                self.assertEqual(files, self.renamed_files())

    def test_rename_on_fat_exfat_and_ntfs_cards(self):
        # FAT, exFAT and NTFS find names whatever their case themselves, and
        # keep no permissions (FAT): the rename goes on. A new mount shows
        # the renamed files, with nothing beside them.
        for kind in self.CARD_FILE_SYSTEMS:
            with self.subTest(kind):
                folder, mount_again = self.mount_card_image(kind)
                card = self.lay_out(WorkDir(self, folder))
                result = self.rename(card)
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 (SUMMARY, "", 0))
                mount_again()
                self.assertEqual(self.files_of(card), self.renamed_files())


if __name__ == "__main__":
    main()
