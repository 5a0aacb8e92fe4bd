#include "app/checksum_command.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/image_crc.h"

namespace {

// The name as a checksum line gives it. sha256sum -c reads a line that
// starts with a backslash as one whose name has "\\" for a backslash, "\n"
// for a line break and "\r" for a carriage return. Where names hold none of
// them (Windows: a backslash only as a separator), they are given as typed.
std::string LineName(const sys::ArgChar* file, bool* escaped) {
  std::string shown = sys::Shown(file);
  *escaped = false;
  if (!sys::ANY_BYTE_IN_NAMES) return shown;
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
}

// Why the file could not be checksummed, in a few words.
std::string Reason(const sys::ArgChar* file, ImageFile::Result result,
                   int error) {
  using Result = ImageFile::Result;
  bool exists = false;
  switch (result) {
    case Result::NOT_OPENED:
      // Windows cannot open a folder as a file at all.
      if (sys::IsFolder(file, &exists)) return std::strerror(EISDIR);
      return std::strerror(error);
    case Result::NOT_REGULAR:
      if (sys::IsFolder(file, &exists)) return std::strerror(EISDIR);
      return "not a regular file";
    case Result::TOO_LARGE:
      return "larger than " + std::to_string(ImageFile::MAX_SIZE) + " bytes";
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
bool IsStandardInput(const sys::ArgChar* file) {
  return file[0] == '-' && file[1] == '\0';
}

// The checksum of standard input, read to its end in binary.
ImageFile::Result StandardInputCrc(const CrcCalculator& calculator,
                                   uint32_t* crc) {
  sys::ReadAsBinary(stdin);
  return StreamCrc(calculator, 0, crc);
}

}  // namespace

int PrintChecksums(const std::vector<const sys::ArgChar*>& arguments) {
  std::vector<sys::ArgString> files;
  for (const sys::ArgChar* argument : arguments) {
    const std::vector<sys::ArgString> named = sys::FilesMatching(argument);
    files.insert(files.end(), named.begin(), named.end());
  }
  const CrcCalculator calculator;
  int status = 0;
  for (const sys::ArgString& named : files) {
    const sys::ArgChar* file = named.c_str();
    uint32_t crc = 0;
    const ImageFile::Result result =
        IsStandardInput(file)
            ? StandardInputCrc(calculator, &crc)
            : ImageCrc(calculator, sys::OpenArgument(file), &crc);
    // A name with a wildcard left is a pattern that matched nothing.
    const int error = sys::HasWildcards(file) ? ENOENT : errno;
    if (result != ImageFile::Result::OK) {
      // What was printed so far comes first, on a console that shows both.
      std::fflush(stdout);
      std::fputs("newentryfinder: ", stderr);
      sys::WriteName(stderr, file, sys::Shown(file));
      std::fprintf(stderr, ": %s\n", Reason(file, result, error).c_str());
      status = 1;
      continue;
    }
    bool escaped = false;
    const std::string name = LineName(file, &escaped);
    std::printf("%s%08" PRIx32 "  ", escaped ? "\\" : "", crc);
    sys::WriteName(stdout, file, name);
    std::putchar('\n');
  }
  return status;
}
