// Loads a database from text held in memory.
#ifndef NEWENTRYFINDER_TESTS_ROMDB_LOAD_TEXT_H_
#define NEWENTRYFINDER_TESTS_ROMDB_LOAD_TEXT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "romdb/romdb.h"
#include "support/memory_file.h"

// Loads `text` (which may hold NUL bytes) through a stream; `errors`
// receives what the load printed on standard error.
inline RomDb* LoadText(const std::string& text, std::string* errors) {
  std::string buffer = text;
  FILE* stream = OpenMemoryFile(buffer);
  testing::internal::CaptureStderr();
  RomDb* db = RomDbLoad(stream);
  *errors = testing::internal::GetCapturedStderr();
  std::fclose(stream);
  return db;
}

#endif  // NEWENTRYFINDER_TESTS_ROMDB_LOAD_TEXT_H_
