#include "append/replace_file.h"

#include <cerrno>
#include <string>

namespace {

// How long a lock that is taken by another is waited for between tries.
constexpr int LOCK_RETRY_MS = 50;

// Writes all of `bytes` to `fd`; false, with `*failure` set, when it
// cannot.
bool WriteAll(int fd, const std::string& bytes, sys::Failure* failure) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t put =
        sys::WriteSome(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      *failure = sys::LastFailure();
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* bytes, sys::FileStamp* stamp,
                   std::string* why) {
  const int fd = sys::OpenWithoutWaiting(path);
  if (fd == -1) {
    *why = sys::Describe(sys::LastFailure());
    return false;
  }
  if (!sys::IsRegularFile(fd)) {
    sys::Close(fd);
    *why = "not a regular file";
    errno = EINVAL;
    return false;
  }
  if (stamp != nullptr) *stamp = sys::StampOf(fd);
  bytes->clear();
  char block[65536];
  int64_t got;
  while ((got = sys::ReadSome(fd, block, sizeof(block))) > 0) {
    bytes->append(block, static_cast<size_t>(got));
  }
  const sys::Failure failure = sys::LastFailure();
  sys::Close(fd);
  if (got == 0) return true;
  *why = sys::Describe(failure);
  errno = failure.error;
  return false;
}

sys::FileStamp CurrentStamp(const char* path) {
  return sys::StampOfFile(sys::FileBehind(path));
}

bool IsReadOnlyFile(const char* path) {
  return sys::IsReadOnly(sys::FileBehind(path));
}

ReplaceLock::ReplaceLock(const char* path, int patienceMs, void (*waiting)()) {
  const std::string target = sys::FileBehind(path);
  for (int waited = 0;; waited += LOCK_RETRY_MS) {
    switch (sys::TryLock(target, &lock_)) {
      case sys::Locking::TAKEN:
        held_ = true;
        return;
      case sys::Locking::FAILED:
        why_ = "cannot lock it (" + lock_.path +
               "): " + sys::Describe(sys::LastFailure());
        return;
      case sys::Locking::HELD_BY_ANOTHER:
        break;
    }
    if (waited >= patienceMs) {
      why_ = "another append to it has not ended in " +
             std::to_string(patienceMs / 1000) + " seconds";
      return;
    }
    if (waited == 0 && waiting != nullptr) waiting();
    sys::Pause(LOCK_RETRY_MS);
  }
}

bool ReplaceWhole(const char* path, const std::string& bytes,
                  const sys::FileStamp& expected, bool (*stopRequested)(),
                  std::string* why) {
  if (expected.names > 1) {
    *why = "it has " + std::to_string(expected.names) +
           " names (hard links), and a new file in its place would leave the "
           "others with the old lines";
    return false;
  }
  const std::string target = sys::FileBehind(path);
  std::string temporary;
  const int fd = sys::CreateBeside(target, &temporary);
  if (fd == -1) {
    *why =
        "cannot create a file beside it: " + sys::Describe(sys::LastFailure());
    return false;
  }
  const auto fail = [&](const std::string& reason) {
    sys::RemoveFile(temporary);
    *why = reason;
    return false;
  };
  sys::Failure failure;
  // The permissions before the flush, so that it sends them too.
  std::string unpermitted;
  const bool written = WriteAll(fd, bytes, &failure);
  const bool permitted =
      written && sys::TakePermissions(fd, target, &unpermitted);
  const bool sent = written && permitted && sys::SendToDevice(fd);
  if (written && permitted && !sent) failure = sys::LastFailure();
  sys::Close(fd);
  if (!permitted && written) return fail(unpermitted);
  if (!written || !sent) {
    return fail("cannot write it whole: " + sys::Describe(failure));
  }
  // Asked last, just before the rename, on the file as it is now.
  if (!(sys::StampOfFile(target) == expected)) {
    return fail("it changed on disk since it was read: append again");
  }
  if (stopRequested != nullptr && stopRequested()) return fail("stopped");
  if (!sys::RenameOver(temporary, target)) {
    return fail("cannot put the new file in its place: " +
                sys::Describe(sys::LastFailure()));
  }
  sys::SendFolderToDevice(target);
  return true;
}
