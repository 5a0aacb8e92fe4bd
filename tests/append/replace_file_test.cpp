#include "append/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace {

bool NoStop() { return false; }
bool Stop() { return true; }

TEST(ReplaceWholeTest, ReplacesTheFileAndKeepsItsPermissions) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string bytes;
  sys::FileStamp stamp;
  ASSERT_TRUE(ReadWholeFile(path.c_str(), &bytes, &stamp));
  EXPECT_EQ(bytes, "old\r\n");
  std::string why;
  ASSERT_TRUE(ReplaceWhole(path.c_str(), "old\r\nnew\r\n", stamp, NoStop, &why))
      << why;
  EXPECT_EQ(ReadWholeFile(path), "old\r\nnew\r\n");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(dir.File("")), 1);
}

TEST(ReplaceWholeTest, NothingIsReplacedWhenTheFileChangedOrAStopCame) {
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "stopped");
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
    std::string bytes;
    sys::FileStamp stamp;
    ASSERT_TRUE(ReadWholeFile(path.c_str(), &bytes, &stamp));
    // Another program writes the database after it was read.
    if (changed) dir.Write("QZ7ROMDB.TXT", "other\r\n");
    std::string why;
    EXPECT_FALSE(ReplaceWhole(path.c_str(), "new\r\n", stamp,
                              changed ? NoStop : Stop, &why));
    EXPECT_EQ(why, changed
                       ? "it changed on disk since it was read: append again"
                       : "stopped");
    EXPECT_EQ(ReadWholeFile(path), changed ? "other\r\n" : "old\r\n");
    EXPECT_EQ(EntriesIn(dir.File("")), 1);
  }
}

}  // namespace
