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
      {"cut short", ROBOT + "A\tROM\t-\t-\t1234",
       "line 2: it is cut short (no line break at its end): run "
       "newentryfinder again to write the file anew"},
      {"tab-led", "\r\n\tA\tROM\t-\t-\t12345678\r\n",
       "line 2: it starts with a tab: its name column is empty (write - for "
       "no name), and the database would end there"},
      {"six columns", "A\tROM\t-\t-\t12345678\tmore\r\n",
       "line 1: it has 6 columns, not 5 (name, ROM file, bankswitch file, "
       "startup file, checksum, parted by tabs)"},
      {"no ROM file", "A\t-\t-\t-\t12345678\r\n",
       "line 1: it has no ROM file (the second column is - or empty)"},
      {"name cut", std::string(41, 'n') + "\tROM\t-\t-\t12345678\r\n",
       "line 1: the name \"" + std::string(41, 'n') +
           "\" is longer than 40 characters"},
      {"checksum cut", "A\tROM\t-\t-\t123456789\r\n",
       "line 1: the checksum \"123456789\" is longer than 8 characters"},
      {"Ctrl-Z", "A\tROM\t-\t-\t12345678\x1a\r\n",
       "line 1: it holds an end-of-file mark (Ctrl-Z)"},
      {"CR inside", "A\tROM\r\t-\t-\t12345678\r\n",
       "line 1: it holds a carriage return inside it"},
      // The loader takes a NUL for a tab: at a column's end it would go
      // into the database unseen, with the rest of the line.
      {"NUL after the name", Bytes("Gamma\0\tROM\t-\t-\t12345678\r\n"),
       "line 1: it holds a NUL byte"},
      {"NUL in the name", Bytes("Ga\0mma\tROM\t-\t-\t12345678\r\n"),
       "line 1: it holds a NUL byte"},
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

TEST(PlanAppendTest, DuplicatesOfTheDatabaseAndOfEarlierLinesArePassedOver) {
  const std::string twin = "Twin\t\t\t\t\tTWIN\t\t-\t\t-\t\t92942585\r\n";
  const AppendPlan plan = PlanAppend(DATABASE, MAZE + ROBOT + "\r\n" + twin);
  ASSERT_TRUE(plan.accepted) << plan.error;
  EXPECT_EQ(plan.appended, 1);
  EXPECT_EQ(plan.alreadyListed, 1);
  EXPECT_EQ(plan.repeated, 1);
  EXPECT_EQ(plan.database, DATABASE + ROBOT);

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

TEST(PlanAppendTest, NewLinesFollowTheLastLineAndPrecedeAnEndMark) {
  const ComposedCase cases[] = {
      {"empty database", "", ROBOT},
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
       DATABASE + ROBOT + "\x1a\x1a"},
      {"Ctrl-Z, a line break, Ctrl-Z", DATABASE + "\x1a\r\n\x1a",
       DATABASE + ROBOT + "\x1a\r\n\x1a"},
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
