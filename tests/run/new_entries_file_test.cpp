#include "run/new_entries_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Lines of different lengths, as the run writes them: `count` of them.
std::vector<std::string> Lines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back("Game " + std::string(i % 7 * 3, 'x') + "\t\tG" +
                    std::to_string(i) + "\t\t-\t\t-\t\t2969a8c" +
                    std::to_string(i % 10) + "\r\n");
  }
  return lines;
}

// Files written by this process may grow to `bytes` and no further: a write
// past that fails, as on a full disk. Restored at the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
  bool ok_ = false;
};

TEST(NewEntriesFileTest, AFailedWriteLeavesTheWholeLinesBeforeIt) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // A few lines, sent together when the file is closed, and enough lines
  // for several batches, each sent when it is full.
  for (const int count : {6, 400}) {
    const std::vector<std::string> lines = Lines(count);
    std::string all;
    for (const std::string& line : lines) all += line;
    // Every size at which the file can fill up: at each line end, and
    // inside lines (every byte for the few lines, a spread for the many).
    std::vector<size_t> rooms;
    for (size_t room = 0; room <= all.size(); room += count < 10 ? 1 : 37) {
      rooms.push_back(room);
    }
    for (size_t end = 0, i = 0; i < lines.size(); ++i) {
      end += lines[i].size();
      rooms.push_back(end);
    }
    for (const size_t room : rooms) {
      SCOPED_TRACE(std::to_string(count) + " lines, room " +
                   std::to_string(room));
      const std::string path = dir.File("NEWDBENTRIES.TXT");
      NewEntriesFile file;
      bool declined = false;
      ASSERT_TRUE(file.Create(path.c_str(), nullptr, 0, true, &declined));
      std::string fits;
      for (const std::string& line : lines) {
        if (fits.size() + line.size() > room) break;
        fits += line;
      }
      bool closed = false;
      {
        FileSizeLimit limit(room);
        ASSERT_TRUE(limit.ok());
        for (const std::string& line : lines) {
          FILE* out = file.Stream();
          if (out == nullptr) break;
          std::fputs(line.c_str(), out);
          file.EndLine();
        }
        closed = file.Close();
      }
      EXPECT_EQ(ReadWholeFile(path), fits);
      // Only a file that took every line reports no failure.
      EXPECT_EQ(closed, room >= all.size());
      EXPECT_EQ(file.Failed(), room < all.size());
    }
  }
}

TEST(NewEntriesFileTest, EachWriteCarriesWholeLinesOfAtMostABatch) {
  // The longest lines the run writes, and short ones: a card that takes
  // writes in requests of BATCH_BYTES gets whole lines in each request.
  for (const size_t length : {size_t{78}, size_t{34}}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.File("NEWDBENTRIES.TXT");
    const std::string line = std::string(length - 2, 'x') + "\r\n";
    NewEntriesFile file;
    bool declined = false;
    ASSERT_TRUE(file.Create(path.c_str(), nullptr, 0, true, &declined));
    size_t written = 0;
    int batches = 0;
    for (int i = 0; i < 1000; ++i) {
      std::fputs(line.c_str(), file.Stream());
      ASSERT_TRUE(file.EndLine());
      const size_t now = ReadWholeFile(path).size();
      if (now == written) continue;
      ++batches;
      EXPECT_EQ(now % length, 0u) << i;
      EXPECT_LE(now - written, size_t{NewEntriesFile::BATCH_BYTES}) << i;
      written = now;
    }
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(ReadWholeFile(path).size(), 1000 * length);
    // Batches, not a write per line.
    EXPECT_LT(batches, 1000 * static_cast<int>(length) / 2048);
  }
}

// What SayWhy says of `file`'s last Create.
std::string Why(const NewEntriesFile& file) {
  char text[256];
  file.SayWhy(text, sizeof(text));
  return text;
}

TEST(NewEntriesFileTest, AnInputIsNeverEmptied) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string input = dir.Write("MENU.QZ7", "menu bytes");
  const std::string other = dir.Write("QZ7ROMDB.TXT", "database bytes");
  FILE* menu = std::fopen(input.c_str(), "r");
  FILE* database = std::fopen(other.c_str(), "r");
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(database, nullptr);
  const sys::FileIdentity inputs[2] = {IdentityOf(database), IdentityOf(menu)};

  const std::string symbolic = dir.File("symbolic");
  const std::string hard = dir.File("hard");
  ASSERT_EQ(symlink(input.c_str(), symbolic.c_str()), 0);
  ASSERT_EQ(link(other.c_str(), hard.c_str()), 0);
  for (const std::string& name : {symbolic, hard}) {
    NewEntriesFile file;
    bool declined = true;
    EXPECT_FALSE(file.Create(name.c_str(), inputs, 2, true, &declined)) << name;
    EXPECT_FALSE(declined);
    EXPECT_EQ(Why(file),
              "Reason: it is the database or the menu under another name.\n");
  }
  EXPECT_EQ(ReadWholeFile(input), "menu bytes");
  EXPECT_EQ(ReadWholeFile(other), "database bytes");

  // Any other file is emptied.
  const std::string earlier = dir.Write("NEWDBENTRIES.TXT", "earlier");
  NewEntriesFile file;
  bool declined = true;
  EXPECT_TRUE(file.Create(earlier.c_str(), inputs, 2, true, &declined));
  file.Release();
  EXPECT_EQ(ReadWholeFile(earlier), "");
  std::fclose(menu);
  std::fclose(database);
}

TEST(NewEntriesFileTest, SaysWhyItCannotBeCreated) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string folder = dir.File("NEWDBENTRIES.TXT");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  NewEntriesFile file;
  bool declined = false;
  EXPECT_FALSE(file.Create(folder.c_str(), nullptr, 0, true, &declined));
  EXPECT_EQ(Why(file), std::string("Reason: ") + std::strerror(EISDIR) + ".\n");
  const std::string nowhere = dir.File("NOWHERE/NEWDBENTRIES.TXT");
  EXPECT_FALSE(file.Create(nowhere.c_str(), nullptr, 0, true, &declined));
  EXPECT_EQ(Why(file), std::string("Reason: ") + std::strerror(ENOENT) + ".\n");
}

TEST(NewEntriesFileTest, ALinkToNothingIsFollowedOnlyWhenAllowed) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string link = dir.File("NEWDBENTRIES.TXT");
  const std::string target = dir.File("MENU.QZ7");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  NewEntriesFile file;
  bool declined = false;
  EXPECT_FALSE(file.Create(link.c_str(), nullptr, 0, false, &declined));
  EXPECT_TRUE(declined);
  EXPECT_NE(access(target.c_str(), F_OK), 0);

  EXPECT_TRUE(file.Create(link.c_str(), nullptr, 0, true, &declined));
  EXPECT_FALSE(declined);
  file.Release();
  EXPECT_EQ(access(target.c_str(), F_OK), 0);
}

}  // namespace
