/*
 * Sets up standard output's buffering, turns a failed write into an exit status, and holds the
 * window until Enter.
 */
#include "app/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/system.h"

void BufferStandardOutput() {
  if (!sys::IsConsole(stdout)) std::setvbuf(stdout, nullptr, _IOFBF, 16384);
}

int StatusOnceWritten(int status) {
  const bool flushed = std::fflush(stdout) == 0;
  // Saved at once, since later library calls may change errno.
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return status;
  // An earlier write failed, so errno no longer tells the reason.
  if (flushed) {
    std::fprintf(stderr, "newentryfinder: write error\n");
  } else {
    std::fprintf(stderr, "newentryfinder: write error: %s\n",
                 std::strerror(error));
  }
  return 1;
}

void WaitForEnter() {
  sys::ReleaseStopRequests();
  // Every outcome has ended its last line on the console.
  std::printf("\nPress Enter to close this window.");
  std::fflush(stdout);
  // Typed text before Enter is read and dropped.
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}
