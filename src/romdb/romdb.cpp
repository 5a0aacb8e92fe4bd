#include "romdb/romdb.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "romdb/romdb_index.h"

namespace {

// A set of characters for the token reader. NUL belongs to every set, so a
// NUL byte in the file acts as a delimiter everywhere. Held as a table of
// flags so that a membership test is one load whatever the set.
class CharSet {
 public:
  explicit CharSet(const char* members) : members_() {
    members_[0] = true;
    for (; *members != '\0'; ++members) {
      members_[static_cast<unsigned char>(*members)] = true;
    }
  }
  // `c` is a character as read (0 to 255), not EOF.
  bool Contains(unsigned char c) const { return members_[c]; }

 private:
  bool members_[256];
};

const CharSet TABS("\t");
const CharSet LINE_BREAKS("\r\n");
const CharSet COLUMN_DELIMITERS("\t\r\n");

// The stream that the token reader works on. It reads the stream in blocks
// of its own and hands the token reader runs of characters straight from
// the block, so that taking one character costs a comparison and a load
// rather than a call into the C library: the load reads every byte of the
// database one at a time. It reads ahead of the characters taken, up to one
// block. It hands out every byte of the stream but a Ctrl-Z that is the
// last: that is the end mark a Windows text stream stops at (and never
// shows), so the database ends there on every system.
class Reader {
 public:
  explicit Reader(FILE* stream) : stream_(stream), block_() {}
  // Reads `length` bytes at `bytes` as the stream of a file holding them.
  Reader(const char* bytes, size_t length)
      : stream_(nullptr), bytes_(bytes), bytesLeft_(length), block_() {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Skips the characters in `set`.
  void SkipChars(const CharSet& set) {
    TakeWhile([&set](unsigned char c) { return set.Contains(c); });
  }
  // Skips the characters up to the first one in `set`.
  void SkipUntil(const CharSet& set) {
    TakeWhile([&set](unsigned char c) { return !set.Contains(c); });
  }

  // Takes the characters of a column: everything up to the first tab, CR,
  // LF or NUL, which stays in the stream. Stores the first `max` of them in
  // `dest` (which has room for max + 1) and terminates it, discarding the
  // rest of a longer column; returns how many were stored.
  int ReadToken(char* dest, int max) {
    int stored = 0;
    do {
      const size_t length = ColumnLength(next_, end_);
      const size_t room = static_cast<size_t>(max - stored);
      const size_t kept = length < room ? length : room;
      std::memcpy(dest + stored, next_, kept);
      stored += static_cast<int>(kept);
      next_ += length;
      if (next_ != end_) break;
    } while (Refill());
    dest[stored] = '\0';
    return stored;
  }

 private:
  // Takes characters (0 to 255) while `take(c)` returns true. The first
  // character for which it returns false stays in the stream. Stops at the
  // end of the stream too, or after a read error (which leaves the
  // stream's error flag set).
  template <typename Take>
  void TakeWhile(Take take) {
    do {
      const unsigned char* next = next_;
      const unsigned char* const end = end_;
      while (next != end && take(*next)) ++next;
      next_ = next;
      if (next != end) return;
    } while (Refill());
  }

  // The number of characters from `next` before the first column delimiter
  // (tab, CR, LF or NUL), or up to `end` when there is none. Columns are
  // most of the file, so where the processor has SSE2 they are searched 16
  // characters at a time; the block has room for the 16 characters read
  // past `end`, which the result never counts.
  static size_t ColumnLength(const unsigned char* next,
                             const unsigned char* end) {
    const size_t available = static_cast<size_t>(end - next);
#ifdef __SSE2__
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    for (size_t at = 0; at < available; at += 16) {
      const __m128i chunk =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + at));
      const __m128i found = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(chunk, tab), _mm_cmpeq_epi8(chunk, cr)),
          _mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, nul)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
      if (mask != 0) {
        const size_t length = at + static_cast<size_t>(__builtin_ctz(mask));
        return length < available ? length : available;
      }
    }
    return available;
#else
    size_t length = 0;
    while (length < available && !COLUMN_DELIMITERS.Contains(next[length])) {
      ++length;
    }
    return length;
