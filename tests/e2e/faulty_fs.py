#!/usr/bin/python3
"""A file system that shows a folder and misbehaves on purpose, as network
shares and some card and cloud file systems do:

    faulty_fs.py SOURCE MOUNTPOINT [--read-at-most N] [--fail-close NAME]

--read-at-most N: every read returns at most N bytes, wherever the file
ends (direct I/O: the program sees each answer as the file system gives it);
--fail-close NAME: closing the file NAME (in the top folder) after it was
written fails with EIO, as a share reports a write it lost.

Runs in the foreground until unmounted. Needs Debian's python3-fusepy (run
it with /usr/bin/python3) and /dev/fuse.
"""
import argparse
import errno
import os

import fusepy


class FaultyFs(fusepy.Operations):
    def __init__(self, source, read_at_most, fail_close):
        self.source = source
        self.read_at_most = read_at_most
        self.fail_close = "/" + fail_close if fail_close else None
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

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                       mode)

    def read(self, path, size, offset, fh):
        if self.read_at_most:
            size = min(size, self.read_at_most)
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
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

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--read-at-most", type=int, default=0)
    parser.add_argument("--fail-close")
    args = parser.parse_args()
    fusepy.FUSE(FaultyFs(os.path.abspath(args.source), args.read_at_most,
                         args.fail_close),
                args.mountpoint, foreground=True, direct_io=True,
                nothreads=True)


if __name__ == "__main__":
    main()
