// The program's arguments. The run itself takes none; --help and --version
// answer without touching a file.
#ifndef NEWENTRYFINDER_RUN_COMMAND_LINE_H_
#define NEWENTRYFINDER_RUN_COMMAND_LINE_H_

// The name and version, as --version prints them.
extern const char* const PROGRAM_VERSION_TEXT;

// Answers the arguments that are not a run: --help (also -h, and /? on
// Windows) prints the usage on standard output, --version the name and
// version, and both give the exit status 0; any other argument is reported
// on standard error with a hint at --help, status 2. Returns that status,
// or -1 when there are no arguments and the run is to go ahead.
int AnswerArguments(int argc, char** argv);

#endif  // NEWENTRYFINDER_RUN_COMMAND_LINE_H_
