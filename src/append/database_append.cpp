#include "append/database_append.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "romdb/romdb.h"
#include "romdb/romdb_form.h"

namespace {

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

// The columns of `line`: the texts between runs of tabs.
std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> columns;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find('\t', at), line.size());
    columns.push_back(line.substr(at, end - at));
    at = line.find_first_not_of('\t', end);
    if (at == std::string::npos) break;
  }
  return columns;
}

// Why `line` does not have five columns the database keeps whole, or an
// empty text when it has. A longer name is taken: the loader keeps its
// first 40 characters, and another name names no other game. A longer file
// name or checksum is not: the loader would keep the first 8 characters,
// which name another file or another checksum.
std::string ColumnProblem(const std::string& line) {
  static const char* const NAMES[] = {"ROM file", "bankswitch file",
                                      "startup file", "checksum"};
  static const size_t WIDTHS[] = {ROMDB_FILE_LEN, ROMDB_FILE_LEN,
                                  ROMDB_FILE_LEN, ROMDB_CRC_LEN};
  const std::vector<std::string> columns = Columns(line);
  if (columns.size() != 5) {
    const std::string count = std::to_string(columns.size()) +
                              (columns.size() == 1 ? " column" : " columns");
    // Runs of spaces where tabs belong: what an editor set to write tabs
    // as spaces leaves.
    if (columns.size() < 5 && line.find("  ") != std::string::npos) {
      return "it has " + count +
             ": an editor may have turned its tabs into spaces";
    }
    return "it has " + count +
           ", not 5 (name, ROM file, bankswitch file, startup file, "
           "checksum, parted by tabs)";
  }
  for (size_t i = 0; i < 4; ++i) {
    if (columns[i + 1].size() > WIDTHS[i]) {
      return std::string("the ") + NAMES[i] + " \"" + columns[i + 1] +
             "\" is longer than " + std::to_string(WIDTHS[i]) + " characters";
    }
  }
  return std::string();
}

// True when `text` is 8 hexadecimal digits, as a run writes every
// checksum. The loader takes other forms too ("-1234567" as fedcba99,
// "0x12345", " 1234567", fewer digits), but a checksum typed so is not one a
// run wrote, and may be read as another value.
bool IsWholeChecksum(const std::string& text) {
  return text.size() == ROMDB_CRC_LEN &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// True when `line` has five columns and its last is a whole checksum: a
// line that ends so was not cut.
bool EndsInAWholeChecksum(const std::string& line) {
  const std::vector<std::string> columns = Columns(line);
  return columns.size() == 5 && IsWholeChecksum(columns[4]);
}

// Checks one line as the database loads it; `*record` is the record it
// gives. Returns an empty text, or why the line is refused.
std::string CheckLine(const std::string& text, RomDbHolder* record) {
  if (text.find(ROMDB_CTRL_Z) != std::string::npos) {
    return "it holds an end-of-file mark (Ctrl-Z)";
  }
  if (text.find('\0') != std::string::npos) return "it holds a NUL byte";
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
  const std::string checksum = Columns(text)[4];
  if (!IsWholeChecksum(checksum)) {
    return "the checksum \"" + checksum +
           "\" is not 8 hexadecimal digits, as a run writes it";
  }
  return std::string();
}

// What the user is told to do with a file the database cannot take as it
// is saved. Made when it is said, not before the program starts: a run
// that cannot allocate must still start and say so.
std::string SaveAsAnsi() {
  return std::string(": ") + ROMDB_SAVE_AS_ANSI + ", and append again";
}

// The number of the line that holds the character at `at` of `text`, as an
// editor counts lines: CR LF, a lone CR and a lone LF each end one.
int LineNumberAt(const std::string& text, size_t at) {
  int number = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n')) {
      ++number;
    }
  }
  return number;
}

// The characters of UTF-16 `bytes` (after their byte-order mark), each as
// one byte; false, with `*error` set, unless every one is ASCII.
bool DecodeUtf16(const std::string& bytes, bool bigEndian, std::string* text,
                 std::string* error) {
  const char* name = RomDbEncodingName(bigEndian ? RomDbEncoding::UTF16_BE
                                                 : RomDbEncoding::UTF16_LE);
  if (bytes.size() % 2 != 0) {
    *error = std::string("is saved as ") + name +
             " but its last character is cut short" + SaveAsAnsi();
    return false;
  }
  text->clear();
  for (size_t at = 2; at < bytes.size(); at += 2) {
    const unsigned high =
        static_cast<unsigned char>(bytes[at + (bigEndian ? 0 : 1)]);
    const unsigned low =
        static_cast<unsigned char>(bytes[at + (bigEndian ? 1 : 0)]);
    if (high != 0 || low >= 0x80) {
      *error = "line " + std::to_string(LineNumberAt(*text, text->size())) +
               ": it holds a character other than ASCII, and the file is "
               "saved as " +
               name + ", which the database cannot hold as it is" +
               SaveAsAnsi();
      return false;
    }
    *text += static_cast<char>(low);
  }
  return true;
}

