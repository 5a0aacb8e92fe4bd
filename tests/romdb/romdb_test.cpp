/*
 * Checks loading a ROM database from text and finding a record by its checksum. LoadText sends the
 * text through a stream and collects what is printed on standard error; RomDbLoadBytes reads the
 * same bytes from memory and collects its messages in a string. Both give a linked list in file
 * order, from head to tail, which the tests compare with expected records or walk themselves. The
 * test that loads a database frees it with RomDbFree, after the last use of any record in it.
 */
#include "romdb/romdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "romdb/load_text.h"
#include "support/romdb_checks.h"

namespace {

// A copy of one database record that can be compared and stays valid after the database is freed.
struct Record {
  std::string name, romFile, bankswitchFile, startupFile;
  uint32_t crc;
  bool operator==(const Record& o) const {
    return name == o.name && romFile == o.romFile &&
           bankswitchFile == o.bankswitchFile && startupFile == o.startupFile &&
           crc == o.crc;
  }
};

// Lets a failed comparison print records in readable form. The stream is set back to decimal, or
// numbers printed after the checksum would come out in hex.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{\"" << r.name << "\", " << r.romFile << ", "
            << r.bankswitchFile << ", " << r.startupFile << ", " << std::hex
            << r.crc << std::dec << "}";
}

// Follows the next links from the head, so the result is in file order and a record out of place
// fails the comparison.
std::vector<Record> Records(const RomDb* db) {
  std::vector<Record> records;
  for (const RomDbEntry* e = db->head; e != nullptr; e = e->next) {
    records.push_back(
        {e->name, e->romFile, e->bankswitchFile, e->startupFile, e->crc});
  }
  return records;
}

struct LoadCase {
  const char* label;
  std::string input;
  std::vector<Record> records;
  // The exact text expected on standard error; empty means that nothing may be printed, even where
  // a line is dropped.
  std::string errors;
};

// Keeps the NUL bytes inside a literal by taking its length; a plain conversion to std::string
// would stop at the first one.
std::string operator""_s(const char* text, size_t length) {
  return std::string(text, length);
}

