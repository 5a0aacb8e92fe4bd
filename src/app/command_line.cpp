/*
 * Sorts the program's arguments into commands and operands, answers help, version and checksums at
 * once, and changes to the folder to work in. AnswerArguments reads every argument before it acts
 * on a command, so options and operands may be mixed. It returns the exit status when the matter
 * is settled, or -1 when the caller is to go on with what it left in the output parameters. The
 * folder it hands back points into the caller's argument strings, which must outlive it, and is
 * what EnterFolder can be given next.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/checksum_command.h"
#include "build_info.h"

#ifndef NEF_VERSION
#error "NEF_VERSION must be set by the build (the CMake project's VERSION)"
#endif

#if NEF_TREE_CHANGED
// Both forms must be string literals, since PROGRAM_VERSION_TEXT joins them to their neighbours at
// compile time.
#define NEF_CHANGES ", with changes"
#else
#define NEF_CHANGES ""
#endif

// "newentryfinder 1.1.0 (commit 0123456789ab)", with ", with changes" when
// the checkout had changes not committed; the version alone outside a git
// checkout.
const char* const PROGRAM_VERSION_TEXT =
    sizeof(NEF_COMMIT) > 1 ? "newentryfinder " NEF_VERSION
                             " (commit " NEF_COMMIT NEF_CHANGES ")"
                           : "newentryfinder " NEF_VERSION;

namespace {

// A printf format: its %c, %c and %s must match the arguments AnswerArguments passes, in that
// order, and a percent sign in the text would have to be doubled.
const char* const USAGE =
    "Usage: newentryfinder [FOLDER]\n"
    "       newentryfinder --append [FOLDER]\n"
    "       newentryfinder --check [FOLDER]\n"
    "       newentryfinder --rename OLD NEW [FOLDER]\n"
    "       newentryfinder --checksum FILE...\n"
    "       newentryfinder --help | --version\n"
    "\n"
    "Runs in FOLDER, the folder of the game menu (by default the current\n"
    "folder; a file in it stands for it). Reads the menu MENU.QZ7, the ROM\n"
    "database QZ7ROMDB.TXT and the ROM images GAMES%c<ROM name>.BIN, and\n"
    "writes to NEWDBENTRIES.TXT there a database line for each game whose\n"
    "image the database does not list yet: fill them in, then append them to\n"
    "QZ7ROMDB.TXT with --append. Ctrl-C stops the run and keeps the lines\n"
    "found so far. A run always ends with exit status 1.\n"
    "\n"
    "      --append   add the lines of NEWDBENTRIES.TXT in FOLDER to its\n"
    "                 QZ7ROMDB.TXT: each checked, none the database lists\n"
    "                 already, the database replaced whole or not at all\n"
    "                 (status 0 when done, 1 otherwise)\n"
    "      --check    check FOLDER as a run reads it, changing nothing: each\n"
    "                 problem in one line, FILE:LINE: what (status 0 when\n"
    "                 there is none, 1 otherwise)\n"
    "      --rename   rename the ROM OLD to NEW (taken in upper case) in\n"
    "                 FOLDER all at once: the image GAMES%cOLD.BIN, the\n"
    "                 games of MENU.QZ7 that name OLD and the lines of\n"
    "                 NEWDBENTRIES.TXT that name OLD, each replaced whole or\n"
    "                 not at all (status 0 when done, 1 otherwise)\n"
    "      --checksum show the checksum of each FILE as the database writes\n"
    "                 it, in the form of sha256sum (status 0 when every FILE\n"
    "                 was read, 1 otherwise); - is the standard input\n"
    "  -h, --help     show this text and exit (status 0)\n"
    "      --version  show the name, version and commit and exit (status 0)\n"
    "  --             ends the options: a FOLDER or FILE may start with -\n"
    "\n%s";

// Whether `argument` is `option`, which is ASCII; where the system's own
// commands take options so, also "/" and its name in any case for
// "--name" (/append, /APPEND).
bool Is(const sys::ArgChar* argument, const char* option) {
  // A shorter argument ends the loop too, because its terminator differs from the expected
  // character, so nothing is read past its end.
  const sys::ArgChar* typed = argument;
  const char* expected = option;
  for (; *expected != '\0'; ++typed, ++expected) {
    if (*typed != *expected) break;
  }
  // Both must be at their end: "--app" stops early and "--appendix" has characters left over, so
  // neither is "--append".
  if (*expected == '\0' && *typed == '\0') return true;
  // cppcheck-suppress knownConditionTrueFalse ; constant only on Windows
  if (!sys::SLASH_OPTIONS || argument[0] != '/' || option[0] != '-' ||
      option[1] != '-' || option[2] == '\0') {
    // Only long options have a slash form: "-h" lacks the second dash, and "--" has no name after
    // it, so a lone "/" does not end the options.
    return false;
  }
  for (typed = argument + 1, expected = option + 2; *expected != '\0';
       ++typed, ++expected) {
    // Only the typed side is lowered, so an option with a capital in its name would never match
    // here.
    const int lower =
        *typed >= 'A' && *typed <= 'Z' ? *typed - 'A' + 'a' : *typed;
    if (lower != *expected) return false;
  }
  return *typed == '\0';
}

// The null test must come first, since Is reads the option's characters.
bool IsHelp(const sys::ArgChar* argument) {
  return Is(argument, "--help") || Is(argument, "-h") ||
         (sys::SYSTEM_HELP_OPTION != nullptr &&
          Is(argument, sys::SYSTEM_HELP_OPTION));
}

// Returns 2 so that a caller can return the refusal directly; it keeps a wrong command line apart
// from the 1 of a failed checksum.
int Refuse(const char* what, const sys::ArgChar* argument, const char* hint) {
  std::fprintf(stderr, "newentryfinder: %s: ", what);
  sys::WriteName(stderr, argument, sys::Shown(argument));
  std::fprintf(stderr, " (%s)\n", hint);
  return 2;
}

// The commands given, when more than one: "--checksum and --append",
// "--append, --check and --rename"; empty for one or none.
std::string CommandsGiven(bool checksum, bool append, bool check, bool rename) {
  // The order is fixed here, whatever order the commands were typed in.
  std::vector<const char*> given;
  if (checksum) given.push_back("--checksum");
  if (append) given.push_back("--append");
  if (check) given.push_back("--check");
  if (rename) given.push_back("--rename");
  std::string text;
  if (given.size() < 2) return text;
  for (size_t i = 0; i < given.size(); ++i) {
    // With three commands, the second gets ", " before it and the third " and ".
    if (i > 0) text += i + 1 == given.size() ? " and " : ", ";
    text += given[i];
  }
  return text;
}

}  // namespace

int AnswerArguments(const std::vector<sys::ArgString>& arguments,
                    const sys::ArgChar** folder, bool* append, bool* check,
                    RenameNames* rename) {
  *folder = nullptr;
  *append = false;
  *check = false;
  *rename = RenameNames();
  bool renaming = false;
  bool help = false;
  bool version = false;
  bool checksum = false;
  bool options = true;
  std::vector<const sys::ArgChar*> operands;
  // Taken by reference: a copy would die with each pass, leaving the pointers kept in operands
  // dangling.
  for (const sys::ArgString& typed : arguments) {
    const sys::ArgChar* argument = typed.c_str();
    if (options && Is(argument, "--")) {
      options = false;
    } else if (options && IsHelp(argument)) {
      help = true;
    } else if (options && Is(argument, "--version")) {
      version = true;
    } else if (options && Is(argument, "--checksum")) {
      checksum = true;
    } else if (options && Is(argument, "--append")) {
      *append = true;
    } else if (options && Is(argument, "--check")) {
      *check = true;
    } else if (options && Is(argument, "--rename")) {
      renaming = true;
    } else if (options && argument[0] == '-' && argument[1] != '\0') {
      // Refused at once, so an unknown option wins over --help on either side of it. A lone "-" is
      // let through as an operand, for --checksum to read standard input.
      return Refuse("unknown option", argument,
                    "newentryfinder --help tells more");
    } else {
      // An unknown word starting with "/" lands here too, since it may be an absolute path.
      operands.push_back(argument);
    }
  }
  // Help, then version, come before the check for conflicts, so "--append --check --help" still
  // shows the help with status 0.
  if (help) {
    std::printf(USAGE, sys::PATH_SEPARATOR, sys::PATH_SEPARATOR,
                sys::WHERE_TO_READ_MORE);
    return 0;
  }
  if (version) {
    std::printf("%s\n", PROGRAM_VERSION_TEXT);
    return 0;
  }
  // Built from flags, so the same command given twice is no conflict.
  const std::string together =
      CommandsGiven(checksum, *append, *check, renaming);
  if (!together.empty()) {
    std::fprintf(stderr,
                 "newentryfinder: %s cannot go together (newentryfinder "
                 "--help tells more)\n",
                 together.c_str());
    return 2;
  }
  if (checksum) {
    if (operands.empty()) {
      std::fprintf(stderr,
                   "newentryfinder: --checksum needs at least one FILE "
                   "(newentryfinder --help tells more)\n");
      return 2;
    }
    return PrintChecksums(operands);
  }
  if (renaming) {
    if (operands.size() < 2) {
      std::fprintf(stderr,
                   "newentryfinder: --rename needs the ROM name OLD and the "
                   "new name NEW (newentryfinder --help tells more)\n");
      return 2;
    }
    // Both names are taken before the erase moves the rest forward: of "A B games", only "games"
    // is left, to be treated as the folder like any other.
    rename->oldName = operands[0];
    rename->newName = operands[1];
    operands.erase(operands.begin(), operands.begin() + 2);
  }
  if (operands.size() > 1) {
    return Refuse("unexpected argument", operands[1],
                  "it takes one folder at most");
  }
  if (!operands.empty()) *folder = operands[0];
  // No exit status: nothing was answered, and *folder is still null when no folder was named.
  return -1;
}

bool EnterFolder(const sys::ArgChar* folder) {
  bool exists = false;
  const bool isFolder = sys::IsFolder(folder, &exists);
  // Saved at once, because later calls, the printing below included, may change errno.
  int error = errno;
  if (exists) {
    // A path that exists but is no folder is a file, and the folder holding it is entered instead.
    const sys::ArgString target =
        isFolder ? sys::ArgString(folder) : sys::FolderOf(folder);
    if (sys::ChangeFolder(target.c_str())) return true;
    // The path exists, so the reason to report is now why it could not be entered.
    error = errno;
  }
  std::fputs("newentryfinder: cannot run in ", stderr);
  sys::WriteName(stderr, folder, sys::Shown(folder));
  std::fprintf(stderr, ": %s\n", std::strerror(error));
  return false;
}
