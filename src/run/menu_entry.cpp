#include "run/menu_entry.h"

#include <cstdio>
#include <cstring>

MenuEntry::MenuEntry() : name(), romFile(), bankswitchFile(), startupFile() {}

MenuEntry::MenuEntry(const char* record) : MenuEntry() { Set(record); }

void MenuEntry::Set(const char* record) {
  name[0] = '\0';
  romFile[0] = '\0';
  bankswitchFile[0] = '\0';
  startupFile[0] = '\0';

  const size_t length = std::strlen(record);
  if (length < LINE_LEN) {
    std::printf(
        "Problem reading in a menu entry \"%s\"\n len %d and LINE_LEN = %d",
        record, static_cast<int>(length), static_cast<int>(LINE_LEN));
    return;
  }
  CopyField(record, NAME_OFFSET, NAME_LEN, name);
  CopyField(record, ROM_FILE_OFFSET, FILE_LEN, romFile);
  CopyField(record, BANKSWITCH_FILE_OFFSET, FILE_LEN, bankswitchFile);
  CopyField(record, STARTUP_FILE_OFFSET, FILE_LEN, startupFile);
}

const char* MenuEntry::GetName() { return TrimTrailingSpaces(name); }

const char* MenuEntry::GetRomFile() { return TrimTrailingSpaces(romFile); }

const char* MenuEntry::GetBankswitchFile() {
  return TrimTrailingSpaces(bankswitchFile);
}

const char* MenuEntry::GetStartupFile() {
  return TrimTrailingSpaces(startupFile);
}

const char* MenuEntry::Describe() const {
  static char description[sizeof(name) + sizeof(romFile) +
                          sizeof(bankswitchFile) + sizeof(startupFile) +
                          sizeof(">"
                                 "<->"
                                 "<->"
                                 "<->"
                                 "<")];
  std::snprintf(description, sizeof(description), ">%s<->%s<->%s<->%s<", name,
                romFile, bankswitchFile, startupFile);
  return description;
}

void MenuEntry::CopyField(const char* record, size_t offset, size_t length,
                          char* field) {
  std::memcpy(field, record + offset, length);
  field[length] = '\0';
}

char* MenuEntry::TrimTrailingSpaces(char* field) {
  for (size_t end = std::strlen(field); end > 0 && field[end - 1] == ' ';
       --end) {
    field[end - 1] = '\0';
  }
  return field;
}
