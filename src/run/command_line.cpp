/*
 * Answers a lone help or version option on standard output and refuses other arguments with a
 * message on standard error. The result steers the caller: -1 lets the run go ahead, 0 or 2 is the
 * exit status to end with.
 */
#include "run/command_line.h"

#include <cstdio>
#include <cstring>

#ifndef NEF_VERSION
#error "NEF_VERSION must be set by the build (the CMake project's VERSION)"
#endif

// Adjacent literals are joined at compile time, so NEF_VERSION must expand to a quoted string.
const char* const PROGRAM_VERSION_TEXT = "newentryfinder " NEF_VERSION;

namespace {

#ifdef _WIN32
// A macro rather than a constant, because USAGE joins it with the literals around it.
#define NEF_IMAGE_PATH "GAMES\\<ROM name>.BIN"
#else
#define NEF_IMAGE_PATH "GAMES/<ROM name>.BIN"
#endif

const char* const USAGE =
    "Usage: newentryfinder [--help | --version]\n"
    "\n"
    "Run without arguments in the folder of the game menu. Reads the menu\n"
    "MENU.QZ7, the ROM database QZ7ROMDB.TXT and the ROM images " NEF_IMAGE_PATH
    ",\n"
    "and writes to NEWDBENTRIES.TXT a database line for each game whose image\n"
    "the database does not list yet; append them to QZ7ROMDB.TXT. Ctrl-C "
    "stops\n"
    "the run and keeps the lines found so far.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "      --version  show the name and version and exit\n"
    "\n"
    "README.md, which comes with the program, tells more.\n";

bool IsHelp(const char* argument) {
#ifdef _WIN32
  if (std::strcmp(argument, "/?") == 0) return true;
#endif
  return std::strcmp(argument, "--help") == 0 ||
         std::strcmp(argument, "-h") == 0;
}

}  // namespace

int AnswerArguments(int argc, char** argv) {
  // Also covers an argc of 0; argv[1] is read only after this test.
  if (argc < 2) return -1;
  const char* argument = argv[1];
  if (argc == 2 && IsHelp(argument)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argument, "--version") == 0) {
    std::printf("%s\n", PROGRAM_VERSION_TEXT);
    return 0;
  }
  // With more than one argument, the first that is not an answer.
  const bool answer =
      IsHelp(argument) || std::strcmp(argument, "--version") == 0;
  // Both "--help x" and "x --help" name x here.
  std::fprintf(stderr,
               "newentryfinder: unexpected argument: %s\n"
               "It takes no arguments; newentryfinder --help tells more.\n",
               answer && argc > 2 ? argv[2] : argument);
  return 2;
}
