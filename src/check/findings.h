// What a check of a menu folder finds: one finding per line, each starting
// with its place in the GNU form that editors and IDEs jump to
// ("QZ7ROMDB.TXT:12: ...", "MENU.QZ7:3: ...", "GAMES/PONG.BIN: ..."), and a
// summary with the count of each kind.
#ifndef NEWENTRYFINDER_CHECK_FINDINGS_H_
#define NEWENTRYFINDER_CHECK_FINDINGS_H_

#include <cstdint>
#include <cstdio>
#include <string>

// The kinds of finding, in the order the summary lists them.
enum class FindingKind {
  // The database.
  FILE_UNREADABLE,    // a file of the folder that cannot be opened or read
  ENCODING,           // UTF-16, a UTF-8 byte-order mark, NUL bytes
  LINE_REFUSED,       // a line the load refuses, with its messages
  LOAD_ENDS_EARLY,    // a line or a Ctrl-Z where the load ends
  LINE_DROPPED,       // a line without a ROM file, dropped without a word
  CHECKSUM_REPEATED,  // a checksum listed on an earlier line too
  COLUMN_CUT,         // a column longer than the load keeps
  // The menu.
  MENU_SIZE,          // a size that is not a whole number of records
  SHORT_RECORD,       // a record shorter than 64 bytes
  EDITED_MENU,        // the signs of a menu saved by a text editor
  ROM_NAME_REFUSED,   // a ROM name the database would refuse
  PAIRING_REFUSED,    // bankswitch and startup fields the database refuses
  IMAGE_NAMED_TWICE,  // two game records naming one image
  // The images.
  IMAGE_MISSING,
  IMAGE_NOT_A_FILE,
  IMAGE_UNREADABLE,
  IMAGE_TOO_LARGE,
  IMAGE_WITHOUT_CHECKSUM,  // checksum 0 (or the failure value)
  KNOWN_UNDER_OTHER_NAME,  // its checksum listed under another ROM name
  SAME_CHECKSUM,           // two images with one checksum
  IMAGE_NOT_NAMED,         // a file in GAMES that no record names
  // The new-entries file.
  NEW_LINE_REFUSED,   // a line --append would refuse
  NOT_APPENDED,       // a line not appended yet
  NEW_LINE_NO_IMAGE,  // a ROM name that names no image of that checksum
};
constexpr int FINDING_KINDS =
    static_cast<int>(FindingKind::NEW_LINE_NO_IMAGE) + 1;

// Prints findings to a stream as they come, and counts them by kind.
class Findings {
 public:
  explicit Findings(FILE* out) : out_(out), counts_() {}

  // Prints "PLACE: TEXT" in one line.
  void Add(FindingKind kind, const std::string& place, const std::string& text);

  // The number of findings so far.
  int64_t Total() const { return total_; }
  int64_t Count(FindingKind kind) const {
    return counts_[static_cast<int>(kind)];
  }

  // Prints the summary: the total, then the count of each kind found.
  void PrintSummary() const;

  // How a kind is named in the summary.
  static const char* KindName(FindingKind kind);

 private:
  FILE* out_;
  int64_t counts_[FINDING_KINDS];
  int64_t total_ = 0;
};

// `file` and `line` as a place: "QZ7ROMDB.TXT:12".
std::string PlaceOf(const char* file, int64_t line);

// `text` in double quotation marks, with each control character, quotation
// mark and backslash written as a C escape, so that a finding stays one
// line whatever a name holds.
std::string Quoted(const std::string& text);

// A checksum as the database writes it: 8 lower-case hexadecimal digits.
std::string HexCrc(uint32_t crc);

// "1 line" or "3 lines": `count` and `noun`, with an s unless it is 1.
std::string CountOf(int64_t count, const char* noun);

#endif  // NEWENTRYFINDER_CHECK_FINDINGS_H_
