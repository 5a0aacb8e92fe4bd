#include "append/replace_file.h"

#include <cerrno>
#include <cstring>

namespace {

// Writes all of `bytes` to `fd`.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t put =
        sys::WriteSome(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* bytes,
                   sys::FileStamp* stamp) {
  const int fd = sys::OpenToRead(path);
  if (fd == -1) return false;
  if (stamp != nullptr) *stamp = sys::StampOf(fd);
  bytes->clear();
  char block[65536];
  int64_t got;
  while ((got = sys::ReadSome(fd, block, sizeof(block))) > 0) {
    bytes->append(block, static_cast<size_t>(got));
  }
  const int error = errno;
  sys::Close(fd);
  errno = error;
  return got == 0;
}

bool ReplaceWhole(const char* path, const std::string& bytes,
                  const sys::FileStamp& expected, bool (*stopRequested)(),
                  std::string* why) {
  const std::string target = sys::FileBehind(path);
  std::string temporary;
  const int fd = sys::CreateBeside(target, &temporary);
  if (fd == -1) {
    *why =
        std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  const bool written = WriteAll(fd, bytes) && sys::SendToDevice(fd);
  const int error = errno;
  const bool permitted = written && sys::TakePermissions(fd, target.c_str());
  sys::Close(fd);
  const auto fail = [&](const std::string& reason) {
    sys::RemoveFile(temporary);
    *why = reason;
    return false;
  };
  if (!written) {
    return fail(std::string("cannot write it whole: ") + std::strerror(error));
  }
  if (!permitted) return fail("cannot give the new file its permissions");
  // Asked last, just before the rename, on the file as it is now.
  sys::FileStamp now;
  const int check = sys::OpenToRead(target.c_str());
  if (check != -1) {
    now = sys::StampOf(check);
    sys::Close(check);
  }
  if (!(now == expected)) {
    return fail("it changed on disk since it was read: append again");
  }
  if (stopRequested != nullptr && stopRequested()) return fail("stopped");
  if (!sys::RenameOver(temporary, target)) {
    return fail(std::string("cannot put the new file in its place: ") +
                std::strerror(errno));
  }
  sys::SendFolderToDevice(target);
  return true;
}
