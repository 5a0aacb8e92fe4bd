#include "system/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "support/test_support.h"

namespace {

// Past 4 GB: a length or position cut to 32 bits would show.
constexpr int64_t PAST_4_GB = (int64_t{5} << 30) + 3;

// A name with no separator gives ".", and the root keeps its separator rather than becoming empty.
// Only one separator is cut off, so "card//MENU.QZ7" leaves "card/".
TEST(FolderOfTest, IsEverythingBeforeTheLastSeparator) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"MENU.QZ7", "."},           {"card/MENU.QZ7", "card"},
      {"/MENU.QZ7", "/"},          {"/media/card/MENU.QZ7", "/media/card"},
      {"card//MENU.QZ7", "card/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::FolderOf(c.path), c.folder) << c.path;
  }
}

// Each way of opening for writing finds the file only where it may, and
// none of them empties it.
TEST(OpenToWriteTest, CreatesOrOpensAsAskedWithoutEmptying) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string existing = dir.Write("existing", "kept");
  const std::string missing = dir.File("missing");

  // Cleared first, so that a value left by an earlier call cannot satisfy the check on errno.
  errno = 0;
  EXPECT_EQ(sys::OpenToWrite(existing.c_str(), sys::Creation::NEW_ONLY), -1);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_EQ(sys::OpenToWrite(missing.c_str(), sys::Creation::EXISTING_ONLY),
            -1);
  EXPECT_EQ(errno, ENOENT);

  const int opened =
      sys::OpenToWrite(existing.c_str(), sys::Creation::EXISTING_ONLY);
  ASSERT_NE(opened, -1);
  sys::Close(opened);
  EXPECT_EQ(ReadWholeFile(existing), "kept");

  // A link to a file that does not exist yet: only EITHER creates it, where
  // the link leads.
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(missing.c_str(), link.c_str()), 0);
  // The link itself occupies the name, so NEW_ONLY refuses it although its target is missing;
  // EXISTING_ONLY refuses it because it leads to nothing. Neither may create the target, or the
  // success of EITHER below would prove nothing.
  EXPECT_EQ(sys::OpenToWrite(link.c_str(), sys::Creation::NEW_ONLY), -1);
  EXPECT_EQ(sys::OpenToWrite(link.c_str(), sys::Creation::EXISTING_ONLY), -1);
  const int created = sys::OpenToWrite(link.c_str(), sys::Creation::EITHER);
  ASSERT_NE(created, -1);
  sys::Close(created);
  EXPECT_TRUE(std::filesystem::is_regular_file(missing));
}

TEST(RenameToFreeNameTest, RenamesOnlyToANameNothingHas) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string from = dir.Write("OLD.BIN", "old");
  const std::string taken = dir.Write("TAKEN.BIN", "taken");
  // A dangling link: a check that follows links would find nothing here and call the name free.
  std::filesystem::create_symlink("NOWHERE", dir.File("LINK.BIN"));
  for (const std::string& to : {taken, dir.File("LINK.BIN")}) {
    EXPECT_FALSE(sys::RenameToFreeName(from, to)) << to;
    EXPECT_EQ(errno, EEXIST) << to;
  }
  EXPECT_EQ(ReadWholeFile(taken), "taken");
  EXPECT_EQ(ReadWholeFile(from), "old");
  ASSERT_TRUE(sys::RenameToFreeName(from, dir.File("NEW.BIN")));
  EXPECT_EQ(ReadWholeFile(dir.File("NEW.BIN")), "old");
  EXPECT_FALSE(std::filesystem::exists(from));
  // The rename above took the source away, so the error now is the missing source, ENOENT, and not
  // a name already in use.
  EXPECT_FALSE(sys::RenameToFreeName(from, dir.File("OTHER.BIN")));
  EXPECT_EQ(errno, ENOENT);
}

TEST(StampOfTest, TellsTheSameFileByAnyNameAndItsChanges) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.Write("file", "one");
  const std::string other = dir.Write("other", "one");
  const std::string alias = dir.File("alias");
  // A hard link, so both names lead to one file; "other" has equal contents and size but is a file
  // of its own.
  ASSERT_EQ(link(file.c_str(), alias.c_str()), 0);

  const auto stampOf = [](const std::string& path) {
    const int fd = sys::OpenToRead(path.c_str());
    const sys::FileStamp stamp = sys::StampOf(fd);
    sys::Close(fd);
    return stamp;
  };
  const sys::FileStamp first = stampOf(file);
  EXPECT_TRUE(first.identity.known);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(stampOf(alias), first);
  EXPECT_FALSE(sys::SameFile(stampOf(other).identity, first.identity));

  // Writing again empties and refills the same file, so its identity stays while its size goes
  // from 3 to 4.
  dir.Write("file", "two!");
  EXPECT_TRUE(sys::SameFile(stampOf(file).identity, first.identity));
  EXPECT_FALSE(stampOf(file) == first);

  // Written again at its size, with its time put back (cp -p, touch -r).
  struct stat status;
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  const sys::FileStamp second = stampOf(file);
  dir.Write("file", "two?");
  // utimensat takes the access time first, then the modification time. With size and modification
  // time as before, the status change time still differs, since utimensat cannot set it.
  const timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_FALSE(stampOf(file) == second);
}

