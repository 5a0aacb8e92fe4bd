#include "append/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/holding_process.h"
#include "support/test_support.h"

namespace {

bool NoStop() { return false; }
bool Stop() { return true; }

// Reads `path` as an append reads the database, failing the test when it
// cannot.
sys::FileStamp StampAfterReading(const std::string& path) {
  std::string bytes;
  std::string why;
  sys::FileStamp stamp;
  EXPECT_TRUE(ReadWholeFile(path.c_str(), &bytes, &stamp, &why)) << why;
  return stamp;
}

TEST(ReplaceWholeTest, ReplacesTheFileAndKeepsItsPermissions) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string bytes;
  std::string why;
  sys::FileStamp stamp;
  ASSERT_TRUE(ReadWholeFile(path.c_str(), &bytes, &stamp, &why));
  EXPECT_EQ(bytes, "old\r\n");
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
    const sys::FileStamp stamp = StampAfterReading(path);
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

// A file with a second name would be parted from it: the other name would
// keep the old bytes.
TEST(ReplaceWholeTest, RefusesAFileWithASecondName) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  ASSERT_EQ(link(path.c_str(), dir.File("OTHER.TXT").c_str()), 0);
  const sys::FileStamp stamp = StampAfterReading(path);
  std::string why;
  EXPECT_FALSE(ReplaceWhole(path.c_str(), "new\r\n", stamp, NoStop, &why));
  EXPECT_EQ(why,
            "it has 2 names (hard links), and a new file in its place would "
            "leave the others with the old lines");
  EXPECT_EQ(ReadWholeFile(path), "old\r\n");
  EXPECT_EQ(EntriesIn(dir.File("")), 2);
}

// An access list as the kernel keeps it in system.posix_acl_access: the
// owner may read and write, user 4321 and the group may read.
std::string AccessList() {
  std::string list;
  const auto put32 = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) list += static_cast<char>(value >> (8 * i));
  };
  const auto entry = [&](uint16_t tag, uint16_t permissions, uint32_t id) {
    list += static_cast<char>(tag & 0xFF);
    list += static_cast<char>(tag >> 8);
    list += static_cast<char>(permissions & 0xFF);
    list += static_cast<char>(permissions >> 8);
    put32(id);
  };
  const uint32_t NO_ID = 0xFFFFFFFF;
  put32(2);               // the format's version
  entry(0x01, 6, NO_ID);  // the owner
  entry(0x02, 4, 4321);   // user 4321
  entry(0x04, 4, NO_ID);  // the group
  entry(0x10, 4, NO_ID);  // the mask
  entry(0x20, 0, NO_ID);  // others
  return list;
}

// The value of the extended attribute `name` of `path`; empty when none.
std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof(value));
  return size < 0 ? std::string() : std::string(value, size);
}

TEST(ReplaceWholeTest, KeepsExtendedAttributesAccessListsAndOwner) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  const std::string list = AccessList();
  if (setxattr(path.c_str(), "user.origin", "card", 4, 0) != 0 ||
      setxattr(path.c_str(), "system.posix_acl_access", list.data(),
               list.size(), 0) != 0) {
    GTEST_SKIP() << "the temporary folder keeps no extended attributes or "
                    "access lists";
  }
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
  }
  const sys::FileStamp stamp = StampAfterReading(path);
  std::string why;
  ASSERT_TRUE(ReplaceWhole(path.c_str(), "new\r\n", stamp, NoStop, &why))
      << why;
  EXPECT_EQ(ReadWholeFile(path), "new\r\n");
  EXPECT_EQ(Attribute(path, "user.origin"), "card");
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), list);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
  }
}

