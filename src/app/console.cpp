#include "app/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/system.h"

namespace {

// Set by the handlers, which on Windows run on a thread of their own: a
// lock-free atomic is both free of data races there and safe in a POSIX
// signal handler.
std::atomic<bool> stopRequested{false};
// Whether a request to stop is recorded for the run (after
// DeferStopRequests) rather than ending the process at once.
std::atomic<bool> stopsDeferred{false};
// Said when the first request is recorded; null for nothing.
std::atomic<const char*> stopNotice{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free,
              "the stop flags are used from signal handlers");

// Answers a request to stop: true when it is recorded for the run, false
// when it is to end the process at once: it came before stops were
// deferred, or it is the user's second one. A window being closed is
// recorded as long as stops are deferred: the system ends the process soon
// after in any case.
bool AnswerStopRequest(sys::StopRequest request) {
  if (!stopsDeferred.load()) return false;
  if (request == sys::StopRequest::WINDOW_CLOSING) {
    stopRequested.store(true);
    return true;
  }
  if (stopRequested.exchange(true)) return false;
  const char* notice = stopNotice.load();
  if (notice != nullptr) sys::SayAtOnce(notice);
  return true;
}

}  // namespace

void BufferStandardOutput() {
  if (!sys::IsConsole(stdout)) std::setvbuf(stdout, nullptr, _IOFBF, 16384);
}

void HandleStopRequests() { sys::CatchStopRequests(AnswerStopRequest); }

void DeferStopRequests(const char* notice) {
  stopNotice.store(notice);
  stopsDeferred.store(true);
}

bool StopRequested() { return stopRequested.load(); }

int StatusOnceWritten(int status) {
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return status;
  if (flushed) {
    std::fprintf(stderr, "newentryfinder: write error\n");
  } else {
    std::fprintf(stderr, "newentryfinder: write error: %s\n",
                 std::strerror(error));
  }
  return 1;
}

void EndProcessNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void WaitForEnter() {
  sys::ReleaseStopRequests();
  // Every outcome has ended its last line on the console.
  std::printf("\nPress Enter to close this window.");
  std::fflush(stdout);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}
