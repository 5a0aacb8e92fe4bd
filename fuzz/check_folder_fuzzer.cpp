// Runs --check on a working directory made from the input, in the check
// run's form:
//   [2-byte length][database] [2-byte length][menu] then up to four images,
//   each [2-byte length][bytes], and then the new-entries file
//   [2-byte length][bytes]
// (lengths little-endian; a missing piece is empty, and without the fifth
// piece there is no new-entries file). Image k is named after the k-th
// game record's ROM name, so that the check finds it.
//
// Afterwards no file may have changed, and the output must be one line per
// finding, each starting with its place (a file of the folder, with a line
// or record number, or an image's path) and ": ".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "check/findings.h"
#include "check/folder_check.h"
#include "run/menu_entry.h"
#include "support/fuzz_folder.h"

namespace fs = std::filesystem;
using fuzz_folder::Input;
using fuzz_folder::IsSafeImageName;
using fuzz_folder::MakeWorkDir;
using fuzz_folder::MenuReads;
using fuzz_folder::ReadFile;
using fuzz_folder::Require;
using fuzz_folder::WriteFile;

namespace {

// The ROM names of the menu's game records, in order, as the run reads
// them.
std::vector<std::string> GameRomNames(const std::string& menu) {
  std::vector<std::string> names;
  for (const std::string& read : MenuReads(menu)) {
    if (std::strlen(read.c_str()) < LINE_LEN) continue;
    std::string rom =
        read.substr(MenuEntry::ROM_FILE_OFFSET, MenuEntry::FILE_LEN);
    while (!rom.empty() && rom.back() == ' ') rom.pop_back();
    if (MenuEntry::IsGame(rom.c_str())) names.push_back(rom);
  }
  return names;
}

// Every file below `dir` (by its path relative to it) and its bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

fs::path WorkDir() {
  static const fs::path dir = MakeWorkDir("nef-fuzz-check");
  return dir;
}

// Whether `line` starts with a place and ": ".
bool StartsWithAPlace(const std::string& line) {
  for (const char* file : {"QZ7ROMDB.TXT", "MENU.QZ7", "NEWDBENTRIES.TXT"}) {
    const size_t length = std::strlen(file);
    if (line.compare(0, length, file) != 0) continue;
    size_t at = length;
    if (line.compare(at, 2, ": ") == 0) return true;
    if (line.compare(at, 1, ":") != 0) return false;
    const size_t digits = line.find_first_not_of("0123456789", at + 1);
    return digits > at + 1 && digits != std::string::npos &&
           line.compare(digits, 2, ": ") == 0;
  }
  return line.compare(0, 6, "GAMES/") == 0 &&
         line.find(".BIN: ") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const std::string db = input.Piece();
  const std::string menu = input.Piece();
  const std::vector<std::string> roms = GameRomNames(menu);

  const fs::path dir = WorkDir();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry);
  WriteFile(dir / "QZ7ROMDB.TXT", db);
  WriteFile(dir / "MENU.QZ7", menu);
  fs::create_directory(dir / "GAMES");
  for (size_t k = 0; k < 4 && !input.Empty(); ++k) {
    const std::string image = input.Piece();
    const std::string name = k < roms.size() && IsSafeImageName(roms[k])
                                 ? roms[k]
                                 : "IMAGE" + std::to_string(k);
    WriteFile(dir / "GAMES" / (name + ".BIN"), image);
  }
  if (!input.Empty()) WriteFile(dir / "NEWDBENTRIES.TXT", input.Piece());
  const std::map<std::string, std::string> before = Files(dir);

  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  Require(out != nullptr);
  Findings findings(out);
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  CheckFolder(&findings);
  fs::current_path(home);
  std::fclose(out);
  const std::string output(text, length);
  std::free(text);

  Require(Files(dir) == before);
  int64_t lines = 0;
  for (size_t at = 0; at < output.size(); ++lines) {
    const size_t end = output.find('\n', at);
    Require(end != std::string::npos);
    Require(StartsWithAPlace(output.substr(at, end - at)));
    at = end + 1;
  }
  Require(lines == findings.Total());
  int64_t counted = 0;
  for (int kind = 0; kind < FINDING_KINDS; ++kind) {
    counted += findings.Count(static_cast<FindingKind>(kind));
  }
  Require(counted == findings.Total());
  return 0;
}
