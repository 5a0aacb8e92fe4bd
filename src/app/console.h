// The console and what can happen around the program while it runs: a
// console pipe closed early, and requests to stop (Ctrl-C, Ctrl-Break,
// SIGTERM, a closed terminal or console window).
#ifndef NEWENTRYFINDER_APP_CONSOLE_H_
#define NEWENTRYFINDER_APP_CONSOLE_H_

#include <cstdio>

// Buffers the standard output fully unless it is a console. The Windows C
// run time writes every print at once to a device that is not a console
// (such as NUL); elsewhere this changes nothing. Call before anything is
// printed.
void BufferStandardOutput();

// Installs the handling of requests to stop. Until DeferStopRequests, a
// request ends the process at once, as if nothing had been installed:
// nothing has been written then that a stop could leave half done. After
// it, a request does not end the process: it is recorded, and the run ends
// after the image in hand (see StopRequested); a second request ends the
// process at once. A console pipe closed by its reader no longer ends the
// process either, nor does a file-size limit: writes to them then fail, and
// the run goes on.
void HandleStopRequests();

// From here on a request to stop is recorded for the run rather than ending
// the process: call just before the run creates its first file. `notice`,
// unless null, is said on standard error at once when the first request is
// recorded.
void DeferStopRequests(const char* notice = nullptr);

// Whether a request to stop has been recorded.
bool StopRequested();

// Sends what standard output holds, so that an answer that could not be
// written (a full disk, a failing card) is not taken for a success: then
// says so on standard error and returns 1; otherwise returns `status`.
int StatusOnceWritten(int status);

// Sends what the standard streams hold and ends the process with `status`
// at once, without the clean-up at exit (destructors of static objects,
// closing the other streams), which could wait for, or free what is used
// by, a thread still blocked on the card.
[[noreturn]] void EndProcessNow(int status);

// Ends with a blank line and "Press Enter to close this window." and waits
// until Enter is pressed (or the input ends), so that the window, which
// closes with the program, can be read first. Ctrl-C then closes it at
// once. Whatever was printed before has ended its last line.
void WaitForEnter();

#endif  // NEWENTRYFINDER_APP_CONSOLE_H_
