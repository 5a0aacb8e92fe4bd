// Requests to stop (Ctrl-C, Ctrl-Break, SIGTERM, a closed terminal or
// console window) as the run and the append see them: recorded once the
// work has begun to write, so that it ends after the step in hand and
// leaves whole files behind.
#ifndef NEWENTRYFINDER_RUN_STOP_H_
#define NEWENTRYFINDER_RUN_STOP_H_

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

// Sends what the standard streams hold and ends the process with `status`
// at once, without the clean-up at exit (destructors of static objects,
// closing the other streams), which could wait for, or free what is used
// by, a thread still blocked on the card.
[[noreturn]] void EndProcessNow(int status);

#endif  // NEWENTRYFINDER_RUN_STOP_H_
