#!/usr/bin/env python3
"""End-to-end tests of the check run on stores and systems that do not behave:
cards and shares that answer slowly, in pieces or with errors (a FUSE file
system, faulty_fs.py), cold runs and the read-ahead, stop requests, a full
disk, few file descriptors and little memory.
"""
import ctypes
import mmap
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from support import (ALPHA, ARGS, BETA, cannot_open, crc_of, DB, db_line,
                     EndToEndTest, FAILING_HEAP_PROGRAM, GAMMA, HELPER_THREADS,
                     image, interrupted, KNOWN_DB, LINUX_ONLY, main, MENU,
                     new_line, OUT, progress, record, SIGNALS, total,
                     UNDER_QEMU, UNDER_VALGRIND, unmount, WINDOWS,
                     WINDOWS_KEEPS_NO_CHANGE_TIME, with_crc,
                     WITHOUT_HELPER_THREADS, WorkDir)


def evicted(path):
    """Drops the file at `path` from the file cache; whether it is out of it
    now (a tmpfs keeps it). Asked with mincore, which reads nothing in (a
    read that must not wait starts reading the file ahead)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int,
                          ctypes.c_int, ctypes.c_int, ctypes.c_long]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t,
                             ctypes.c_char_p]
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        start = libc.mmap(None, 1, mmap.PROT_READ, mmap.MAP_SHARED, fd, 0)
        if start in (None, ctypes.c_void_p(-1).value):
            return False
        resident = ctypes.create_string_buffer(1)
        asked = libc.mincore(start, 1, resident) == 0
        libc.munmap(start, 1)
        return asked and not resident.raw[0] & 1
    finally:
        os.close(fd)


class StoresTest(EndToEndTest):
    # --- a card that answers in pieces or fails ---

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

    @unittest.skipIf(WINDOWS, "the Windows program cannot tell the file "
                     "cache: it reads every image ahead")
    @unittest.skipUnless(HELPER_THREADS, WITHOUT_HELPER_THREADS)
    @unittest.skipIf(UNDER_QEMU, "qemu-user answers a read that must not "
                     "wait (RWF_NOWAIT) with EOPNOTSUPP: the program cannot "
                     "tell a cached image there, and reads every one ahead")
    def test_a_run_started_again_reads_ahead_from_its_first_cold_image(self):
        # As a run stopped and started again finds them: the first images
        # in the file cache, the rest not. The run, warm at its start, reads
        # ahead on helper threads from the first cold image on (the opens
        # strace shows, by thread), and gives what a warm run gives.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("needs strace")
        games, cached = 300, 40
        images = {"P%03d" % i: b"partial %d " % i * 300 for i in range(games)}
        menu = [record("Partial %d" % i, "P%03d" % i) for i in range(games)]
        work = WorkDir(self).lay_out(db=KNOWN_DB, menu=menu, images=images)
        warm = work.run()
        os.remove(work.file(OUT))
        for i in range(cached, games):
            if not evicted(work.file(os.path.join("GAMES", "P%03d.BIN" % i))):
                self.skipTest("files written here stay in the file cache")
        log = os.path.join(WorkDir(self).path, "opens.strace")
        # LeakSanitizer stops the process's threads by tracing them, which
        # it cannot do under strace: a build with it leaves leaks unchecked
        # in this one run.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        done = subprocess.run([strace, "-f", "-qq", "-o", log, "-e",
                               "trace=open,openat"] + work.command(),
                              cwd=work.path, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, env=env)
        with open(log) as f:
            opens = [(int(m.group(1)), int(m.group(2))) for m in
                     (re.match(r'(\d+) +open(?:at)?\(.*"GAMES/P(\d+)\.BIN"',
                               line) for line in f) if m]
        if not opens:
            self.skipTest("strace cannot trace here")
        again = work.result(done.stdout, done.stderr, done.returncode)
        self.assertEqual((again.stdout, again.stderr, again.output,
                          again.status),
                         (warm.stdout, warm.stderr, warm.output, 1))
        run = opens[0][0]
        by_helpers = sorted(image for thread, image in opens if thread != run)
        self.assertTrue(by_helpers, "no image was opened by a helper")
        self.assertGreaterEqual(by_helpers[0], cached)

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

    @unittest.skipUnless(HELPER_THREADS, WITHOUT_HELPER_THREADS)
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
    @unittest.skipUnless(HELPER_THREADS, WITHOUT_HELPER_THREADS)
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
    @unittest.skipUnless(HELPER_THREADS, WITHOUT_HELPER_THREADS)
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

    # --- stop requests ---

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
    def test_stop_requests_the_caller_ignored_do_not_stop_the_run(self):
        # Started by `nohup newentryfinder` (hang-ups ignored) or a script's
        # `newentryfinder &` (interrupts ignored): those requests are not
        # for the program, which runs to its end however many come.
        menu = [record("Game", "GAME")] * 3000
        work = WorkDir(self).lay_out(db="", menu=menu,
                                     images={"GAME": with_crc(b"game", 7)})

        def ignore_hang_ups_and_interrupts():
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)

        # Unbuffered: what is read first is not read again.
        process = subprocess.Popen(
            work.command(), cwd=work.path, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
            preexec_fn=ignore_hang_ups_and_interrupts)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.kill)
        # Under way (its handlers in place before its first progress text),
        # and unable to end while that text fills the unread pipe: the
        # requests come while it is held, before its end.
        first = process.stdout.read(4096)
        process.send_signal(signal.SIGSTOP)
        self.assertIsNone(process.poll())
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGHUP):
            process.send_signal(sig)
        process.send_signal(signal.SIGCONT)
        stdout, stderr = process.communicate(timeout=120)
        self.check(work.result(first + stdout, stderr, process.returncode),
                   "".join(progress(n, 3000) for n in range(1, 3001)) +
                   total(3000), new_line("Game", "GAME", 7) * 3000)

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

    # --- a system short of room, descriptors or memory ---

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


if __name__ == "__main__":
    main()
