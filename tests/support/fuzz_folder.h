// What the fuzz targets that lay out a menu folder share: the input cut
// into pieces, the menu cut into reads as the run reads it, and the folder
// they lay it out in.
#ifndef NEWENTRYFINDER_TESTS_SUPPORT_FUZZ_FOLDER_H_
#define NEWENTRYFINDER_TESTS_SUPPORT_FUZZ_FOLDER_H_

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run/menu_entry.h"

namespace fuzz_folder {

namespace fs = std::filesystem;

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// The input as pieces, each [2-byte length, little-endian][bytes]; a
// missing piece is empty, and one cut short holds what is there.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::string Piece() {
    if (size_ < 2) {
      size_ = 0;
      return std::string();
    }
    size_t length = data_[0] | (static_cast<size_t>(data_[1]) << 8);
    data_ += 2;
    size_ -= 2;
    if (length > size_) length = size_;
    std::string piece(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    return piece;
  }
  bool Empty() const { return size_ == 0; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The menu cut into reads as the run reads it: up to 64 characters, ending
// after a newline.
inline std::vector<std::string> MenuReads(const std::string& menu) {
  std::vector<std::string> reads;
  size_t at = 0;
  while (at < menu.size()) {
    size_t end = at;
    while (end < menu.size() && end - at < LINE_LEN) {
      if (menu[end++] == '\n') break;
    }
    reads.push_back(menu.substr(at, end - at));
    at = end;
  }
  return reads;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Whether `name` can name a file of GAMES without leaving it.
inline bool IsSafeImageName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// A folder of the fuzz target's own, made once, named after `prefix`.
inline fs::path MakeWorkDir(const char* prefix) {
  std::string pattern =
      (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  Require(mkdtemp(pattern.data()) != nullptr);
  return fs::path(pattern);
}

}  // namespace fuzz_folder

#endif  // NEWENTRYFINDER_TESTS_SUPPORT_FUZZ_FOLDER_H_
