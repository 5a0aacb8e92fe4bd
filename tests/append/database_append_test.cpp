#include "append/database_append.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "romdb/romdb.h"

namespace {

// A line as a run writes it.
const std::string ROBOT =
    "Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t92942585\r\n";
const std::string MAZE = "Maze\t\t\t\t\tMAZE\t\t-\t\t-\t\t8fcc79c8\r\n";
const std::string DATABASE = "Maze\tMAZE\t-\t-\t8fcc79c8\n";

// The bytes of `text`, NUL bytes and all.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// `text` (ASCII) in UTF-16, little or big endian, with its byte-order mark.
std::string Utf16(const std::string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
  for (const char c : text) {
    bytes += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return bytes;
}

// `text` (ASCII) in UTF-16 without a byte-order mark.
std::string Utf16Unmarked(const std::string& text, bool bigEndian) {
  return Utf16(text, bigEndian).substr(2);
}

// What a refusal of a file that ends in NUL bytes says, after the number
// of the line where they start.
const std::string NUL_PADDING =
    "it ends in NUL bytes, as a card leaves a file that was being written "
    "when the power went off: the lines written last may be lost; check "
    "them, delete the NUL bytes (after the last line), and append again";

// What a refusal of a checksum not written as a run writes it says.
std::string NotAWholeChecksum(const std::string& checksum) {
  return "line 1: the checksum \"" + checksum +
         "\" is not 8 hexadecimal digits, as a run writes it";
}

// `lines` with each CR LF as `lineEnd`.
std::string WithLineEnds(std::string lines, const std::string& lineEnd) {
  for (size_t at = 0; (at = lines.find("\r\n", at)) != std::string::npos;
       at += lineEnd.size()) {
    lines.replace(at, 2, lineEnd);
  }
  return lines;
}

// What a refusal of a line that looks cut short says, after its number.
const std::string CUT_SHORT =
    "it looks cut short (no line break at its end, and no checksum of 8 "
    "hexadecimal digits as its fifth column): complete it or delete it, and "
    "append again (a new run of newentryfinder would write NEWDBENTRIES.TXT "
    "anew, without what you filled in)";
// What a refusal of a file saved in an encoding the database cannot hold
// ends with.
const std::string SAVE_AS =
    ": open it in Notepad, save it with File, Save As, Encoding ANSI or "
    "UTF-8, and append again";

struct RefusedCase {
  const char* what;
  std::string newLines;
  std::string error;
};

TEST(PlanAppendTest, ARefusedLineIsNamedWithWhyAndNothingIsPlanned) {
  const RefusedCase cases[] = {
      {"bad bankswitch field", "A\tROM\tB.1\tS\t12345678\r\n",
       "line 1: invalid bankswitch file name: B.1; startup file without "
       "bankswitch file: S"},
      {"missing checksum", ROBOT + "A\tROM\t-\t-\r\n",
       "line 2: it has 4 columns, not 5 (name, ROM file, bankswitch file, "
       "startup file, checksum, parted by tabs)"},
      {"checksum not a number", "A\tROM\t-\t-\t-\r\n",
       "line 1: invalid CRC: -"},
      {"cut short in the checksum", ROBOT + "A\tROM\t-\t-\t1234",
       "line 2: " + CUT_SHORT},
      {"cut short in the name, blanks and a Ctrl-Z after it",
       ROBOT + "Robot Ta  \x1a", "line 2: " + CUT_SHORT},
      {"cut short after 8 digits of a column not the fifth",
       "A\tROM\t-\t12345678", "line 1: " + CUT_SHORT},
      {"cut short after CR-only lines", "A\tA\t-\t-\t12345678\rB\tB\t-",
       "line 2: " + CUT_SHORT},
      {"tab-led", "\r\n\tA\tROM\t-\t-\t12345678\r\n",
       "line 2: it starts with a tab: its name column is empty (write - for "
       "no name), and the database would end there"},
      {"tabs turned into spaces by an editor",
       "Robot Tank                              ROBOTANK        -       "
       "        -               92942585\r\n",
       "line 1: it has 1 column: an editor may have turned its tabs into "
       "spaces"},
      {"some tabs turned into spaces",
       "Robot Tank\tROBOTANK        -               -\t92942585\r\n",
       "line 1: it has 3 columns: an editor may have turned its tabs into "
       "spaces"},
      {"one column", "Robot Tank\r\n",
       "line 1: it has 1 column, not 5 (name, ROM file, bankswitch file, "
       "startup file, checksum, parted by tabs)"},
      {"six columns", "A\tROM\t-\t-\t12345678\tmore\r\n",
       "line 1: it has 6 columns, not 5 (name, ROM file, bankswitch file, "
       "startup file, checksum, parted by tabs)"},
      {"no ROM file", "A\t-\t-\t-\t12345678\r\n",
       "line 1: it has no ROM file (the second column is - or empty)"},
      {"checksum cut", "A\tROM\t-\t-\t123456789\r\n",
       "line 1: the checksum \"123456789\" is longer than 8 characters"},
      {"Ctrl-Z inside a line",
       "A\tROM\t-\t-\t1234\x1a"
       "5678\r\n",
       "line 1: it holds an end-of-file mark (Ctrl-Z)"},
      // The loader takes a NUL for a tab: at a column's end it would go
      // into the database unseen, with the rest of the line.
      {"NUL after the name", Bytes("Gamma\0\tROM\t-\t-\t12345678\r\n"),
       "line 1: it holds a NUL byte"},
      {"NUL in the name", Bytes("Ga\0mma\tROM\t-\t-\t12345678\r\n"),
       "line 1: it holds a NUL byte"},
      {"Ctrl-Z on a line of its own before the last", ROBOT + "\x1a\r\n" + MAZE,
       "line 2: it holds an end-of-file mark (Ctrl-Z)"},
      {"a CR ends a line, as the loader ends it there",
       "A\tROM\r\t-\t-\t12345678\r\n",
       "line 1: it has 2 columns, not 5 (name, ROM file, bankswitch file, "
       "startup file, checksum, parted by tabs)"},
      {"lines counted as an editor shows them: CR LF, CR and LF",
       "A\tA\t-\t-\t00000001\r\n\rB\tB\t-\t-\t00000002\n\n\rC\tC.C\t-\t-\t"
       "00000003\r\n",
       "line 6: invalid ROM file name: C.C"},
      {"a ROM file name cut", "A\tROBOTANKS\t-\t-\t12345678\r\n",
       "line 1: the ROM file \"ROBOTANKS\" is longer than 8 characters"},
      {"spaces before the checksum", "A\tROM\t-\t-\t  12345678\r\n",
       "line 1: the checksum \"  12345678\" is longer than 8 characters"},
      {"UTF-16 LE with a character beyond ASCII",
       Utf16(ROBOT + "Caf", false) + std::string("\xe9\0", 2) +
           Utf16("\tCAFE\t-\t-\t12345678\r\n", false),
       "line 2: it holds a character other than ASCII, and the file is saved "
       "as UTF-16 LE (Notepad's \"Unicode\"), which the database cannot hold "
       "as it is" +
           SAVE_AS},
      {"UTF-16 BE with a character beyond ASCII, after CR-only lines",
       Utf16("A\tA\t-\t-\t1\r\r", true) + std::string("\x30\xb2", 2),
       "line 3: it holds a character other than ASCII, and the file is saved "
       "as UTF-16 BE (Notepad's \"Unicode big endian\"), which the database "
       "cannot hold as it is" +
           SAVE_AS},
      {"UTF-16 LE of an odd length", Utf16(ROBOT, false) + "\n",
       "is saved as UTF-16 LE (Notepad's \"Unicode\") but its last character "
       "is cut short" +
           SAVE_AS},
      // Editors' and cards' forms that would otherwise look cut short.
      {"UTF-16 LE without a byte-order mark", Utf16Unmarked(ROBOT, false),
       "is saved as UTF-16 LE (Notepad's \"Unicode\") without a byte-order "
       "mark, which newentryfinder does not read" +
           SAVE_AS},
      {"UTF-16 BE without a byte-order mark", Utf16Unmarked(ROBOT + MAZE, true),
       "is saved as UTF-16 BE (Notepad's \"Unicode big endian\") without a "
       "byte-order mark, which newentryfinder does not read" +
           SAVE_AS},
      {"NUL padding after the last line", ROBOT + std::string(4096, '\0'),
       "line 2: " + NUL_PADDING},
      {"NUL padding in a line cut short",
       ROBOT + "Maze\tMA" + std::string(3, '\0'), "line 2: " + NUL_PADDING},
      {"one NUL byte after the last line", ROBOT + MAZE + std::string(1, '\0'),
       "line 3: " + NUL_PADDING},
      {"NUL padding after UTF-16 with its byte-order mark",
       Utf16(ROBOT, false) + std::string(6, '\0'), "line 2: " + NUL_PADDING},
      // The loader takes each of these, as another value than a run wrote
      // or with a digit lost.
      {"a checksum with a minus", "A\tROM\t-\t-\t-1234567\r\n",
       NotAWholeChecksum("-1234567")},
      {"a checksum with a plus", "A\tROM\t-\t-\t+1234567\r\n",
       NotAWholeChecksum("+1234567")},
      {"a checksum with 0x", "A\tROM\t-\t-\t0x12345\r\n",
       NotAWholeChecksum("0x12345")},
      {"a checksum with 0X, of 8 characters", "A\tROM\t-\t-\t0X123456\r\n",
       NotAWholeChecksum("0X123456")},
      {"a checksum with a space before it", "A\tROM\t-\t-\t 1234567\r\n",
       NotAWholeChecksum(" 1234567")},
      {"a checksum of 7 digits", "A\tROM\t-\t-\t1234567\r\n",
       NotAWholeChecksum("1234567")},
      {"a checksum of 1 digit", "A\tROM\t-\t-\t0\r\n", NotAWholeChecksum("0")},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AppendPlan plan = PlanAppend(DATABASE, c.newLines);
    EXPECT_FALSE(plan.accepted);
    EXPECT_FALSE(plan.faultInDatabase);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_EQ(plan.database, "");
  }
}

// Every line refused is named, in file order, with the first as the error;
// the lines taken between them are not planned either.
TEST(PlanAppendTest, EveryRefusedLineIsNamed) {
  const AppendPlan plan = PlanAppend(
      DATABASE, "A\tROM\t-\t-\r\n" + ROBOT + "\tB\tROM\t-\t-\t1\r\n" +
                    "C\tC.C\t-\t-\t2\r\n" + MAZE + "D\tROM\t-\t-\t12");
  EXPECT_FALSE(plan.accepted);
  const std::vector<std::string> refused = {
      "line 1: it has 4 columns, not 5 (name, ROM file, bankswitch file, "
      "startup file, checksum, parted by tabs)",
      "line 3: it starts with a tab: its name column is empty (write - for "
      "no name), and the database would end there",
      "line 4: invalid ROM file name: C.C", "line 6: " + CUT_SHORT};
  EXPECT_EQ(plan.refused, refused);
  EXPECT_EQ(plan.error, refused.front());
  EXPECT_EQ((std::make_pair(plan.appended, plan.database)),
            (std::make_pair(0, std::string())));
}

// The lines and their problems, as the check of a folder reads them.
TEST(NewEntriesLineProblemTest, GivesTheRecordOfALineTaken) {
  std::vector<NewEntriesLine> lines;
  std::string error;
  ASSERT_TRUE(ReadNewEntriesLines(
      "\xef\xbb\xbf" + ROBOT + "\r\nX\tA.B\t-\t-\t1\r\nM\tM\t-\t-\t1", &lines,
      &error));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      (std::vector<int>{lines[0].number, lines[1].number, lines[2].number}),
      (std::vector<int>{1, 3, 4}));
  RomDbEntry record{};
  EXPECT_EQ(NewEntriesLineProblem(lines[0], &record), "");
  EXPECT_EQ(record.crc, 0x92942585u);
  EXPECT_STREQ(record.romFile, "ROBOTANK");
  EXPECT_EQ(NewEntriesLineProblem(lines[1], nullptr),
            "invalid ROM file name: A.B");
  EXPECT_EQ(NewEntriesLineProblem(lines[2], nullptr), CUT_SHORT);
  EXPECT_FALSE(ReadNewEntriesLines(
      Utf16("Caf", false) + std::string("\xe9\0", 2), &lines, &error));
}

struct TakenCase {
  const char* what;
  std::string newLines;
  std::string appended;  // the lines that go into the database
};

// What editors and tools make of the new-entries file, each taken as the
// lines it holds, into a database of CR LF lines.
TEST(PlanAppendTest, EditedNewEntriesFilesGiveTheirLines) {
  const std::string robot = ROBOT.substr(0, ROBOT.size() - 2);
  const std::string pixel = "Pixel\tPIXEL_1\t-\t-\t0badcafe";
  const std::string forty = "Forty Characters Of Name To Fill Column";
  const std::string both = ROBOT + pixel + "\r\n";
  const TakenCase cases[] = {
      {"as a run writes it", both, both},
      {"the last line without a line break", ROBOT + pixel, both},
      {"blanks after the last line, which has no break", robot + " \t ", ROBOT},
      {"blanks and blank lines after the last line",
       ROBOT + "  \r\n\r\n \t \r\n\n", ROBOT},
      {"blank lines between lines",
       "\r\n   \r\n" + ROBOT + "\t\r\n\r\n" + pixel, both},
      {"a final Ctrl-Z", both + "\x1a", both},
      {"a final Ctrl-Z right after the last line", ROBOT + pixel + "\x1a",
       both},
      {"a final Ctrl-Z and a line break after it", both + "\x1a\r\n", both},
      {"CR-only line ends", robot + "\r" + pixel + "\r", both},
      {"LF-only line ends", robot + "\n" + pixel + "\n", both},
      {"UTF-16 LE with its byte-order mark", Utf16(both, false), both},
      {"UTF-16 BE with its byte-order mark, no last break",
       Utf16(ROBOT + pixel, true), both},
      {"UTF-16 LE with CR-only lines and a final Ctrl-Z",
       Utf16(robot + "\r" + pixel + "\r\x1a", false), both},
      {"a UTF-8 byte-order mark", "\xef\xbb\xbf" + both, both},
      {"a doubled UTF-8 byte-order mark", "\xef\xbb\xbf\xef\xbb\xbf" + both,
       both},
      {"upper-case checksum digits", "Pixel\tPIXEL_1\t-\t-\t0BADCAFE\r\n",
       "Pixel\tPIXEL_1\t-\t-\t0BADCAFE\r\n"},
      {"a UTF-8 byte-order mark before a name of 40 characters",
       "\xef\xbb\xbf" + forty + "\tFORTY\t-\t-\t00004040\r\n",
       forty + "\tFORTY\t-\t-\t00004040\r\n"},
      {"a name longer than 40 characters: the database keeps 40",
       forty + "+ more\tFORTY\t-\t-\t00004040\r\n",
       forty + "+ more\tFORTY\t-\t-\t00004040\r\n"},
      {"spaces after the checksum", robot + "   \r\n" + pixel + " \t ", both},
  };
  const std::string database = "Maze\tMAZE\t-\t-\t8fcc79c8\r\n";
  for (const TakenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AppendPlan plan = PlanAppend(database, c.newLines);
    EXPECT_TRUE(plan.accepted) << plan.error;
    EXPECT_EQ(plan.database, database + c.appended);
  }
}

TEST(PlanAppendTest, DuplicatesOfTheDatabaseAndOfEarlierLinesArePassedOver) {
  const std::string twin = "Twin\t\t\t\t\tTWIN\t\t-\t\t-\t\t92942585\r\n";
  const AppendPlan plan = PlanAppend(DATABASE, MAZE + ROBOT + "\r\n" + twin);
  ASSERT_TRUE(plan.accepted) << plan.error;
  EXPECT_EQ(plan.appended, 1);
  EXPECT_EQ(plan.alreadyListed, 1);
  EXPECT_EQ(plan.repeated, 1);
  EXPECT_EQ(plan.database, DATABASE + WithLineEnds(ROBOT, "\n"));

  const AppendPlan nothing = PlanAppend(DATABASE + ROBOT, ROBOT + MAZE);
  ASSERT_TRUE(nothing.accepted);
  EXPECT_EQ(nothing.appended, 0);
  EXPECT_EQ(nothing.alreadyListed, 2);
  EXPECT_EQ(nothing.database, "");
  const AppendPlan empty = PlanAppend(DATABASE, "");
  EXPECT_TRUE(empty.accepted);
  EXPECT_EQ(empty.appended, 0);
}

struct ComposedCase {
  const char* what;
  std::string database;
  std::string expected;
};

// The new lines end as most of the database's lines do (CR LF where they
// are as many, and where the database has no line end at all).
TEST(PlanAppendTest, NewLinesFollowTheLastLineAndPrecedeAnEndMark) {
  const std::string maze = "Maze\tMAZE\t-\t-\t8fcc79c8";
  const std::string ball = "Ball\tBALL\t-\t-\t0000ba11";
  const ComposedCase cases[] = {
      {"empty database", "", ROBOT},
      {"LF lines", maze + "\n", maze + "\n" + WithLineEnds(ROBOT, "\n")},
      {"CR lines", maze + "\r", maze + "\r" + WithLineEnds(ROBOT, "\r")},
      {"LF lines, the last without a break", ball + "\n" + maze,
       ball + "\n" + maze + "\n" + WithLineEnds(ROBOT, "\n")},
      {"mostly LF lines", ball + "\r\n" + ball + "\n" + maze + "\n",
       ball + "\r\n" + ball + "\n" + maze + "\n" + WithLineEnds(ROBOT, "\n")},
      {"as many LF as CR LF lines", ball + "\n" + maze + "\r\n",
       ball + "\n" + maze + "\r\n" + ROBOT},
      {"LF lines and a Ctrl-Z at the end", maze + "\n\x1a",
       maze + "\n" + WithLineEnds(ROBOT, "\n") + "\x1a"},
      {"last line without a break", "Maze\tMAZE\t-\t-\t8fcc79c8",
       "Maze\tMAZE\t-\t-\t8fcc79c8\r\n" + ROBOT},
      {"CR LF lines", "Maze\tMAZE\t-\t-\t8fcc79c8\r\n",
       "Maze\tMAZE\t-\t-\t8fcc79c8\r\n" + ROBOT},
      {"Ctrl-Z at the end", "Maze\tMAZE\t-\t-\t8fcc79c8\r\n\x1a",
       "Maze\tMAZE\t-\t-\t8fcc79c8\r\n" + ROBOT + "\x1a"},
      {"Ctrl-Z after a line without a break", "Maze\tMAZE\t-\t-\t8fcc79c8\x1a",
       "Maze\tMAZE\t-\t-\t8fcc79c8\r\n" + ROBOT + "\x1a"},
      // Windows reads no further than the first mark.
      {"two Ctrl-Z at the end", DATABASE + "\x1a\x1a",
       DATABASE + WithLineEnds(ROBOT, "\n") + "\x1a\x1a"},
      {"Ctrl-Z, a line break, Ctrl-Z", DATABASE + "\x1a\r\n\x1a",
       DATABASE + WithLineEnds(ROBOT, "\n") + "\x1a\r\n\x1a"},
  };
  for (const ComposedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AppendPlan plan = PlanAppend(c.database, ROBOT);
    ASSERT_TRUE(plan.accepted) << plan.error;
    EXPECT_EQ(plan.appended, 1);
    EXPECT_EQ(plan.database, c.expected);
  }
}

TEST(PlanAppendTest, ADatabaseThatWouldNotLoadTheNewLinesIsRefused) {
  for (const std::string& database :
       {std::string("\r\nMaze\tMAZE\t-\t-\t8fcc79c8\r\n"),
        DATABASE + "\tstops here\r\n",
        DATABASE + "\x1a" + "After\tAFTER\t-\t-\t12345678\r\n",
        // What stands between two marks is past the end on Windows too.
        DATABASE + "\x1a" + "junk\x1a"}) {
    SCOPED_TRACE(database);
    const AppendPlan plan = PlanAppend(database, ROBOT);
    EXPECT_FALSE(plan.accepted);
    EXPECT_TRUE(plan.faultInDatabase);
    EXPECT_EQ(plan.database, "");
  }
  // The database's own faulty lines stay as they are and do not count
  // against the new ones, nor do its checksums in forms a run does not
  // write, which the loader takes.
  const AppendPlan plan = PlanAppend(DATABASE + "Bad\tX.Y\t-\t-\t1\r\n", ROBOT);
  EXPECT_TRUE(plan.accepted) << plan.error;
  const std::string typed = "Typed\tTYPED\t-\t-\t-1234567\n";
  const AppendPlan typedPlan = PlanAppend(DATABASE + typed, ROBOT);
  EXPECT_TRUE(typedPlan.accepted) << typedPlan.error;
  EXPECT_EQ(typedPlan.database, DATABASE + typed + WithLineEnds(ROBOT, "\n"));
  // NUL bytes after its last line (a card's power cut) end no load: the
  // loader passes over them with the line break before them, and the new
  // lines follow them, as a line that ends there.
  const std::string padded = DATABASE + std::string(512, '\0');
  const AppendPlan paddedPlan = PlanAppend(padded, ROBOT);
  EXPECT_TRUE(paddedPlan.accepted) << paddedPlan.error;
  EXPECT_EQ(paddedPlan.database, padded + "\n" + WithLineEnds(ROBOT, "\n"));
}

struct DatabaseCase {
  const char* what;
  std::string database;
  std::string error;
};

// What editors and cards make of the database, refused with what was done
// to it.
TEST(PlanAppendTest, ADatabaseInAFormNotReadIsRefusedWithTheForm) {
  const std::string NUL_START =
      "it starts with NUL bytes, as a card leaves a file that was being "
      "written when the power went off, and a run reads nothing after them, "
      "so the new lines would not be read: check it, delete the NUL bytes, and "
      "append again";
  const std::string utf16 =
      "it is saved as UTF-16 LE (Notepad's \"Unicode\"), which newentryfinder "
      "does not read" +
      SAVE_AS;
  const std::string utf16Be =
      "it is saved as UTF-16 BE (Notepad's \"Unicode big endian\"), which "
      "newentryfinder does not read" +
      SAVE_AS;
  const DatabaseCase cases[] = {
      {"UTF-16 LE", Utf16(DATABASE, false), utf16},
      {"UTF-16 BE", Utf16(DATABASE, true), utf16Be},
      {"UTF-16 LE without a byte-order mark", Utf16Unmarked(DATABASE, false),
       utf16},
      {"UTF-16 BE without a byte-order mark", Utf16Unmarked(DATABASE, true),
       utf16Be},
      {"UTF-16 LE's byte-order mark alone", "\xff\xfe", utf16},
      // The load ends at once: every game of a run is new.
      {"NUL bytes alone", std::string(4096, '\0'), NUL_START},
      {"NUL bytes before the lines", std::string(3, '\0') + DATABASE,
       NUL_START},
  };
  for (const DatabaseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AppendPlan plan = PlanAppend(c.database, ROBOT);
    EXPECT_FALSE(plan.accepted);
    EXPECT_TRUE(plan.faultInDatabase);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_EQ(plan.database, "");
  }
}

// A database that holds a byte-order mark alone is an empty one an editor
// saved: the new lines take its place, and load without a message.
TEST(PlanAppendTest, ADatabaseOfAByteOrderMarkAloneIsReplacedByTheNewLines) {
  for (const std::string& database :
       {std::string("\xef\xbb\xbf"), std::string("\xef\xbb\xbf\xef\xbb\xbf"),
        std::string("\xef\xbb\xbf\r\n\r\n"), std::string("\xef\xbb\xbf\n")}) {
    SCOPED_TRACE(database);
    const AppendPlan plan = PlanAppend(database, ROBOT + MAZE);
    ASSERT_TRUE(plan.accepted) << plan.error;
    EXPECT_EQ(plan.appended, 2);
    EXPECT_EQ(plan.database, ROBOT + MAZE);
    std::string messages;
    RomDbFree(
        RomDbLoadBytes(plan.database.data(), plan.database.size(), &messages));
    EXPECT_EQ(messages, "");
  }
  // With lines after it, the mark stays where it is: it starts the first
  // name, which the loader takes as it is.
  const std::string marked = "\xef\xbb\xbf" + DATABASE;
  const AppendPlan plan = PlanAppend(marked, ROBOT);
  ASSERT_TRUE(plan.accepted) << plan.error;
  EXPECT_EQ(plan.database, marked + WithLineEnds(ROBOT, "\n"));
  // Nothing to add: nothing is written.
  const AppendPlan nothing = PlanAppend("\xef\xbb\xbf", "");
  EXPECT_TRUE(nothing.accepted);
  EXPECT_EQ(nothing.appended, 0);
  EXPECT_EQ(nothing.database, "");
}

}  // namespace
