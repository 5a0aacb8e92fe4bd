#include "run/image_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Whether the image needs no search by case. On Windows the file system
// itself matches names whatever their case, so the path as formed is
// always the one to open.
bool OpenAsFormed(const char* path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  struct stat status;
  return stat(path, &status) == 0;
#endif
}

std::string FoldCase(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return name;
}

}  // namespace

const char* ImageFolder::Resolve(const char* formedPath, const char* fileName) {
  if (OpenAsFormed(formedPath)) return formedPath;
  if (!listed_) List();
  const auto found = pathByFoldedName_.find(FoldCase(fileName));
  return found == pathByFoldedName_.end() ? formedPath : found->second.c_str();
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
