#include "run/image_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "image/image_file.h"
#include "system/system.h"

namespace {

// Whether an image that could not be opened under its name as formed may
// still be there under another case: not where the file system itself
// matches names whatever their case.
bool MayDifferInCase() { return !sys::NAMES_IGNORE_CASE && errno == ENOENT; }

// Where the file name of `path` starts: after its last separator.
size_t FileNameStart(const std::string& path) {
  const size_t separator = path.find_last_of(sys::PATH_SEPARATORS);
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

std::string ImageFolder::FoldCase(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return name;
}

bool ImageFolder::EntryNames(const std::string& folder,
                             std::vector<std::string>* names) noexcept {
  names->clear();
  try {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end;
         !error && it != end; it.increment(error)) {
      names->push_back(it->path().filename().string());
    }
    if (error) {
      errno = error.value();
      names->clear();
      return false;
    }
    return true;
  } catch (const std::exception&) {
    errno = 0;
    names->clear();
    return false;
  }
}

bool ImageFolder::FormPath(const char* romFile, char (&path)[IMAGE_PATH_SIZE]) {
  std::snprintf(path, sizeof(path), "GAMES%c%s.BIN", sys::PATH_SEPARATOR,
                romFile);
  return std::strpbrk(romFile, "/\\") == nullptr;
}

int ImageFolder::Open(const char* formedPath) noexcept {
  const int fd = ImageFile::Open(formedPath);
  // cppcheck-suppress knownConditionTrueFalse ; constant only on Windows
  if (fd != ImageFile::NO_IMAGE || !MayDifferInCase()) return fd;
  // The listing is shared by every thread that opens images.
  const std::lock_guard<sys::Lock> listing(listingLock_);
  try {
    const std::string path = formedPath;
    const size_t nameStart = FileNameStart(path);
    const std::string folder =
        nameStart == 0 ? "." : path.substr(0, nameStart - 1);
    if ((!listed_ || folder != listedFolder_) && !List(folder)) {
      return ImageFile::NO_IMAGE;
    }
    const auto found = pathByFoldedName_.find(FoldCase(path.substr(nameStart)));
    return found == pathByFoldedName_.end()
               ? ImageFile::NO_IMAGE
               : ImageFile::Open(found->second.c_str());
  } catch (const std::exception&) {  // out of memory
    return ImageFile::NO_IMAGE;
  }
}

bool ImageFolder::List(const std::string& folder) noexcept {
  listed_ = false;
  pathByFoldedName_.clear();
  try {
    listedFolder_ = folder;
    std::vector<std::string> names;
    if (!EntryNames(folder, &names)) {
      // Not listed, and asked again for the next image: the folder may be
      // missing, or the process out of file descriptors for the moment
      // (errno tells which). Out of memory, a listing in part would find
      // some images and not others, so it holds none.
      return errno == 0;
    }
    listed_ = true;
    // std::string orders by unsigned byte values.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string path = folder;
      path += sys::PATH_SEPARATOR;
      path += name;
      pathByFoldedName_.emplace(FoldCase(name), std::move(path));
    }
  } catch (const std::exception&) {
    // Out of memory: a listing in part would find some images and not
    // others, so it holds none.
    pathByFoldedName_.clear();
  }
  return true;
}
