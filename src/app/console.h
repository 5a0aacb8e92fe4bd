// The console: how the standard output is buffered, the answer's last
// write, and a window of its own that waits before it closes. Requests to
// stop are the run's (run/stop.h).
#ifndef NEWENTRYFINDER_APP_CONSOLE_H_
#define NEWENTRYFINDER_APP_CONSOLE_H_

#include <cstdio>

// Buffers the standard output fully unless it is a console. The Windows C
// run time writes every print at once to a device that is not a console
// (such as NUL); elsewhere this changes nothing. Call before anything is
// printed.
void BufferStandardOutput();

// Sends what standard output holds, so that an answer that could not be
// written (a full disk, a failing card) is not taken for a success: then
// says so on standard error and returns 1; otherwise returns `status`.
int StatusOnceWritten(int status);

// Ends with a blank line and "Press Enter to close this window." and waits
// until Enter is pressed (or the input ends), so that the window, which
// closes with the program, can be read first. Ctrl-C then closes it at
// once. Whatever was printed before has ended its last line.
void WaitForEnter();

#endif  // NEWENTRYFINDER_APP_CONSOLE_H_
