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

// Whether something has the name `path` (a link counts, whatever it leads
// to).
bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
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

FolderName NameInFolder(const char* name) noexcept {
  FolderName found;
  std::snprintf(found.text, sizeof(found.text), "%s", name);
  // cppcheck-suppress knownConditionTrueFalse ; constant only on Windows
  if (sys::NAMES_IGNORE_CASE) return found;
  try {
    if (Exists(name)) return found;
    const std::string folded = ImageFolder::FoldCase(name);
    std::string first;
    std::error_code error;
    for (std::filesystem::directory_iterator it(".", error), end;
         !error && it != end; it.increment(error)) {
      std::string entry = it->path().filename().string();
      // std::string orders by unsigned byte values.
      if (ImageFolder::FoldCase(entry) == folded &&
          (first.empty() || entry < first)) {
        first = std::move(entry);
      }
    }
    // A name that matches has the length of `name`.
    if (!first.empty()) {
      std::snprintf(found.text, sizeof(found.text), "%s", first.c_str());
    }
  } catch (const std::exception&) {  // out of memory
  }
  return found;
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
  const std::string found = FindInListing(formedPath);
  return found.empty() ? ImageFile::NO_IMAGE : ImageFile::Open(found.c_str());
}

std::string ImageFolder::Find(const char* formedPath) noexcept {
  try {
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(formedPath, error);
    if (std::filesystem::exists(status)) {
      // Where the system finds it whatever its case, the listing tells the
      // case it has.
      // cppcheck-suppress knownConditionTrueFalse ; constant on each system
      if (!sys::NAMES_IGNORE_CASE) return formedPath;
      const std::string listed = FindInListing(formedPath);
      return listed.empty() ? std::string(formedPath) : listed;
    }
    errno = status.type() == std::filesystem::file_type::not_found
                ? ENOENT
                : error.value();
    // cppcheck-suppress knownConditionTrueFalse ; constant only on Windows
    return MayDifferInCase() ? FindInListing(formedPath) : std::string();
  } catch (const std::exception&) {  // out of memory
    return std::string();
  }
}

std::string ImageFolder::FindInListing(const char* formedPath) noexcept {
  // The listing is shared by every thread that opens images.
  const std::lock_guard<sys::Lock> listing(listingLock_);
  try {
    const std::string path = formedPath;
    const size_t nameStart = FileNameStart(path);
    const std::string folder =
        nameStart == 0 ? "." : path.substr(0, nameStart - 1);
    // GAMES itself may be there in another case.
    const bool inWorkingFolder =
        folder.find_first_of(sys::PATH_SEPARATORS) == std::string::npos &&
        folder.size() < sizeof(FolderName::text);
    if ((!listed_ || folder != listedFolder_) &&
        !List(folder, inWorkingFolder ? NameInFolder(folder.c_str()).c_str()
                                      : folder)) {
      return std::string();
    }
    const auto found = pathByFoldedName_.find(FoldCase(path.substr(nameStart)));
    return found == pathByFoldedName_.end() ? std::string() : found->second;
  } catch (const std::exception&) {  // out of memory
    return std::string();
  }
}

bool ImageFolder::List(const std::string& folder,
                       const std::string& found) noexcept {
  listed_ = false;
  pathByFoldedName_.clear();
  try {
    listedFolder_ = folder;
    std::vector<std::string> names;
    if (!EntryNames(found, &names)) {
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
      std::string path = found;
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
