// Feeds arbitrary bytes to the append's check and composition as the
// database and the new-entries file (the input split at its first NUL NUL,
// or all of it as new lines), and checks the promise of an accepted plan
// from outside: the would-be database loads with the database's records
// followed by exactly the added ones, and with no message beyond the
// database's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "append/database_append.h"
#include "romdb/romdb.h"
#include "support/romdb_checks.h"

namespace {

// The part of a database that Windows reads: up to its first Ctrl-Z.
std::string Readable(const std::string& database) {
  return database.substr(0, database.find('\x1a'));
}

RomDb* Load(const std::string& bytes, std::string* messages) {
  RomDb* db = RomDbLoadBytes(bytes.data(), bytes.size(), messages);
  if (db == nullptr || !romdb_checks::WellFormedProblem(db).empty()) {
    std::abort();
  }
  return db;
}

bool SameRecord(const RomDbEntry* a, const RomDbEntry* b) {
  return a->crc == b->crc && std::string(a->name) == b->name &&
         std::string(a->romFile) == b->romFile &&
         std::string(a->bankswitchFile) == b->bankswitchFile &&
         std::string(a->startupFile) == b->startupFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find(std::string("\0\0", 2));
  const std::string database =
      split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string newLines =
      split == std::string::npos ? input : input.substr(split + 2);

  const AppendPlan plan = PlanAppend(database, newLines);
  if (!plan.accepted || plan.appended == 0) {
    if (!plan.database.empty() || (!plan.accepted && plan.error.empty())) {
      std::abort();
    }
    return 0;
  }
  // The database's bytes come first, whole.
  const std::string head = Readable(database);
  if (plan.database.compare(0, head.size(), head) != 0) std::abort();

  std::string oldMessages;
  std::string newMessages;
  RomDb* old = Load(head, &oldMessages);
  RomDb* whole = Load(Readable(plan.database), &newMessages);
  if (newMessages != oldMessages ||
      whole->count != old->count + plan.appended) {
    std::abort();
  }
  const RomDbEntry* after = whole->head;
  for (const RomDbEntry* before = old->head; before != nullptr;
       before = before->next, after = after->next) {
    if (!SameRecord(before, after)) std::abort();
  }
  // The added records carry checksums the database did not list, once each.
  for (; after != nullptr; after = after->next) {
    if (RomDbFindByCrc(old, after->crc) != nullptr ||
        RomDbFindByCrc(whole, after->crc) != after) {
      std::abort();
    }
  }
  RomDbFree(old);
  RomDbFree(whole);
  return 0;
}