// Columns are name, ROM, bankswitch, startup and checksum, and a lone dash loads as an empty file
// name. Names keep 40 characters, the file names and the checksum 8, counted before the number is
// read: two spaces and 1234567 leave two spaces and 123456, thus 0x123456. A refused line prints a
// message for each problem, checksum first and then the files in column order, and gives no
// record. A line that starts with a tab ends the load, and so does a line break or NUL at the very
// start.
const LoadCase LOAD_CASES[] = {
    {"empty stream", "", {}, ""},
    {"one line with all columns",
     "Some Game\tROMA\tBANK1\tSTART1\t1a2b3c4d\n",
     {{"Some Game", "ROMA", "BANK1", "START1", 0x1a2b3c4d}},
     ""},
    {"line break at the very start ends the load",
     "\nGame\tGAME\t-\t-\t00000001\n",
     {},
     ""},
    {"line starting with a tab ends the load; earlier records stay",
     "One\tONE\t-\t-\t1\n\tTWO\t-\t-\t2\nThree\tTHREE\t-\t-\t3\n",
     {{"One", "ONE", "", "", 1}},
     ""},
    {"empty lines, CR LF and runs of tabs separate records",
     "One\t\t\tONE\t-\t\t-\t1\r\n\r\n\n\nTwo\tTWO\t-\t-\t2\r\n",
     {{"One", "ONE", "", "", 1}, {"Two", "TWO", "", "", 2}},
     ""},
    {"no file names at all is dropped without a message",
     "Nothing\t-\t-\t-\t12345678\nKept\tKEPT\t-\t-\t1\n",
     {{"Kept", "KEPT", "", "", 1}},
     ""},
    {"file names are upper-cased, checksum read in either case",
     "lower\tgame_1\tbank\tstart\tABCDEF01\n",
     {{"lower", "GAME_1", "BANK", "START", 0xabcdef01}},
     ""},
    {"a name of 45 characters keeps its first 40",
     "0123456789012345678901234567890123456789ABCDE\tG\t-\t-\t1\n",
     {{"0123456789012345678901234567890123456789", "G", "", "", 1}},
     ""},
    {"a file name of exactly 8 characters followed by a tab is whole",
     "G\tABCDEFGH\tBANKBANK\tSTARTSTA\t2\n",
     {{"G", "ABCDEFGH", "BANKBANK", "STARTSTA", 2}},
     ""},
    {"a ROM name of 10 characters keeps its first 8 silently",
     "G\tABCDEFGHIJ\t-\t-\t3\n",
     {{"G", "ABCDEFGH", "", "", 3}},
     ""},
    {"a last line without a line break is read",
     "G\tLAST\t-\t-\tffffffff",
     {{"G", "LAST", "", "", 0xffffffff}},
     ""},
    {"a name keeps its leading, inner and trailing spaces",
     " Spaced  Name  \tG\t-\t-\t4\n",
     {{" Spaced  Name  ", "G", "", "", 4}},
     ""},
    {"a line of spaces is a record without checksum",
     "     \n",
     {},
     "Error: invalid CRC: \n"},
    {"a line with only a name and a ROM name has no checksum",
     "Game\tGAME\n",
     {},
     "Error: invalid CRC: \n"},
    {"a checksum of 9 digits keeps its first 8",
     "G\tG\t-\t-\t123456789\n",
     {{"G", "G", "", "", 0x12345678}},
     ""},
    {"characters after the eighth are never looked at",
     "G\tG\t-\t-\t12345678xyz\tmore\n",
     {{"G", "G", "", "", 0x12345678}},
     ""},
    {"leading spaces count toward the 8 characters",
     "G\tG\t-\t-\t  1234567\n",
     {{"G", "G", "", "", 0x123456}},
     ""},
    {"a sign and a 0x prefix are read as the scanf conversion reads them",
     "A\tA\t-\t-\t-1\nB\tB\t-\t-\t0x1F\nC\tC\t-\t-\t+7\n",
     {{"A", "A", "", "", 0xffffffff},
      {"B", "B", "", "", 0x1f},
      {"C", "C", "", "", 7}},
     ""},
    {"a space inside the checksum is invalid",
     "G\tG\t-\t-\t1234 678\n",
     {},
     "Error: invalid CRC: 1234 678\n"},
    {"a non-hex character after the number is invalid",
     "G\tG\t-\t-\t123z\n",
     {},
     "Error: invalid CRC: 123z\n"},
    {"a ROM name with a dot",
     "G\tA.B\t-\t-\t1\n",
     {},
     "Error: invalid ROM file name: A.B\n"},
    {"a ROM name with a dash beside other characters",
     "G\tA-B\t-\t-\t1\n",
     {},
     "Error: invalid ROM file name: A-B\n"},
    {"a ROM name that starts with a dash is no \"-\"",
     "Old\t-OLD\t-\t-\t12345678\n",
     {},
     "Error: invalid ROM file name: -OLD\n"},
    {"a bankswitch name that starts with a dash is no \"-\"",
     "G\tROM\t-X\tSTART\t1\n",
     {},
     "Error: invalid bankswitch file name: -X\n"
     "Error: startup file without bankswitch file: START\n"},
    {"a bankswitch file without startup file",
     "G\tROM\tBANK\t-\t1\n",
     {},
     "Error: bankswitch file without startup file: BANK\n"},
    {"a startup file without bankswitch file",
     "G\tROM\t-\tSTART\t1\n",
     {},
     "Error: startup file without bankswitch file: START\n"},
    {"an invalid ROM name beside valid bankswitch and startup files",
     "G\tBAD.ROM\tBANK\tSTART\t1\n",
     {},
     "Error: invalid ROM file name: BAD.ROM\n"
     "Error: bankswitch file without ROM file: BANK\n"
     "Error: startup file without ROM file: START\n"},
    {"an invalid bankswitch name leaves the startup file alone",
     "G\tROM\tB.X\tSTART\t1\n",
     {},
     "Error: invalid bankswitch file name: B.X\n"
     "Error: startup file without bankswitch file: START\n"},
    {"bankswitch and startup files without ROM file",
     "G\t-\tBANK\tSTART\t1\n",
     {},
     "Error: bankswitch file without ROM file: BANK\n"
     "Error: startup file without ROM file: START\n"},
    {"name, ROM and checksum only: the checksum lands in bankswitch",
     "G\tROM\t1A2B3C4D\n",
     {},
     "Error: invalid CRC: \n"
     "Error: bankswitch file without startup file: 1A2B3C4D\n"},
    {"a dropped line leaves nothing behind for the next",
     "Bad\tROM\tBANK\tSTART\tzz\nGood\tGOOD\t-\t-\t5\n",
     {{"Good", "GOOD", "", "", 5}},
     "Error: invalid CRC: zz\n"},
    {"repeated checksums are both kept",
     "First\tA\t-\t-\t7\nSecond\tB\t-\t-\t7\n",
     {{"First", "A", "", "", 7}, {"Second", "B", "", "", 7}},
     ""},
    {"NUL ends a column and is skipped like a tab and a line break",
     "Game\0\tGAME\t-\t-\t8\0\0Next\tNEXT\t-\t-\t9\n"_s,
     {{"Game", "GAME", "", "", 8}, {"Next", "NEXT", "", "", 9}},
     ""},
    {"NUL at the very start ends the load",
     "\0Game\tGAME\t-\t-\t8\n"_s,
     {},
     ""},
    {"a Ctrl-Z that is the last byte is the end mark, not a line",
     "G\tG\t-\t-\t1\r\n\x1a",
     {{"G", "G", "", "", 1}},
     ""},
    {"a Ctrl-Z last byte ends the checksum it follows",
     "G\tG\t-\t-\tabc\x1a",
     {{"G", "G", "", "", 0xabc}},
     ""},
    {"a Ctrl-Z alone is an empty database", "\x1a", {}, ""},
    {"a Ctrl-Z before the last byte is a character like another",
     "G\tG\t-\t-\t1\n\x1a\n",
     {{"G", "G", "", "", 1}},
     "Error: invalid CRC: \n"},
    {"of two Ctrl-Z at the end, the first starts a line",
     "G\tG\t-\t-\t1\n\x1a\x1a",
     {{"G", "G", "", "", 1}},
     "Error: invalid CRC: \n"},
    {"a Ctrl-Z inside a line is part of its column",
     "G\x1a\tG\t-\t-\t1\n",
     {{"G\x1a", "G", "", "", 1}},
     ""},
};

