// newentryfinder: lists the menu's games whose ROM image the ROM database
// does not know yet. Takes no arguments but --help and --version; a run
// always exits with status 1.
#include "run/command_line.h"
#include "run/console.h"
#include "run/new_entry_finder.h"

int main(int argc, char** argv) {
  OpenMissingStandardStreams();
  const int answered = AnswerArguments(argc, argv);
  if (answered >= 0) return answered;

  BufferStandardOutput();
  HandleStopRequests();
  // Asked before the run: what the run starts must not change the answer.
  const bool ownConsole = StartedInOwnConsole();
  NewEntryFinder finder;
  finder.Run();
  if (ownConsole) WaitForEnter();
  return 1;
}
