// One record of the menu file, split into its four fields.
//
// The menu file is a sequence of LINE_LEN-byte records with no line breaks
// between them. Each field is padded on the right with spaces:
//   bytes  0..39  name            display name
//   bytes 40..47  romFile         ROM file name, no directory or extension
//   bytes 48..55  bankswitchFile  bankswitch file name
//   bytes 56..63  startupFile     startup file name
// A record whose romFile is empty or begins with "-" is not a game.
#ifndef NEWENTRYFINDER_RUN_MENU_ENTRY_H_
#define NEWENTRYFINDER_RUN_MENU_ENTRY_H_

#include <cstddef>

constexpr size_t LINE_LEN = 64;

class MenuEntry {
 public:
  static constexpr size_t NAME_OFFSET = 0;
  static constexpr size_t NAME_LEN = 40;
  static constexpr size_t ROM_FILE_OFFSET = NAME_OFFSET + NAME_LEN;
  static constexpr size_t FILE_LEN = 8;
  static constexpr size_t BANKSWITCH_FILE_OFFSET = ROM_FILE_OFFSET + FILE_LEN;
  static constexpr size_t STARTUP_FILE_OFFSET =
      BANKSWITCH_FILE_OFFSET + FILE_LEN;
  static_assert(STARTUP_FILE_OFFSET + FILE_LEN == LINE_LEN,
                "the four fields fill one menu record");

  // All four fields empty.
  MenuEntry();
  explicit MenuEntry(const char* record);

  // Empties the fields, then fills them from `record`, a terminated text.
  // A record shorter than LINE_LEN is reported on standard output (without
  // a final newline) and leaves the fields empty; characters past LINE_LEN
  // are ignored.
  void Set(const char* record);

  // Each getter strips the trailing spaces of its field in place and
  // returns it. Tabs and other white space are kept.
  const char* GetName();
  const char* GetRomFile();
  const char* GetBankswitchFile();
  const char* GetStartupFile();

  // Whether a record with the ROM file name `romFile` (trailing spaces
  // stripped) is a game: the name is not empty and does not begin with "-".
  static bool IsGame(const char* romFile) {
    return romFile[0] != '\0' && romFile[0] != '-';
  }

  // The four fields as they stand, as ">name<->rom<->bankswitch<->startup<".
  // For diagnostics; the text lives in a static buffer overwritten by the
  // next call.
  const char* Describe() const;

 private:
  // Copies `length` characters of `record` from `offset` into `field` and
  // terminates it.
  static void CopyField(const char* record, size_t offset, size_t length,
                        char* field);
  // Replaces the spaces (code 32 only) at the end of `field` by
  // terminators and returns it.
  static char* TrimTrailingSpaces(char* field);

  char name_[NAME_LEN + 1];
  char romFile_[FILE_LEN + 1];
  char bankswitchFile_[FILE_LEN + 1];
  char startupFile_[FILE_LEN + 1];
};

#endif  // NEWENTRYFINDER_RUN_MENU_ENTRY_H_
