#include "app/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/checksum_command.h"

#ifdef _WIN32
#include <direct.h>
#include <windows.h>

#include <cwchar>
#else
#include <unistd.h>
#endif

#include "build_info.h"

#ifndef NEF_VERSION
#error "NEF_VERSION must be set by the build (the CMake project's VERSION)"
#endif

#if NEF_TREE_CHANGED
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

#ifdef _WIN32
#define NEF_TEXT(text) L##text
#define NEF_IMAGE_PATH "GAMES\\<ROM name>.BIN"
#ifdef _WIN64
#define NEF_WINDOWS_FLOOR                                                    \
  "This 64-bit program runs on 64-bit Windows XP, Windows Server 2003 and\n" \
  "later.\n"
#else
#define NEF_WINDOWS_FLOOR "This 32-bit program runs on Windows XP and later.\n"
#endif
#define NEF_MORE    \
  NEF_WINDOWS_FLOOR \
  "More: README.md, beside newentryfinder.exe in the zip it came in.\n"
#else
#define NEF_TEXT(text) text
#define NEF_IMAGE_PATH "GAMES/<ROM name>.BIN"
#define NEF_MORE                                                               \
  "More: man newentryfinder, or README.md: in /usr/share/doc/newentryfinder\n" \
  "(the package), in share/doc/newentryfinder where the tarball was\n"         \
  "unpacked, or in the source folder.\n"
#endif

const char* const USAGE =
    "Usage: newentryfinder [FOLDER]\n"
    "       newentryfinder --append [FOLDER]\n"
    "       newentryfinder --checksum FILE...\n"
    "       newentryfinder --help | --version\n"
    "\n"
    "Runs in FOLDER, the folder of the game menu (by default the current\n"
    "folder; a file in it stands for it). Reads the menu MENU.QZ7, the ROM\n"
    "database QZ7ROMDB.TXT and the ROM images " NEF_IMAGE_PATH
    ", and\n"
    "writes to NEWDBENTRIES.TXT there a database line for each game whose\n"
    "image the database does not list yet: fill them in, then append them to\n"
    "QZ7ROMDB.TXT with --append. Ctrl-C stops the run and keeps the lines\n"
    "found so far. A run always ends with exit status 1.\n"
    "\n"
    "      --append   add the lines of NEWDBENTRIES.TXT in FOLDER to its\n"
    "                 QZ7ROMDB.TXT: each checked, none the database lists\n"
    "                 already, the database replaced whole or not at all\n"
    "                 (status 0 when done, 1 otherwise)\n"
    "      --checksum show the checksum of each FILE as the database writes\n"
    "                 it, in the form of sha256sum (status 0 when every FILE\n"
    "                 was read, 1 otherwise); - is the standard input\n"
    "  -h, --help     show this text and exit (status 0)\n"
    "      --version  show the name, version and commit and exit (status 0)\n"
    "  --             ends the options: a FOLDER or FILE may start with -\n"
    "\n" NEF_MORE;

bool Is(const ArgChar* argument, const ArgChar* text) {
  return ArgString(argument) == text;
}

bool IsHelp(const ArgChar* argument) {
#ifdef _WIN32
  if (Is(argument, L"/?")) return true;
#endif
  return Is(argument, NEF_TEXT("--help")) || Is(argument, NEF_TEXT("-h"));
}

// A quoted name typed with a trailing separator ("D:\My Card\", or a batch
// file's "%~dp0") reaches a Windows program with the separator taken for
// an escape of the closing quotation mark: `D:\My Card"`. A quotation mark
// cannot be part of a Windows file name, so a trailing one stands for the
// separator it replaced. Elsewhere a name is as typed.
void RestoreTrailingSeparator(ArgChar* argument) {
#ifdef _WIN32
  const size_t length = std::wcslen(argument);
  if (length > 0 && argument[length - 1] == L'"') {
    argument[length - 1] = L'\\';
  }
#else
  (void)argument;
#endif
}

