#include "check/database_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "romdb/romdb_form.h"
#include "run/new_entry_finder.h"

namespace {

// A message of the load as words of a finding: without "Error: " and the
// line break. An empty checksum text is said to be none.
std::string InWords(const char* message) {
  std::string words = message;
  if (words.compare(0, 7, "Error: ") == 0) words.erase(0, 7);
  if (!words.empty() && words.back() == '\n') words.pop_back();
  if (words == "invalid CRC: ") {
    words += "(none: the line ends before its checksum column)";
  }
  return words;
}

// What is never read where a load ends early: "this line and the 3 lines
// after it are never read".
std::string NeverRead(const char* line, bool restOfLine, int64_t linesAfter) {
  std::string what = restOfLine ? line : "";
  if (linesAfter > 0) {
    if (!what.empty()) what += " and ";
    what += "the " + CountOf(linesAfter, "line") + " after it";
  }
  const bool plural = linesAfter > 1 || (restOfLine && linesAfter > 0);
  return what + (plural ? " are never read" : " is never read");
}

std::string WhereTheLoadEnds(RomDbStop stop, char stopByte, bool restOfLine,
                             int64_t linesAfter) {
  if (stop == RomDbStop::CTRL_Z) {
    return "the load ends here: a Ctrl-Z (an end-of-file mark) ends the "
           "file where Windows reads it, so " +
           NeverRead("the rest of this line", restOfLine, linesAfter) +
           "; delete the Ctrl-Z";
  }
  if (stopByte == '\t') {
    return "the load ends here: this line starts with a tab, so its name "
           "column is empty and " +
           NeverRead("this line", restOfLine, linesAfter) +
           "; write a name (or - for none) before the tab, or delete the line";
  }
  if (stopByte == '\0') {
    return "the load ends here: the file starts with a NUL byte, so " +
           NeverRead("this line", restOfLine, linesAfter) +
           "; delete the NUL bytes";
  }
  return "the load ends here: the file starts with a line break, so " +
         NeverRead("this line", restOfLine, linesAfter) +
         "; delete the empty lines at its start";
}

std::string CutText(RomDbColumn column, size_t length,
                    const RomDbEntry& entry) {
  const std::string start = "the ";
  const std::string longer = " is " + std::to_string(length) +
                             " characters long; the load keeps its first ";
  switch (column) {
    case RomDbColumn::NAME:
      return "the name" + longer + std::to_string(ROMDB_NAME_LEN) + ", " +
             Quoted(entry.name);
    case RomDbColumn::ROM_FILE:
      return "the ROM file name" + longer + std::to_string(ROMDB_FILE_LEN) +
             ", " + entry.romFile + ", which names another file";
    case RomDbColumn::BANKSWITCH_FILE:
      return "the bankswitch file name" + longer +
             std::to_string(ROMDB_FILE_LEN) + ", " + entry.bankswitchFile +
             ", which names another file";
    case RomDbColumn::STARTUP_FILE:
      return "the startup file name" + longer + std::to_string(ROMDB_FILE_LEN) +
             ", " + entry.startupFile + ", which names another file";
    case RomDbColumn::CRC:
      break;
  }
  return "the checksum" + longer + std::to_string(ROMDB_CRC_LEN) +
         " and reads no further";
}

}  // namespace

// Turns the load's notes into findings as they come.
class DatabaseNotes : public RomDbNotes {
 public:
  DatabaseNotes(Findings* findings, DatabaseLines* lines)
      : findings_(*findings), lines_(*lines) {}

  void Message(int64_t, const char* message) override {
    if (!reasons_.empty()) reasons_ += "; ";
    reasons_ += InWords(message);
  }

  void Cut(int64_t, RomDbColumn column, size_t length) override {
    cuts_.push_back({column, length});
  }