TEST(RomDbLoadTest, ReadsAndChecksEachLine) {
  for (const LoadCase& c : LOAD_CASES) {
    std::string errors;
    RomDb* db = LoadText(c.input, &errors);
    // Stops the test here, because the lines below follow pointers inside db.
    ASSERT_NE(db, nullptr) << c.label;
    EXPECT_EQ(Records(db), c.records) << c.label;
    EXPECT_EQ(errors, c.errors) << c.label;
    EXPECT_EQ(romdb_checks::WellFormedProblem(db), "");
    RomDbFree(db);
  }
}

// Every prefix of a file is itself a file: each must load into a
// well-formed database, whatever line it cuts.
TEST(RomDbLoadTest, EveryTruncationLoadsCleanly) {
  std::string all;
  for (const LoadCase& c : LOAD_CASES) {
    // Rows that begin with a line break, a NUL or a tab are left out, since each of these ends the
    // load when it comes first.
    if (!c.input.empty() && c.input[0] != '\n' && c.input[0] != '\0' &&
        c.input[0] != '\t') {
      all += c.input;
      // Without this break, a row that ends in the middle of a line would run into the next row's
      // name.
      if (all.back() != '\n') all += '\n';
    }
  }
  // Runs from the empty text up to and including the whole one.
  for (size_t size = 0; size <= all.size(); ++size) {
    std::string errors;
    RomDb* db = LoadText(all.substr(0, size), &errors);
    ASSERT_NE(db, nullptr) << size;
    // Messages are not compared here, because a line cut in the middle may rightly be refused;
    // only the structure of the database has to hold.
    EXPECT_EQ(romdb_checks::WellFormedProblem(db), "");
    RomDbFree(db);
  }
}

