// newentryfinder --checksum FILE...: the checksum of single files, so that
// a database line can be written by hand or an image checked against one.
#ifndef NEWENTRYFINDER_APP_CHECKSUM_COMMAND_H_
#define NEWENTRYFINDER_APP_CHECKSUM_COMMAND_H_

#include <vector>

#include "system/system.h"

// Prints on standard output, for each file of `arguments` in turn (on
// Windows a name with * or ? stands for the files it matches), its checksum as
// the database writes it, two spaces and its name, in the form sha256sum
// and its kin use (on Linux a name holding a backslash or a line break is
// escaped as they escape it, and its line starts with a backslash). Files
// are read as a run reads images: regular files of at most
// ImageFile::MAX_SIZE bytes, read whole. A file that cannot be
// checksummed is reported on standard error, in one line with its name and
// the reason, and the others are still printed. Returns 0 when every file
// was checksummed, 1 otherwise.
int PrintChecksums(const std::vector<const sys::ArgChar*>& arguments);

#endif  // NEWENTRYFINDER_APP_CHECKSUM_COMMAND_H_