// Where a file holds NUL bytes that nobody typed.
const char POWER_CUT[] =
    "as a card leaves a file that was being written when the power went off";

// Why the new-entries file's `text` ends in NUL bytes (the loader would
// take them for tabs, and what they stand in place of was never written),
// or an empty text when it does not. The same whatever the encoding the
// file was saved in.
std::string NulPaddingProblem(const std::string& text) {
  const size_t kept = text.find_last_not_of('\0') + 1;
  if (kept == text.size()) return std::string();
  return "line " + std::to_string(LineNumberAt(text, kept)) +
         ": it ends in NUL bytes, " + POWER_CUT +
         ": the lines written last may be lost; check them, delete the NUL "
         "bytes (after the last line), and append again";
}

// The new-entries file's bytes as the text the database takes: UTF-8
// byte-order marks dropped (one, or two where a tool added one to a file
// that had one: each would start the first name), UTF-16 with its
// byte-order mark read when every character is ASCII. False, with `*error`
// set, for any other UTF-16 and for NUL bytes at the end.
bool Decode(const std::string& bytes, std::string* text, std::string* error) {
  const RomDbForm form = RomDbFormOf(bytes.data(), bytes.size());
  if (form.encoding != RomDbEncoding::BYTES && !form.utf16Marked) {
    *error = std::string("is saved as ") + RomDbEncodingName(form.encoding) +
             " without a byte-order mark, which newentryfinder does not read" +
             SaveAsAnsi();
    return false;
  }
  if (form.encoding != RomDbEncoding::BYTES) {
    if (!DecodeUtf16(bytes, form.encoding == RomDbEncoding::UTF16_BE, text,
                     error)) {
      return false;
    }
  } else {
    *text = bytes.substr(form.textStart);
  }
  *error = NulPaddingProblem(*text);
  return error->empty();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The length of `text` without what follows its last line: blanks, line
// breaks and one Ctrl-Z among them (the end mark some Windows programs
// write). `*terminated` tells whether a line break came right after it.
size_t WithoutEnd(const std::string& text, bool* terminated) {
  size_t length = text.size();
  bool endMark = false;
  *terminated = false;
  while (length > 0) {
    const char c = text[length - 1];
    if (IsLineBreak(c)) {
      *terminated = true;
    } else if (c == ROMDB_CTRL_Z && !endMark) {
      endMark = true;
      *terminated = false;
    } else if (!IsBlank(c)) {
      break;
    }
    --length;
  }
  return length;
}

// The non-empty lines of the new-entries file's text, without the blanks at
// their ends: a line ends at every CR, LF and CR LF, as the loader ends it,
// and is numbered as an editor shows it. The last is cut short when it has
// no line break and does not end in a whole checksum.
void SplitLines(const std::string& text, std::vector<NewEntriesLine>* lines) {
  bool terminated = false;
  const size_t length = WithoutEnd(text, &terminated);
  int number = 1;
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && !IsLineBreak(text[end])) ++end;
    size_t kept = end;
    while (kept > start && IsBlank(text[kept - 1])) --kept;
    if (kept > start) {
      lines->push_back({number, text.substr(start, kept - start), false});
    }
    if (end < length && text[end] == '\r' && end + 1 < length &&
        text[end + 1] == '\n') {
      ++end;
    }
    ++number;
    start = end + 1;
  }
  if (!terminated && !lines->empty() &&
      !EndsInAWholeChecksum(lines->back().text)) {
    lines->back().cutShort = true;
  }
}

// The line end most of the database's lines have: CR LF, LF or CR (the
// loader takes each). A database without one (empty, or one line) gets CR
// LF, as a run writes; where two are as frequent, CR LF comes before LF,
// and LF before CR.
std::string LineEnd(const std::string& database) {
  size_t crLf = 0;
  size_t lf = 0;
  size_t cr = 0;
  for (size_t i = 0; i < database.size(); ++i) {
    if (database[i] == '\n') {
      ++lf;
    } else if (database[i] == '\r') {
      if (i + 1 < database.size() && database[i + 1] == '\n') {
        ++crLf;
        ++i;
      } else {
        ++cr;
      }
    }
  }
  if (crLf >= lf && crLf >= cr) return "\r\n";
  return lf >= cr ? "\n" : "\r";
}

