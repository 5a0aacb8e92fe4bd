#include "append/replace_file.h"

#include <cerrno>
#include <cstdint>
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

namespace {

// Why the lock of `lockPath` is refused at once, in a few words with what
// to do; empty for a lock that is held or failed.
std::string Refusal(sys::Locking locking, const std::string& lockPath) {
  switch (locking) {
    case sys::Locking::LINK:
      return "its lock file " + lockPath +
             " is a link, which an append never follows: remove the link, "
             "and append again";
    case sys::Locking::FOLDER:
      return "its lock file " + lockPath +
             " is a folder: move it away, and append again";
    case sys::Locking::NOT_A_FILE:
      return "its lock file " + lockPath +
             " is not a regular file: remove it, and append again";
    case sys::Locking::NOT_TAKEN:
      return "its lock file " + lockPath +
             " was left by another user's append, and this user may not "
             "remove it: remove it as that user (or as an administrator), "
             "and append again";
    default:
      return std::string();
  }
}

// The number of the process that made `name`, a new file beside `target`
// as sys::CreateBeside names it (`target` + ".new-PID-N"); 0 for any
// other name.
uint64_t MakerOf(const std::string& name, const std::string& target) {
  const std::string stem = target + ".new-";
  if (name.compare(0, stem.size(), stem) != 0) return 0;
  const std::string rest = name.substr(stem.size());
  const size_t dash = rest.find('-');
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dash == std::string::npos || !digits(rest.substr(0, dash)) ||
      !digits(rest.substr(dash + 1))) {
    return 0;
  }
  return std::stoull(rest.substr(0, dash));
}

// Removes the new files beside `target` that appends which ended before
// their time left (killed, or the power lost): named so by a process that
// has ended. Called with the lock held, which every append holds while
// its new file is there.
void RemoveLeftovers(const std::string& target) {
  for (const std::string& name : sys::NamesStartingWith(target + ".new-")) {
    const uint64_t maker = MakerOf(name, target);
    if (maker != 0 && sys::ProcessEnded(maker)) sys::RemoveFile(name);
  }
}

}  // namespace

ReplaceLock::ReplaceLock(const char* path, int patienceMs, void (*waiting)()) {
  bool told = false;
  for (int waited = 0;; waited += LOCK_RETRY_MS) {
    target_ = sys::FileBehind(path);
    const sys::Locking locking = sys::TryLock(target_, &lock_);
    if (locking == sys::Locking::TAKEN) {
      // The link, followed again under the lock, leads where it led: it
      // was not followed while its file was missing for a moment (another
      // program replacing it), nor changed meanwhile.
      if (sys::FileBehind(path) == target_) {
        held_ = true;
        RemoveLeftovers(target_);
        return;
      }
      sys::Unlock(&lock_);
    } else if (locking == sys::Locking::FAILED) {
      why_ = "cannot lock it (" + sys::Typed(lock_.path) +
             "): " + sys::Describe(sys::LastFailure());
      return;
    } else if (locking != sys::Locking::HELD_BY_ANOTHER) {
      why_ = Refusal(locking, sys::Typed(lock_.path));
      return;
    }
    if (waited >= patienceMs) {
      why_ = "another append to it has not ended in " +
             std::to_string(patienceMs / 1000) + " seconds";
      return;
    }
    if (!told && locking == sys::Locking::HELD_BY_ANOTHER &&
        waiting != nullptr) {
      waiting();
      told = true;
    }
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