  void LineRead(int64_t line, const RomDbEntry& entry, bool kept) override {
    if (kept) {
      lines_.records_.push_back({entry.crc, static_cast<uint32_t>(line)});
      if (cuts_.empty()) return;
    }
    const std::string place = PlaceOf(ROM_DB_FILE, line);
    if (!reasons_.empty()) {
      findings_.Add(FindingKind::LINE_REFUSED, place,
                    "line " + Quoted(entry.name) + " refused: " + reasons_);
    } else if (!kept) {
      findings_.Add(FindingKind::LINE_DROPPED, place,
                    "line " + Quoted(entry.name) +
                        " dropped without a message: it has no ROM file (its "
                        "second column is - or empty)");
    }
    for (const auto& cut : cuts_) {
      findings_.Add(FindingKind::COLUMN_CUT, place,
                    CutText(cut.first, cut.second, entry));
    }
    reasons_.clear();
    cuts_.clear();
  }

  void EndedEarly(int64_t line, RomDbStop stop, char stopByte, bool restOfLine,
                  int64_t linesAfter) override {
    findings_.Add(FindingKind::LOAD_ENDS_EARLY, PlaceOf(ROM_DB_FILE, line),
                  WhereTheLoadEnds(stop, stopByte, restOfLine, linesAfter));
  }

  // Counts the NUL bytes, the line of the first, and those that end the
  // file.
  void Bytes(const char* bytes, size_t length) override {
    // Most blocks hold no NUL: only their lines are counted, as long as no
    // NUL was found, for the line of the first.
    if (std::memchr(bytes, '\0', length) == nullptr) {
      trailingNuls_ = 0;
      if (nuls_ == 0) CountLines(bytes, length);
      return;
    }
    for (size_t at = 0; at < length; ++at) {
      const char c = bytes[at];
      if (c == '\0') {
        if (nuls_ == 0) firstNulLine_ = linesBefore_;
        ++nuls_;
        ++trailingNuls_;
        continue;
      }
      trailingNuls_ = 0;
      if (nuls_ == 0 && (c == '\r' || (c == '\n' && !afterCr_))) {
        ++linesBefore_;
      }
      afterCr_ = c == '\r';
    }
  }

  // Counts the lines that `bytes` (no NUL among them, at least one byte)
  // end: each CR, and each LF but one right after a CR. Counted in loops
  // without a dependence from one byte to the next, which the compiler
  // turns into vector instructions: the whole database goes through here.
  void CountLines(const char* bytes, size_t length) {
    size_t crs = 0;
    size_t lfs = 0;
    for (size_t at = 0; at < length; ++at) {
      crs += bytes[at] == '\r';
      lfs += bytes[at] == '\n';
    }
    size_t crLfs = afterCr_ && bytes[0] == '\n' ? 1 : 0;
    for (size_t at = 0; at + 1 < length; ++at) {
      crLfs += (bytes[at] == '\r') & (bytes[at + 1] == '\n');
    }
    linesBefore_ += static_cast<int64_t>(crs + lfs - crLfs);
    afterCr_ = bytes[length - 1] == '\r';
  }

  // Says where the file holds NUL bytes, if it does.
  void ReportNuls() {
    if (nuls_ == 0) return;
    std::string text;
    if (trailingNuls_ == nuls_) {
      text = "the file ends in " + CountOf(nuls_, "NUL byte") +
             ", as a card leaves a file that was being written when the "
             "power went off: the lines written last may be lost; check "
             "them, and delete the NUL bytes";
    } else {
      text = "the file holds " + CountOf(nuls_, "NUL byte") +
             ", the first on this line";
      if (trailingNuls_ > 0) {
        text += " (" + std::to_string(trailingNuls_) +
                " at its end, as a card leaves a file that was being written "
                "when the power went off)";
      }
      text += ": the load takes each for a tab or a line break; delete them";
    }
    findings_.Add(FindingKind::ENCODING, PlaceOf(ROM_DB_FILE, firstNulLine_),
                  text);
  }

 private:
  Findings& findings_;
  DatabaseLines& lines_;
  // The reasons and cuts of the line in hand.
  std::string reasons_;
  std::vector<std::pair<RomDbColumn, size_t>> cuts_;
  int64_t nuls_ = 0;
  int64_t trailingNuls_ = 0;
  int64_t firstNulLine_ = 0;
  int64_t linesBefore_ = 1;  // the line of the byte in hand, up to a NUL
  bool afterCr_ = false;
};

