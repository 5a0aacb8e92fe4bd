// Renaming a game's ROM, decided in memory: whether the names may be used,
// and the bytes of the menu and of the new-entries file with the new name.
// Nothing here touches a file.
#ifndef NEWENTRYFINDER_RENAME_RENAME_PLAN_H_
#define NEWENTRYFINDER_RENAME_RENAME_PLAN_H_

#include <string>

// Checks the names of a rename as typed: `oldName` must be a name a menu
// record may give (1 to 8 printable ASCII characters, no path separator,
// not starting with "-", which marks no game); `typedNew` must follow the
// database's file-name rules once upper-cased as the database upper-cases
// (1 to 8 of A-Z, 0-9 and _), and must not be `oldName` in another case.
// Returns an empty text, with `*newName` the name to write (upper case),
// or why the names are refused.
std::string CheckRenameNames(const std::string& oldName,
                             const std::string& typedNew, std::string* newName);

// The menu with its game records that name the ROM `oldName` naming
// `newName` instead.
struct MenuRename {
  // Empty when the menu can be patched; otherwise why not (nothing is to be
  // written then).
  std::string error;
  // The menu's bytes with the ROM field (bytes 40 to 47, padded with
  // spaces) of each game record that names `oldName` set to `newName`;
  // every other byte as it was.
  std::string menu;
  // Game records that named `oldName` (now naming `newName` in `menu`),
  // and those that named `newName` already.
  int renamed = 0;
  int namingNew = 0;
};

// Plans the rename in `menu`, the bytes of the menu file. A record names a
// ROM as a run reads it: its ROM field without the spaces at its end,
// compared without regard to ASCII case (as Windows finds the image); a
// record with a NUL byte is no game (a run finds it short). Refused when
// the records cannot be told apart byte for byte, as a run reads them: a
// size that is not a whole number of 64-byte records, or a line break in it
// (a menu saved by a text editor).
MenuRename PlanMenuRename(const std::string& menu, const std::string& oldName,
                          const std::string& newName);

// The new-entries file with its lines that name the ROM `oldName` naming
// `newName` instead.
struct EntriesRename {
  // Empty when the file can be patched; otherwise why not.
  std::string error;
  // The file's bytes with the ROM column (the second, between runs of tabs)
  // of each line that names `oldName` (without regard to ASCII case) set
  // to `newName`, and the tabs after it as many as keep the columns where
  // they stood (at least one); every other byte as it was.
  std::string text;
  int renamed = 0;
};

// Plans the rename in `newEntries`, the bytes of the new-entries file,
// whatever its line ends. Refused for a file saved as UTF-16, whose names
// cannot be compared byte for byte.
EntriesRename PlanEntriesRename(const std::string& newEntries,
                                const std::string& oldName,
                                const std::string& newName);

#endif  // NEWENTRYFINDER_RENAME_RENAME_PLAN_H_
