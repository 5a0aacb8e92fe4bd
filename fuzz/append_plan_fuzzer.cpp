// Feeds arbitrary bytes to the append's check and composition as the
// database and the new-entries file (the input split at its first NUL NUL,
// or all of it as new lines), and checks the promise of an accepted plan
// from outside: the would-be database loads with the database's records
// followed by exactly the added ones, and with no message beyond the
// database's own. The same new lines saved as editors save them (with a
// UTF-8 byte-order mark, in UTF-16 with its mark, with CR-only line ends)
// must give the same plan, and UTF-16 of anything but ASCII a refusal. A
// database of a byte-order mark alone is planned as an empty one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "append/database_append.h"
#include "romdb/romdb.h"
#include "romdb/romdb_form.h"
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

bool SamePlan(const AppendPlan& a, const AppendPlan& b) {
  return a.accepted == b.accepted && a.error == b.error &&
         a.faultInDatabase == b.faultInDatabase && a.database == b.database &&
         a.appended == b.appended && a.alreadyListed == b.alreadyListed &&
         a.repeated == b.repeated;
}

// `text` in UTF-16 with its byte-order mark, each byte as one character.
std::string Utf16(const std::string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
  for (const char c : text) {
    bytes += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return bytes;
}

// `text` with each line break (CR LF, lone LF, lone CR) a lone CR: the same
// lines, numbered the same.
std::string CrOnly(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines += text[i] == '\n' ? '\r' : text[i];
  }
  return lines;
}

bool StartsWithAMark(const std::string& bytes) {
  return bytes.compare(0, 3, "\xef\xbb\xbf") == 0 ||
         bytes.compare(0, 2, "\xff\xfe") == 0 ||
         bytes.compare(0, 2, "\xfe\xff") == 0;
}

// Whether `bytes` read a byte a character: not UTF-16 without a mark, which
// is told by where NUL bytes stand.
bool ReadAsBytes(const std::string& bytes) {
  return RomDbFormOf(bytes.data(), bytes.size()).encoding ==
         RomDbEncoding::BYTES;
}

// The new lines in each other form an editor may save them in give `plan`
// again; in UTF-16 only when they are ASCII, and a refusal that names
// UTF-16 otherwise.
void CheckSavedForms(const std::string& database, const std::string& newLines,
                     const AppendPlan& plan) {
  // Another line end moves the NUL bytes that may tell UTF-16 without a
  // mark.
  if (StartsWithAMark(newLines) || !ReadAsBytes(newLines) ||
      !ReadAsBytes(CrOnly(newLines))) {
    return;
  }
  if (!SamePlan(PlanAppend(database, CrOnly(newLines)), plan)) std::abort();
  if (!SamePlan(PlanAppend(database, "\xef\xbb\xbf" + newLines), plan)) {
    std::abort();
  }
  bool ascii = true;
  for (const char c : newLines) ascii = ascii && (c & 0x80) == 0;
  for (const bool bigEndian : {false, true}) {
    const AppendPlan utf16 = PlanAppend(database, Utf16(newLines, bigEndian));
    if (ascii ? !SamePlan(utf16, plan)
              : utf16.accepted ||
                    utf16.error.find("UTF-16") == std::string::npos) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find(std::string("\0\0", 2));
  const std::string saved =
      split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string newLines =
      split == std::string::npos ? input : input.substr(split + 2);

  const AppendPlan plan = PlanAppend(saved, newLines);
  // A database of UTF-8 byte-order marks alone is taken as an empty one
  // (one in UTF-16 is refused, as any database in UTF-16).
  const RomDbForm form = RomDbFormOf(saved.data(), saved.size());
  const bool onlyMarks =
      form.onlyMarks && form.encoding == RomDbEncoding::BYTES;
  const std::string database = onlyMarks ? std::string() : saved;
  if (onlyMarks && !SamePlan(plan, PlanAppend(database, newLines))) {
    std::abort();
  }
  CheckSavedForms(database, newLines, plan);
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
