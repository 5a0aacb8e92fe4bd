// Feeds arbitrary bytes to the database loader through a stream and checks
// that what it returns is a well-formed database, then releases it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "romdb/romdb.h"
#include "support/memory_file.h"
#include "support/romdb_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FILE* stream = OpenMemoryFile(bytes);
  if (stream == nullptr) return 0;
  RomDb* db = RomDbLoad(stream);
  if (db == nullptr || !romdb_checks::WellFormedProblem(db).empty()) {
    std::abort();
  }
  RomDbFree(db);
  std::fclose(stream);
  return 0;
}
