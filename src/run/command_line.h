// The program's arguments: --help and --version, which answer without
// touching a file, and one optional operand, the folder to run in.
#ifndef NEWENTRYFINDER_RUN_COMMAND_LINE_H_
#define NEWENTRYFINDER_RUN_COMMAND_LINE_H_

// The arguments as the system gives them: wide characters on Windows, so
// that a folder named in any script arrives whole (the C run time's char
// arguments hold only what the ANSI code page can spell); bytes elsewhere.
#ifdef _WIN32
using ArgChar = wchar_t;
#else
using ArgChar = char;
#endif

// The name and version, as --version prints them.
extern const char* const PROGRAM_VERSION_TEXT;

// Answers the arguments that are not a run: --help (also -h, and /? on
// Windows) prints the usage on standard output, --version the name and
// version, and both give the exit status 0. An unknown option or more than
// one operand is reported in one line on standard error, status 2. "--"
// ends the options. Returns that status, or -1 when the run is to go
// ahead; `folder` is then the operand, or null when there is none.
int AnswerArguments(int argc, ArgChar** argv, const ArgChar** folder);

// Makes `folder` the working directory of the run; a path to a file means
// the folder that holds it. Returns false after one line on standard error
// that names the path and the reason (the exit status is then 2).
bool EnterFolder(const ArgChar* folder);

#endif  // NEWENTRYFINDER_RUN_COMMAND_LINE_H_
