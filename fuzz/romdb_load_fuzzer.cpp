// Feeds arbitrary bytes to the database loader through a stream and checks
// that what it returns keeps the database's invariants, then releases it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "romdb/romdb.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsFileName(const char* text) {
  return text[0] != '\0' &&
         std::strspn(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
             std::strlen(text);
}

void CheckInvariants(const RomDb* db) {
  int32_t length = 0;
  const RomDbEntry* last = nullptr;
  for (const RomDbEntry* e = db->head; e != nullptr; e = e->next) {
    ++length;
    last = e;
    Require(std::strlen(e->name) <= ROMDB_NAME_LEN && e->name[0] != '\0');
    Require(IsFileName(e->romFile));
    Require(std::strlen(e->romFile) <= ROMDB_FILE_LEN);
    const bool hasBankswitch = e->bankswitchFile[0] != '\0';
    Require(hasBankswitch == (e->startupFile[0] != '\0'));
    if (hasBankswitch) {
      Require(IsFileName(e->bankswitchFile) && IsFileName(e->startupFile));
    }
    // The lookup gives the first record in file order with this checksum.
    const RomDbEntry* first = db->head;
    while (first->crc != e->crc) first = first->next;
    Require(RomDbFindByCrc(db, e->crc) == first);
  }
  Require(db->count == length);
  Require(RomDbCount(db) == length);
  Require(db->tail == last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen needs a writable buffer of at least one byte.
  char* copy = static_cast<char*>(std::malloc(size + 1));
  if (copy == nullptr) return 0;
  if (size > 0) std::memcpy(copy, data, size);
  FILE* stream = fmemopen(copy, size > 0 ? size : 1, "r");
  if (stream != nullptr) {
    if (size == 0) std::fgetc(stream);
    RomDb* db = RomDbLoad(stream);
    Require(db != nullptr);
    CheckInvariants(db);
    RomDbFree(db);
    std::fclose(stream);
  }
  std::free(copy);
  return 0;
}
