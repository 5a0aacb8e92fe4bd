// The ROM database: a text file with one line per known ROM image, read into
// a singly linked list of heap records in file order.
//
// Line format (the new-entries file is written in the same format):
//   name <TAB> romFile <TAB> bankswitchFile <TAB> startupFile <TAB> crc
// - Any run of tabs separates two columns; an empty column is written "-".
// - A line ends at CR or LF; runs of CR and LF (empty lines) are skipped.
// - Kept widths: name 40, each file name 8, checksum text 8; the rest of a
//   longer column is discarded.
// - A file name "-" means none; others are upper-cased (ASCII a-z only) and
//   must consist of A-Z, 0-9 and "_".
// - The checksum is hexadecimal, scanned from its first 8 characters with
//   "%lx%c", which must convert exactly one item.
// - Anything after the checksum column is ignored.
// - Reading stops at the end of the stream or at a line whose name is empty
//   (a line that starts with a tab, or a line break at the very start).
// - A NUL byte acts as a delimiter everywhere.
// - A Ctrl-Z that is the stream's last byte is the end mark, not read: a
//   Windows text stream ends at every Ctrl-Z and never shows it; elsewhere
//   a Ctrl-Z before the last byte is a character like another.
// Lines that fail a check are reported on standard error and dropped; lines
// without a ROM file are dropped silently.
#ifndef NEWENTRYFINDER_ROMDB_ROMDB_H_
#define NEWENTRYFINDER_ROMDB_ROMDB_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

constexpr int ROMDB_NAME_LEN = 40;
constexpr int ROMDB_FILE_LEN = 8;
constexpr int ROMDB_CRC_LEN = 8;
// Ctrl-Z: the database ends at this byte where a Windows text stream reads
// it, and on every system where it is the file's last byte.
constexpr char ROMDB_CTRL_Z = 26;

// One database line. Every record in a RomDb has a non-empty romFile, and
// bankswitchFile and startupFile are either both empty or both set.
struct RomDbEntry {
  uint32_t crc;
  char name[ROMDB_NAME_LEN + 1];
  char romFile[ROMDB_FILE_LEN + 1];         // upper case
  char bankswitchFile[ROMDB_FILE_LEN + 1];  // upper case; empty when none
  char startupFile[ROMDB_FILE_LEN + 1];     // upper case; empty when none
  RomDbEntry* next;                         // following record, or null
};

// An index of the records by checksum, private to this module.
struct RomDbIndex;

// The database; it owns its records and its index. None of the functions
// below accepts a null RomDb.
struct RomDb {
  int32_t count;
  RomDbEntry* head;   // first record, or null
  RomDbEntry* tail;   // last record, or null
  RomDbIndex* index;  // built by RomDbLoad from the list; null when empty
};

// Reads the database from `stream` (opened by the caller, read from its
// current position and left open) and returns it, or null when memory runs
// out; nothing is printed then and nothing stays allocated. The caller owns
// the result. A read error on the stream ends the load like the end of the
// stream; the caller checks ferror(stream) to tell the two apart. The load
// reads the stream in blocks: where it stops early (at a line with an empty
// name), the stream has been read beyond that line.
RomDb* RomDbLoad(FILE* stream);

// The same for the `length` bytes at `bytes`, read as a stream holding
// them would be (so as on Linux: a Ctrl-Z is a character like another,
// unless it is the last byte), with the line errors appended to
// `*messages` instead of standard error.
RomDb* RomDbLoadBytes(const char* bytes, size_t length, std::string* messages);

// The columns of a database line, as RomDbNotes names them.
enum class RomDbColumn { NAME, ROM_FILE, BANKSWITCH_FILE, STARTUP_FILE, CRC };

// Where a load that was read to no end of its stream stopped (see
// RomDbNotes::EndedEarly).
enum class RomDbStop {
  EMPTY_NAME,  // a line whose name column is empty
  CTRL_Z       // a Ctrl-Z, where the load was told to end at one
};

// Told what a load makes of each line, for a report that names the lines
// (RomDbLoadNoted). Lines are numbered as an editor numbers them: from 1,
// each CR LF, LF or CR ending one. A NUL byte between the columns of one
// such line may start another line of the load's own on it.
class RomDbNotes {
 public:
  virtual ~RomDbNotes() = default;
  // One line error of the line numbered `line`, in the load's own words
  // ("Error: ...\n", as RomDbLoad prints it).
  virtual void Message(int64_t line, const char* message) = 0;
  // A column of the line numbered `line` is `length` characters long, more
  // than the load keeps: it kept the first (40 of a name, 8 of the others).
  virtual void Cut(int64_t line, RomDbColumn column, size_t length) = 0;
  // The line numbered `line` has been read into `entry` (its columns as
  // read, after its messages and cuts): `kept` as a record, or dropped (a
  // line with messages, or one without a ROM file, dropped without any).
  virtual void LineRead(int64_t line, const RomDbEntry& entry, bool kept) = 0;
  // The load ended at the line numbered `line`, before the end of the
  // stream: `restOfLine` tells whether that line holds anything from where
  // the load stopped (its tab or NUL, or what follows the Ctrl-Z), and
  // `linesAfter` how many lines after it hold anything but line breaks.
  // Not told where nothing is lost (a Ctrl-Z or a line break followed by
  // line breaks only). `stopByte` is the byte the load stopped at: a tab,
  // CR, LF or NUL (EMPTY_NAME), or the Ctrl-Z.
  virtual void EndedEarly(int64_t line, RomDbStop stop, char stopByte,
                          bool restOfLine, int64_t linesAfter) = 0;
  // The next `length` bytes of the stream as read, all of them in turn
  // (also those after where the load ended), before the load takes them.
  virtual void Bytes(const char* bytes, size_t length) {
    (void)bytes;
    (void)length;
  }
};

// Loads as RomDbLoad does, but tells `notes` of every line as above, and
// of the line errors instead of printing them. With `endAtCtrlZ`, the
// stream (read as bytes) ends at its first Ctrl-Z, as a Windows text
// stream ends there, and what follows it is only counted for `notes`.
RomDb* RomDbLoadNoted(FILE* stream, bool endAtCtrlZ, RomDbNotes* notes);

// Returns the first record in file order whose crc equals `crc`, or null.
// Reads one or two index keys for checksums spread as checksums are; no
// set of checksums makes it worse than a binary search.
const RomDbEntry* RomDbFindByCrc(const RomDb* db, uint32_t crc);

// The number of records in `db`.
int32_t RomDbCount(const RomDb* db);

// Called by RomDbForEach with one record, which it may release; a negative
// result stops the walk.
typedef int (*RomDbVisitor)(RomDbEntry* entry);

// Calls `visitor` with each record of `db` in file order, stopping right
// after the first negative result. Each record's successor is taken before
// the visitor runs, so the visitor may release the record it is given.
// Returns the visitor's last result, or 0 when `db` holds no record.
// A visitor that releases records leaves `db`'s head, tail and index
// pointing at released records: the caller may then only release `db`
// itself, after setting head to null (RomDbFree then releases the index and
// the RomDb and touches no record), and must not look anything up in it.
int RomDbForEach(RomDb* db, RomDbVisitor visitor);

// Releases every record of `db`, its index, and then `db` itself.
void RomDbFree(RomDb* db);

// Owns a database (or a lone record) that the loader returned, and
// releases it with RomDbFree.
struct RomDbFreer {
  void operator()(RomDb* db) const { RomDbFree(db); }
};
using RomDbHolder = std::unique_ptr<RomDb, RomDbFreer>;

#endif  // NEWENTRYFINDER_ROMDB_ROMDB_H_