// The loader reads 16,384 bytes at a time: a database whose last line has
// no line break and ends in the second block, anywhere near its start,
// loads every line whole, with nothing after the end of the file taken for
// part of it (the block still holds bytes of the one before).
TEST(RomDbLoadTest, ALastLineWithoutBreakPastTheFirstBlockLoadsWhole) {
  constexpr size_t BLOCK = 16384;
  std::string lines;
  int count = 0;
  // Leaves room for the last line. A line has at most 63 characters, so `lines` ends at BLOCK -
  // 138 or before, and the unsigned subtraction that sizes the padding gives at least 98 - 18 - 1
  // = 79 and cannot wrap.
  while (lines.size() < BLOCK - 200) {
    char line[64];
    // Checksums count up from 0x10000000, so none equals the 0xabcd of the last line.
    std::snprintf(line, sizeof(line), "Game %d\tG%d\t-\t-\t%08x\n", count,
                  count, 0x10000000u + static_cast<unsigned>(count));
    lines += line;
    ++count;
  }
  // Moves the end of the text one byte at a time across the block boundary, so that each column of
  // the last line gets split in turn. At BLOCK + 4, for example, the checksum has four digits in
  // each block.
  for (size_t end = BLOCK - 40; end <= BLOCK + 80; ++end) {
    // The last line fills up to `end`, its name padded with x.
    const std::string tail = "\tLAST\t-\t-\t0000abcd";
    const std::string last =
        "L" + std::string(end - lines.size() - tail.size() - 1, 'x') + tail;
    const std::string text = lines + last;
    ASSERT_EQ(text.size(), end);
    std::string errors;
    RomDb* db = LoadText(text, &errors);
    ASSERT_NE(db, nullptr) << end;
    EXPECT_EQ(RomDbCount(db), count + 1) << end;
    EXPECT_EQ(errors, "") << end;
    ASSERT_NE(db->tail, nullptr);
    // Stray bytes read after the end, or digits lost at the boundary, would change this value.
    EXPECT_EQ(db->tail->crc, 0xabcdu) << end;
    EXPECT_STREQ(db->tail->romFile, "LAST") << end;
    RomDbFree(db);
    std::string messages;
    // The same text again from memory, which must give the same count and no messages. The first
    // database is freed above because db is reused.
    db = RomDbLoadBytes(text.data(), text.size(), &messages);
    ASSERT_NE(db, nullptr) << end;
    EXPECT_EQ(RomDbCount(db), count + 1) << end;
    EXPECT_EQ(messages, "") << end;
    RomDbFree(db);
  }
}

// Where a Ctrl-Z falls at the end of one of the loader's blocks, only the
// stream's end tells whether it is the end mark: the file's last byte is,
// through a stream and from bytes alike, and one that more bytes follow
// starts the next line's name.
TEST(RomDbLoadTest, ACtrlZAtABlocksEndIsTheEndMarkOnlyAtTheFilesEnd) {
  constexpr size_t BLOCK = 16384;
  std::string lines;
  while (lines.size() < BLOCK - 100) lines += "Game\tGAME\t-\t-\t00000001\n";
  // Offset BLOCK - 1 is the last byte of the first block and BLOCK the first of the second; one
  // more offset on each side is tried as well.
  for (size_t at = BLOCK - 2; at <= BLOCK + 1; ++at) {
    // The Ctrl-Z at offset `at`, led by a line padded with x.
    const std::string pad = "\tPAD\t-\t-\t2\n";
    const std::string before =
        lines + std::string(at - lines.size() - pad.size(), 'x') + pad;
    ASSERT_EQ(before.size(), at);
    const std::string last = before + "\x1a";
    // The same bytes with a line after them: the Ctrl-Z is no longer last and becomes the first
    // character of that line's name.
    const std::string more = last + "Zed\tZED\t-\t-\t3\n";
    for (const std::string* text : {&last, &more}) {
      // Tells the two texts apart by address: true for the one that ends with the Ctrl-Z.
      const bool ends = text == &last;
      SCOPED_TRACE(std::to_string(at) + (ends ? " last" : " more"));
      std::string errors;
      RomDb* db = LoadText(*text, &errors);
      ASSERT_NE(db, nullptr);
      std::string messages;
      RomDb* fromBytes = RomDbLoadBytes(text->data(), text->size(), &messages);
      ASSERT_NE(fromBytes, nullptr);
      EXPECT_EQ(Records(fromBytes), Records(db));
      EXPECT_EQ(errors, "");
      EXPECT_EQ(messages, "");
      ASSERT_NE(db->tail, nullptr);
      // As an end mark the Ctrl-Z adds no record, so the padded line stays the last one.
      EXPECT_STREQ(db->tail->romFile, ends ? "PAD" : "ZED");
      if (!ends) {
        EXPECT_STREQ(db->tail->name, "\x1aZed");
      }
      EXPECT_EQ(db->tail->crc, ends ? 2u : 3u);
      RomDbFree(db);
      RomDbFree(fromBytes);
    }
  }
}

