/*
 * Checks the planning of a ROM rename, which works on text in memory alone. CheckRenameNames
 * judges the old and the typed new name and hands out the new one in upper case; PlanMenuRename
 * and PlanEntriesRename then take a whole menu or a whole text of new entries and return the
 * changed copy with a count of the renamed games or lines. Each reports a refusal as an error text
 * that is empty on success, so the tests compare whole texts and whole messages.
 */
#include "rename/rename_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "run/menu_entry.h"
#include "support/test_support.h"

namespace {

// Lines as a run writes them: a ROM column of fewer than 8 characters is
// padded with a tab to the next stop, one of 8 is not.
const std::string PIXEL =
    "Pixel Quest\t\t\t\t\tPIXEL-1\t\t-\t\t-\t\t0badf00d\r\n";
// With tab stops every 8 columns, both ROM names start at column 48. ROBOTANK ends at 56 and one
// tab leads to 64; PIXEL-1 ends at 55, so its first tab only reaches 56 and a second is needed for
// 64.
const std::string ROBOT =
    "Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t92942585\r\n";

// One pair of names and the exact message expected for it; `what` only labels a failure.
struct NamesCase {
  const char* what;
  std::string oldName;
  std::string typedNew;
  std::string error;  // empty when taken
};

TEST(CheckRenameNamesTest, TakesOnlyNamesTheMenuAndTheDatabaseCanHold) {
  // The two names follow different rules. The new one must be 1 to 8 of A-Z, 0-9 and _ once put in
  // upper case, while the old one may be any menu name of 1 to 8 printable ASCII characters
  // without slashes that does not start with a dash. So PAC.MAN can be renamed away from but not
  // renamed to. Names that differ only in case count as the same and are refused.
  const NamesCase cases[] = {
      {"a name the database refuses, to one it takes", "PAC.MAN", "PACMAN", ""},
      {"eight characters, digits and _", "SPACE-2", "SPACE_22", ""},
      {"a space inside the old name", "PAC MAN", "PACMAN", ""},
      {"nine characters", "PIXEL-1", "PIXELQUEST",
       "the new ROM name PIXELQUEST is longer than 8 characters (the "
       "database's file names are 1 to 8 of A-Z, 0-9 and _)"},
      {"a dash", "PIXEL-1", "PIXEL-2",
       "the new ROM name PIXEL-2 holds a character other than A-Z, 0-9 "
       "and _ (the database's file names are 1 to 8 of A-Z, 0-9 and _)"},
      {"a dot", "PIXEL-1", "PIX.1",
       "the new ROM name PIX.1 holds a character other than A-Z, 0-9 "
       "and _ (the database's file names are 1 to 8 of A-Z, 0-9 and _)"},
      {"the database's none", "PIXEL-1", "-",
       "the new ROM name - holds a character other than A-Z, 0-9 "
       "and _ (the database's file names are 1 to 8 of A-Z, 0-9 and _)"},
      {"a space", "PIXEL-1", "PIX 1",
       "the new ROM name PIX 1 holds a character other than A-Z, 0-9 "
       "and _ (the database's file names are 1 to 8 of A-Z, 0-9 and _)"},
      {"a tab", "PIXEL-1", "PIX\t1",
       "the new ROM name PIX\t1 holds a character other than A-Z, 0-9 "
       "and _ (the database's file names are 1 to 8 of A-Z, 0-9 and _)"},
      {"a byte above 127", "PIXEL-1", "PIX\xc9",
       "the new ROM name PIX\xc9 holds a character other than A-Z, 0-9 "
       "and _ (the database's file names are 1 to 8 of A-Z, 0-9 and _)"},
      {"no new name", "PIXEL-1", "", "the new ROM name is empty"},
      {"no old name", "", "PIXEL_1",
       "the ROM name  is no menu ROM name (1 to 8 characters)"},
      {"an old name longer than the menu's field", "PIXELQUEST", "PIXEL_1",
       "the ROM name PIXELQUEST is no menu ROM name (1 to 8 characters)"},
      {"an old name that leaves GAMES", "../X", "X",
       "the ROM name ../X is no menu ROM name (printable ASCII characters, "
       "no / or \\)"},
      {"an old name with a backslash", "A\\B", "X",
       "the ROM name A\\B is no menu ROM name (printable ASCII characters, "
       "no / or \\)"},
      {"an old name that marks no game", "-", "X",
       "the ROM name - names no game (it starts with -)"},
      {"the same name", "PIXEL_1", "PIXEL_1",
       "the new ROM name PIXEL_1 is PIXEL_1: nothing to rename (the "
       "database takes names whatever their case)"},
      {"the same name in another case", "pixel_1", "PIXEL_1",
       "the new ROM name PIXEL_1 is pixel_1 in another case: nothing to "
       "rename (the database takes names whatever their case)"},
      {"the same name typed in another case", "PIXEL_1", "pixel_1",
       "the new ROM name pixel_1 is PIXEL_1 in another case: nothing to "
       "rename (the database takes names whatever their case)"},
  };
  for (const NamesCase& c : cases) {
    // Fresh for each row, so no row sees the name handed out by the one before.
    std::string newName;
    EXPECT_EQ(CheckRenameNames(c.oldName, c.typedNew, &newName), c.error)
        << c.what;
  }
}

TEST(CheckRenameNamesTest, ANewNameInLowerCaseIsTakenInUpperCase) {
  std::string newName;
  // The dot against the underscore keeps the two names different, so the refusal of a mere change
  // of case does not apply.
  EXPECT_EQ(CheckRenameNames("pac.man", "pac_man", &newName), "");
  EXPECT_EQ(newName, "PAC_MAN");
}

TEST(PlanMenuRenameTest, PatchesTheRomFieldOfEachGameThatNamesTheOldName) {
  // The third record matches although its name is in lower case, and it receives the new name in
  // upper case while its bankswitch and startup names stay. The last record carries the old name
  // only in its title, and its ROM field starts with a dash, so it is left alone. That makes two
  // renamed.
  const std::string menu =
      MenuRecord("Pixel Quest", "PIXEL-1") +
      MenuRecord("Robot Tank", "ROBOTANK") +
      MenuRecord("Pixel Quest (again)", "pixel-1", "PIXBANK", "PIXBOOT") +
      MenuRecord("---- PIXEL-1 ----", "--------");
  const MenuRename plan = PlanMenuRename(menu, "PIXEL-1", "PIXEL_1");
  EXPECT_EQ(plan.error, "");
  EXPECT_EQ(plan.renamed, 2);
  EXPECT_EQ(plan.namingNew, 0);
  EXPECT_EQ(plan.menu, MenuRecord("Pixel Quest", "PIXEL_1") +
                           MenuRecord("Robot Tank", "ROBOTANK") +
                           MenuRecord("Pixel Quest (again)", "PIXEL_1",
                                      "PIXBANK", "PIXBOOT") +
                           MenuRecord("---- PIXEL-1 ----", "--------"));
}

TEST(PlanMenuRenameTest, LeavesEveryOtherByteAsItWas) {
  // A name field that holds the old name, tabs, bytes above 127 and a
  // Ctrl-Z; a ROM field with text after a space, which is no match.
  std::string odd = MenuRecord("PIXEL-1\t\xe9\x1a", "PIXEL-1");
  std::string near = MenuRecord("Near", "PIXEL-1");
  // PIXEL-1 fills offsets 0 to 6 of the 8-byte ROM field, so offset 7 is its last byte. A match
  // needs the whole field, not just its beginning.
  near[MenuEntry::ROM_FILE_OFFSET + 7] = 'X';  // "PIXEL-1X"
  const std::string menu = odd + near;
  const MenuRename plan = PlanMenuRename(menu, "PIXEL-1", "P");
  EXPECT_EQ(plan.renamed, 1);
  std::string expected = menu;
  // The expected menu is a copy of the input with one field replaced, so a change to any other
  // byte shows. The field is always 8 bytes: P is followed by seven spaces, which leaves nothing
  // of the longer old name behind.
  expected.replace(MenuEntry::ROM_FILE_OFFSET, 8, "P       ");
  EXPECT_EQ(plan.menu, expected);
}

TEST(PlanMenuRenameTest, ARecordWithANulByteIsNoGame) {
  std::string record = MenuRecord("Pixel Quest", "PIXEL-1");
  // A single NUL takes the record out of the matching even though it was built with the old ROM
  // name. This is no error: the menu comes back unchanged.
  record[3] = '\0';
  const MenuRename plan = PlanMenuRename(record, "PIXEL-1", "PIXEL_1");
  EXPECT_EQ(plan.error, "");
  EXPECT_EQ(plan.renamed, 0);
  EXPECT_EQ(plan.menu, record);
}

TEST(PlanMenuRenameTest, CountsTheGamesThatNameTheNewNameAlready) {
  // A is renamed; B and C name the new ROM already, in either case, and are counted in namingNew.
  // A is not counted there, so the count describes the menu before the rename.
  const std::string menu = MenuRecord("A", "PIXEL-1") +
                           MenuRecord("B", "pixel_1") +
                           MenuRecord("C", "PIXEL_1");
  const MenuRename plan = PlanMenuRename(menu, "PIXEL-1", "PIXEL_1");
  EXPECT_EQ(plan.renamed, 1);
  EXPECT_EQ(plan.namingNew, 2);
}

TEST(PlanMenuRenameTest, RefusesAMenuWhoseRecordsCannotBeToldApart) {
  // Two records make 128 bytes. The size is judged first: 127 and 132 bytes (two records and two
  // CR LF) are refused for their size, although the second holds line breaks too. The last two
  // rows put line breaks in place of record bytes and keep 128, so only the search for line breaks
  // can catch them.
  const std::string records =
      MenuRecord("Pixel Quest", "PIXEL-1") + MenuRecord("B", "ROBOTANK");
  const std::string mend =
      ", so its records cannot be told apart: mend it with the tool you keep "
      "the menu with";
  const struct {
    const char* what;
    std::string menu;
    std::string error;
  } cases[] = {
      {"a byte short", records.substr(0, 127),
       "its size, 127 bytes, is not a whole number of 64-byte records" + mend},
      {"saved by a text editor",
       MenuRecord("Pixel Quest", "PIXEL-1") + "\r\n" +
           MenuRecord("B", "ROBOTANK") + "\r\n",
       "its size, 132 bytes, is not a whole number of 64-byte records" + mend},
      {"line breaks that keep the size",
       records.substr(0, 62) + "\r\n" + records.substr(64),
       "it holds line breaks (as a menu saved by a text editor does)" + mend},
      {"a lone LF", records.substr(0, 127) + "\n",
       "it holds line breaks (as a menu saved by a text editor does)" + mend},
  };
  for (const auto& c : cases) {
    const MenuRename plan = PlanMenuRename(c.menu, "PIXEL-1", "PIXEL_1");
    EXPECT_EQ(plan.error, c.error) << c.what;
    EXPECT_EQ(plan.renamed, 0) << c.what;
  }
}

TEST(PlanMenuRenameTest, AnEmptyMenuNamesNothing) {
  // Zero bytes are a whole number of records, namely none, so an empty menu is no error.
  const MenuRename plan = PlanMenuRename("", "PIXEL-1", "PIXEL_1");
  EXPECT_EQ(plan.error, "");
  EXPECT_EQ(plan.renamed, 0);
  EXPECT_EQ(plan.namingNew, 0);
}

TEST(PlanEntriesRenameTest,
     RenamesTheRomColumnKeepingTheColumnsWhereTheyStood) {
  const struct {
    const char* what;
    std::string newEntries;
    std::string newName;
    std::string expected;
    // Rows that give no old name use this one; only the row that shortens ROBOTANK sets its own.
    std::string oldName = "PIXEL-1";
  } cases[] = {
      {"seven characters to seven", PIXEL + ROBOT, "PIXEL_1",
       "Pixel Quest\t\t\t\t\tPIXEL_1\t\t-\t\t-\t\t0badf00d\r\n" + ROBOT},
      {"seven to eight: one tab less", PIXEL, "PIXELONE",
       "Pixel Quest\t\t\t\t\tPIXELONE\t-\t\t-\t\t0badf00d\r\n"},
      {"eight to three: one tab more", ROBOT, "BOT",
       "Robot Tank\t\t\t\t\tBOT\t\t-\t\t-\t\t92942585\r\n", "ROBOTANK"},
      {"the user's own tabs: one kept", "P\tPIXEL-1\t-\t-\t0badf00d\n",
       "PIXEL_1", "P\tPIXEL_1\t-\t-\t0badf00d\n"},
      {"the user's extra tabs kept", "P\tPIXEL-1\t\t\t-\t-\t0badf00d\n",
       "PIXELONE", "P\tPIXELONE\t\t-\t-\t0badf00d\n"},
      {"filled in, lower case, LF and CR ends",
       "Pixel Quest II\tpixel-1\t-\t-\t0badf00d\rOther\tPIXEL-12\t-\t-\t1\n",
       "PIXEL_1",
       "Pixel Quest II\tPIXEL_1\t-\t-\t0badf00d\rOther\tPIXEL-12\t-\t-\t1\n"},
      {"the name column names it: kept", "PIXEL-1\tROBOTANK\t-\t-\t1\r\n",
       "PIXEL_1", "PIXEL-1\tROBOTANK\t-\t-\t1\r\n"},
      {"a line cut short after the ROM column", "Pixel Quest\tPIXEL-1",
       "PIXEL_1", "Pixel Quest\tPIXEL_1"},
      {"a line that starts with a tab", "\tPIXEL-1\t-\t-\t1\r\n", "PIXEL_1",
       "\tPIXEL_1\t-\t-\t1\r\n"},
      {"blank lines and a UTF-8 mark", "\xEF\xBB\xBF\r\n\r\n" + PIXEL + "\x1a",
       "PIXEL_1",
       "\xEF\xBB\xBF\r\n\r\nPixel Quest\t\t\t\t\tPIXEL_1\t\t-\t\t-\t\t0badf00d"
       "\r\n\x1a"},
      {"nothing names it", ROBOT + "\r\n", "PIXEL_1", ROBOT + "\r\n"},
      {"empty", "", "PIXEL_1", ""},
  };
  for (const auto& c : cases) {
    const EntriesRename plan =
        PlanEntriesRename(c.newEntries, c.oldName, c.newName);
    EXPECT_EQ(plan.error, "") << c.what;
    EXPECT_EQ(plan.text, c.expected) << c.what;
    // No row has more than one matching line, so a changed text means a count of 1 and an
    // unchanged one a count of 0.
    EXPECT_EQ(plan.renamed, c.expected == c.newEntries ? 0 : 1) << c.what;
  }
}

TEST(PlanEntriesRenameTest, CountsEveryLineThatNamesIt) {
  const EntriesRename plan =
      PlanEntriesRename(PIXEL + ROBOT + PIXEL, "PIXEL-1", "PIXEL_1");
  EXPECT_EQ(plan.renamed, 2);
}

TEST(PlanEntriesRenameTest, RefusesAFileSavedAsUtf16) {
  // Both byte orders are refused, told by the two-byte mark at the start.
  for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
    const EntriesRename plan =
        PlanEntriesRename(std::string(mark) + "P\0", "PIXEL-1", "PIXEL_1");
    EXPECT_EQ(plan.error,
              "it is saved as UTF-16 (Notepad's \"Unicode\"): open it in "
              "Notepad, save it with File, Save As, Encoding ANSI or UTF-8, "
              "and rename again");
  }
}

}  // namespace
