// The database as a run loads it, checked line by line: a finding for each
// line the load refuses (with the load's own reasons), drops without a
// word, cuts, or ends at, for each checksum listed again on a later line,
// and for the forms editors and cards leave (UTF-16, UTF-8 byte-order
// marks, NUL bytes).
#ifndef NEWENTRYFINDER_CHECK_DATABASE_CHECK_H_
#define NEWENTRYFINDER_CHECK_DATABASE_CHECK_H_

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "check/findings.h"
#include "romdb/romdb.h"

// The line of each record of a database checked, by checksum: 8 bytes a
// record.
class DatabaseLines {
 public:
  // The line of the first record in file order whose checksum is `crc` (the
  // one RomDbFindByCrc finds), or 0 when there is none.
  int64_t LineOf(uint32_t crc) const;

  // Gives back the memory: LineOf answers 0 from then on.
  void Release() {
    std::vector<std::pair<uint32_t, uint32_t>>().swap(records_);
  }

 private:
  friend class DatabaseNotes;
  friend RomDb* CheckDatabase(FILE*, bool, Findings*, DatabaseLines*);
  // Checksum and line of each record, sorted (so in file order within a
  // checksum) once the load is done.
  std::vector<std::pair<uint32_t, uint32_t>> records_;
};

// Loads the database open as `stream` (read as bytes, from its start; with
// `endAtCtrlZ`, ending at its first Ctrl-Z as a Windows text stream does)
// as a run loads it, with its findings in `*findings`, places named as
// lines of ROM_DB_FILE. Returns the database a run would work with, or
// null, after a finding that says why, when a run would have none (saved
// in UTF-16, not read whole, out of memory). `*lines` receives the line of
// each record.
RomDb* CheckDatabase(FILE* stream, bool endAtCtrlZ, Findings* findings,
                     DatabaseLines* lines);

#endif  // NEWENTRYFINDER_CHECK_DATABASE_CHECK_H_
