#include "run/earlier_entries.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "append/replace_file.h"
#include "run/menu_entry.h"
#include "run/new_entry_finder.h"

const char* const EARLIER_ENTRIES_FILE = "NEWDBENTRIES.BAK";

namespace {

// The length of what a run writes after a line's checksum: "%08x" and CR
// LF.
constexpr size_t CHECKSUM_AND_END = ROMDB_CRC_LEN + 2;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Whether the fifth column of `line` is a checksum that `db` lists.
bool Listed(const std::string& line, const RomDb* db) {
  size_t at = 0;
  for (int column = 0; column < 4; ++column) {
    at = line.find('\t', at);
    if (at == std::string::npos) return false;
    at = line.find_first_not_of('\t', at);
    if (at == std::string::npos) return false;
  }
  const size_t end = std::min(line.find('\t', at), line.size());
  const std::string checksum = line.substr(at, end - at);
  if (checksum.empty() ||
      checksum.size() > static_cast<size_t>(ROMDB_CRC_LEN)) {
    return false;
  }
  if (!std::all_of(checksum.begin(), checksum.end(), IsHexDigit)) return false;
  const auto crc =
      static_cast<uint32_t>(std::strtoul(checksum.c_str(), nullptr, 16));
  return RomDbFindByCrc(db, crc) != nullptr;
}

// The lines of `text` without their line breaks, blank ones left out.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.find_first_not_of(" \t") != std::string::npos) {
      lines.push_back(line);
    }
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

// Whether `line` ends in a checksum as a run writes it: eight lower-case
// hexadecimal digits.
bool EndsInARunChecksum(const std::string& line) {
  if (line.size() < static_cast<size_t>(ROMDB_CRC_LEN)) return false;
  for (size_t i = line.size() - ROMDB_CRC_LEN; i < line.size(); ++i) {
    if (!IsHexDigit(line[i]) || (line[i] >= 'A' && line[i] <= 'F')) {
      return false;
    }
  }
  return true;
}

// Passes over `lines` that are a run's line for a game record of `menu`
// with their own checksum, reading the menu as a run reads it; what is left
// is put back in `*lines`.
void DropRunLines(FILE* menu, std::vector<std::string>* lines) {
  // What each line holds before its checksum; only lines that end in a
  // run's checksum can be a run's.
  std::multiset<std::string> unmatched;
  for (const std::string& line : *lines) {
    if (EndsInARunChecksum(line)) {
      unmatched.insert(line.substr(0, line.size() - ROMDB_CRC_LEN));
    }
  }
  if (unmatched.empty()) return;
  std::set<std::string> matched;
  char record[LINE_LEN + 1];
  MenuEntry entry;
  while (std::fgets(record, sizeof(record), menu) != nullptr) {
    // A shorter piece is no record a run reads fields from.
    if (std::strlen(record) < LINE_LEN) continue;
    entry.Set(record);
    if (!MenuEntry::IsGame(entry.GetRomFile())) continue;
    char line[ENTRY_LINE_SIZE];
    EntryLine(entry, 0, line);
    const std::string prefix(line, std::strlen(line) - CHECKSUM_AND_END);
    if (unmatched.count(prefix) > 0) matched.insert(prefix);
  }
  std::clearerr(menu);
  sys::Seek(menu, 0, SEEK_SET);
  lines->erase(std::remove_if(lines->begin(), lines->end(),
                              [&matched](const std::string& line) {
                                return EndsInARunChecksum(line) &&
                                       matched.count(line.substr(
                                           0, line.size() - ROMDB_CRC_LEN)) > 0;
                              }),
               lines->end());
}

// Replaces `backup` by `bytes`, creating it first when it is missing, with
// its lock held; false, with `*why` set, when it cannot.
bool WriteBackup(const char* backup, const std::string& bytes,
                 std::string* why) {
  // A backup made read-only is the user's to keep.
  if (IsReadOnlyFile(backup)) {
    *why = "it is read-only";
    return false;
  }
  const ReplaceLock lock(backup, LOCK_PATIENCE_MS, nullptr);
  if (!lock.held()) {
    *why = lock.why();
    return false;
  }
  // Made, or found to be a file that can be written.
  int fd = sys::OpenToWrite(backup, sys::Creation::NEW_ONLY);
  if (fd == -1 && errno == EEXIST) {
    fd = sys::OpenToWrite(backup, sys::Creation::EXISTING_ONLY);
  }
  if (fd == -1) {
    *why = sys::Describe(sys::LastFailure());
    return false;
  }
  const bool regular = sys::IsRegularFile(fd);
  sys::Close(fd);
  if (!regular) {
    *why = "it is not a regular file";
    return false;
  }
  return ReplaceWhole(backup, bytes, CurrentStamp(backup), nullptr, why);
}

}  // namespace

std::vector<std::string> FilledInLines(const std::string& earlier,
                                       const RomDb* db, FILE* menu) {
  std::vector<std::string> lines;
  for (std::string& line : Lines(earlier)) {
    if (!Listed(line, db)) lines.push_back(std::move(line));
  }
  if (menu != nullptr && !lines.empty()) DropRunLines(menu, &lines);
  return lines;
}

Kept KeepFilledInLines(const char* path, const char* backup, const RomDb* db,
                       FILE* menu, const sys::FileIdentity* inputs, int count,
                       std::string* why) {
  std::string bytes;
  sys::FileStamp stamp;
  if (!ReadWholeFile(path, &bytes, &stamp, why)) {
    // Nothing there, or nothing a run would replace (a folder, a FIFO, a
    // device): only a file that holds lines and cannot be read fails.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? Kept::FAILED
                                                         : Kept::NOTHING;
  }
  for (int i = 0; i < count; ++i) {
    if (sys::SameFile(stamp.identity, inputs[i])) return Kept::NOTHING;
  }
  if (FilledInLines(bytes, db, menu).empty()) return Kept::NOTHING;
  if (!WriteBackup(backup, bytes, why)) return Kept::FAILED;
  return Kept::KEPT;
}
