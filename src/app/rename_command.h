// newentryfinder --rename OLD NEW: renames a game's ROM in the image's
// name, the menu and the new-entries file at once.
#ifndef NEWENTRYFINDER_APP_RENAME_COMMAND_H_
#define NEWENTRYFINDER_APP_RENAME_COMMAND_H_

#include "system/system.h"

// Renames the ROM `oldName` to `newName` in the working folder: the image
// GAMES/OLD.BIN (found whatever its case) becomes GAMES/NEW.BIN, the ROM
// field of every game record of MENU.QZ7 that names OLD names NEW, and so
// does the ROM column of every line of NEWDBENTRIES.TXT that names OLD
// (see rename/rename_plan.h for what names what). NEW is taken upper-cased.
// Everything is checked before anything changes; the menu and the
// new-entries file are each replaced whole or not at all, and a failure
// part way puts back what was done. The steps go in the order image, menu,
// new-entries file, and a rename found done up to a step (stopped or cut
// short in between) is finished from there. Says what was done in one line
// on standard output, or why nothing was on standard error. Returns the
// exit status: 0 when done (also when nothing was left to do), 1 when
// refused or failed, 2 when a name is refused.
int RenameRom(const sys::ArgChar* oldName, const sys::ArgChar* newName);

#endif  // NEWENTRYFINDER_APP_RENAME_COMMAND_H_
