/*
 * Feeds CheckDatabase database texts held in memory and compares what it prints, character for
 * character, with the expected findings. Each test goes through CheckText, which opens the text as
 * a stream, collects the findings in a memory buffer and hands back plain copies. After that no
 * stream, buffer or database is left to release. Besides the printed text, the tests look at
 * whether a database came back, how many records it holds, and which line a checksum is traced to.
 */
#include "check/database_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/memory_file.h"

namespace {

// What a check of a database prints, and what it found.
struct DatabaseResult {
  std::string out;
  int64_t total = 0;
  bool loaded = false;
  // Stays 0 when no database came back, so read it together with loaded.
  int32_t records = 0;
  // Filled by CheckDatabase through the pointer that CheckText passes; LineOf turns a checksum
  // into a line number.
  DatabaseLines lines;
};

// The order of the closing steps matters: the output stream is closed before its buffer is copied,
// and the buffer is copied before it is freed. The database belongs to this function once
// CheckDatabase returns it, so its records are counted first and it is freed last.
DatabaseResult CheckText(const std::string& text, bool endAtCtrlZ = false) {
  DatabaseResult result;
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  Findings findings(out);
  // A copy of its own that outlives the stream opened on it.
  std::string bytes = text;
  FILE* stream = OpenMemoryFile(bytes);
  RomDb* db = CheckDatabase(stream, endAtCtrlZ, &findings, &result.lines);
  std::fclose(stream);
  std::fclose(out);
  // open_memstream sets data and size for certain only at a flush or close, so this has to follow
  // the fclose of out. Passing the size keeps any NUL byte in the output.
  result.out.assign(data, size);
  std::free(data);
  result.total = findings.Total();
  result.loaded = db != nullptr;
  if (db != nullptr) {
    result.records = RomDbCount(db);
    RomDbFree(db);
  }
  return result;
}

struct DatabaseCase {
  const char* what;
  // A std::string and not a C string, because some cases hold NUL bytes.
  std::string text;
  std::string out;
};

// The compiler passes the literal's full length, so embedded NUL bytes survive: "\0\0"_bytes is 2
// bytes long, while a std::string made from the bare literal would be empty.
std::string operator""_bytes(const char* text, size_t length) {
  return std::string(text, length);
}

const char GOOD[] = "Good\tGOOD\t-\t-\t00000001\r\n";

TEST(CheckDatabaseTest, NamesEachProblemWithItsLine) {
  const DatabaseCase cases[] = {
      {"a clean database", std::string(GOOD) + "\r\nOther\tOTHER\tB\tS\t2\n",
       ""},
      {"a refused line, with every reason and its name",
       std::string(GOOD) + "\nBad one\tA.B\tBANKF8\t-\t12x4\r\n",
       "QZ7ROMDB.TXT:3: line \"Bad one\" refused: invalid CRC: 12x4; invalid "
       "ROM file name: A.B; bankswitch file without ROM file: BANKF8; "
       "bankswitch file without startup file: BANKF8\n"},
      {"a line that ends before its checksum",
       "Few\tFEW\t-\r" + std::string(GOOD),
       "QZ7ROMDB.TXT:1: line \"Few\" refused: invalid CRC: (none: the line "
       "ends before its checksum column)\n"},
      {"a line dropped without a message", "No ROM\t-\t-\t-\t1\n",
       "QZ7ROMDB.TXT:1: line \"No ROM\" dropped without a message: it has no "
       "ROM file (its second column is - or empty)\n"},
      {"a tab-led line", std::string(GOOD) + "\tX\tX\t-\t-\t1\n\nA\n\nB\n",
       "QZ7ROMDB.TXT:2: the load ends here: this line starts with a tab, so "
       "its name column is empty and this line and the 2 lines after it are "
       "never read; write a name (or - for none) before the tab, or delete "
       "the line\n"},
      {"a line break first", "\n" + std::string(GOOD),
       "QZ7ROMDB.TXT:1: the load ends here: the file starts with a line "
       "break, so the 1 line after it is never read; delete the empty lines "
       "at its start\n"},
      {"columns cut",
       "N123456789N123456789N123456789N123456789N\tROMFILE12\t-\t-\t"
       "123456789\n",
       "QZ7ROMDB.TXT:1: the name is 41 characters long; the load keeps its "
       "first 40, \"N123456789N123456789N123456789N123456789\"\n"
       "QZ7ROMDB.TXT:1: the ROM file name is 9 characters long; the load "
       "keeps its first 8, ROMFILE1, which names another file\n"
       "QZ7ROMDB.TXT:1: the checksum is 9 characters long; the load keeps "
       "its first 8 and reads no further\n"},
      {"a checksum listed again",
       std::string(GOOD) + "Two\tTWO\t-\t-\t2\nAgain\tAGAIN\t-\t-\t1\n",
       "QZ7ROMDB.TXT:3: its checksum is listed on line 1 already: a run "
       "takes that line, and never this one\n"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + std::string(GOOD),
       "QZ7ROMDB.TXT:1: the file starts with a UTF-8 byte-order mark, which "
       "the load takes for the start of the first name; save it with "
       "Encoding ANSI or UTF-8, not UTF-8 with BOM\n"},
      {"NUL bytes", std::string(GOOD) + "Nul\tNUL\t-\t-\t3\0\n\0\0"_bytes,
       "QZ7ROMDB.TXT:2: the file holds 3 NUL bytes, the first on this line "
       "(2 at its end, as a card leaves a file that was being written when "
       "the power went off): the load takes each for a tab or a line break; "
       "delete them\n"},
      {"NUL bytes at the end only", std::string(GOOD) + "\0\0"_bytes,
       "QZ7ROMDB.TXT:2: the file ends in 2 NUL bytes, as a card leaves a "
       "file that was being written when the power went off: the lines "
       "written last may be lost; check them, and delete the NUL bytes\n"},
  };
  for (const DatabaseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const DatabaseResult result = CheckText(c.text);
    EXPECT_EQ(result.out, c.out);
    // Refused, dropped or cut lines, and even a load that ends early, still leave a database, if a
    // smaller one.
    EXPECT_TRUE(result.loaded);
  }
}

TEST(CheckDatabaseTest, RefusesUtf16AsARunDoes) {
  std::string utf16 = "\xFF\xFE";
  // Makes UTF-16 LE by putting a zero byte after each ASCII character. Going through std::string
  // leaves out the terminator of the GOOD array, which a loop over the array itself would add.
  for (const char c : std::string(GOOD)) {
    utf16 += c;
    utf16 += '\0';
  }
  const DatabaseResult result = CheckText(utf16);
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(result.out,
            "QZ7ROMDB.TXT: it is saved as UTF-16 LE (Notepad's \"Unicode\"), "
            "which newentryfinder does not read (a run stops there, and every "
            "line would read as a refused one); open it in Notepad, save it "
            "with File, Save As, Encoding ANSI or UTF-8\n");
}

// Where a Windows text stream ends at a Ctrl-Z, the lines after it are
// never read; elsewhere the Ctrl-Z is a character like another.
TEST(CheckDatabaseTest, NamesACtrlZWhereTheDatabaseEndsAtOne) {
  const std::string text =
      std::string(GOOD) + "\x1a\r\nLost\tLOST\t-\t-\t2\r\nLost\tLOST2\t-\t-\t3";
  const DatabaseResult windows = CheckText(text, true);
  EXPECT_EQ(windows.out,
            "QZ7ROMDB.TXT:2: the load ends here: a Ctrl-Z (an end-of-file "
            "mark) ends the file where Windows reads it, so the 2 lines after "
            "it are never read; delete the Ctrl-Z\n");
  EXPECT_EQ(windows.records, 1);
  const DatabaseResult elsewhere = CheckText(text, false);
  // The good line and both Lost lines; the Ctrl-Z line is refused and adds no record.
  EXPECT_EQ(elsewhere.records, 3);
  EXPECT_EQ(elsewhere.out,
            "QZ7ROMDB.TXT:2: line \"\\x1a\" refused: invalid CRC: (none: the "
            "line ends before its checksum column)\n");
  // The end mark alone loses nothing.
  EXPECT_EQ(CheckText(std::string(GOOD) + "\x1a", true).out, "");
}

TEST(CheckDatabaseTest, TellsTheLineOfTheRecordARunFinds) {
  const DatabaseResult result =
      CheckText("A\tA\t-\t-\t5\n\nB\tB\t-\t-\t7\nBad\t-\nC\tC\t-\t-\t5\n");
  EXPECT_EQ(result.lines.LineOf(5), 1);
  EXPECT_EQ(result.lines.LineOf(7), 3);
  // 0 stands for a checksum that no line holds; it cannot be mistaken for a place, as lines count
  // from 1.
  EXPECT_EQ(result.lines.LineOf(6), 0);
}

}  // namespace