TEST(ReadWholeFileTest, RefusesWhatIsNoRegularFileWithoutWaiting) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkfifo(dir.File("FIFO").c_str(), 0600), 0);
  for (const char* name : {"FIFO", ""}) {
    SCOPED_TRACE(name);
    std::string bytes;
    std::string why;
    EXPECT_FALSE(ReadWholeFile(dir.File(name).c_str(), &bytes, nullptr, &why));
    EXPECT_EQ(why, "not a regular file");
  }
  std::string bytes;
  std::string why;
  EXPECT_FALSE(
      ReadWholeFile(dir.File("MISSING").c_str(), &bytes, nullptr, &why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST(IsReadOnlyFileTest, TellsAFileNobodyMayWrite) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  ASSERT_EQ(symlink(path.c_str(), dir.File("LINK").c_str()), 0);
  EXPECT_FALSE(IsReadOnlyFile(path.c_str()));
  EXPECT_FALSE(IsReadOnlyFile(dir.File("MISSING").c_str()));
  // Even for root, who may write it: its owner has marked it read-only.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(IsReadOnlyFile(path.c_str()));
  EXPECT_TRUE(IsReadOnlyFile(dir.File("LINK").c_str()));
}

// A process of its own that holds the lock of `path` until Release
// (fcntl locks are the process's: this one's own would not wait).
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path)
      : process_([&](const HoldingProcess::Hold& hold) {
          const ReplaceLock lock(path.c_str(), 0, nullptr);
          hold(lock.held() ? 'y' : 'n');
        }) {}
  bool held() const { return process_.result() == 'y'; }
  void Release() { process_.Release(); }

 private:
  HoldingProcess process_;
};

int timesWaited = 0;
void CountWait() { ++timesWaited; }

TEST(ReplaceLockTest, WaitsForAnotherHolderAForBoundedTime) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  OtherHolder other(path);
  ASSERT_TRUE(other.held());
  EXPECT_EQ(EntriesIn(dir.File("")), 2);  // the database and its lock
  timesWaited = 0;
  {
    const ReplaceLock lock(path.c_str(), 300, CountWait);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.why(), "another append to it has not ended in 0 seconds");
    EXPECT_EQ(timesWaited, 1);
  }
  // Given up by its holder (who removes its file), the lock is taken.
  other.Release();
  EXPECT_EQ(EntriesIn(dir.File("")), 1);
  {
    const ReplaceLock lock(path.c_str(), 300, CountWait);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(timesWaited, 1);
  }
  EXPECT_EQ(EntriesIn(dir.File("")), 1);
}

// Two folders whose database is a link to one file share its lock; and a
// lock file that a killed holder left is taken.
TEST(ReplaceLockTest, IsTheLockOfTheFileBehindALinkAndOutlivesNoHolder) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("DATABASE.TXT", "old\r\n");
  ASSERT_EQ(mkdir(dir.File("one").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path.c_str(), dir.File("one/QZ7ROMDB.TXT").c_str()), 0);
  OtherHolder other(path);
  ASSERT_TRUE(other.held());
  EXPECT_FALSE(
      ReplaceLock(dir.File("one/QZ7ROMDB.TXT").c_str(), 0, nullptr).held());
  other.Release();
  dir.Write("DATABASE.TXT.lock", "");
  {
    const ReplaceLock lock(dir.File("one/QZ7ROMDB.TXT").c_str(), 0, nullptr);
    EXPECT_TRUE(lock.held());
  }
  EXPECT_EQ(EntriesIn(dir.File("")), 2);  // the database and the folder
}

