#include "append/database_append.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "romdb/romdb.h"

namespace {

struct FreeRomDb {
  void operator()(RomDb* db) const { RomDbFree(db); }
};
using RomDbHolder = std::unique_ptr<RomDb, FreeRomDb>;

// One line of the new-entries file, without its line break.
struct Line {
  int number;
  std::string text;
};

// The records of `db` in file order.
std::vector<const RomDbEntry*> Records(const RomDb* db) {
  std::vector<const RomDbEntry*> records;
  for (const RomDbEntry* entry = db->head; entry != nullptr;
       entry = entry->next) {
    records.push_back(entry);
  }
  return records;
}

bool SameRecord(const RomDbEntry& a, const RomDbEntry& b) {
  return a.crc == b.crc && std::strcmp(a.name, b.name) == 0 &&
         std::strcmp(a.romFile, b.romFile) == 0 &&
         std::strcmp(a.bankswitchFile, b.bankswitchFile) == 0 &&
         std::strcmp(a.startupFile, b.startupFile) == 0;
}

// The loader's messages as one line of words: "Error: " and the line
// breaks dropped, joined by "; ".
std::string InWords(const std::string& messages) {
  std::string words;
  size_t start = 0;
  while (start < messages.size()) {
    size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    std::string message = messages.substr(start, end - start);
    if (message.compare(0, 7, "Error: ") == 0) message.erase(0, 7);
    if (!words.empty()) words += "; ";
    words += message;
    start = end + 1;
  }
  return words;
}

// Why `line` does not have five columns of the widths the database keeps,
// or an empty text when it has.
std::string ColumnProblem(const std::string& line) {
  static const char* const NAMES[] = {"name", "ROM file", "bankswitch file",
                                      "startup file", "checksum"};
  static const size_t WIDTHS[] = {ROMDB_NAME_LEN, ROMDB_FILE_LEN,
                                  ROMDB_FILE_LEN, ROMDB_FILE_LEN,
                                  ROMDB_CRC_LEN};
  std::vector<std::string> columns;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find('\t', at), line.size());
    columns.push_back(line.substr(at, end - at));
    at = line.find_first_not_of('\t', end);
    if (at == std::string::npos) break;
  }
  if (columns.size() != 5) {
    return "it has " + std::to_string(columns.size()) +
           " columns, not 5 (name, ROM file, bankswitch file, startup file, "
           "checksum, parted by tabs)";
  }
  for (size_t i = 0; i < 5; ++i) {
    if (columns[i].size() > WIDTHS[i]) {
      return std::string("the ") + NAMES[i] + " \"" + columns[i] +
             "\" is longer than " + std::to_string(WIDTHS[i]) + " characters";
    }
  }
  return std::string();
}

// Checks one line as the database loads it; `*record` is the record it
// gives. Returns an empty text, or why the line is refused.
std::string CheckLine(const std::string& text, RomDbHolder* record) {
  if (text.find(ROMDB_CTRL_Z) != std::string::npos) {
    return "it holds an end-of-file mark (Ctrl-Z)";
  }
  if (text.find('\0') != std::string::npos) return "it holds a NUL byte";
  if (text.find('\r') != std::string::npos) {
    return "it holds a carriage return inside it";
  }
  if (text[0] == '\t') {
    return "it starts with a tab: its name column is empty (write - for no "
           "name), and the database would end there";
  }
  std::string columns = ColumnProblem(text);
  if (!columns.empty()) return columns;
  const std::string loaded = text + "\r\n";
  std::string messages;
  record->reset(RomDbLoadBytes(loaded.data(), loaded.size(), &messages));
  if (*record == nullptr) return "out of memory";
  if (!messages.empty()) return InWords(messages);
  if ((*record)->count != 1) {
    return "it has no ROM file (the second column is - or empty)";
  }
  return std::string();
}

// The non-empty lines of `bytes`; false, with `*error` set, when the last
// one has no line break.
bool SplitLines(const std::string& bytes, std::vector<Line>* lines,
                std::string* error) {
  int number = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    ++number;
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) {
      *error = "line " + std::to_string(number) +
               ": it is cut short (no line break at its end): run "
               "newentryfinder again to write the file anew";
      return false;
    }
    std::string text = bytes.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty()) lines->push_back({number, text});
    start = end + 1;
  }
  return true;
}

AppendPlan Refused(const std::string& error, bool faultInDatabase = false) {
  AppendPlan plan;
  plan.error = error;
  plan.faultInDatabase = faultInDatabase;
  return plan;
}

}  // namespace

AppendPlan PlanAppend(const std::string& database,
                      const std::string& newLines) {
  std::vector<Line> lines;
  std::string error;
  if (!SplitLines(newLines, &lines, &error)) return Refused(error);

  // A Ctrl-Z ends the database where Windows reads it: the new lines go
  // before one that ends the file, and cannot follow one inside it. What
  // the database is, is what stands before it.
  const size_t ctrlZ = std::min(database.find(ROMDB_CTRL_Z), database.size());
  const std::string head = database.substr(0, ctrlZ);
  const std::string tail = database.substr(ctrlZ);
  std::string oldMessages;
  const RomDbHolder old(RomDbLoadBytes(head.data(), head.size(), &oldMessages));
  if (old == nullptr) return Refused("out of memory");

  AppendPlan plan;
  std::string added;
  std::vector<RomDbHolder> addedRecords;
  std::set<uint32_t> addedCrcs;
  for (const Line& line : lines) {
    RomDbHolder record;
    const std::string problem = CheckLine(line.text, &record);
    if (!problem.empty()) {
      return Refused("line " + std::to_string(line.number) + ": " + problem);
    }
    const uint32_t crc = record->head->crc;
    if (RomDbFindByCrc(old.get(), crc) != nullptr) {
      ++plan.alreadyListed;
    } else if (!addedCrcs.insert(crc).second) {
      ++plan.repeated;
    } else {
      added += line.text + "\r\n";
      addedRecords.push_back(std::move(record));
    }
  }
  plan.appended = static_cast<int>(addedRecords.size());
  plan.accepted = true;
  if (plan.appended == 0) return plan;

  if (tail.find_first_not_of(std::string("\r\n") + ROMDB_CTRL_Z) !=
      std::string::npos) {
    return Refused(
        "it holds an end-of-file mark (Ctrl-Z) before its last line: "
        "Windows reads no further, so the new lines would not be seen",
        true);
  }
  plan.database = head;
  if (!head.empty() && head.back() != '\n' && head.back() != '\r') {
    plan.database += "\r\n";
  }
  plan.database += added;

  // The whole, loaded as a run loads it: the database's records, then the
  // new ones, and no message beyond the database's own.
  std::string messages;
  const RomDbHolder whole(
      RomDbLoadBytes(plan.database.data(), plan.database.size(), &messages));
  plan.database += tail;
  if (whole == nullptr) return Refused("out of memory");
  const std::vector<const RomDbEntry*> before = Records(old.get());
  const std::vector<const RomDbEntry*> after = Records(whole.get());
  bool same = messages == oldMessages &&
              after.size() == before.size() + addedRecords.size();
  for (size_t i = 0; same && i < after.size(); ++i) {
    const RomDbEntry& expected =
        i < before.size() ? *before[i] : *addedRecords[i - before.size()]->head;
    same = SameRecord(*after[i], expected);
  }
  if (!same) {
    return Refused(
        "its load stops before its end (at a line that starts with a tab, "
        "or at a line break at its very start), so the new lines would not "
        "be read: mend that line first",
        true);
  }
  return plan;
}
