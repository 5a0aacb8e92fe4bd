#include "run/new_entry_finder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "romdb/romdb.h"
#include "support/memory_file.h"
#include "support/test_support.h"

namespace {

// Collects what a test writes to a stream.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(data_);
  }
  FILE* get() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

struct FieldCase {
  const char* text;
  unsigned width;
  const char* expected;
};

TEST(WriteFieldTest, AlignsToTabStopsOfEight) {
  const FieldCase cases[] = {
      {nullptr, 8, "-\t"},
      {"", 40, "-\t"},
      {"Seven c", 40, "Seven c\t\t\t\t\t"},
      {"Example Game", 40, "Example Game\t\t\t\t"},
      {"0123456789012345678901234567890123456789", 40,
       "0123456789012345678901234567890123456789"},
      {"ABCDEFG", 8, "ABCDEFG\t"},
      {"ABCDEFGH", 8, "ABCDEFGH"},
      {"ABCDEFGHIJ", 8, "ABCDEFGHIJ"},
      // Tabs, CR and LF are written as spaces and trailing spaces dropped,
      // so that no column splits the line; alignment counts what is
      // written.
      {"Ga\tme", 40, "Ga me\t\t\t\t\t"},
      {"Name \r\n", 40, "Name\t\t\t\t\t"},
      {"A\r\nB", 8, "A  B\t"},
      {" \t\r\n", 8, "-\t"},
      {" lead", 8, " lead\t"},
      // A Ctrl-Z ends a Windows text stream: written as a space too.
      {"Ctrl\x1aZ\x1a", 40, "Ctrl Z\t\t\t\t\t"},
  };
  NewEntryFinder finder;
  for (const FieldCase& c : cases) {
    MemoryStream out;
    finder.WriteField(out.get(), c.text, c.width);
    EXPECT_EQ(out.Text(), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(WriteEntryTest, WritesOneDatabaseLine) {
  NewEntryFinder finder;
  MemoryStream out;
  finder.WriteEntry(
      out.get(),
      MenuEntry(MenuRecord("Example Game", "EXGAME", "", "").c_str()),
      0x1A2B3C4D);
  EXPECT_EQ(out.Text(),
            "Example Game\t\t\t\t\tEXGAME\t\t-\t\t-\t\t1a2b3c4d\r\n");
}

TEST(WriteEntryTest, KeepsTheCaseOfFileNamesAndPadsTheChecksum) {
  NewEntryFinder finder;
  MemoryStream out;
  finder.WriteEntry(out.get(),
                    MenuEntry(MenuRecord("", "game", "bankbank", "st").c_str()),
                    0xab);
  EXPECT_EQ(out.Text(), "-\t\tgame\t\tbankbank\tst\t\t000000ab\r\n");
}

// What the run writes is a database line: loading it gives back the entry
// with upper-cased file names, and "-" for an empty name.
TEST(WriteEntryTest, LineLoadsBackIntoTheDatabase) {
  NewEntryFinder finder;
  MemoryStream out;
  finder.WriteEntry(
      out.get(),
      MenuEntry(MenuRecord("Space Game", "space", "bank", "go").c_str()),
      0xfedcba98);
  finder.WriteEntry(out.get(),
                    MenuEntry(MenuRecord("", "ALONE", "", "").c_str()), 1);
  std::string text = out.Text();
  FILE* in = OpenMemoryFile(text);
  RomDb* db = RomDbLoad(in);
  std::fclose(in);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->count, 2);
  const RomDbEntry* first = db->head;
  EXPECT_STREQ(first->name, "Space Game");
  EXPECT_STREQ(first->romFile, "SPACE");
  EXPECT_STREQ(first->bankswitchFile, "BANK");
  EXPECT_STREQ(first->startupFile, "GO");
  EXPECT_EQ(first->crc, 0xfedcba98u);
  const RomDbEntry* second = first->next;
  EXPECT_STREQ(second->name, "-");
  EXPECT_STREQ(second->romFile, "ALONE");
  EXPECT_STREQ(second->bankswitchFile, "");
  EXPECT_EQ(second->crc, 1u);
  RomDbFree(db);
}

}  // namespace
