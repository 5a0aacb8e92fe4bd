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
  // With `endAtCtrlZ`, the stream ends at its first Ctrl-Z, as a Windows
  // text stream does; what follows it is left for CountRest.
  // `notes`, when given, is shown every byte read.
  explicit Reader(FILE* stream, bool endAtCtrlZ = false,
                  RomDbNotes* notes = nullptr)
      : stream_(stream), endAtCtrlZ_(endAtCtrlZ), notes_(notes), block_() {}
  // Reads `length` bytes at `bytes` as the stream of a file holding them.
  // The block is not cleared: what a read does not fill is never looked at
  // but for the 16 bytes after it, which Read clears (an append loads each
  // new line on its own, and clearing 16 KB for each cost more than the
  // load).
  // cppcheck-suppress uninitMemberVar ; block_, as said above
  Reader(const char* bytes, size_t length)
      : stream_(nullptr), bytes_(bytes), bytesLeft_(length) {}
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
  // Skips the line breaks (and NUL bytes) in hand, and returns how many
  // lines they end as an editor counts them: CR LF, LF and CR each one.
  int64_t SkipLineBreaksCounted() {
    int64_t lines = 0;
    bool afterCr = false;
    TakeWhile([&lines, &afterCr](unsigned char c) {
      if (!LINE_BREAKS.Contains(c)) return false;
      if (c == '\r' || (c == '\n' && !afterCr)) ++lines;
      afterCr = c == '\r';
      return true;
    });
    return lines;
  }

  // Whether the stream has ended (or ended at a Ctrl-Z where told to).
  bool AtEnd() { return next_ == end_ && !Refill(); }
  // The next character, which the stream must have (!AtEnd()).
  char Peek() const { return static_cast<char>(*next_); }
  // Whether the stream ended at a Ctrl-Z where it was told to.
  bool EndedAtCtrlZ() const { return cutAtCtrlZ_; }

  // Reads the rest of the stream, from the next character, or from the
  // one after the Ctrl-Z it ended at: tells whether the line in hand holds
  // anything there, and how many lines after it hold anything but line
  // breaks (a Ctrl-Z that is the stream's last byte is its end mark, not
  // a character).
  void CountRest(bool* restOfLine, int64_t* linesAfter) {
    *restOfLine = false;
    *linesAfter = 0;
    bool lineEnded = false;
    bool inLine = false;
    bool lastIsLoneCtrlZ = false;
    const auto count = [&](const unsigned char* at, const unsigned char* end) {
      for (; at != end; ++at) {
        if (*at == '\r' || *at == '\n') {
          lineEnded = true;
          inLine = false;
          lastIsLoneCtrlZ = false;
          continue;
        }
        lastIsLoneCtrlZ = !inLine && *at == ROMDB_CTRL_Z;
        if (inLine) continue;
        inLine = true;
        if (lineEnded) {
          ++*linesAfter;
        } else {
          *restOfLine = true;
        }
      }
    };
    if (cutAtCtrlZ_) {
      count(cutAt_ + 1, blockEnd_);
    } else {
      count(next_, end_);
      if (endMarkHeld_) {
        const unsigned char ctrlZ = static_cast<unsigned char>(ROMDB_CTRL_Z);
        count(&ctrlZ, &ctrlZ + 1);
      }
    }
    if (!atStreamEnd_) {
      for (size_t got; (got = Read(block_, BLOCK_SIZE)) > 0;) {
        count(block_, block_ + got);
      }
    }
    next_ = end_ = block_;
    // A line of the one Ctrl-Z that ends the stream holds nothing.
    if (lastIsLoneCtrlZ) {
      if (lineEnded) {
        --*linesAfter;
      } else {
        *restOfLine = false;
      }
    }
  }

  // The length of the column that the last ReadToken took, of which it
  // stored at most its `max`.
  size_t LastTokenLength() const { return lastTokenLength_; }

  // Takes the characters of a column: everything up to the first tab, CR,
  // LF or NUL, which stays in the stream. Stores the first `max` of them in
  // `dest` (which has room for max + 1) and terminates it, discarding the
  // rest of a longer column; returns how many were stored.
  int ReadToken(char* dest, int max) {
    int stored = 0;
    size_t total = 0;
    do {
      const size_t length = ColumnLength(next_, end_);
      const size_t room = static_cast<size_t>(max - stored);
      const size_t kept = length < room ? length : room;
      std::memcpy(dest + stored, next_, kept);
      stored += static_cast<int>(kept);
      total += length;
      next_ += length;
      if (next_ != end_) break;
    } while (Refill());
    dest[stored] = '\0';
    lastTokenLength_ = total;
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
    if (cutAtCtrlZ_ || atStreamEnd_) return false;
    size_t length = 0;
    if (endMarkHeld_) {
      block_[length++] = static_cast<unsigned char>(ROMDB_CTRL_Z);
    }
    const size_t got = Read(block_ + length, BLOCK_SIZE - length);
    next_ = block_;
    end_ = block_;
    endMarkHeld_ = false;
    if (got == 0) {
      atStreamEnd_ = true;
      return false;
    }
    length += got;
    if (endAtCtrlZ_) return CutAtCtrlZ(length);
    if (block_[length - 1] == static_cast<unsigned char>(ROMDB_CTRL_Z)) {
      endMarkHeld_ = true;
      --length;
    }
    end_ = block_ + length;
    return true;
  }

  // Ends the block of `length` bytes at its first Ctrl-Z, if any, and the
  // stream with it; false when that leaves the block empty.
  bool CutAtCtrlZ(size_t length) {
    const void* ctrlZ = std::memchr(block_, ROMDB_CTRL_Z, length);
    blockEnd_ = block_ + length;
    end_ = block_ + length;
    if (ctrlZ != nullptr) {
      cutAt_ = static_cast<const unsigned char*>(ctrlZ);
      cutAtCtrlZ_ = true;
      end_ = cutAt_;
    }
    return end_ != block_;
  }

  // Reads up to `room` bytes of the stream to `into`; 0 at its end.
  size_t Read(unsigned char* into, size_t room) {
    if (stream_ != nullptr) {
      const size_t got = std::fread(into, 1, room, stream_);
      if (notes_ != nullptr && got > 0) {
        notes_->Bytes(reinterpret_cast<const char*>(into), got);
      }
      return got;
    }
    if (bytesLeft_ == 0) return 0;
    // Copied into the block, which has room for the search past its end.
    const size_t got = bytesLeft_ < room ? bytesLeft_ : room;
    std::memcpy(into, bytes_, got);
    std::memset(into + got, 0, SEARCH_PAST_END);
    bytes_ += got;
    bytesLeft_ -= got;
    return got;
  }

  static constexpr size_t BLOCK_SIZE = 16384;
  // How far past the characters read the column search looks.
  static constexpr size_t SEARCH_PAST_END = 16;
  FILE* stream_;
  // Without a stream, the bytes not read yet.
  const char* bytes_ = nullptr;
  size_t bytesLeft_ = 0;
  // A Ctrl-Z read as the last byte of the previous block, not handed out.
  bool endMarkHeld_ = false;
  // The stream ends at its first Ctrl-Z (endAtCtrlZ_), and has there
  // (cutAtCtrlZ_): at cutAt_ in the block, whose bytes end at blockEnd_.
  const bool endAtCtrlZ_ = false;
  RomDbNotes* const notes_ = nullptr;
  bool cutAtCtrlZ_ = false;
  const unsigned char* cutAt_ = nullptr;
  const unsigned char* blockEnd_ = nullptr;
  // A read has found the stream's end (or a read error).
  bool atStreamEnd_ = false;
  size_t lastTokenLength_ = 0;
  // The block, and room for a 16-character search past its end.
  unsigned char block_[BLOCK_SIZE + SEARCH_PAST_END];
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

