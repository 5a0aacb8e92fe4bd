#include "app/checksum_command.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "checksum/crc_calculator.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cwchar>
#endif

namespace {

// Opens `path` for CrcCalculator::ImageCrc as ImageFile::Open opens an image;
// on Windows by its wide-character name, so that a name in any script
// opens.
int OpenFile(const ArgChar* path) {
#ifdef _WIN32
  return _wopen(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  return ImageFile::Open(path);
#endif
}

// The name as a checksum line gives it. sha256sum -c reads a line that
// starts with a backslash as one whose name has "\\" for a backslash, "\n"
// for a line break and "\r" for a carriage return. Windows names hold none
// of them (a backslash only as a separator): they are given as typed.
std::string LineName(const ArgChar* file, bool* escaped) {
  const std::string shown = Shown(file);
  *escaped = false;
#ifndef _WIN32
  std::string name;
  for (const char c : shown) {
    const char* escape = c == '\\'   ? "\\\\"
                         : c == '\n' ? "\\n"
                         : c == '\r' ? "\\r"
                                     : nullptr;
    if (escape != nullptr) {
      *escaped = true;
      name += escape;
    } else {
      name += c;
    }
  }
  return name;
#else
  return shown;
#endif
}

// Why the file could not be checksummed, in a few words.
std::string Reason(const ArgChar* file, ImageFile::Result result, int error) {
  using Result = ImageFile::Result;
  bool exists = false;
  switch (result) {
    case Result::NOT_OPENED:
      // Windows cannot open a folder as a file at all.
      if (IsFolder(file, &exists)) return std::strerror(EISDIR);
      return std::strerror(error);
    case Result::NOT_REGULAR:
      if (IsFolder(file, &exists)) return std::strerror(EISDIR);
      return "not a regular file";
    case Result::TOO_LARGE:
      return "larger than " + std::to_string(CrcCalculator::MAX_IMAGE_SIZE) +
             " bytes";
    case Result::READ_ERROR:
      return std::strerror(error);
    case Result::NOT_WHOLE:
      return "not read whole: it changed while read";
    case Result::OK:
      break;
  }
  return std::string();
}

// Whether `file` names standard input: "-", as sha256sum and its kin take
// it ("./-" names a file of that name).
bool IsStandardInput(const ArgChar* file) {
  return file[0] == '-' && file[1] == '\0';
}

// The checksum of standard input, read to its end in binary.
ImageFile::Result StandardInputCrc(const CrcCalculator& calculator,
                                   uint32_t* crc) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  return calculator.StreamCrc(0, crc);
}

// Whether `name` holds a wildcard, * or ?, which no Windows file name holds.
bool HasWildcards(const ArgChar* name) {
#ifdef _WIN32
  return std::wcspbrk(name, L"*?") != nullptr;
#else
  (void)name;
  return false;
#endif
}

// The files that `argument` names. On Windows the program, not the shell,
// expands wildcards: a name with * or ? stands for the files it matches,
// sorted by name whatever the case, as dir sorts them; one that matches
// nothing stays as it is, and is reported as missing. Elsewhere the shell
// has done it.
std::vector<ArgString> FilesNamed(const ArgChar* argument) {
#ifdef _WIN32
  if (!HasWildcards(argument)) return {argument};
  const ArgString pattern(argument);
  const size_t separator = pattern.find_last_of(L"\\/:");
  const ArgString folder = separator == ArgString::npos
                               ? ArgString()
                               : pattern.substr(0, separator + 1);
  std::vector<ArgString> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(argument, &found);
  if (search == INVALID_HANDLE_VALUE) return {argument};
  do {
    const ArgString name(found.cFileName);
    if (name != L"." && name != L"..") names.push_back(folder + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end(),
            [](const ArgString& a, const ArgString& b) {
              return _wcsicmp(a.c_str(), b.c_str()) < 0;
            });
  if (names.empty()) names.push_back(argument);
  return names;
#else
  return {argument};
#endif
}

}  // namespace

int PrintChecksums(const std::vector<const ArgChar*>& arguments) {
  std::vector<ArgString> files;
  for (const ArgChar* argument : arguments) {
    const std::vector<ArgString> named = FilesNamed(argument);
    files.insert(files.end(), named.begin(), named.end());
  }
  const CrcCalculator calculator;
  int status = 0;
  for (const ArgString& named : files) {
    const ArgChar* file = named.c_str();
    uint32_t crc = 0;
    const ImageFile::Result result =
        IsStandardInput(file) ? StandardInputCrc(calculator, &crc)
                              : calculator.ImageCrc(OpenFile(file), &crc);
    // A name with a wildcard left is a pattern that matched nothing.
    const int error = HasWildcards(file) ? ENOENT : errno;
    if (result != ImageFile::Result::OK) {
      // What was printed so far comes first, on a console that shows both.
      std::fflush(stdout);
      std::fprintf(stderr, "newentryfinder: %s: %s\n", Shown(file).c_str(),
                   Reason(file, result, error).c_str());
      status = 1;
      continue;
    }
    bool escaped = false;
    const std::string name = LineName(file, &escaped);
    std::printf("%s%08" PRIx32 "  %s\n", escaped ? "\\" : "", crc,
                name.c_str());
  }
  return status;
}
