// newentryfinder --check: every problem of the menu folder in the working
// directory, named with its place, in one pass. The folder is read exactly
// as a run reads it (the same database load, menu reading, image lookup,
// read-ahead and checksum), and no file is changed.
#ifndef NEWENTRYFINDER_CHECK_FOLDER_CHECK_H_
#define NEWENTRYFINDER_CHECK_FOLDER_CHECK_H_

#include "check/findings.h"

// Checks the database (see CheckDatabase), the menu (its size, short
// records, the signs of a text editor, game records whose line the
// database would refuse, two records naming one image), the images (each
// that a run would pass over, and why; those whose checksum the database
// lists under another ROM name or another image has too; files in GAMES no
// record names), and the new-entries file when there is one (lines
// --append would refuse, lines not appended yet, ROM names that name no
// image of the line's checksum), in that order, into `*findings`.
void CheckFolder(Findings* findings);

#endif  // NEWENTRYFINDER_CHECK_FOLDER_CHECK_H_
