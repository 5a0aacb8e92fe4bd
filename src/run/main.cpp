// newentryfinder: lists the menu's games whose ROM image the ROM database
// does not know yet. Takes no arguments; always exits with status 1.
#include "run/console.h"
#include "run/new_entry_finder.h"

int main() {
  OpenMissingStandardStreams();
  BufferStandardOutput();
  HandleStopRequests();
  NewEntryFinder finder;
  finder.Run();
  return 1;
}
