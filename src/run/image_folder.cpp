#include "run/image_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifdef _WIN32

const char* ImageFolder::Resolve(const char* formedPath, const char*) {
  return formedPath;
}

void ImageFolder::List() {}

#else

namespace {

std::string FoldCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

const char* ImageFolder::Resolve(const char* formedPath, const char* fileName) {
  struct stat status;
  if (stat(formedPath, &status) == 0) return formedPath;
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

#endif
