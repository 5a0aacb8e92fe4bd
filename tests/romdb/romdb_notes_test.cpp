// The load with notes: every line named by the number an editor shows, and
// the same records and messages as the load of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "romdb/load_text.h"
#include "romdb/romdb.h"
#include "support/memory_file.h"

namespace {

// Writes down each note as one line of text.
class NotesLog : public RomDbNotes {
 public:
  std::vector<std::string> log;
  std::string messages;  // the messages alone, as the load prints them

  void Message(int64_t line, const char* message) override {
    messages += message;
    std::string text = message;
    text.pop_back();  // its line break
    Add(line, text);
  }
  void Cut(int64_t line, RomDbColumn column, size_t length) override {
    static const char* const NAMES[] = {"name", "ROM", "bankswitch", "startup",
                                        "CRC"};
    Add(line, std::string("cut ") + NAMES[static_cast<int>(column)] + " " +
                  std::to_string(length));
  }
  void LineRead(int64_t line, const RomDbEntry& entry, bool kept) override {
    Add(line, std::string(kept ? "kept " : "dropped ") + entry.name);
  }
  void EndedEarly(int64_t line, RomDbStop stop, char stopByte, bool restOfLine,
                  int64_t linesAfter) override {
    Add(line, std::string("ended at ") +
                  (stop == RomDbStop::CTRL_Z ? "Ctrl-Z" : "empty name") +
                  " byte " + std::to_string(static_cast<int>(stopByte)) +
                  (restOfLine ? ", rest of line" : "") + ", " +
                  std::to_string(linesAfter) + " after");
  }