#endif
  }

  // Reads the next block; false at the end of the stream. A Ctrl-Z that
  // is the block's last byte is held back until the next read tells whether
  // anything follows it: the stream's last byte is never handed out (it is
  // the end mark), any other Ctrl-Z is (it leads the next block). The block
  // may then be empty while the stream goes on.
  bool Refill() {
    size_t length = 0;
    if (endMarkHeld_) {
      block_[length++] = static_cast<unsigned char>(ROMDB_CTRL_Z);
    }
    const size_t got = Read(block_ + length, BLOCK_SIZE - length);
    next_ = block_;
    end_ = block_;
    endMarkHeld_ = false;
    if (got == 0) return false;
    length += got;
    if (block_[length - 1] == static_cast<unsigned char>(ROMDB_CTRL_Z)) {
      endMarkHeld_ = true;
      --length;
    }
    end_ = block_ + length;
    return true;
  }

  // Reads up to `room` bytes of the stream to `into`; 0 at its end.
  size_t Read(unsigned char* into, size_t room) {
    if (stream_ != nullptr) return std::fread(into, 1, room, stream_);
    if (bytesLeft_ == 0) return 0;
    // Copied into the block, which has room for the search past its end.
    const size_t got = bytesLeft_ < room ? bytesLeft_ : room;
    std::memcpy(into, bytes_, got);
    bytes_ += got;
    bytesLeft_ -= got;
    return got;
  }

  static constexpr size_t BLOCK_SIZE = 16384;
  FILE* stream_;
  // Without a stream, the bytes not read yet.
  const char* bytes_ = nullptr;
  size_t bytesLeft_ = 0;
  // A Ctrl-Z read as the last byte of the previous block, not handed out.
  bool endMarkHeld_ = false;
  // The block, and room for a 16-character search past its end.
  unsigned char block_[BLOCK_SIZE + 16];
  const unsigned char* next_ = block_;
  const unsigned char* end_ = block_;
};

void UppercaseString(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z')
      *text = static_cast<char>(*text - 'a' + 'A');
  }
}

// "-" means no file; any other name is compared in upper case.
void NormalizeFileField(char* field) {
  if (std::strcmp(field, "-") == 0) {
    field[0] = '\0';
  } else {
    UppercaseString(field);
  }
}

// A character allowed in a file name: A-Z, 0-9 or "_".
inline bool IsFileNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int IsValidFileName(const char* text) {
  for (; *text != '\0'; ++text) {
    if (!IsFileNameChar(*text)) return 0;
  }
  return 1;
}

// Where the load's line errors go: standard error, or a text of the
// caller's.
class Messages {
 public:
  explicit Messages(std::string* text) : text_(text) {}
  // Reports `format` with its one text argument, `field`.
  void Report(const char* format, const char* field) const {
    if (text_ == nullptr) {
      std::fprintf(stderr, format, field);
      return;
    }
    // The longest message: its format, and a name column.
    char message[128];
    std::snprintf(message, sizeof(message), format, field);
    *text_ += message;
  }

 private:
  std::string* text_;
};

// Reports each problem with the record's file names and returns how many
// there are. Accepted: a ROM file alone, or a ROM file with both a
// bankswitch and a startup file.
int CheckRomDbEntry(const RomDbEntry* entry, const Messages& messages) {
  int errors = 0;
  const auto checkName = [&errors, &messages](const char* field,
                                              const char* format) {
    if (field[0] == '\0') return false;
    if (IsValidFileName(field)) return true;
    messages.Report(format, field);
    ++errors;
    return false;
  };
  const bool hasRom =
      checkName(entry->romFile, "Error: invalid ROM file name: %s\n");
  const bool hasBankswitch = checkName(
      entry->bankswitchFile, "Error: invalid bankswitch file name: %s\n");
  const bool hasStartup =
      checkName(entry->startupFile, "Error: invalid startup file name: %s\n");

  const auto report = [&errors, &messages](const char* format,
                                           const char* field) {
    messages.Report(format, field);
    ++errors;
  };
  if (hasBankswitch) {
    if (!hasRom) {
      report("Error: bankswitch file without ROM file: %s\n",
             entry->bankswitchFile);
    }
    if (!hasStartup) {
      report("Error: bankswitch file without startup file: %s\n",
             entry->bankswitchFile);
    }
  }
  if (hasStartup) {
    if (!hasRom) {
      report("Error: startup file without ROM file: %s\n", entry->startupFile);
    }
    if (!hasBankswitch) {
      report("Error: startup file without bankswitch file: %s\n",
             entry->startupFile);
    }
  }
  return errors;
}

// Reads the next tab-separated file-name column into `field`. Returns false
// when the line has no such column.
bool ReadFileField(char* field, Reader& reader) {
  reader.SkipChars(TABS);
  if (reader.ReadToken(field, ROMDB_FILE_LEN) == 0) {
    return false;
  }
  NormalizeFileField(field);
  return true;
}

// Reads the columns after the name into `entry` and `crcText`, then
// consumes the rest of the line and the line breaks after it.
void ReadLineColumns(RomDbEntry* entry, char* crcText, Reader& reader) {
  if (ReadFileField(entry->romFile, reader) &&
      ReadFileField(entry->bankswitchFile, reader) &&
      ReadFileField(entry->startupFile, reader)) {
    reader.SkipChars(TABS);
    reader.ReadToken(crcText, ROMDB_CRC_LEN);
  }
  reader.SkipUntil(LINE_BREAKS);
  reader.SkipChars(LINE_BREAKS);
}