AppendPlan Refused(const std::string& error, bool faultInDatabase = false) {
  AppendPlan plan;
  plan.error = error;
  plan.faultInDatabase = faultInDatabase;
  return plan;
}

}  // namespace

bool ReadNewEntriesLines(const std::string& newLines,
                         std::vector<NewEntriesLine>* lines,
                         std::string* error) {
  std::string text;
  if (!Decode(newLines, &text, error)) return false;
  SplitLines(text, lines);
  return true;
}

std::string NewEntriesLineProblem(const NewEntriesLine& line,
                                  RomDbEntry* record) {
  if (line.cutShort) {
    return "it looks cut short (no line break at its end, and no "
           "checksum of 8 hexadecimal digits as its fifth column): "
           "complete it or delete it, and append again (a new run of "
           "newentryfinder would write NEWDBENTRIES.TXT anew, without "
           "what you filled in)";
  }
  RomDbHolder loaded;
  std::string problem = CheckLine(line.text, &loaded);
  if (problem.empty() && record != nullptr) *record = *loaded->head;
  return problem;
}

AppendPlan PlanAppend(const std::string& database,
                      const std::string& newLines) {
  // A database in UTF-16 reads as lines that make no sense, and the new
  // lines would be of another encoding than the old.
  const RomDbForm form = RomDbFormOf(database.data(), database.size());
  if (form.encoding != RomDbEncoding::BYTES) {
    return Refused(std::string("it is saved as ") +
                       RomDbEncodingName(form.encoding) +
                       ", which newentryfinder does not read" + SaveAsAnsi(),
                   true);
  }
  // A database of a byte-order mark alone is an empty one that an editor
  // saved: kept, the mark would be a line of its own (every run would say
  // "invalid CRC" of it) or start the first name. The new lines take its
  // place.
  const std::string existing = form.onlyMarks ? std::string() : database;

  std::vector<NewEntriesLine> lines;
  std::string error;
  if (!ReadNewEntriesLines(newLines, &lines, &error)) return Refused(error);

  // A Ctrl-Z ends the database where Windows reads it: the new lines go
  // before one that ends the file, and cannot follow one inside it. What
  // the database is, is what stands before it.
  const size_t ctrlZ = std::min(existing.find(ROMDB_CTRL_Z), existing.size());
  const std::string head = existing.substr(0, ctrlZ);
  const std::string tail = existing.substr(ctrlZ);
  std::string oldMessages;
  const RomDbHolder old(RomDbLoadBytes(head.data(), head.size(), &oldMessages));
  if (old == nullptr) return Refused("out of memory");

  const std::string lineEnd = LineEnd(head);
  AppendPlan plan;
  std::string added;
  std::vector<RomDbHolder> addedRecords;
  std::set<uint32_t> addedCrcs;
  std::vector<std::string> refused;
  for (const NewEntriesLine& line : lines) {
    RomDbHolder record;
    const std::string problem = line.cutShort
                                    ? NewEntriesLineProblem(line, nullptr)
                                    : CheckLine(line.text, &record);
    if (!problem.empty()) {
      refused.push_back("line " + std::to_string(line.number) + ": " + problem);
      continue;
    }
    if (!refused.empty()) continue;
    const uint32_t crc = record->head->crc;
    if (RomDbFindByCrc(old.get(), crc) != nullptr) {
      ++plan.alreadyListed;
    } else if (!addedCrcs.insert(crc).second) {
      ++plan.repeated;
    } else {
      added += line.text + lineEnd;
      addedRecords.push_back(std::move(record));
    }
  }
  if (!refused.empty()) {
    plan = Refused(refused.front());
    plan.refused = std::move(refused);
    return plan;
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
  if (!head.empty() && !IsLineBreak(head.back())) plan.database += lineEnd;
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
  // NUL bytes at the very start end the load; elsewhere the loader passes
  // over them (after a line, with its line break).
  if (!same && !head.empty() && head[0] == '\0') {
    return Refused(std::string("it starts with NUL bytes, ") + POWER_CUT +
                       ", and a run reads nothing after them, so the new "
                       "lines would not be read: check it, delete the NUL "
                       "bytes, and append again",
                   true);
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
