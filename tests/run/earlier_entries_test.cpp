/*
 * Checks which lines of an earlier NEWDBENTRIES.TXT count as the user's own work, and that a file
 * holding such lines is copied to a backup. FilledInLines gets the earlier text, the database and
 * the open menu; it returns the lines that the database does not list and that do not look as a
 * run writes them for a menu record. KeepFilledInLines reads the file itself and answers NOTHING,
 * KEPT or FAILED, giving the reason for a failure through its last argument. The tests share the
 * sample lines, menu and database text below, and work in scratch folders.
 */
#include "run/earlier_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using Database = RomDbHolder;

// The load's messages are thrown away, so a mistake in `text` shows up later, as a failed
// expectation in the test that uses the database.
Database Load(const std::string& text) {
  std::string messages;
  return Database(RomDbLoadBytes(text.data(), text.size(), &messages));
}

// Lines as a run writes them for the records of MENU, and the database
// that lists MAZE.
const std::string ROBOT =
    "Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t92942585\r\n";
const std::string PIXEL =
    "Pixel Quest\t\t\t\t\tPIXEL_1\t\t-\t\t-\t\t0badf00d\r\n";
const std::string MAZE = "Maze\t\t\t\t\tMAZE\t\t-\t\t-\t\t8fcc79c8\r\n";
const std::string MENU = MenuRecord("Robot Tank", "ROBOTANK") +
                         MenuRecord("Pixel Quest", "PIXEL_1") +
                         MenuRecord("Maze", "MAZE");
const std::string DATABASE = "Maze\tMAZE\t-\t-\t8fcc79c8\r\n";

// A stream over `bytes`, read as a run reads the menu.
class MenuStream {
 public:
  explicit MenuStream(const std::string& bytes)
      : path_(dir_.Write("MENU.QZ7", bytes)),
        stream_(std::fopen(path_.c_str(), "r")) {}
  // The body runs before the members are destroyed, so the file is closed by the time its scratch
  // folder goes.
  ~MenuStream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  // A copy would close the same stream a second time.
  MenuStream(const MenuStream&) = delete;
  MenuStream& operator=(const MenuStream&) = delete;
  FILE* get() const { return stream_; }

 private:
  // Keep this order: members are built as declared, the path needs the folder and the stream needs
  // the path.
  ScratchDir dir_;
  std::string path_;
  FILE* stream_;
};

TEST(FilledInLinesTest, KeepsOnlyLinesNeitherListedNorAsARunWritesThem) {
  const Database db = Load(DATABASE);
  // `filledIn` holds the lines without their CR LF. A listed checksum matches whatever its case
  // (8FCC79C8 against 8fcc79c8) and outweighs a changed name. In a run's own line the checksum
  // need not be that game's, but its letters must be lower case: ROBOTANK with 0badf00d is
  // dropped, with 9294258A it is kept.
  const struct {
    const char* what;
    std::string earlier;
    std::vector<std::string> filledIn;
  } cases[] = {
      {"as a run wrote them", ROBOT + PIXEL, {}},
      {"as a run wrote them, LF ends and blank lines",
       "\n\n" + ROBOT.substr(0, ROBOT.size() - 2) + "\n  \t\n",
       {}},
      {"appended: the database lists its checksum",
       "Maze Runner\tMAZE\t-\t-\t8FCC79C8\r\n",
       {}},
      {"a name filled in",
       "Robot Tank II\tROBOTANK\t-\t-\t92942585\r\n" + PIXEL,
       {"Robot Tank II\tROBOTANK\t-\t-\t92942585"}},
      {"a ROM name mended",
       "Pixel Quest\t\t\t\t\tPIXEL1\t\t-\t\t-\t\t0badf00d\r\n",
       {"Pixel Quest\t\t\t\t\tPIXEL1\t\t-\t\t-\t\t0badf00d"}},
      {"a run's line with another game's checksum",
       "Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t0badf00d\r",
       {}},
      {"the checksum in upper case: not as a run writes it",
       "Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t9294258A\r\n",
       {"Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t9294258A"}},
      {"a game the menu no longer has",
       "Lost\t\t\t\t\t\tLOST\t\t-\t\t-\t\t01234567\r\n",
       {"Lost\t\t\t\t\t\tLOST\t\t-\t\t-\t\t01234567"}},
      {"a note of the user's", "remember PIXEL_1\r\n", {"remember PIXEL_1"}},
  };
  for (const auto& c : cases) {
    // A fresh stream for each case, so that the position checked below is the work of this one
    // call.
    const MenuStream menu(MENU);
    EXPECT_EQ(FilledInLines(c.earlier, db.get(), menu.get()), c.filledIn)
        << c.what;
    // Put back at its start for the run.
    EXPECT_EQ(std::ftell(menu.get()), 0) << c.what;
  }
}

// With a null menu the database alone decides: MAZE goes because 8fcc79c8 is listed, while ROBOT
// stays, less the two characters of its CR LF.
TEST(FilledInLinesTest, WithoutAMenuEveryLineNotListedIsKept) {
  const Database db = Load(DATABASE);
  EXPECT_EQ(FilledInLines(ROBOT + MAZE, db.get(), nullptr),
            std::vector<std::string>{ROBOT.substr(0, ROBOT.size() - 2)});
}