// The value of each hexadecimal digit, and -1 for every other character.
// A table rather than comparisons: checksum digits are random, and so would
// be the branches that tell 0-9 from a-f.
struct HexDigitValues {
  signed char value[256];
  HexDigitValues() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int d = 0; d < 10; ++d) value['0' + d] = static_cast<signed char>(d);
    for (int d = 0; d < 6; ++d) {
      value['a' + d] = static_cast<signed char>(10 + d);
      value['A' + d] = static_cast<signed char>(10 + d);
    }
  }
};
const HexDigitValues HEX_DIGITS;

inline int HexDigitValue(char c) {
  return HEX_DIGITS.value[static_cast<unsigned char>(c)];
}

// Scans the checksum text into `entry->crc`; reports and returns false
// unless "%lx%c" converts exactly one item from it (one hexadecimal number
// as scanf reads it, and nothing after). The value goes through unsigned
// long, which may be wider than 32 bits.
bool ParseCrc(const char* crcText, RomDbEntry* entry,
              const Messages& messages) {
  // Nearly every line holds only hexadecimal digits, which the scan always
  // takes whole: that case is converted here, at a fraction of the scan's
  // cost. Anything else (empty, spaces, a sign, a 0x prefix, other
  // characters) goes to the scan itself.
  uint32_t crc = 0;
  const char* digit = crcText;
  for (int value; (value = HexDigitValue(*digit)) >= 0; ++digit) {
    crc = crc << 4 | static_cast<uint32_t>(value);
  }
  if (digit != crcText && *digit == '\0') {
    entry->crc = crc;
    return true;
  }
  unsigned long value = 0;
  char trailing = '\0';
  if (std::sscanf(crcText, "%lx%c", &value, &trailing) != 1) {
    messages.Report("Error: invalid CRC: %s\n", crcText);
    return false;
  }
  entry->crc = static_cast<uint32_t>(value);
  return true;
}

void Append(RomDb* db, RomDbEntry* entry) {
  entry->next = nullptr;
  if (db->tail != nullptr) db->tail->next = entry;
  db->tail = entry;
  if (db->head == nullptr) db->head = entry;
  ++db->count;
}

RomDbEntry* NewEntry() {
  return static_cast<RomDbEntry*>(std::calloc(1, sizeof(RomDbEntry)));
}

int ReleaseEntry(RomDbEntry* entry) {
  std::free(entry);
  return 0;
}

RomDb* Load(Reader& reader, const Messages& messages) {
  RomDb* db = static_cast<RomDb*>(std::calloc(1, sizeof(RomDb)));
  if (db == nullptr) return nullptr;
  RomDbEntry* working = NewEntry();
  if (working == nullptr) {
    std::free(db);
    return nullptr;
  }

  while (reader.ReadToken(working->name, ROMDB_NAME_LEN) > 0) {
    working->romFile[0] = '\0';
    working->bankswitchFile[0] = '\0';
    working->startupFile[0] = '\0';
    working->crc = 0;
    char crcText[ROMDB_CRC_LEN + 1] = "";

    ReadLineColumns(working, crcText, reader);
    int errors = ParseCrc(crcText, working, messages) ? 0 : 1;
    errors += CheckRomDbEntry(working, messages);
    if (errors > 0 || working->romFile[0] == '\0') continue;

    Append(db, working);
    working = NewEntry();
    if (working == nullptr) {
      // Out of memory: the records read so far go too, so that nothing
      // stays allocated behind the null result.
      RomDbFree(db);
      return nullptr;
    }
  }
  std::free(working);
  if (db->count > 0) {
    db->index = RomDbIndexBuild(db->head, db->count);
    if (db->index == nullptr) {
      RomDbFree(db);
      return nullptr;
    }
  }
  return db;
}

}  // namespace

RomDb* RomDbLoad(FILE* stream) {
  Reader reader(stream);
  return Load(reader, Messages(nullptr));
}

RomDb* RomDbLoadBytes(const char* bytes, size_t length, std::string* messages) {
  Reader reader(bytes, length);
  return Load(reader, Messages(messages));
}

const RomDbEntry* RomDbFindByCrc(const RomDb* db, uint32_t crc) {
  // An empty database has no index.
  return db->index == nullptr ? nullptr : RomDbIndexFind(db->index, crc);
}

int32_t RomDbCount(const RomDb* db) { return db->count; }

int RomDbForEach(RomDb* db, RomDbVisitor visitor) {
  int result = 0;
  RomDbEntry* entry = db->head;
  while (entry != nullptr && result >= 0) {
    RomDbEntry* next = entry->next;
    result = visitor(entry);
    entry = next;
  }
  return result;
}

void RomDbFree(RomDb* db) {
  RomDbForEach(db, ReleaseEntry);
  RomDbIndexFree(db->index);
  std::free(db);
}
