#!/usr/bin/python3
"""A file system that shows a folder and misbehaves on purpose, as network
shares and some card and cloud file systems do:

    faulty_fs.py SOURCE MOUNTPOINT [--read-at-most N] [--fail-close NAME]
                 [--hang-open PATH] [--fail-write PREFIX] [--fail-read PATH]
                 [--replace-while-read PATH] [--delay MS]
                 [--log-requests FILE]

--read-at-most N: every read returns at most N bytes, wherever the file
ends (direct I/O: the program sees each answer as the file system gives it);
--fail-close NAME: closing the file NAME (in the top folder) after it was
written fails with EIO, as a share reports a write it lost;
--hang-open PATH: opening or creating PATH (relative to the top folder; a
PATH ending in * stands for every name it starts) does not return
until a file named RELEASE appears in SOURCE (or 60 s pass), as a card
pulled out or a share gone; a file named HANGING appears in SOURCE when the
open starts waiting; requests are answered on threads of their own;
--fail-read PATH: every read of PATH fails with EIO, as a bad sector does;
--fail-write PREFIX: every write to a file whose name (in the top folder)
starts with PREFIX fails with EIO, as a card that has gone bad;
--replace-while-read PATH: before the first read of PATH past its start at
an offset that is not a multiple of 128 KB, the bytes of PATH.NEXT are
written over it in place, as a new version copied over an image while it is
read; the attributes are never cached. (The system's own read-ahead asks
for whole 128 KB pieces; a reader given fewer bytes by --read-at-most asks
for the rest at such an offset.)

--delay MS: every open and every read of a file waits MS milliseconds
before it is served, as on a share with a round trip per request; requests
are answered on threads of their own, so that several may be in flight;
--log-requests FILE: for every open and read, a line when it starts and one
when it ends: "+" or "-", "open" or "read", the path, the offset (0 for an
open) and the thread that asked for it (its thread id in the kernel's
terms: a process's first thread has the process id).

Runs in the foreground until unmounted. Needs Debian's python3-fusepy (run
it with /usr/bin/python3) and /dev/fuse.
"""
import argparse
import errno
import os
import threading
import time

import fusepy


class FaultyFs(fusepy.Operations):
    def __init__(self, source, read_at_most, fail_close, hang_open=None,
                 replace_while_read=None, fail_write=None, fail_read=None,
                 delay=0, log_requests=None):
        self.source = source
        self.delay = delay / 1000
        self.log = open(log_requests, "a") if log_requests else None
        self.log_lock = threading.Lock()
        self.read_at_most = read_at_most
        self.fail_close = "/" + fail_close if fail_close else None
        self.hang_open = "/" + hang_open if hang_open else None
        self.replace_while_read = ("/" + replace_while_read
                                   if replace_while_read else None)
        self.fail_write = "/" + fail_write if fail_write else None
        self.fail_read = "/" + fail_read if fail_read else None
        self.written = set()

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        status = os.lstat(self.real(path))
        return {key: getattr(status, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def hangs(self, path):
        if not self.hang_open:
            return False
        if self.hang_open.endswith("*"):
            return path.startswith(self.hang_open[:-1])
        return path == self.hang_open

    def wait_for_release(self):
        open(self.real("/HANGING"), "w").close()
        deadline = time.monotonic() + 60
        while (not os.path.exists(self.real("/RELEASE")) and
               time.monotonic() < deadline):
            time.sleep(0.05)

    def logged(self, sign, kind, path, offset):
        if self.log:
            with self.log_lock:
                self.log.write("%s %s %s %d %d\n" % (
                    sign, kind, path, offset, fusepy.fuse_get_context()[2]))
                self.log.flush()

    def open(self, path, flags):
        self.logged("+", "open", path, 0)
        if self.hangs(path):
            self.wait_for_release()
        time.sleep(self.delay)
        try:
            return os.open(self.real(path), flags)
        finally:
            self.logged("-", "open", path, 0)

    def create(self, path, mode, fi=None):
        if self.hangs(path):
            self.wait_for_release()
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                       mode)

    def read(self, path, size, offset, fh):
        self.logged("+", "read", path, offset)
        try:
            time.sleep(self.delay)
            return self.serve_read(path, size, offset, fh)
        finally:
            self.logged("-", "read", path, offset)

    def serve_read(self, path, size, offset, fh):
        if path == self.fail_read:
            raise fusepy.FuseOSError(errno.EIO)
        if self.read_at_most:
            size = min(size, self.read_at_most)
        if (path == self.replace_while_read and offset > 0
                and offset % 131072 != 0):
            self.replace_while_read = None
            with open(self.real(path) + ".NEXT", "rb") as f:
                next_version = f.read()
            with open(self.real(path), "r+b") as f:
                f.write(next_version)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        if self.fail_write and path.startswith(self.fail_write):
            raise fusepy.FuseOSError(errno.EIO)
        self.written.add(fh)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self.real(path), length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        if path == self.fail_close and fh in self.written:
            raise fusepy.FuseOSError(errno.EIO)
        return 0

    def release(self, path, fh):
        self.written.discard(fh)
        os.close(fh)

    def unlink(self, path):
        os.unlink(self.real(path))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--read-at-most", type=int, default=0)
    parser.add_argument("--fail-close")
    parser.add_argument("--hang-open")
    parser.add_argument("--replace-while-read")
    parser.add_argument("--fail-write")
    parser.add_argument("--fail-read")
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--log-requests")
    args = parser.parse_args()
    options = {}
    if args.replace_while_read:
        options.update(attr_timeout=0, entry_timeout=0)
    fusepy.FUSE(FaultyFs(os.path.abspath(args.source), args.read_at_most,
                         args.fail_close, args.hang_open,
                         args.replace_while_read, args.fail_write,
                         args.fail_read, args.delay, args.log_requests),
                args.mountpoint, foreground=True, direct_io=True,
                nothreads=not (args.hang_open or args.delay), **options)


if __name__ == "__main__":
    main()
