#!/usr/bin/python3
"""A file system that shows a folder and misbehaves on purpose, as network
shares and some card and cloud file systems do:

    faulty_fs.py SOURCE MOUNTPOINT [--read-at-most N] [--write-at-most N]
                 [--fail-close NAME] [--hang-open PATH] [--hang-read PATH]
                 [--fail-write PREFIX] [--fail-sync PREFIX]
                 [--fail-read PATH] [--fail-read-from OFFSET]
                 [--replace-while-read PATH] [--keep-times]
                 [--fail-rename ERRNO] [--fail-rename-from N]
                 [--hang-first-fsync]
                 [--delay MS] [--log-requests FILE] [--fail-chmod ERRNO]
                 [--fail-access-list ERRNO] [--fail-lock ERRNO]

--read-at-most N: every read returns at most N bytes, wherever the file
ends (direct I/O: the program sees each answer as the file system gives it);
--write-at-most N: every write takes at most N bytes, as a store that takes
writes in pieces (the writer must send the rest itself);
--fail-close NAME: closing the file NAME (in the top folder) after it was
written fails with EIO, as a share reports a write it lost;
--hang-open PATH: opening or creating PATH (relative to the top folder; a
PATH ending in * stands for every name it starts) does not return
until a file named RELEASE appears in SOURCE (or 60 s pass), as a card
pulled out or a share gone; a file named HANGING appears in SOURCE when the
open starts waiting; requests are answered on threads of their own;
--hang-read PATH: a read of PATH from its start waits as --hang-open does;
when the reader is interrupted meanwhile (a signal), the read fails with
EINTR, as a share that lets signals cut its requests short does;
--fail-read PATH: every read of PATH fails with EIO, as a bad sector does;
--fail-read-from OFFSET: only reads of it from OFFSET on fail (a failing
card read part-way);
--fail-write PREFIX: every write to a file whose name (in the top folder)
starts with PREFIX fails with EIO, as a card that has gone bad;
--fail-sync PREFIX: every sync (fsync) of such a file fails with EIO, as a
card that loses what it was sent;
--replace-while-read PATH: before the first read of PATH past its start at
an offset that is not a multiple of 128 KB, the bytes of PATH.NEXT are
written over it in place, as a new version copied over an image while it is
read (the system's own read-ahead asks for whole 128 KB pieces; a reader
given fewer bytes by --read-at-most asks for the rest at such an offset);
with --keep-times its times are then put back (as cp -p and touch -r do),
so that only its change time tells. The attributes are never cached with
--replace-while-read, --hang-open or --hang-read;
--fail-rename ERRNO: every rename fails with the error ERRNO (a name such
as EIO), as on a card pulled out or a file another program holds;
--fail-rename-from N: only the Nth rename and those after it fail (counted
from 1), as on a card pulled out part way through several renames;
--hang-first-fsync: the first flush to the device (fsync) waits for
RELEASE as --hang-open does, with HANGING as it does; requests are
answered on threads of their own;
--delay MS: every open and every read of a file waits MS milliseconds
before it is served, as on a share with a round trip per request; requests
are answered on threads of their own, so that several may be in flight;
--fail-chmod ERRNO: every change of permissions fails with ERRNO, as on a
card or share that keeps permissions of its own;
--fail-access-list ERRNO: the extended attributes of the files show through
(an access list is one), and setting an access list (system.posix_acl_*)
fails with ERRNO, as on a share that shows access lists but keeps its own;
--fail-lock ERRNO: every lock (fcntl's F_SETLK and the like) fails with
ERRNO, as on a file system that has no locks (ENOSYS, EOPNOTSUPP);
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
                 write_at_most=0, fail_sync=None, fail_read_from=0,
                 keep_times=False, hang_read=None, fail_rename=None,
                 hang_first_fsync=False, delay=0, log_requests=None,
                 fail_chmod=None, fail_access_list=None, fail_lock=None,
                 fail_rename_from=1):
        self.source = source
        self.fail_chmod = getattr(errno, fail_chmod) if fail_chmod else None
        if fail_access_list:
            self.access_list_error = getattr(errno, fail_access_list)
            self.listxattr = self.listed_attributes
            self.getxattr = self.attribute
            self.setxattr = self.set_attribute
        if fail_lock:
            # Only then: without a lock call, the kernel keeps the locks.
            self.lock_error = getattr(errno, fail_lock)
            self.lock = self.refuse_lock
        self.delay = delay / 1000
        self.log = open(log_requests, "a") if log_requests else None
        self.log_lock = threading.Lock()
        self.read_at_most = read_at_most
        self.write_at_most = write_at_most
        self.fail_close = "/" + fail_close if fail_close else None
        self.hang_open = "/" + hang_open if hang_open else None
        self.hang_read = "/" + hang_read if hang_read else None
        self.replace_while_read = ("/" + replace_while_read
                                   if replace_while_read else None)
        self.keep_times = keep_times
        self.fail_write = "/" + fail_write if fail_write else None
        self.fail_sync = "/" + fail_sync if fail_sync else None
        self.fail_read = "/" + fail_read if fail_read else None
        self.fail_read_from = fail_read_from
        self.hang_first_fsync = hang_first_fsync
        self.fail_rename_from = fail_rename_from
        self.renames = 0
        self.fail_rename = getattr(errno, fail_rename) if fail_rename else None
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

    def wait_for_release(self, interruptible=False):
        open(self.real("/HANGING"), "w").close()
        deadline = time.monotonic() + 60
        while (not os.path.exists(self.real("/RELEASE")) and
               time.monotonic() < deadline):
            # libfuse marks a request the kernel asked to interrupt (the
            # caller took a signal).
            if interruptible and fusepy._libfuse.fuse_interrupted():
                raise fusepy.FuseOSError(errno.EINTR)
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
        if path == self.fail_read and offset + size > self.fail_read_from:
            if offset >= self.fail_read_from:
                raise fusepy.FuseOSError(errno.EIO)
            # The part before the failing one is still delivered.
            size = self.fail_read_from - offset
        if path == self.hang_read and offset == 0:
            self.wait_for_release(interruptible=True)
        if self.read_at_most:
            size = min(size, self.read_at_most)
        if (path == self.replace_while_read and offset > 0
                and offset % 131072 != 0):
            self.replace_while_read = None
            with open(self.real(path) + ".NEXT", "rb") as f:
                next_version = f.read()
            status = os.stat(self.real(path))
            with open(self.real(path), "r+b") as f:
                f.write(next_version)
            if self.keep_times:
                os.utime(self.real(path),
                         ns=(status.st_atime_ns, status.st_mtime_ns))
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        if self.fail_write and path.startswith(self.fail_write):
            raise fusepy.FuseOSError(errno.EIO)
        if self.write_at_most:
            data = data[:self.write_at_most]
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
        if self.fail_chmod:
            raise fusepy.FuseOSError(self.fail_chmod)
        os.chmod(self.real(path), mode)

    def listed_attributes(self, path):
        return os.listxattr(self.real(path), follow_symlinks=False)

    def attribute(self, path, name, position=0):
        try:
            return os.getxattr(self.real(path), name, follow_symlinks=False)
        except OSError as error:
            raise fusepy.FuseOSError(error.errno)

    def set_attribute(self, path, name, value, options, position=0):
        if name.startswith("system.posix_acl_"):
            raise fusepy.FuseOSError(self.access_list_error)
        os.setxattr(self.real(path), name, value, options,
                    follow_symlinks=False)

    def refuse_lock(self, path, fh, cmd, lock):
        raise fusepy.FuseOSError(self.lock_error)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def rename(self, old, new):
        # (Not the rename that hides a file removed while open.)
        if self.fail_rename and not new.startswith("/.fuse_hidden"):
            self.renames += 1
            if self.renames >= self.fail_rename_from:
                raise fusepy.FuseOSError(self.fail_rename)
        os.rename(self.real(old), self.real(new))

    def fsync(self, path, datasync, fh):
        if self.fail_sync and path.startswith(self.fail_sync):
            raise fusepy.FuseOSError(errno.EIO)
        if self.hang_first_fsync:
            self.hang_first_fsync = False
            self.wait_for_release()
        os.fsync(fh)
        return 0

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--read-at-most", type=int, default=0)
    parser.add_argument("--write-at-most", type=int, default=0)
    parser.add_argument("--fail-close")
    parser.add_argument("--hang-open")
    parser.add_argument("--hang-read")
    parser.add_argument("--replace-while-read")
    parser.add_argument("--keep-times", action="store_true")
    parser.add_argument("--fail-write")
    parser.add_argument("--fail-sync")
    parser.add_argument("--fail-read")
    parser.add_argument("--fail-read-from", type=int, default=0)
    parser.add_argument("--fail-rename")
    parser.add_argument("--fail-rename-from", type=int, default=1)
    parser.add_argument("--hang-first-fsync", action="store_true")
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--log-requests")
    parser.add_argument("--fail-chmod")
    parser.add_argument("--fail-access-list")
    parser.add_argument("--fail-lock")
    args = parser.parse_args()
    # The file numbers of the folder shown, not the kernel's own for each
    # name it looks up (which change when it looks a name up anew): the
    # program tells a file it read from one put in its place by them.
    options = {"use_ino": True}
    hangs = args.hang_open or args.hang_read
    if args.replace_while_read or hangs:
        # What the test changes in the folder meanwhile shows at once.
        options.update(attr_timeout=0, entry_timeout=0)
    fusepy.FUSE(FaultyFs(os.path.abspath(args.source), args.read_at_most,
                         args.fail_close, args.hang_open,
                         args.replace_while_read, args.fail_write,
                         args.fail_read, args.write_at_most, args.fail_sync,
                         args.fail_read_from, args.keep_times,
                         args.hang_read, args.fail_rename,
                         args.hang_first_fsync, args.delay, args.log_requests,
                         args.fail_chmod, args.fail_access_list,
                         args.fail_lock, args.fail_rename_from),
                args.mountpoint, foreground=True, direct_io=True,
                nothreads=not (hangs or args.hang_first_fsync or args.delay),
                **options)


if __name__ == "__main__":
    main()
