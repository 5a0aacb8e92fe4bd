// The lock that keeps two replaces of a file apart, as another process and
// a request to stop meet it between its steps (sys::betweenLockSteps).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/holding_process.h"
#include "support/test_support.h"
#include "system/system.h"

namespace {

// A process of its own that tries once to take the lock of `target`, says
// how that ended, and holds the lock (if it took it) until Release.
class LockInOtherProcess {
 public:
  explicit LockInOtherProcess(const std::string& target)
      : process_([&](const HoldingProcess::Hold& hold) {
          sys::betweenLockSteps = nullptr;
          sys::FileLock lock;
          hold(static_cast<char>(sys::TryLock(target, &lock)));
          sys::Unlock(&lock);
        }) {}

  sys::Locking result() const {
    return static_cast<sys::Locking>(process_.result());
  }
  void Release() { process_.Release(); }

 private:
  HoldingProcess process_;
};

std::string target;
LockInOtherProcess* other = nullptr;

// A lock file whose holder removed it while this process opened it is no
// lock: taken, the lock is that of a file nobody else will ever open.
TEST(FileLockTest, IsNotTakenOnAFileItsHolderRemovedMeanwhile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  target = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  other = new LockInOtherProcess(target);
  ASSERT_EQ(other->result(), sys::Locking::TAKEN);
  // The holder gives it up between this process's open and its lock.
  sys::betweenLockSteps = [] { other->Release(); };
  sys::FileLock lock;
  EXPECT_EQ(sys::TryLock(target, &lock), sys::Locking::HELD_BY_ANOTHER);
  sys::betweenLockSteps = nullptr;
  delete other;
  other = nullptr;
  EXPECT_EQ(EntriesIn(dir.File("")), 1);
  ASSERT_EQ(sys::TryLock(target, &lock), sys::Locking::TAKEN);
  sys::Unlock(&lock);
  EXPECT_EQ(EntriesIn(dir.File("")), 1);
}

// Given up, the lock's file is removed before the lock is: one who takes
// it between the two takes a new file, and a third then waits for that
// one, rather than both holding it together.
TEST(FileLockTest, IsGivenUpOnlyOnceItsFileIsRemoved) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  target = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  sys::FileLock lock;
  ASSERT_EQ(sys::TryLock(target, &lock), sys::Locking::TAKEN);
  sys::betweenLockSteps = [] { other = new LockInOtherProcess(target); };
  sys::Unlock(&lock);
  sys::betweenLockSteps = nullptr;
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->result(), sys::Locking::TAKEN);
  {
    const LockInOtherProcess third(target);
    EXPECT_EQ(third.result(), sys::Locking::HELD_BY_ANOTHER);
  }
  delete other;
  other = nullptr;
  EXPECT_EQ(EntriesIn(dir.File("")), 1);
}

bool EndAtOnce(sys::StopRequest) { return false; }

// Whether a process that is stopped (SIGINT) while it takes the lock of
// `target` ends by the signal, as it must: the request waits no longer
// than the lock's steps.
bool EndsWhenStoppedWhileLocking() {
  const pid_t child = fork();
  if (child == 0) {
    sys::CatchStopRequests(EndAtOnce);
    sys::betweenLockSteps = [] { kill(getpid(), SIGINT); };
    sys::FileLock lock;
    sys::TryLock(target, &lock);
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
}

// A request to stop that comes while the lock is being taken ends the
// process as soon as it knows whether it holds the lock: a lock file it
// made and holds is removed, one that another holder made and holds never
// is.
TEST(FileLockTest, AStopWhileLockingRemovesOnlyTheLockFileItMade) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  target = dir.Write("QZ7ROMDB.TXT", "old\r\n");
  EXPECT_TRUE(EndsWhenStoppedWhileLocking());
  EXPECT_EQ(EntriesIn(dir.File("")), 1);

  LockInOtherProcess holder(target);
  ASSERT_EQ(holder.result(), sys::Locking::TAKEN);
  EXPECT_TRUE(EndsWhenStoppedWhileLocking());
  EXPECT_EQ(EntriesIn(dir.File("")), 2);
  holder.Release();
  EXPECT_EQ(EntriesIn(dir.File("")), 1);
}

}  // namespace
