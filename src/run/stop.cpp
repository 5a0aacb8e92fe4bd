#include "run/stop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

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

void HandleStopRequests() { sys::CatchStopRequests(AnswerStopRequest); }

void DeferStopRequests(const char* notice) {
  stopNotice.store(notice);
  stopsDeferred.store(true);
}

bool StopRequested() { return stopRequested.load(); }

void EndProcessNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
