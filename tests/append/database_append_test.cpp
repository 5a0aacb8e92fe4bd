#include "append/database_append.h"

#include <gtest/gtest.h>

#include <string>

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
       "A\tA\t-\t-\t1\r\n\rB\tB\t-\t-\t2\n\n\rC\tC.C\t-\t-\t3\r\n",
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
  // against the new ones.
  const AppendPlan plan = PlanAppend(DATABASE + "Bad\tX.Y\t-\t-\t1\r\n", ROBOT);
  EXPECT_TRUE(plan.accepted) << plan.error;
}

}  // namespace
