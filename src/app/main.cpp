// newentryfinder: lists the menu's games whose ROM image the ROM database
// does not know yet. Takes one optional argument, the folder to run in,
// besides --help, --version, --checksum and --append; a run always exits
// with status 1.
#include "app/append_command.h"
#include "app/command_line.h"
#include "app/console.h"
#include "run/new_entry_finder.h"
#include "run/stop.h"
#include "system/system.h"

namespace {

// Everything but the wait: returns the exit status.
int AnswerOrRun(int argc, sys::ArgChar** argv) {
  const sys::ArgChar* folder = nullptr;
  bool append = false;
  const int answered = AnswerArguments(argc, argv, &folder, &append);
  if (answered >= 0) return StatusOnceWritten(answered);
  if (folder != nullptr && !EnterFolder(folder)) return 2;
  if (append) return StatusOnceWritten(AppendNewEntries());

  HandleStopRequests();
  NewEntryFinder finder;
  finder.Run();
  return 1;
}

}  // namespace

// main, or on Windows wmain, which takes the arguments in wide characters.
int NEF_PROGRAM_ENTRY(int argc, sys::ArgChar** argv) {
  sys::OpenMissingStandardStreams();
  BufferStandardOutput();
  // Asked before anything is done: what the run starts must not change the
  // answer. A window of its own waits after every outcome, so that it can
  // be read before it closes.
  const bool ownConsole = sys::StartedInOwnConsole();
  const int status = AnswerOrRun(argc, argv);
  if (ownConsole) WaitForEnter();
  return status;
}
