// The hook of a build of the program that presses Ctrl-Break once an append
// has made its new file beside the database, for the end-to-end suite under
// wine, which cannot send the console's Ctrl-Break to a program. The
// program's handler runs as Windows runs it: on a thread of its own; when
// it declines the event, the process ends as Windows' default handler ends
// it. NEF_CTRL_BREAKS (default 1) is how many times the key is pressed.
#include <windows.h>

#include <cstdlib>

namespace {

PHANDLER_ROUTINE handler = nullptr;

DWORD WINAPI Deliver(void*) { return handler(CTRL_BREAK_EVENT); }

}  // namespace

namespace sys {

void CtrlBreakBeside(PHANDLER_ROUTINE programsHandler) {
  handler = programsHandler;
  const char* count = std::getenv("NEF_CTRL_BREAKS");
  const int presses = count != nullptr ? std::atoi(count) : 1;
  for (int press = 0; press < presses; ++press) {
    const HANDLE thread =
        CreateThread(nullptr, 0, Deliver, nullptr, 0, nullptr);
    if (thread == nullptr) ExitProcess(3);
    DWORD handled = FALSE;
    WaitForSingleObject(thread, INFINITE);
    GetExitCodeThread(thread, &handled);
    CloseHandle(thread);
    if (!handled) ExitProcess(STATUS_CONTROL_C_EXIT);
  }
}

}  // namespace sys
