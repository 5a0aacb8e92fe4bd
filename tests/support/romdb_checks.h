// What every loaded database must hold, whatever file it came from; shared
// by the unit tests and the loader's fuzz target.
#ifndef NEWENTRYFINDER_TESTS_SUPPORT_ROMDB_CHECKS_H_
#define NEWENTRYFINDER_TESTS_SUPPORT_ROMDB_CHECKS_H_

#include <cstring>
#include <string>

#include "romdb/romdb.h"

namespace romdb_checks {

inline bool IsFileName(const char* text, size_t maxLength) {
  const size_t length = std::strlen(text);
  return length > 0 && length <= maxLength &&
         std::strspn(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == length;
}

// Returns "" when `db` is well formed, otherwise what is wrong with it: the
// list agrees with count and tail; every record has a name, a valid ROM
// file name, and either no bankswitch and startup files or two valid ones;
// the lookup of each record's checksum gives the first record in file order
// that carries it.
inline std::string WellFormedProblem(const RomDb* db) {
  int32_t length = 0;
  const RomDbEntry* last = nullptr;
  for (const RomDbEntry* e = db->head; e != nullptr; e = e->next) {
    ++length;
    last = e;
    const std::string where = "record " + std::to_string(length) + ": ";
    if (e->name[0] == '\0' || std::strlen(e->name) > ROMDB_NAME_LEN) {
      return where + "name";
    }
    if (!IsFileName(e->romFile, ROMDB_FILE_LEN)) return where + "ROM file";
    const bool hasBankswitch = e->bankswitchFile[0] != '\0';
    if (hasBankswitch != (e->startupFile[0] != '\0')) {
      return where + "bankswitch without startup file or the reverse";
    }
    if (hasBankswitch && !(IsFileName(e->bankswitchFile, ROMDB_FILE_LEN) &&
                           IsFileName(e->startupFile, ROMDB_FILE_LEN))) {
      return where + "bankswitch or startup file";
    }
    const RomDbEntry* first = db->head;
    while (first->crc != e->crc) first = first->next;
    if (RomDbFindByCrc(db, e->crc) != first) return where + "lookup";
  }
  if (db->count != length || RomDbCount(db) != length) return "count";
  if (db->tail != last) return "tail";
  return "";
}

}  // namespace romdb_checks

#endif  // NEWENTRYFINDER_TESTS_SUPPORT_ROMDB_CHECKS_H_