namespace {

// The form of the database open as `stream`, told from its first bytes,
// with the stream back at its start; BYTES when it cannot go back.
RomDbForm FormOf(FILE* stream) {
  char first[ROMDB_FORM_ENCODING_BYTES];
  const size_t got = std::fread(first, 1, sizeof(first), stream);
  if (std::ferror(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
    return RomDbForm();
  }
  return RomDbFormOf(first, got);
}

// Sorts `records` (in file order) by checksum, those of one checksum kept
// in file order: a radix sort of four passes over 8 bits each, in time
// linear in the records (a sort by comparison took more than the load
// itself over a database of 500,000 lines).
void SortByCrc(std::vector<std::pair<uint32_t, uint32_t>>* records) {
  std::vector<std::pair<uint32_t, uint32_t>> sorted(records->size());
  for (int shift = 0; shift < 32; shift += 8) {
    size_t start[256] = {};
    for (const auto& record : *records) ++start[(record.first >> shift) & 0xff];
    size_t next = 0;
    for (size_t& at : start) {
      const size_t count = at;
      at = next;
      next += count;
    }
    for (const auto& record : *records) {
      sorted[start[(record.first >> shift) & 0xff]++] = record;
    }
    records->swap(sorted);
  }
}

// Says, after the load, which later lines list a checksum again.
void ReportRepeats(const std::vector<std::pair<uint32_t, uint32_t>>& records,
                   Findings* findings) {
  // (line, first line) of each repeat, in file order.
  std::vector<std::pair<uint32_t, uint32_t>> repeats;
  for (size_t first = 0, i = 1; i < records.size(); ++i) {
    if (records[i].first != records[first].first) {
      first = i;
      continue;
    }
    repeats.push_back({records[i].second, records[first].second});
  }
  std::sort(repeats.begin(), repeats.end());
  for (const auto& repeat : repeats) {
    findings->Add(
        FindingKind::CHECKSUM_REPEATED, PlaceOf(ROM_DB_FILE, repeat.first),
        "its checksum is listed on line " + std::to_string(repeat.second) +
            " already: a run takes that line, and never this one");
  }
}

}  // namespace

int64_t DatabaseLines::LineOf(uint32_t crc) const {
  const auto found = std::lower_bound(records_.begin(), records_.end(),
                                      std::pair<uint32_t, uint32_t>(crc, 0));
  return found == records_.end() || found->first != crc ? 0 : found->second;
}

RomDb* CheckDatabase(FILE* stream, bool endAtCtrlZ, Findings* findings,
                     DatabaseLines* lines) {
  const RomDbForm form = FormOf(stream);
  if (form.encoding != RomDbEncoding::BYTES) {
    findings->Add(FindingKind::ENCODING, ROM_DB_FILE,
                  std::string("it is saved as ") +
                      RomDbEncodingName(form.encoding) +
                      (form.utf16Marked ? "" : " without a byte-order mark") +
                      ", which newentryfinder does not read (a run stops "
                      "there, and every line would read as a refused one); " +
                      ROMDB_SAVE_AS_ANSI);
    return nullptr;
  }
  if (form.utf8Marks > 0) {
    findings->Add(
        FindingKind::ENCODING, PlaceOf(ROM_DB_FILE, 1),
        std::string("the file starts with ") +
            (form.utf8Marks == 1
                 ? "a UTF-8 byte-order mark"
                 : std::to_string(form.utf8Marks) + " UTF-8 byte-order marks") +
            ", which the load takes for the start of the first name; save it "
            "with Encoding ANSI or UTF-8, not UTF-8 with BOM");
  }
  DatabaseNotes notes(findings, lines);
  RomDb* db = RomDbLoadNoted(stream, endAtCtrlZ, &notes);
  notes.ReportNuls();
  if (db == nullptr) {
    findings->Add(FindingKind::FILE_UNREADABLE, ROM_DB_FILE,
                  "there is not enough memory to load it");
    return nullptr;
  }
  SortByCrc(&lines->records_);
  ReportRepeats(lines->records_, findings);
  if (std::ferror(stream) != 0) {
    findings->Add(FindingKind::FILE_UNREADABLE, ROM_DB_FILE,
                  "it cannot be read whole (a run stops there)");
    RomDbFree(db);
    return nullptr;
  }
  return db;
}
