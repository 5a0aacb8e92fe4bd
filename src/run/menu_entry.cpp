/*
 * Cuts a fixed-width menu record into four terminated strings. Set copies the columns with their
 * padding, and each getter trims its own field only when called. Describe therefore shows a field
 * padded or trimmed depending on whether its getter ran since the last Set.
 */
#include "run/menu_entry.h"

#include <cstdio>
#include <cstring>

MenuEntry::MenuEntry()
    : name_(), romFile_(), bankswitchFile_(), startupFile_() {}

MenuEntry::MenuEntry(const char* record) : MenuEntry() { Set(record); }

void MenuEntry::Set(const char* record) {
  name_[0] = '\0';
  romFile_[0] = '\0';
  bankswitchFile_[0] = '\0';
  startupFile_[0] = '\0';

  const size_t length = std::strlen(record);
  // Keeps each CopyField below inside the record: the last one ends at 56 + 8 = 64, which is
  // LINE_LEN.
  if (length < LINE_LEN) {
    std::printf(
        "Problem reading in a menu entry \"%s\"\n len %d and LINE_LEN = %d",
        record, static_cast<int>(length), static_cast<int>(LINE_LEN));
    return;
  }
  CopyField(record, NAME_OFFSET, NAME_LEN, name_);
  CopyField(record, ROM_FILE_OFFSET, FILE_LEN, romFile_);
  CopyField(record, BANKSWITCH_FILE_OFFSET, FILE_LEN, bankswitchFile_);
  CopyField(record, STARTUP_FILE_OFFSET, FILE_LEN, startupFile_);
}

const char* MenuEntry::GetName() { return TrimTrailingSpaces(name_); }

const char* MenuEntry::GetRomFile() { return TrimTrailingSpaces(romFile_); }

const char* MenuEntry::GetBankswitchFile() {
  return TrimTrailingSpaces(bankswitchFile_);
}

const char* MenuEntry::GetStartupFile() {
  return TrimTrailingSpaces(startupFile_);
}

const char* MenuEntry::Describe() const {
  // The four fields (their terminators make room for one NUL) and the marks.
  static char description[sizeof(name_) + sizeof(romFile_) +
                          sizeof(bankswitchFile_) + sizeof(startupFile_) +
                          sizeof("><-><-><-><")];
  // At most 64 field characters, 11 marks and the terminator: 76 of the 80 bytes.
  std::snprintf(description, sizeof(description), ">%s<->%s<->%s<->%s<", name_,
                romFile_, bankswitchFile_, startupFile_);
  return description;
}

void MenuEntry::CopyField(const char* record, size_t offset, size_t length,
                          char* field) {
  std::memcpy(field, record + offset, length);
  field[length] = '\0';
}

char* MenuEntry::TrimTrailingSpaces(char* field) {
  // "PACMAN  " loses positions 7 and 6, then stops at the N; in a field of spaces only, end > 0
  // stops the loop before field[-1].
  for (size_t end = std::strlen(field); end > 0 && field[end - 1] == ' ';
       --end) {
    field[end - 1] = '\0';
  }
  return field;
}
