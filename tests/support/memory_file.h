// A read stream over bytes held in memory, for code that takes a FILE*.
#ifndef NEWENTRYFINDER_TESTS_SUPPORT_MEMORY_FILE_H_
#define NEWENTRYFINDER_TESTS_SUPPORT_MEMORY_FILE_H_

#include <cstdio>
#include <string>

// Opens `bytes` (which may hold NUL bytes, and may be empty) for reading.
// `bytes` must stay unchanged until the stream is closed; null when the
// stream cannot be made.
inline FILE* OpenMemoryFile(std::string& bytes) {
  if (!bytes.empty()) return fmemopen(&bytes[0], bytes.size(), "r");
  // fmemopen refuses a zero-length buffer: an empty stream is a buffer of
  // one byte with the position already at its end.
  static char oneByte[] = " ";
  FILE* stream = fmemopen(oneByte, 1, "r");
  if (stream != nullptr) std::fgetc(stream);
  return stream;
}

#endif  // NEWENTRYFINDER_TESTS_SUPPORT_MEMORY_FILE_H_
