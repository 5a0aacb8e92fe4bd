// newentryfinder: lists the menu's games whose ROM image the ROM database
// does not know yet. Takes one optional argument, the folder to run in,
// besides --help, --version, --checksum, --append, --check and --rename; a run
// always exits with status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "app/append_command.h"
#include "app/check_command.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/rename_command.h"
#include "run/image_folder.h"
#include "run/new_entry_finder.h"
#include "run/stop.h"
#include "system/system.h"

namespace {

// Whether the working folder holds neither the database nor the menu: it
// is no menu's folder.
bool NoMenuHere() {
  for (const char* name : {ROM_DB_FILE, MENU_FILE}) {
    FILE* file = std::fopen(NameInFolder(name).c_str(), "r");
    if (file != nullptr) {
      std::fclose(file);
      return false;
    }
  }
  return true;
}

// After a run that found no menu, in a window of its own: where it looked
// and what to do. The first double-click is likely where the zip was
// extracted, and a folder dropped on the program may be GAMES.
void SayWhereToRun() {
  const sys::ArgString folder = sys::WorkingFolder();
  std::fputs("It looked in ", stdout);
  sys::WriteName(stdout, folder.c_str(), sys::Shown(folder.c_str()));
  std::fputs(
      ", which holds no menu: put the program in the menu's folder (the one "
      "with MENU.QZ7, QZ7ROMDB.TXT and GAMES) and start it there, or drop "
      "that folder on the program.\n",
      stdout);
}

// Everything but the wait: returns the exit status. `ownConsole`: started
// in a console window of its own.
int AnswerOrRun(const std::vector<sys::ArgString>& arguments, bool ownConsole) {
  const sys::ArgChar* folder = nullptr;
  bool append = false;
  bool check = false;
  RenameNames rename;
  const int answered =
      AnswerArguments(arguments, &folder, &append, &check, &rename);
  if (answered >= 0) return StatusOnceWritten(answered);
  if (folder != nullptr && !EnterFolder(folder)) return 2;
  if (append) return StatusOnceWritten(AppendNewEntries());
  if (check) return StatusOnceWritten(CheckFolderCommand());
  if (rename.oldName != nullptr) {
    return StatusOnceWritten(RenameRom(rename.oldName, rename.newName));
  }

  HandleStopRequests();
  NewEntryFinder finder;
  finder.Run();
  if (ownConsole && NoMenuHere()) SayWhereToRun();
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
  const int status = AnswerOrRun(sys::ArgumentsOf(argc, argv), ownConsole);
  if (ownConsole) WaitForEnter();
  return status;
}
