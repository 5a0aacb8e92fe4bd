/*
 * Checks how files are found when their names on disk differ in case from those asked for.
 * ImageFolder's Open prefers the path exactly as formed and otherwise looks for a match in a
 * listing of the folder that it keeps; Find gives the matching path instead of a descriptor.
 * NameInFolder does the like for bare names, but gives back the name asked for when nothing
 * matches. Several tests put names that differ only in case side by side, so they need a
 * case-sensitive file system.
 */
#include "run/image_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "image/image_file.h"
#include "support/test_support.h"

namespace {

// Each image holds its own file name, so a test can tell which was opened.
class ImageFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::filesystem::create_directory(dir_.File("GAMES"));
    folder_ = dir_.File("GAMES");
  }
  void AddImage(const std::string& name) { dir_.Write("GAMES/" + name, name); }

  // The name of the image opened for `name`, or "" when none was.
  std::string Opened(ImageFolder& images, const std::string& name) {
    const std::string formed = folder_ + "/" + name;
    const int fd = images.Open(formed.c_str());
    if (fd == ImageFile::NO_IMAGE) return "";
    char contents[64] = "";
    const ssize_t length = read(fd, contents, sizeof(contents) - 1);
    close(fd);
    // A failed read gives "" too, just like no image. Names are cut at 63 characters, as one byte
    // of the buffer is left unread.
    return std::string(contents, length > 0 ? length : 0);
  }

  ScratchDir dir_;
  std::string folder_;
};

TEST_F(ImageFolderTest, AnImageThatExistsAsFormedIsOpenedAsFormed) {
  AddImage("GAME.BIN");
  AddImage("game.bin");
  ImageFolder images;
  EXPECT_EQ(Opened(images, "GAME.BIN"), "GAME.BIN");
}

TEST_F(ImageFolderTest, FindsAnImageWhoseNameDiffersInCase) {
  AddImage("game.bin");
  AddImage("Other.Bin");
  ImageFolder images;
  EXPECT_EQ(Opened(images, "GAME.BIN"), "game.bin");
  EXPECT_EQ(Opened(images, "OTHER.BIN"), "Other.Bin");
}

// Capitals come before small letters in byte order: "Game.Bin" is before "gAME.BIN" by its first
// letter, and that before "game.bin" by its second.
TEST_F(ImageFolderTest, TakesTheFirstInByteOrderWhenSeveralMatch) {
  AddImage("game.bin");
  AddImage("gAME.BIN");
  AddImage("Game.Bin");
  ImageFolder images;
  EXPECT_EQ(Opened(images, "GAME.BIN"), "Game.Bin");
}

TEST_F(ImageFolderTest, AMissingImageOpensNothing) {
  AddImage("GAME.BIN");
  ImageFolder images;
  EXPECT_EQ(Opened(images, "MISSING.BIN"), "");
  // A new object, because the first one already holds its listing of GAMES.
  ImageFolder noFolder;
  EXPECT_EQ(noFolder.Open(dir_.File("NOWHERE/X.BIN").c_str()),
            ImageFile::NO_IMAGE);
}

TEST_F(ImageFolderTest, ListsTheFolderOnlyOnce) {
  ImageFolder images;
  // This miss makes the object list the folder; without it, the file added next would be found.
  EXPECT_EQ(Opened(images, "LATE.BIN"), "");
  AddImage("late.bin");  // added after the listing: not seen
  EXPECT_EQ(Opened(images, "LATE.BIN"), "");
  AddImage("LATE.BIN");  // exists as formed: opened without a listing
  EXPECT_EQ(Opened(images, "LATE.BIN"), "LATE.BIN");
}

TEST_F(ImageFolderTest, FindsWhatTheImagePathNamesAsOpenFindsIt) {
  AddImage("game.bin");
  AddImage("OTHER.BIN");
  std::filesystem::create_directory(folder_ + "/FOLDER.BIN");
  ImageFolder images;
  EXPECT_EQ(images.Find((folder_ + "/OTHER.BIN").c_str()),
            folder_ + "/OTHER.BIN");
  // The folder part comes back as given, and the file name as it is spelled on disk.
  EXPECT_EQ(images.Find((folder_ + "/GAME.BIN").c_str()),
            folder_ + "/game.bin");
  // Not only images: a new name must be free of anything.
  EXPECT_EQ(images.Find((folder_ + "/folder.bin").c_str()),
            folder_ + "/FOLDER.BIN");
  EXPECT_EQ(images.Find((folder_ + "/MISSING.BIN").c_str()), "");
}

TEST(NameInFolderTest, FindsAFileOfTheFolderWhateverItsCaseAnExactNameFirst) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  dir.Write("menu.qz7", "");
  dir.Write("Qz7RomDb.txt", "");
  dir.Write("qz7romdb.TXT", "");
  dir.Write("NEWDBENTRIES.TXT", "");
  dir.Write("newdbentries.txt", "");
  // The target does not exist, so a check that follows links would not see this entry.
  std::filesystem::create_symlink("MISSING", dir.File("LINK.TXT"));
  // Declared after `dir`, so it is destroyed before the scratch folder is.
  const InFolder inFolder(dir.File(""));
  EXPECT_STREQ(NameInFolder("MENU.QZ7").c_str(), "menu.qz7");
  // The first in byte order when several match.
  EXPECT_STREQ(NameInFolder("QZ7ROMDB.TXT").c_str(), "Qz7RomDb.txt");
  EXPECT_STREQ(NameInFolder("NEWDBENTRIES.TXT").c_str(), "NEWDBENTRIES.TXT");
  // A link to nothing is there: the run decides what to do with it.
  EXPECT_STREQ(NameInFolder("LINK.TXT").c_str(), "LINK.TXT");
  EXPECT_STREQ(NameInFolder("GAMES").c_str(), "GAMES");
}

TEST(NameInFolderTest, ImagesAreFoundInGamesWhateverItsCase) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directory(dir.File("games"));
  dir.Write("games/Maze.bin", "maze");
  const InFolder inFolder(dir.File(""));
  char formed[IMAGE_PATH_SIZE];
  ImageFolder::FormPath("MAZE", formed);
  ImageFolder images;
  // Both the folder and the file are spelled differently on disk, so both parts of the path have
  // to be matched without regard to case.
  EXPECT_EQ(images.Find(formed), "games/Maze.bin");
  const int fd = images.Open(formed);
  ASSERT_NE(fd, ImageFile::NO_IMAGE);
  close(fd);
}

}  // namespace
