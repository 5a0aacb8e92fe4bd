// Loads a database from text held in memory.
#ifndef NEWENTRYFINDER_TESTS_ROMDB_LOAD_TEXT_H_
#define NEWENTRYFINDER_TESTS_ROMDB_LOAD_TEXT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "romdb/romdb.h"

// Loads `text` (which may hold NUL bytes) through a stream; `errors`
// receives what the load printed on standard error.
inline RomDb* LoadText(const std::string& text, std::string* errors) {
  std::string buffer = text;
  // fmemopen refuses a zero-length buffer; an empty stream is a buffer of
  // one byte with the position already at its end.
  static char oneByte[] = " ";
  FILE* stream = buffer.empty() ? fmemopen(oneByte, 1, "r")
                                : fmemopen(&buffer[0], buffer.size(), "r");
  if (buffer.empty()) std::fgetc(stream);
  testing::internal::CaptureStderr();
  RomDb* db = RomDbLoad(stream);
  *errors = testing::internal::GetCapturedStderr();
  std::fclose(stream);
  return db;
}

#endif  // NEWENTRYFINDER_TESTS_ROMDB_LOAD_TEXT_H_
