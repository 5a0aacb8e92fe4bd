// newentryfinder --check: every problem of the menu folder, named with its
// place, in one pass, without changing a file.
#ifndef NEWENTRYFINDER_APP_CHECK_COMMAND_H_
#define NEWENTRYFINDER_APP_CHECK_COMMAND_H_

// Checks the menu folder in the working directory (see CheckFolder): one
// finding per line on standard output, then the summary. Returns the exit
// status: 0 without a finding, 1 with one or more.
int CheckFolderCommand();

#endif  // NEWENTRYFINDER_APP_CHECK_COMMAND_H_
