// A file that holds the user's data, replaced whole or not at all: the new
// bytes are written beside it, sent to the device, and put in its place in
// one rename, while a lock keeps every other replace of it waiting.
#ifndef NEWENTRYFINDER_APPEND_REPLACE_FILE_H_
#define NEWENTRYFINDER_APPEND_REPLACE_FILE_H_

#include <string>

#include "system/system.h"

// Reads the whole file `path` in binary into `*bytes`, and its stamp into
// `*stamp` unless it is null (taken from the open file, so that it is the
// stamp of the bytes read unless the file is written meanwhile). Never
// waits: a FIFO (or a folder, a device) is refused as not a regular file.
// Returns false, with `*why` in a few words and errno set (ENOENT when it
// is missing), when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string* bytes, sys::FileStamp* stamp,
                   std::string* why);

// The stamp of the file `path` (the file behind it, when it is a link) as
// it is now; its identity is not known when it cannot be opened.
sys::FileStamp CurrentStamp(const char* path);

// Whether the file `path` (the file behind it, when it is a link) is
// read-only, as sys::IsReadOnly tells.
bool IsReadOnlyFile(const char* path);

// Holds, while it lives, the lock that keeps replaces of the file `path`
// (the file behind it, when it is a link: two folders whose database links
// to one file share its lock) apart, so that each reads the file only once
// the one before has put its new file in place. The lock ends with the
// process however it ends; its file, beside the file, is removed when the
// lock is given up. Holding it, it removes what an append that ended
// before its time left beside the file (its new file, named with its
// process number). Not copied.
// How long an append, a rename or a run waits for another holder of the
// same lock (ReplaceLock) before it gives up: far longer than any of them
// holds it, even on a slow card.
constexpr int LOCK_PATIENCE_MS = 30000;

class ReplaceLock {
 public:
  // Takes the lock, waiting up to `patienceMs` milliseconds while another
  // holds it, and calling `waiting` (unless null) once when it must wait.
  // A lock file that is no regular file of its own name (a link, a folder,
  // a FIFO), or that this user may not take, is refused at once.
  ReplaceLock(const char* path, int patienceMs, void (*waiting)());
  ~ReplaceLock() { sys::Unlock(&lock_); }
  ReplaceLock(const ReplaceLock&) = delete;
  ReplaceLock& operator=(const ReplaceLock&) = delete;

  // Whether the lock is held; when not, why() says why in a few words.
  bool held() const { return held_; }
  const std::string& why() const { return why_; }
  // The file that `path` led to when the lock was taken: the one whose
  // replaces it keeps apart, to be read and replaced under it.
  const std::string& target() const { return target_; }

 private:
  sys::FileLock lock_;
  std::string target_;
  bool held_ = false;
  std::string why_;
};

// Replaces the file `path` by `bytes`: writes them to a new file in the
// same folder, gives it the old file's permissions, owner and extended
// attributes (as far as this process may and the file system keeps them),
// flushes it to the device, and renames it over the old one (then flushes
// the folder on POSIX; on Windows the rename writes through). `path` may
// be a link: the file it leads to is replaced, and the link stays. Nothing
// is replaced when the file has a second name (a hard link, which would
// keep the old bytes), when its stamp is no longer `expected` (it changed
// since it was read: asked last, just before the rename), or when
// `stopRequested` answers true just before the rename. Returns false after
// any failure, with `*why` in a few words; the old file is then as it was,
// and the new one removed.
bool ReplaceWhole(const char* path, const std::string& bytes,
                  const sys::FileStamp& expected, bool (*stopRequested)(),
                  std::string* why);

#endif  // NEWENTRYFINDER_APPEND_REPLACE_FILE_H_
