// The check run: finds the menu's games whose ROM image checksum the ROM
// database does not list, and writes a database line for each of them to
// the new-entries file.
#ifndef NEWENTRYFINDER_RUN_NEW_ENTRY_FINDER_H_
#define NEWENTRYFINDER_RUN_NEW_ENTRY_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "run/menu_entry.h"

// The fixed file names, relative to the working directory.
extern const char* const ROM_DB_FILE;       // read as text
extern const char* const MENU_FILE;         // read as text
extern const char* const NEW_ENTRIES_FILE;  // created anew, written as text

class NewEntryFinder {
 public:
  // The whole check run: loads the database, walks the menu, checksums each
  // game's image and writes a line for every checksum the database lacks.
  // Progress, totals and errors go to standard output; the database's line
  // errors to standard error. The database, the menu stream and the
  // new-entries stream stay until the program ends (the new-entries stream
  // is flushed before Run returns); a further Run in the same process
  // releases them first. A request to stop (StopRequested) ends the walk
  // after the image in hand, with the total and a line saying where the run
  // stopped, whatever a helper reading ahead waits on: when a helper was
  // reading ahead (a cold run on Linux), the process ends (status 1) once
  // all is said, without returning. A new-entries file that is the database or
  // the menu under another name is not created. On a console the last line is
  // ended; into a file or a pipe the total ends without a line break. Throws
  // nothing.
  void Run();

  // Writes EntryLine(entry, crc) to `out`.
  void WriteEntry(FILE* out, MenuEntry entry, uint32_t crc);

  // Writes `text` as a database column and then tabs up to column `width`
  // (tab stops every 8 columns, counted from the start of the field as
  // written). Each tab, CR, LF and Ctrl-Z (byte 26) of `text` is written as
  // a space, and the spaces at its end are dropped, so that the column can
  // neither split the line nor end the database where it is appended (a
  // Windows text stream ends at a Ctrl-Z); a text left empty (or null) is
  // written as "-\t". `width` is at most a display name's.
  void WriteField(FILE* out, const char* text, unsigned width);
};

// Room for the longest line a run writes, and its terminator.
constexpr size_t ENTRY_LINE_SIZE = 128 + 1;

// Forms in `text` the database line a run writes for `entry` with checksum
// `crc`: the name, ROM, bankswitch and startup columns aligned to tab stops
// (see WriteField), the checksum as eight lower-case hexadecimal digits, and
// CR LF. Allocates nothing.
void EntryLine(MenuEntry entry, uint32_t crc, char (&text)[ENTRY_LINE_SIZE]);

#endif  // NEWENTRYFINDER_RUN_NEW_ENTRY_FINDER_H_