// A lock file's name that holds anything but a regular file of its own is
// refused at once, with what to do, and neither it nor anything it leads
// to is touched: a link to a file elsewhere, a link to nothing, a folder,
// a FIFO.
TEST(ReplaceLockTest, RefusesAnOddLockFileAtOnceAndTouchesNothing) {
  struct Case {
    const char* label;
    std::function<int(const std::string& lock, const std::string& outside)>
        plant;
    const char* why;
  };
  const Case cases[] = {
      {"link",
       [](const std::string& lock, const std::string& outside) {
         return symlink(outside.c_str(), lock.c_str());
       },
       " is a link, which an append never follows: remove the link, and "
       "append again"},
      {"link to nothing",
       [](const std::string& lock, const std::string& outside) {
         return symlink((outside + ".missing").c_str(), lock.c_str());
       },
       " is a link, which an append never follows: remove the link, and "
       "append again"},
      {"folder",
       [](const std::string& lock, const std::string&) {
         return mkdir(lock.c_str(), 0700);
       },
       " is a folder: move it away, and append again"},
      {"FIFO",
       [](const std::string& lock, const std::string&) {
         return mkfifo(lock.c_str(), 0600);
       },
       " is not a regular file: remove it, and append again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    ScratchDir elsewhere;
    ASSERT_TRUE(dir.ok() && elsewhere.ok());
    const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
    const std::string outside = elsewhere.Write("notes.txt", "notes");
    const std::string lockPath = sys::FileBehind(path.c_str()) + ".lock";
    ASSERT_EQ(c.plant(lockPath, outside), 0);
    struct stat planted;
    ASSERT_EQ(lstat(lockPath.c_str(), &planted), 0);
    timesWaited = 0;
    {
      const ReplaceLock lock(path.c_str(), 2000, CountWait);
      EXPECT_FALSE(lock.held());
      EXPECT_EQ(lock.why(), "its lock file " + lockPath + c.why);
    }
    EXPECT_EQ(timesWaited, 0);
    struct stat after;
    ASSERT_EQ(lstat(lockPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(ReadWholeFile(outside), "notes");
    EXPECT_EQ(EntriesIn(elsewhere.File("")), 1);
    EXPECT_EQ(EntriesIn(dir.File("")), 2);
  }
}

// What `lock` ends as in a process of its own, run as user 4321 (root
// stays root in this one): "held", or why not.
std::string LockAsAnotherUser(const std::string& path) {
  int result[2];
  if (pipe(result) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    std::string said = "cannot become user 4321";
    if (setgid(4321) == 0 && setuid(4321) == 0) {
      const ReplaceLock lock(path.c_str(), 0, nullptr);
      said = lock.held() ? "held" : lock.why();
    }
    const ssize_t written = write(result[1], said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(result[1]);
  std::string said;
  char block[512];
  ssize_t got;
  while ((got = read(result[0], block, sizeof(block))) > 0) {
    said.append(block, static_cast<size_t>(got));
  }
  close(result[0]);
  waitpid(child, nullptr, 0);
  return said;
}

// A lock file that root's append left (a killed `sudo newentryfinder
// --append`), which another user may not open for writing: removed and
// taken when nobody holds it, waited for while root holds it, and named
// with what to do where that user may not remove it (a folder with the
// sticky bit).
TEST(ReplaceLockTest, TakesALockFileAnotherUserLeftOrSaysWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  for (const char* state : {"left", "held", "left in a sticky folder"}) {
    SCOPED_TRACE(state);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const bool sticky = std::string(state) == "left in a sticky folder";
    ASSERT_EQ(chmod(dir.File("").c_str(), sticky ? 01777 : 0777), 0);
    const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const std::string lockPath = sys::FileBehind(path.c_str()) + ".lock";
    dir.Write("QZ7ROMDB.TXT.lock", "");
    ASSERT_EQ(chmod(lockPath.c_str(), 0644), 0);
    if (std::string(state) == "held") {
      OtherHolder root(path);
      ASSERT_TRUE(root.held());
      EXPECT_EQ(LockAsAnotherUser(path),
                "another append to it has not ended in 0 seconds");
      EXPECT_EQ(EntriesIn(dir.File("")), 2);
      continue;
    }
    if (sticky) {
      EXPECT_EQ(LockAsAnotherUser(path),
                "its lock file " + lockPath +
                    " was left by another user's append, and this user may "
                    "not remove it: remove it as that user (or as an "
                    "administrator), and append again");
      EXPECT_EQ(EntriesIn(dir.File("")), 2);
    } else {
      EXPECT_EQ(LockAsAnotherUser(path), "held");
      EXPECT_EQ(EntriesIn(dir.File("")), 1);
    }
  }
}

// The new file that an append killed while it wrote left beside the file
// (named with its process number) is removed by the next one that holds
// the lock; one of a process that runs, and every other name, stay.
TEST(ReplaceLockTest, RemovesWhatAnAppendThatEndedLeftBesideTheFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string alive = std::to_string(getpid());
  dir.Write("QZ7ROMDB.TXT.new-" + dead + "-0", "old\r\n");
  dir.Write("QZ7ROMDB.TXT.new-" + dead + "-1", "old\r\n");
  const std::string kept[] = {
      "QZ7ROMDB.TXT.new-" + alive + "-0", "QZ7ROMDB.TXT.new-" + dead,
      "QZ7ROMDB.TXT.new-" + dead + "-0x", "QZ7ROMDB.TXT.new-x" + dead + "-0",
      "OTHER.TXT.new-" + dead + "-0"};
  for (const std::string& name : kept) dir.Write(name, "kept");
  {
    const ReplaceLock lock(path.c_str(), 0, nullptr);
    EXPECT_TRUE(lock.held());
  }
  for (const std::string& name : kept) {
    EXPECT_EQ(ReadWholeFile(dir.File(name)), "kept") << name;
  }
  EXPECT_EQ(EntriesIn(dir.File("")), 6);  // the database and the five kept
}

}  // namespace