TEST(RomDbFindByCrcTest, ReturnsTheFirstRecordInFileOrder) {
  std::string errors;
  RomDb* db =
      LoadText("A\tA\t-\t-\t7\nB\tB\t-\t-\t8\nC\tC\t-\t-\t7\n", &errors);
  ASSERT_NE(db, nullptr);
  // Both A and C carry checksum 7; the earlier one must be returned.
  const RomDbEntry* found = RomDbFindByCrc(db, 7);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->romFile, "A");
  ASSERT_NE(RomDbFindByCrc(db, 8), nullptr);
  EXPECT_STREQ(RomDbFindByCrc(db, 8)->romFile, "B");
  EXPECT_EQ(RomDbFindByCrc(db, 9), nullptr);
  RomDbFree(db);
}

// The lookup answers from an index; it must give what the walk from the
// head gives, the first record in file order, also where many checksums
// repeat and many share their low or high bits (which crowds them into a
// few of the index's buckets).
TEST(RomDbFindByCrcTest, AgreesWithTheWalkWhereChecksumsRepeat) {
  std::string text;
  std::vector<uint32_t> probes;
  for (uint32_t i = 0; i < 3000; ++i) {
    // Every third checksum has only its top byte set, such as 0x03000000 for i = 3, so these share
    // their low 24 bits. The others repeat one number in both halves, such as 0x00050005 for i =
    // 5. With 101 and 997 different values for 3000 records, many checksums occur several times.
    const uint32_t crc = i % 3 == 0 ? (i % 101) << 24 : (i % 997) * 0x10001u;
    char line[64];
    std::snprintf(line, sizeof(line), "Game %u\tR%u\t-\t-\t%08x\n", i, i, crc);
    text += line;
    probes.push_back(crc);
    // This probe and the next are misses: no stored checksum is one above another, and none has
    // its top bit set, the highest being 0x64000000. They check that the index also answers null
    // where the walk finds nothing.
    probes.push_back(crc + 1);
    probes.push_back(crc ^ 0x80000000u);
  }
  std::string errors;
  RomDb* db = LoadText(text, &errors);
  ASSERT_NE(db, nullptr);
  // Records with equal checksums are all kept, not merged.
  ASSERT_EQ(db->count, 3000);
  for (uint32_t crc : probes) {
    const RomDbEntry* first = db->head;
    while (first != nullptr && first->crc != crc) first = first->next;
    // Compares pointers, so a later record with the same checksum does not pass for the first one.
    ASSERT_EQ(RomDbFindByCrc(db, crc), first) << std::hex << crc;
  }
  RomDbFree(db);
}

TEST(RomDbFindByCrcTest, FindsNothingInAnEmptyDatabase) {
  std::string errors;
  RomDb* db = LoadText("", &errors);
  // An empty text still gives a database, one without records, and it has to be freed like any
  // other.
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->count, 0);
  EXPECT_EQ(RomDbFindByCrc(db, 0), nullptr);
  EXPECT_EQ(RomDbFindByCrc(db, 0xffffffff), nullptr);
  RomDbFree(db);
}

}  // namespace
