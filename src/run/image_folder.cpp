#include "run/image_folder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string FoldCase(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return name;
}

// Whether an image that could not be opened under its name as formed may
// still be there under another case. On Windows the file system itself
// matches names whatever their case, so it is not.
bool MayDifferInCase() {
#ifdef _WIN32
  return false;
#else
  return errno == ENOENT;
#endif
}

}  // namespace

FILE* ImageFolder::Open(const char* formedPath, const char* fileName) {
  FILE* file = std::fopen(formedPath, "rb");
  // cppcheck-suppress knownConditionTrueFalse ; constant only on Windows
  if (file != nullptr || !MayDifferInCase()) return file;
  if (!listed_) List();
  const auto found = pathByFoldedName_.find(FoldCase(fileName));
  return found == pathByFoldedName_.end()
             ? nullptr
             : std::fopen(found->second.c_str(), "rb");
}

void ImageFolder::List() {
  listed_ = true;
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end;
       !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // std::string orders by unsigned byte values.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    pathByFoldedName_.emplace(FoldCase(name), folder_ + "/" + name);
  }
}
