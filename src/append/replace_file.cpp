#include "append/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

FileStamp StampOfDescriptor(int fd) {
  FileStamp stamp;
  const intptr_t handle = _get_osfhandle(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle != -1 &&
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info)) {
    stamp.known = true;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size =
        (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = static_cast<int64_t>(
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
  }
  return stamp;
}

int OpenForReading(const char* path) {
  return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long long ReadSome(int fd, char* buffer, size_t length) {
  return _read(fd, buffer, static_cast<unsigned>(length));
}

long long WriteSome(int fd, const char* data, size_t length) {
  return _write(fd, data, static_cast<unsigned>(length));
}

void CloseFile(int fd) { _close(fd); }

// Creates a new file beside `target` for the new bytes; its name in
// `*temporary`. -1 when none can be made.
int CreateBeside(const std::string& target, std::string* temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = target + ".new" + std::to_string(attempt);
    const int fd =
        _open(temporary->c_str(),
              _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT,
              _S_IREAD | _S_IWRITE);
    if (fd != -1 || errno != EEXIST) return fd;
  }
  return -1;
}

// The file itself: links are left to the system's rename.
std::string FileBehind(const char* path) { return path; }

// Flushes the new file to the device.
bool SendToDevice(int fd) { return _commit(fd) == 0; }

// Permissions stay with the folder's on Windows.
bool TakePermissions(int, const char*) { return true; }

bool RenameOver(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = EACCES;
  return false;
}

void SendFolderToDevice(const std::string&) {}

void RemoveFile(const std::string& path) { _unlink(path.c_str()); }

#else

FileStamp StampOfDescriptor(int fd) {
  FileStamp stamp;
  struct stat status;
  if (fstat(fd, &status) == 0) {
    stamp.known = true;
    stamp.device = static_cast<uint64_t>(status.st_dev);
    stamp.file = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.modified =
        int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  }
  return stamp;
}

int OpenForReading(const char* path) {
  return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

long long ReadSome(int fd, char* buffer, size_t length) {
  long long got;
  do {
    got = read(fd, buffer, length);
  } while (got == -1 && errno == EINTR);
  return got;
}

long long WriteSome(int fd, const char* data, size_t length) {
  long long put;
  do {
    put = write(fd, data, length);
  } while (put == -1 && errno == EINTR);
  return put;
}

void CloseFile(int fd) { close(fd); }

int CreateBeside(const std::string& target, std::string* temporary) {
  std::string pattern = target + ".new-XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd != -1) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    *temporary = pattern;
  }
  return fd;
}

// The file that `path` leads to, so that a link stays a link.
std::string FileBehind(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return path;
  return resolved;
}

bool SendToDevice(int fd) { return fsync(fd) == 0; }

// The new file gets the old one's permissions, and its owner where this
// process may give it (as root).
bool TakePermissions(int fd, const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  if (fchown(fd, status.st_uid, status.st_gid) != 0) {
    // Only the owner's own files can be made here: the group may still
    // be kept.
    if (fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
      // Kept as this user's: the mode below still applies.
    }
  }
  return fchmod(fd, status.st_mode & 07777) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// The rename is lasting once the folder that holds the name is on the
// device too.
void SendFolderToDevice(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : file.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return;
  fsync(fd);
  close(fd);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

#endif

// Writes all of `bytes` to `fd`.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const long long put =
        WriteSome(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* bytes, FileStamp* stamp) {
  const int fd = OpenForReading(path);
  if (fd == -1) return false;
  if (stamp != nullptr) *stamp = StampOfDescriptor(fd);
  bytes->clear();
  char block[65536];
  long long got;
  while ((got = ReadSome(fd, block, sizeof(block))) > 0) {
    bytes->append(block, static_cast<size_t>(got));
  }
  const int error = errno;
  CloseFile(fd);
  errno = error;
  return got == 0;
}

bool ReplaceWhole(const char* path, const std::string& bytes,
                  const FileStamp& expected, bool (*stopRequested)(),
                  std::string* why) {
  const std::string target = FileBehind(path);
  std::string temporary;
  const int fd = CreateBeside(target, &temporary);
  if (fd == -1) {
    *why =
        std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, bytes) && SendToDevice(fd);
  const int error = errno;
  const bool permitted = written && TakePermissions(fd, target.c_str());
  CloseFile(fd);
  const auto fail = [&](const std::string& reason) {
    RemoveFile(temporary);
    *why = reason;
    return false;
  };
  if (!written) {
    return fail(std::string("cannot write it whole: ") + std::strerror(error));
  }
  if (!permitted) return fail("cannot give the new file its permissions");
  // Asked last, just before the rename, on the file as it is now.
  FileStamp now;
  const int check = OpenForReading(target.c_str());
  if (check != -1) {
    now = StampOfDescriptor(check);
    CloseFile(check);
  }
  if (!(now == expected)) {
    return fail("it changed on disk since it was read: append again");
  }
  if (stopRequested != nullptr && stopRequested()) return fail("stopped");
  if (!RenameOver(temporary, target)) {
    return fail(std::string("cannot put the new file in its place: ") +
                std::strerror(errno));
  }
  SendFolderToDevice(target);
  return true;
}
