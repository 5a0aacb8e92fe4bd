#include "run/image_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

class ImageFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::filesystem::create_directory(dir_.File("GAMES"));
    folder_ = dir_.File("GAMES");
  }
  void AddImage(const std::string& name) { dir_.Write("GAMES/" + name, "x"); }
  std::string Formed(const std::string& name) { return folder_ + "/" + name; }
  std::string Resolve(ImageFolder& images, const std::string& name) {
    const std::string formed = Formed(name);
    return images.Resolve(formed.c_str(), name.c_str());
  }

  ScratchDir dir_;
  std::string folder_;
};

TEST_F(ImageFolderTest, AnImageThatExistsAsFormedIsOpenedAsFormed) {
  AddImage("GAME.BIN");
  AddImage("game.bin");
  ImageFolder images(folder_.c_str());
  EXPECT_EQ(Resolve(images, "GAME.BIN"), Formed("GAME.BIN"));
}

TEST_F(ImageFolderTest, FindsAnImageWhoseNameDiffersInCase) {
  AddImage("game.bin");
  AddImage("Other.Bin");
  ImageFolder images(folder_.c_str());
  EXPECT_EQ(Resolve(images, "GAME.BIN"), Formed("game.bin"));
  EXPECT_EQ(Resolve(images, "OTHER.BIN"), Formed("Other.Bin"));
}

TEST_F(ImageFolderTest, TakesTheFirstInByteOrderWhenSeveralMatch) {
  AddImage("game.bin");
  AddImage("gAME.BIN");
  AddImage("Game.Bin");
  ImageFolder images(folder_.c_str());
  EXPECT_EQ(Resolve(images, "GAME.BIN"), Formed("Game.Bin"));
}

TEST_F(ImageFolderTest, AMissingImageKeepsItsFormedPath) {
  AddImage("GAME.BIN");
  ImageFolder images(folder_.c_str());
  EXPECT_EQ(Resolve(images, "MISSING.BIN"), Formed("MISSING.BIN"));
  ImageFolder noFolder(dir_.File("NOWHERE").c_str());
  EXPECT_EQ(noFolder.Resolve("NOWHERE/X.BIN", "X.BIN"),
            std::string("NOWHERE/X.BIN"));
}

TEST_F(ImageFolderTest, ListsTheFolderOnlyOnce) {
  ImageFolder images(folder_.c_str());
  EXPECT_EQ(Resolve(images, "LATE.BIN"), Formed("LATE.BIN"));
  AddImage("late.bin");  // added after the listing: not seen
  EXPECT_EQ(Resolve(images, "LATE.BIN"), Formed("LATE.BIN"));
  AddImage("LATE.BIN");  // exists as formed: found without a listing
  EXPECT_EQ(Resolve(images, "LATE.BIN"), Formed("LATE.BIN"));
  AddImage("new.bin");
  EXPECT_EQ(Resolve(images, "NEW.BIN"), Formed("NEW.BIN"));
}

}  // namespace