// The cut at 50 characters lies past the name (40) and the ROM name (8), so ROBOTANK stands
// complete in the file and still must not count. PIXEL is dropped, which shows that reading picks
// up again at the record after the line break.
TEST(FilledInLinesTest, ReadsTheMenuAsARunDoes) {
  const Database db = Load(DATABASE);
  // A record cut by a line break is no game a run reads.
  const MenuStream menu(MenuRecord("Robot Tank", "ROBOTANK").substr(0, 50) +
                        "\n" + MenuRecord("Pixel Quest", "PIXEL_1"));
  EXPECT_EQ(FilledInLines(ROBOT + PIXEL, db.get(), menu.get()),
            std::vector<std::string>{ROBOT.substr(0, ROBOT.size() - 2)});
}

class KeepFilledInLinesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Writes the earlier file anew and opens a new menu on each call, so calls within a test share
  // the backup and the database but no stream position. The null and 0 pass no identities of input
  // files.
  Kept Keep(const std::string& earlier, std::string* why) {
    const std::string path = dir_.Write("NEWDBENTRIES.TXT", earlier);
    const MenuStream menu(MENU);
    return KeepFilledInLines(path.c_str(), Backup().c_str(), db_.get(),
                             menu.get(), nullptr, 0, why);
  }
  std::string Backup() const { return dir_.File("NEWDBENTRIES.BAK"); }

  ScratchDir dir_;
  Database db_ = Load(DATABASE);
};

TEST_F(KeepFilledInLinesTest, KeepsTheWholeFileOnlyWhenALineIsFilledIn) {
  std::string why;
  EXPECT_EQ(Keep(ROBOT + PIXEL, &why), Kept::NOTHING);
  EXPECT_FALSE(std::filesystem::exists(Backup()));

  const std::string edited = "Robot Tank II\tROBOTANK\t-\t-\t92942585\r\n";
  // The backup is the file byte for byte: the PIXEL line goes along though nobody filled it in,
  // and so does the final 0x1A byte.
  EXPECT_EQ(Keep(edited + PIXEL + "\x1a", &why), Kept::KEPT);
  EXPECT_EQ(ReadWholeFile(Backup()), edited + PIXEL + "\x1a");

  // An untouched file leaves the backup as it is.
  EXPECT_EQ(Keep(ROBOT, &why), Kept::NOTHING);
  EXPECT_EQ(ReadWholeFile(Backup()), edited + PIXEL + "\x1a");

  // One generation: the next filled-in file takes its place, keeping its
  // permissions.
  ASSERT_EQ(chmod(Backup().c_str(), 0640), 0);
  EXPECT_EQ(Keep("mine\r\n", &why), Kept::KEPT);
  EXPECT_EQ(ReadWholeFile(Backup()), "mine\r\n");
  struct stat status;
  ASSERT_EQ(stat(Backup().c_str(), &status), 0);
  // The mask leaves out the file type bits that st_mode carries besides the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(Backup() + ".lock"));
}

TEST_F(KeepFilledInLinesTest, NothingToKeepWhereNoFileIsReplaced) {
  std::string why;
  const MenuStream menu(MENU);
  // Missing, or a folder (the run cannot replace it either).
  const std::string missing = dir_.File("NEWDBENTRIES.TXT");
  EXPECT_EQ(KeepFilledInLines(missing.c_str(), Backup().c_str(), db_.get(),
                              menu.get(), nullptr, 0, &why),
            Kept::NOTHING);
  ASSERT_EQ(mkdir(missing.c_str(), 0755), 0);
  EXPECT_EQ(KeepFilledInLines(missing.c_str(), Backup().c_str(), db_.get(),
                              menu.get(), nullptr, 0, &why),
            Kept::NOTHING);
  // An input under another name: the run refuses to replace it.
  const std::string input = dir_.Write("INPUT.TXT", "mine\r\n");
  FILE* stream = std::fopen(input.c_str(), "r");
  ASSERT_NE(stream, nullptr);
  // The identity comes from the open file, not from its name. The same text gives KEPT in the test
  // above, so NOTHING here is due to the identity passed.
  const sys::FileIdentity identity = sys::StampOf(fileno(stream)).identity;
  EXPECT_EQ(KeepFilledInLines(input.c_str(), Backup().c_str(), db_.get(),
                              menu.get(), &identity, 1, &why),
            Kept::NOTHING);
  std::fclose(stream);
  EXPECT_FALSE(std::filesystem::exists(Backup()));
}

TEST_F(KeepFilledInLinesTest, AReadOnlyBackupIsKeptAsItIs) {
  const std::string old = dir_.Write("NEWDBENTRIES.BAK", "old");
  ASSERT_EQ(chmod(old.c_str(), 0444), 0);
  std::string why;
  // This text is kept when the backup can be written, so the failure comes from the mode 0444 set
  // above.
  EXPECT_EQ(Keep("mine\r\n", &why), Kept::FAILED);
  EXPECT_EQ(why, "it is read-only");
  EXPECT_EQ(ReadWholeFile(Backup()), "old");
}

TEST_F(KeepFilledInLinesTest, ABackupThatCannotBeReplacedFails) {
  // A second name would keep the old backup: nothing is replaced.
  const std::string old = dir_.Write("NEWDBENTRIES.BAK", "old");
  // The hard link raises the old backup's link count to 2, the number the message has to name.
  ASSERT_EQ(link(old.c_str(), dir_.File("OTHER").c_str()), 0);
  std::string why;
  EXPECT_EQ(Keep("mine\r\n", &why), Kept::FAILED);
  EXPECT_NE(why.find("2 names (hard links)"), std::string::npos) << why;
  EXPECT_EQ(ReadWholeFile(Backup()), "old");
}

}  // namespace
