// A helper of the end-to-end suite on Windows: starts a command in this
// console and waits for it, as a prompt or a launcher does.
//
//     start_in_console.exe COMMAND_LINE
//
// The two are all the console holds, as a program started from cmd.exe and
// cmd.exe are on Windows (wine's cmd.exe brings a third process). Ends with
// the command's exit status, or 2 when it cannot be started.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: start_in_console COMMAND_LINE\n");
    return 2;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, argv[1], nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    std::fprintf(stderr,
                 "start_in_console: cannot start %s (Windows error %lu)\n",
                 argv[1], GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
