#include "app/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Set by the handlers, which on Windows run on a thread of their own: a
// lock-free atomic is both free of data races there and safe in a POSIX
// signal handler.
std::atomic<bool> stopRequested{false};
// Whether a request to stop is recorded for the run (after
// DeferStopRequests) rather than ending the process at once.
std::atomic<bool> stopsDeferred{false};
static_assert(std::atomic<bool>::is_always_lock_free,
              "the stop flags are used from signal handlers");

// Records a request to stop; false when it is to end the process at once:
// it came before stops were deferred, or it is the second one.
bool RecordStopRequest() {
  return stopsDeferred.load() && !stopRequested.exchange(true);
}

#ifdef _WIN32

// Runs on a thread of its own. Ctrl-C and Ctrl-Break are answered at once;
// for a console window being closed, Windows ends the process as soon as
// the handler returns (or a few seconds later), so the handler waits for
// the run to end the process itself.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // FALSE: the default, which ends the process at once.
      return RecordStopRequest() ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!stopsDeferred.load()) return FALSE;
      stopRequested.store(true);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

#else

void OnStopSignal(int signal) {
  if (!RecordStopRequest()) {
    // End at once, by the signal's own default action.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

#endif

}  // namespace

bool IsConsole(FILE* stream) {
#ifdef _WIN32
  DWORD mode = 0;
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  return handle != -1 &&
         GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void BufferStandardOutput() {
  if (!IsConsole(stdout)) std::setvbuf(stdout, nullptr, _IOFBF, 16384);
}

void OpenMissingStandardStreams() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      // open() takes the lowest free number: this one. A program that
      // cannot even open the null device goes on as it was.
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != -1 && opened != fd) close(opened);
    }
  }
#endif
}

void HandleStopRequests() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes carry on rather than fail.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started the program (nohup, a background
    // job) stays ignored.
    struct sigaction previous = {};
    if (sigaction(signal, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) is met as a full disk is: the write past
  // it fails, and the output is cut back to whole lines, rather than the
  // process ending in the middle of a line.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void DeferStopRequests() { stopsDeferred.store(true); }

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

bool StartedInOwnConsole() {
#ifdef _WIN32
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 && IsConsole(stdin) &&
         IsConsole(stdout);
#else
  return false;
#endif
}

void WaitForEnter() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#endif
  // Every outcome has ended its last line on the console.
  std::printf("\nPress Enter to close this window.");
  std::fflush(stdout);
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}