// Lengths and positions are 64-bit on every build, the 32-bit one too.
TEST(FileLengthTest, LengthsAndPositionsPast4GbStayWhole) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("large", "");
  const int fd = sys::OpenToWrite(path.c_str(), sys::Creation::EXISTING_ONLY);
  ASSERT_NE(fd, -1);
  if (!sys::SetFileLength(fd, PAST_4_GB)) {
    sys::Close(fd);
    GTEST_SKIP() << "this file system takes no file of 5 GB";
  }
  // PAST_4_GB is 5368709123; cut to 32 bits it would read 1073741827, which is still a plausible
  // length, so the exact value is compared.
  EXPECT_EQ(sys::StampOf(fd).size, static_cast<uint64_t>(PAST_4_GB));
  sys::FileVersion version;
  ASSERT_TRUE(sys::RegularFileVersion(fd, &version));
  EXPECT_EQ(version.size, static_cast<uint64_t>(PAST_4_GB));
  EXPECT_TRUE(sys::SetFileLength(fd, 2));
  EXPECT_EQ(sys::StampOf(fd).size, 2u);
  // The position stays where it was.
  EXPECT_EQ(sys::PositionOf(fd), 0);
  sys::Close(fd);

  ASSERT_EQ(truncate(path.c_str(), PAST_4_GB), 0);
  FILE* stream = std::fopen(path.c_str(), "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(sys::Seek(stream, 0, SEEK_END));
  EXPECT_EQ(sys::StreamPosition(stream), PAST_4_GB);
  EXPECT_TRUE(sys::Seek(stream, 0, SEEK_SET));
  EXPECT_EQ(sys::StreamPosition(stream), 0);
  std::fclose(stream);
}

TEST(UnsentBytesTest, CountsWhatTheStreamHolds) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("out", "");
  const int fd = sys::OpenToWrite(path.c_str(), sys::Creation::EXISTING_ONLY);
  ASSERT_NE(fd, -1);
  FILE* stream = sys::WriteStreamOn(fd);
  ASSERT_NE(stream, nullptr);
  static char buffer[8192];
  // Full buffering keeps the line end from sending the 6 bytes early. The buffer is set before the
  // first output, as setvbuf requires, and is static so that it outlives the stream.
  std::setvbuf(stream, buffer, _IOFBF, sizeof(buffer));
  std::fputs("line\r\n", stream);
  EXPECT_EQ(sys::UnsentBytes(stream), 6);
  EXPECT_EQ(ReadWholeFile(path), "");
  std::fflush(stream);
  EXPECT_EQ(sys::UnsentBytes(stream), 0);
  EXPECT_EQ(sys::PositionOf(sys::DescriptorOf(stream)), 6);
  std::fclose(stream);
  EXPECT_EQ(ReadWholeFile(path), "line\r\n");
}

// The work of a helper and of the thread that started it, handing a count
// back and forth under the helper's lock.
struct PingPong {
  sys::Helper helper;
  int turn = 0;  // even: the helper's turn; odd: the starter's
  bool signalsBlocked = false;
  static constexpr int ROUNDS = 200;

  static void Work(void* context) {
    auto* self = static_cast<PingPong*>(context);
    sigset_t mask;
    // With a null set this only reads the calling thread's mask, so it shows what the helper
    // thread started with.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    self->signalsBlocked =
        sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
    std::unique_lock<sys::Helper> lock(self->helper);
    for (;;) {
      while (self->turn % 2 != 0 && self->turn < 2 * ROUNDS) {
        self->helper.Wait();
      }
      // The final count, 400, is even and would pass for the helper's turn; without this return
      // the helper would raise it to 401.
      if (self->turn >= 2 * ROUNDS) return;
      ++self->turn;
      self->helper.Signal();
    }
  }
};

TEST(HelperTest, SharesItsLockAndSignalWithTheRunAndTakesNoSignals) {
  PingPong game;
  EXPECT_FALSE(game.helper.Running());
  ASSERT_TRUE(game.helper.Start(PingPong::Work, &game));
  EXPECT_TRUE(game.helper.Running());
  {
    std::unique_lock<sys::Helper> lock(game.helper);
    // The helper moves even counts to odd and this loop odd to even: 0 to 1 there, 1 to 2 here,
    // until this side makes 400 out of 399. The turn is tested again after each wait, so a wait
    // that merely times out changes nothing.
    while (game.turn < 2 * PingPong::ROUNDS) {
      while (game.turn % 2 == 0) game.helper.WaitFor(std::chrono::seconds(1));
      ++game.turn;
      game.helper.Signal();
    }
  }
  // Joined only after the lock's scope has ended: the helper needs the lock to see the final count
  // and return.
  game.helper.Join();
  EXPECT_FALSE(game.helper.Running());
  EXPECT_EQ(game.turn, 2 * PingPong::ROUNDS);
  EXPECT_TRUE(game.signalsBlocked);
}

// Helpers that wait until all of them have come, under the one lock they
// share. Bounded, so that a helper that never came fails the test rather
// than hang it.
struct Gathering {
  static constexpr int THREADS = 4;
  sys::Helper helper;
  int arrived = 0;
  int gathered = 0;

  static void Work(void* context) {
    auto* self = static_cast<Gathering*>(context);
    // Set before the lock is asked for, so time spent waiting for the lock counts towards the 5
    // seconds.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_lock<sys::Helper> lock(self->helper);
    ++self->arrived;
    self->helper.Signal();
    while (self->arrived < THREADS &&
           std::chrono::steady_clock::now() < deadline) {
      self->helper.WaitFor(std::chrono::milliseconds(100));
    }
    // The count of arrivals never falls, so a thread that wakes late still sees all 4. If one
    // never came, the others leave at their deadline without counting themselves, and gathered
    // stays 0.
    if (self->arrived == THREADS) ++self->gathered;
  }
};

TEST(HelperTest, StartsEveryThreadAskedFor) {
  Gathering gathering;
  ASSERT_TRUE(
      gathering.helper.Start(Gathering::Work, &gathering, Gathering::THREADS));
  gathering.helper.Join();
  EXPECT_EQ(gathering.arrived, Gathering::THREADS);
  EXPECT_EQ(gathering.gathered, Gathering::THREADS);
}

}  // namespace