int Refuse(const char* what, const ArgChar* argument, const char* hint) {
  std::fprintf(stderr, "newentryfinder: %s: %s (%s)\n", what,
               Shown(argument).c_str(), hint);
  return 2;
}

// The folder that holds the file at `path`: everything before its last
// separator, which stays where it is all the folder's name ("/", "C:\").
ArgString FolderOf(const ArgString& path) {
#ifdef _WIN32
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == ArgString::npos) {
    // "C:MENU.QZ7": the current folder of drive C.
    return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
  }
  const bool root = separator == 0 || (separator == 2 && path[1] == L':');
#else
  const size_t separator = path.find_last_of('/');
  if (separator == ArgString::npos) return ".";
  const bool root = separator == 0;
#endif
  return path.substr(0, root ? separator + 1 : separator);
}

#ifdef _WIN32
// The errno value that tells why a Windows call about a path failed.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return ENOENT;
  }
}
#endif

int ChangeFolder(const ArgChar* folder) {
#ifdef _WIN32
  // The full path first: a drive alone ("D:") stands for the current
  // folder of that drive, which the system keeps apart from the name.
  wchar_t full[32768];
  const DWORD room = sizeof(full) / sizeof(full[0]);
  const DWORD length = GetFullPathNameW(folder, room, full, nullptr);
  if (length == 0 || length >= room) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  return _wchdir(full);
#else
  return chdir(folder);
#endif
}

}  // namespace

std::string Shown(const ArgChar* text) {
#ifdef _WIN32
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string shown(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &shown[0], size, nullptr, nullptr);
  shown.resize(static_cast<size_t>(size - 1));
  return shown;
#else
  return text;
#endif
}

bool IsFolder(const ArgChar* path, bool* exists) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path);
  *exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!*exists) errno = ErrnoOf(GetLastError());
  return *exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat status;
  *exists = stat(path, &status) == 0;
  return *exists && S_ISDIR(status.st_mode);
#endif
}

int AnswerArguments(int argc, ArgChar** argv, const ArgChar** folder,
                    bool* append) {
  *folder = nullptr;
  *append = false;
  bool help = false;
  bool version = false;
  bool checksum = false;
  bool options = true;
  std::vector<const ArgChar*> operands;
  for (int i = 1; i < argc; ++i) {
    const ArgChar* argument = argv[i];
    if (options && Is(argument, NEF_TEXT("--"))) {
      options = false;
    } else if (options && IsHelp(argument)) {
      help = true;
    } else if (options && Is(argument, NEF_TEXT("--version"))) {
      version = true;
    } else if (options && Is(argument, NEF_TEXT("--checksum"))) {
      checksum = true;
    } else if (options && Is(argument, NEF_TEXT("--append"))) {
      *append = true;
    } else if (options && argument[0] == '-' && argument[1] != '\0') {
      return Refuse("unknown option", argument,
                    "newentryfinder --help tells more");
    } else {
      RestoreTrailingSeparator(argv[i]);
      operands.push_back(argument);
    }
  }
  if (help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (version) {
    std::printf("%s\n", PROGRAM_VERSION_TEXT);
    return 0;
  }
  if (checksum && *append) {
    std::fprintf(stderr,
                 "newentryfinder: --checksum and --append cannot go together "
                 "(newentryfinder --help tells more)\n");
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
  if (operands.size() > 1) {
    return Refuse("unexpected argument", operands[1],
                  "it takes one folder at most");
  }
  if (!operands.empty()) *folder = operands[0];
  return -1;
}

bool EnterFolder(const ArgChar* folder) {
  bool exists = false;
  const bool isFolder = IsFolder(folder, &exists);
  int error = errno;
  if (exists) {
    const ArgString target = isFolder ? ArgString(folder) : FolderOf(folder);
    if (ChangeFolder(target.c_str()) == 0) return true;
    error = errno;
  }
  std::fprintf(stderr, "newentryfinder: cannot run in %s: %s\n",
               Shown(folder).c_str(), std::strerror(error));
  return false;
}
