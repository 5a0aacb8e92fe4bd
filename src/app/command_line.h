// The program's arguments: --help, --version and --checksum, which answer
// without a run, --append and --rename, and one optional operand, the
// folder to run in. On Windows each option also answers in the form of the
// system's own commands (/append).
#ifndef NEWENTRYFINDER_APP_COMMAND_LINE_H_
#define NEWENTRYFINDER_APP_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "system/system.h"

// The name, version and commit, as --version prints them.
extern const char* const PROGRAM_VERSION_TEXT;

// Answers the arguments that are not a run: --help (also -h, and /? on
// Windows) prints the usage on standard output, --version the name,
// version and commit, and both give the exit status 0; --checksum prints
// the checksum of each operand (see PrintChecksums). An unknown option, or
// more than one operand without --checksum, is reported in one line on
// standard error, status 2. "--" ends the options. Returns that status, or
// -1 when the run (or with `append` set, --append; with `check` set,
// --check; with `rename` set, --rename) is to go ahead;
// `folder` is then the operand, or null when there is none.
// `arguments` are those after the program's name (sys::ArgumentsOf), and
// `folder` points into them.
// With --rename, `rename` holds OLD and NEW, and `folder` the third
// operand; both names are null otherwise.
struct RenameNames {
  const sys::ArgChar* oldName = nullptr;
  const sys::ArgChar* newName = nullptr;
};
int AnswerArguments(const std::vector<sys::ArgString>& arguments,
                    const sys::ArgChar** folder, bool* append, bool* check,
                    RenameNames* rename);

// Makes `folder` the working directory of the run; a path to a file means
// the folder that holds it. Returns false after one line on standard error
// that names the path and the reason (the exit status is then 2).
bool EnterFolder(const sys::ArgChar* folder);

#endif  // NEWENTRYFINDER_APP_COMMAND_LINE_H_
