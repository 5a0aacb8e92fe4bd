#!/usr/bin/env python3
"""End-to-end tests of --checksum: each file's checksum as the database writes
it, names and files only Linux has, read errors, standard input, and the
wildcards Windows programs expand themselves.
"""
import os
import re
import unittest

from support import (ALPHA, BETA, crc_of, DB, EndToEndTest, GAMMA, LINUX_ONLY,
                     main, WINDOWS, WorkDir)


class ChecksumTest(EndToEndTest):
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


if __name__ == "__main__":
    main()
