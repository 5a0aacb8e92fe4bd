// A file that holds the user's data, replaced whole or not at all: the new
// bytes are written beside it, sent to the device, and put in its place in
// one rename.
#ifndef NEWENTRYFINDER_APPEND_REPLACE_FILE_H_
#define NEWENTRYFINDER_APPEND_REPLACE_FILE_H_

#include <string>

#include "system/system.h"

// Reads the whole file `path` in binary into `*bytes`, and its stamp into
// `*stamp` unless it is null (taken from the open file, so that it is the
// stamp of the bytes read unless the file is written meanwhile). Returns false,
// with errno set, when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string* bytes, sys::FileStamp* stamp);

// Replaces the file `path` by `bytes`: writes them to a new file in the
// same folder, flushes it to the device, gives it the old file's
// permissions, and renames it over the old one (then flushes the folder on
// POSIX; on Windows the rename writes through). `path` may be a link: the
// file it leads to is replaced, and the link stays. Nothing is replaced when
// the file's stamp is no longer `expected` (it changed since it was read)
// or when `stopRequested` answers true just before the rename. Returns
// false after any failure, with `*why` in a few words; the old file is then
// as it was, and the new one removed.
bool ReplaceWhole(const char* path, const std::string& bytes,
                  const sys::FileStamp& expected, bool (*stopRequested)(),
                  std::string* why);

#endif  // NEWENTRYFINDER_APPEND_REPLACE_FILE_H_
