// A check of the Windows helpers' wake-ups, run under wine: a waiter marks
// itself waiting before it gives up the lock, so that a signal sent while
// it is between giving up the lock and waiting still wakes it. Built with
// NEF_HELPER_WAIT_SEAM naming WaitSeam, which system_windows.cpp calls in
// that very moment; the check sends the signal there, and fails when the
// waiter then sleeps on (a run's stop would wait for ever).
//   helper_wake_windows.exe   (exit status 0: woken; 1: never woken)
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "system/system.h"

namespace {

struct Check {
  sys::Helper helper;
  bool go = false;  // what the helper waits for, under the helper's lock
  HANDLE inWindow = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE signalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD helperId = 0;
};
Check check;

void Work(void*) {
  check.helperId = GetCurrentThreadId();
  std::unique_lock<sys::Helper> lock(check.helper);
  while (!check.go) check.helper.Wait();
  SetEvent(check.done);
}

}  // namespace

// Between the helper giving up the lock and its wait (declared where it is
// called, in namespace sys): the run changes what it waits for and signals,
// right then.
namespace sys {
void WaitSeam() {
  if (GetCurrentThreadId() != check.helperId) return;
  SetEvent(check.inWindow);
  WaitForSingleObject(check.signalled, INFINITE);
}
}  // namespace sys

int main() {
  if (!check.helper.Start(Work, nullptr)) {
    std::puts("FAILED: no helper thread");
    return 1;
  }
  if (WaitForSingleObject(check.inWindow, 10000) != WAIT_OBJECT_0) {
    std::puts("FAILED: the helper never waited");
    return 1;
  }
  {
    const std::lock_guard<sys::Helper> lock(check.helper);
    check.go = true;
  }
  check.helper.Signal();
  SetEvent(check.signalled);
  if (WaitForSingleObject(check.done, 10000) != WAIT_OBJECT_0) {
    // Left waiting: the process ends without joining it.
    std::puts(
        "FAILED: a signal sent while the helper gave up its lock "
        "never woke it");
    std::fflush(stdout);
    ExitProcess(1);
  }
  check.helper.Join();
  std::puts("The helper was woken by a signal sent as it began to wait.");
  return 0;
}
