#include "run/image_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <cerrno>

namespace {

std::string FoldCase(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return name;
}

}  // namespace

FILE* ImageFolder::Open(const char* formedPath, const char* fileName) {
  FILE* file = std::fopen(formedPath, "rb");
#ifdef _WIN32
  // The file system itself matches names whatever their case.
  (void)fileName;
  return file;
#else
  if (file != nullptr || errno != ENOENT) return file;
  if (!listed_) List();
  const auto found = pathByFoldedName_.find(FoldCase(fileName));
  return found == pathByFoldedName_.end() ? nullptr
                                          : std::fopen(found->second.c_str(), "rb");
#endif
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