 private:
  void Add(int64_t line, const std::string& text) {
    log.push_back(std::to_string(line) + ": " + text);
  }
};

// The records of `db` as "name/ROM/crc" texts.
std::vector<std::string> RecordTexts(const RomDb* db) {
  std::vector<std::string> texts;
  for (const RomDbEntry* e = db->head; e != nullptr; e = e->next) {
    texts.push_back(std::string(e->name) + "/" + e->romFile + "/" +
                    std::to_string(e->crc));
  }
  return texts;
}

// Loads `text` with notes (ending at a Ctrl-Z when `endAtCtrlZ`), and
// checks that without `endAtCtrlZ` the records and messages are those of
// the run's load.
std::vector<std::string> Notes(const std::string& text,
                               bool endAtCtrlZ = false) {
  std::string buffer = text;
  FILE* stream = OpenMemoryFile(buffer);
  NotesLog notes;
  RomDb* db = RomDbLoadNoted(stream, endAtCtrlZ, &notes);
  std::fclose(stream);
  EXPECT_NE(db, nullptr);
  if (db == nullptr) return notes.log;
  if (!endAtCtrlZ) {
    std::string errors;
    RomDb* plain = LoadText(text, &errors);
    EXPECT_EQ(RecordTexts(db), RecordTexts(plain));
    EXPECT_EQ(notes.messages, errors);
    RomDbFree(plain);
  }
  RomDbFree(db);
  return notes.log;
}

using Log = std::vector<std::string>;

TEST(RomDbLoadNotedTest, NumbersLinesAsAnEditorDoes) {
  // LF, CR LF, CR, blank lines, and a NUL among the line breaks.
  EXPECT_EQ(Notes("A\tA\t-\t-\t1\n"
                  "B\tB\t-\t-\t2\r\n"
                  "\r\n\n"
                  "C\tC\t-\t-\tx\r"
                  "\r"
                  "D\tD\t-\t-\t4\n\r"
                  "E\t-\t-\t-\t5\r\n\0\r\n"
                  "F\tF\t-\t-\t6"_s),
            (Log{"1: kept A", "2: kept B", "5: Error: invalid CRC: x",
                 "5: dropped C", "7: kept D", "9: dropped E", "11: kept F"}));
}

TEST(RomDbLoadNotedTest, NamesEveryMessageOfARefusedLine) {
  EXPECT_EQ(Notes("Ok\tOK\t-\t-\t1\nBad\tA.B\tBANK\tSTART\n"),
            (Log{"1: kept Ok", "2: Error: invalid CRC: ",
                 "2: Error: invalid ROM file name: A.B",
                 "2: Error: bankswitch file without ROM file: BANK",
                 "2: Error: startup file without ROM file: START",
                 "2: dropped Bad"}));
}

TEST(RomDbLoadNotedTest, TellsOfEveryColumnCut) {
  const std::string name45(45, 'n');
  EXPECT_EQ(Notes(name45 + "\tROMFILE10\tBANKFILE9\tSTARTUP10\t123456789\n"),
            (Log{"1: cut name 45", "1: cut ROM 9", "1: cut bankswitch 9",
                 "1: cut startup 9", "1: cut CRC 9",
                 "1: kept " + name45.substr(0, 40)}));
  // Exactly as wide as kept: nothing cut.
  EXPECT_EQ(Notes(std::string(40, 'n') + "\tROMFILE8\t-\t-\t12345678\n"),
            (Log{"1: kept " + std::string(40, 'n')}));
}

TEST(RomDbLoadNotedTest, TellsWhereTheLoadEndsEarly) {
  struct Case {
    const char* label;
    std::string text;
    Log log;
  };
  const Case cases[] = {
      {"a line that starts with a tab",
       "A\tA\t-\t-\t1\n\tB\tB\t-\t-\t2\n\nC\tC\t-\t-\t3\r\nD\n",
       {"1: kept A", "2: ended at empty name byte 9, rest of line, 2 after"}},
      {"a line of tabs alone, last",
       "A\tA\t-\t-\t1\r\n\t\t",
       {"1: kept A", "2: ended at empty name byte 9, rest of line, 0 after"}},
      {"a line break at the very start",
       "\r\nA\tA\t-\t-\t1\n",
       {"1: ended at empty name byte 13, 1 after"}},
      {"a NUL at the very start",
       "\0A\tA\t-\t-\t1\n"_s,
       {"1: ended at empty name byte 0, rest of line, 0 after"}},
      {"line breaks alone: nothing lost", "\n\r\n", {}},
      {"the end mark after a tab-led line holds nothing",
       "\tA\n\x1a",
       {"1: ended at empty name byte 9, rest of line, 0 after"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Notes(c.text), c.log) << c.label;
  }
}

TEST(RomDbLoadNotedTest, EndsAtTheFirstCtrlZWhereTold) {
  const std::string text =
      "A\tA\t-\t-\t1\nB\tB\t-\t-\t2\x1a"
      "3\n\nC\tC\t-\t-\t3\nD\tD\t-\t-\t4\n";
  EXPECT_EQ(Notes(text, true),
            (Log{"1: kept A", "2: kept B",
                 "2: ended at Ctrl-Z byte 26, rest of line, 2 after"}));
  // Elsewhere it is a character like another.
  EXPECT_EQ(Notes(text, false),
            (Log{"1: kept A",
                 "2: Error: invalid CRC: 2\x1a"
                 "3",
                 "2: dropped B", "4: kept C", "5: kept D"}));
  // Followed by nothing, or by line breaks only, it loses nothing.
  EXPECT_EQ(Notes("A\tA\t-\t-\t1\n\x1a", true), (Log{"1: kept A"}));
  EXPECT_EQ(Notes("A\tA\t-\t-\t1\n\x1a\r\n\r\n", true), (Log{"1: kept A"}));
}

// Line breaks, cuts and the rest counted across the load's blocks.
TEST(RomDbLoadNotedTest, CountsAcrossTheLoadsBlocks) {
  constexpr size_t BLOCK = 16384;
  for (size_t pad = 0; pad < 3; ++pad) {
    std::string text;
    size_t lines = 0;
    while (text.size() < BLOCK - 30) {
      text += "Game\tGAME\t-\t-\t00000001\r\n";
      ++lines;
    }
    // A long name across the first block's end, and a CR LF across the
    // second's (or just before it).
    const size_t nameLength = BLOCK + 40 - text.size();
    text += std::string(nameLength, 'n') + "\tX\t-\t-\t1\n";
    const size_t crAt = 2 * BLOCK - 1 - pad;
    const size_t yLength = crAt - 8 - text.size();
    text += std::string(yLength, 'y') + "\tY\t-\t-\t2\r\n";
    text += "\tstop\n" + std::string(BLOCK, 'z') + "\nlast\n";
    const Log log = Notes(text, pad == 2);
    ASSERT_EQ(log.size(), lines + 5) << pad;
    const auto at = [lines](size_t n, const std::string& what) {
      return std::to_string(lines + n) + ": " + what;
    };
    EXPECT_EQ(log[lines - 1], at(0, "kept Game"));
    EXPECT_EQ(log[lines], at(1, "cut name " + std::to_string(nameLength)));
    EXPECT_EQ(log[lines + 1], at(1, "kept " + std::string(40, 'n')));
    EXPECT_EQ(log[lines + 2], at(2, "cut name " + std::to_string(yLength)));
    EXPECT_EQ(log[lines + 3], at(2, "kept " + std::string(40, 'y')));
    EXPECT_EQ(log[lines + 4],
              at(3, "ended at empty name byte 9, rest of line, 2 after"));
  }
}

}  // namespace
