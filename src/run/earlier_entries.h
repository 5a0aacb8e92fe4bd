// The new-entries file of an earlier run, which a run is about to replace:
// lines that a user filled in there and has not appended to the database
// are kept aside first, in NEWDBENTRIES.BAK, so that no run destroys them.
#ifndef NEWENTRYFINDER_RUN_EARLIER_ENTRIES_H_
#define NEWENTRYFINDER_RUN_EARLIER_ENTRIES_H_

#include <cstdio>
#include <string>
#include <vector>

#include "romdb/romdb.h"
#include "system/system.h"

// Where the earlier file is kept aside, beside it.
extern const char* const EARLIER_ENTRIES_FILE;

// The lines of `earlier` (the bytes of a new-entries file; a line ends at
// CR LF, LF or CR) that a user may have filled in: each line, without its
// line break, that is not blank, whose checksum (its fifth column, between
// runs of tabs) `db` does not list, and that is not byte for byte the line
// a run writes for a game record of `menu` with that checksum. `menu` (null
// for none) is read from its start as a run reads it and put back at its
// start.
std::vector<std::string> FilledInLines(const std::string& earlier,
                                       const RomDb* db, FILE* menu);

enum class Kept {
  NOTHING,  // no earlier file, or none of its lines is filled in
  KEPT,     // it holds filled-in lines, and is kept as the backup
  FAILED,   // it holds filled-in lines, and cannot be kept
};

// Keeps the earlier new-entries file `path` as `backup` (a file of that
// name replaced whole, or created; not one that is read-only) when
// FilledInLines finds a line in it.
// A file that is not regular, or that is one of the `count` open `inputs`,
// is none a run replaces: NOTHING. FAILED, with `*why` in a few words, when
// it cannot be read or kept.
Kept KeepFilledInLines(const char* path, const char* backup, const RomDb* db,
                       FILE* menu, const sys::FileIdentity* inputs, int count,
                       std::string* why);

#endif  // NEWENTRYFINDER_RUN_EARLIER_ENTRIES_H_