// Where the load's line errors go: standard error, a text of the
// caller's, or the caller's notes with the number of the line in hand.
class Messages {
 public:
  explicit Messages(std::string* text) : text_(text) {}
  explicit Messages(RomDbNotes* notes) : notes_(notes) {}
  // Reports `format` with its one text argument, `field`.
  void Report(const char* format, const char* field) const {
    if (text_ == nullptr && notes_ == nullptr) {
      std::fprintf(stderr, format, field);
      return;
    }
    // The longest message: its format, and a name column.
    char message[128];
    std::snprintf(message, sizeof(message), format, field);
    if (notes_ != nullptr) {
      notes_->Message(line_, message);
    } else {
      *text_ += message;
    }
  }

  RomDbNotes* notes() const { return notes_; }
  // The number of the line in hand, counted only for notes.
  int64_t line() const { return line_; }
  void AddLines(int64_t lines) { line_ += lines; }

 private:
  std::string* text_ = nullptr;
  RomDbNotes* notes_ = nullptr;
  int64_t line_ = 1;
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

// Tells the notes, if any, of a column the last ReadToken cut at `width`.
void NoteCut(const Reader& reader, RomDbColumn column, size_t width,
             const Messages& messages) {
  if (messages.notes() != nullptr && reader.LastTokenLength() > width) {
    messages.notes()->Cut(messages.line(), column, reader.LastTokenLength());
  }
}

// Reads the next tab-separated file-name column into `field`. Returns false
// when the line has no such column.
bool ReadFileField(char* field, RomDbColumn column, Reader& reader,
                   const Messages& messages) {
  reader.SkipChars(TABS);
  if (reader.ReadToken(field, ROMDB_FILE_LEN) == 0) {
    return false;
  }
  NoteCut(reader, column, ROMDB_FILE_LEN, messages);
  NormalizeFileField(field);
  return true;
}

// Reads the columns after the name into `entry` and `crcText`, then
// consumes the rest of the line and the line breaks after it (counting the
// lines they end for the notes, if any).
void ReadLineColumns(RomDbEntry* entry, char* crcText, Reader& reader,
                     const Messages& messages) {
  if (ReadFileField(entry->romFile, RomDbColumn::ROM_FILE, reader, messages) &&
      ReadFileField(entry->bankswitchFile, RomDbColumn::BANKSWITCH_FILE, reader,
                    messages) &&
      ReadFileField(entry->startupFile, RomDbColumn::STARTUP_FILE, reader,
                    messages)) {
    reader.SkipChars(TABS);
    reader.ReadToken(crcText, ROMDB_CRC_LEN);
    NoteCut(reader, RomDbColumn::CRC, ROMDB_CRC_LEN, messages);
  }
  reader.SkipUntil(LINE_BREAKS);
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

// Tells the notes where a load that did not reach the end of its stream
// stopped, unless nothing was lost there.
void NoteEnd(Reader& reader, const Messages& messages) {
  RomDbNotes* const notes = messages.notes();
  RomDbStop stop = RomDbStop::CTRL_Z;
  char stopByte = ROMDB_CTRL_Z;
  if (!reader.AtEnd()) {
    stop = RomDbStop::EMPTY_NAME;
    stopByte = reader.Peek();
  } else if (!reader.EndedAtCtrlZ()) {
    return;
  }
  bool restOfLine = false;
  int64_t linesAfter = 0;
  reader.CountRest(&restOfLine, &linesAfter);
  if (restOfLine || linesAfter > 0) {
    notes->EndedEarly(messages.line(), stop, stopByte, restOfLine, linesAfter);
  }
}

RomDb* Load(Reader& reader, Messages& messages) {
  RomDbNotes* const notes = messages.notes();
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

    if (notes != nullptr) {
      NoteCut(reader, RomDbColumn::NAME, ROMDB_NAME_LEN, messages);
    }
    ReadLineColumns(working, crcText, reader, messages);
    int errors = ParseCrc(crcText, working, messages) ? 0 : 1;
    errors += CheckRomDbEntry(working, messages);
    const bool kept = errors == 0 && working->romFile[0] != '\0';
    if (notes != nullptr) {
      notes->LineRead(messages.line(), *working, kept);
      messages.AddLines(reader.SkipLineBreaksCounted());
    } else {
      reader.SkipChars(LINE_BREAKS);
    }
    if (!kept) continue;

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
  if (notes != nullptr) NoteEnd(reader, messages);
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
  Messages messages(static_cast<std::string*>(nullptr));
  return Load(reader, messages);
}

RomDb* RomDbLoadBytes(const char* bytes, size_t length, std::string* text) {
  Reader reader(bytes, length);
  Messages messages(text);
  return Load(reader, messages);
}

RomDb* RomDbLoadNoted(FILE* stream, bool endAtCtrlZ, RomDbNotes* notes) {
  Reader reader(stream, endAtCtrlZ, notes);
  Messages messages(notes);
  return Load(reader, messages);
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
