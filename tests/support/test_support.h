// Helpers shared by the unit tests: a scratch directory, whole-file I/O
// and menu records.
#ifndef NEWENTRYFINDER_TESTS_SUPPORT_TEST_SUPPORT_H_
#define NEWENTRYFINDER_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory below `parent` (the system temporary directory by
// default), removed with its contents at the end of the scope.
class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& parent =
                          std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / "nef-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  // The path of `name` inside the directory.
  std::string File(const std::string& name) const {
    return (path_ / name).string();
  }
  // Writes `contents` to `name` inside the directory; returns its path.
  std::string Write(const std::string& name,
                    const std::string& contents) const {
    std::ofstream(File(name), std::ios::binary) << contents;
    return File(name);
  }

 private:
  std::filesystem::path path_;
};

// One 64-byte menu record: each field padded with spaces to its width (40,
// 8, 8 and 8 characters).
inline std::string MenuRecord(const std::string& name, const std::string& rom,
                              const std::string& bankswitch = "",
                              const std::string& startup = "") {
  const auto pad = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
  };
  return pad(name, 40) + pad(rom, 8) + pad(bankswitch, 8) + pad(startup, 8);
}

// The number of entries in the folder `path` (for /proc/self/fd the open
// files, for /proc/self/task the threads).
inline int EntriesIn(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    (void)entry;
    ++count;
  }
  return count;
}

// `length` bytes that look random, the same for the same `seed`.
inline std::string RandomBytes(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The file's bytes, or "" when it cannot be opened. Copied a buffer at a
// time: some tests read a file after each of a thousand writes, and a copy
// byte by byte takes seconds in the unoptimised sanitizer build.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

// Makes `folder` the working directory until it goes out of scope.
class InFolder {
 public:
  explicit InFolder(const std::string& folder)
      : home_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(home_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  const std::filesystem::path home_;
};

#endif  // NEWENTRYFINDER_TESTS_SUPPORT_TEST_SUPPORT_H_
