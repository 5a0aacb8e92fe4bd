// Runs the whole check run on a working directory made from the input:
//   [2-byte length][database] [2-byte length][menu] then up to four images,
//   each [2-byte length][bytes]
// (lengths little-endian; a missing piece is empty). Image k is named after
// the k-th game record's ROM name, so that the run finds it.
//
// Afterwards every line of the new-entries file must be the line of a game
// record of the menu, in menu order; appended to a database, each line must
// load back as exactly that record, or be rejected with a message (or, with
// no ROM file left once written, dropped), and never end the load.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "romdb/romdb.h"
#include "run/menu_entry.h"
#include "run/new_entry_finder.h"
#include "support/fuzz_folder.h"
#include "support/memory_file.h"

namespace fs = std::filesystem;
using fuzz_folder::Input;
using fuzz_folder::IsSafeImageName;
using fuzz_folder::MakeWorkDir;
using fuzz_folder::MenuReads;
using fuzz_folder::ReadFile;
using fuzz_folder::Require;
using fuzz_folder::WriteFile;

namespace {

// The game records of the menu: its fields as the run writes them, and the
// ROM name as the menu gives it, which names the image.
struct Game {
  std::string name, romFile, bankswitchFile, startupFile;
  std::string imageName;
};

// A field as the run writes it: tabs, CR, LF and Ctrl-Z as spaces, no
// spaces at the end.
std::string AsWritten(std::string field) {
  for (char& c : field) {
    if (c == '\t' || c == '\r' || c == '\n' || c == '\x1a') c = ' ';
  }
  while (!field.empty() && field.back() == ' ') field.pop_back();
  return field;
}

std::vector<Game> Games(const std::string& menu) {
  std::vector<Game> games;
  for (const std::string& read : MenuReads(menu)) {
    // The run sees the read as a terminated text.
    const std::string text = read.substr(0, std::strlen(read.c_str()));
    if (text.size() < LINE_LEN) continue;
    const auto field = [&text](size_t offset, size_t length) {
      std::string value = text.substr(offset, length);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      return value;
    };
    const std::string romFile =
        field(MenuEntry::ROM_FILE_OFFSET, MenuEntry::FILE_LEN);
    if (romFile.empty() || romFile[0] == '-') continue;
    games.push_back(
        {AsWritten(field(MenuEntry::NAME_OFFSET, MenuEntry::NAME_LEN)),
         AsWritten(romFile),
         AsWritten(
             field(MenuEntry::BANKSWITCH_FILE_OFFSET, MenuEntry::FILE_LEN)),
         AsWritten(field(MenuEntry::STARTUP_FILE_OFFSET, MenuEntry::FILE_LEN)),
         romFile});
  }
  return games;
}

std::string Column(const std::string& text, size_t width) {
  if (text.empty()) return "-\t";
  std::string column = text;
  for (size_t n = text.size(); n < width; n = n - n % 8 + 8) column += '\t';
  return column;
}

// The line's columns before the checksum.
std::string LinePrefix(const Game& game) {
  return Column(game.name, 40) + "\t" + Column(game.romFile, 8) + "\t" +
         Column(game.bankswitchFile, 8) + "\t" + Column(game.startupFile, 8) +
         "\t";
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsFileName(const std::string& text) {
  return !text.empty() &&
         Upper(text).find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

// A written file-name column as the database reads it: "-" (whether the
// menu left the field empty or gave "-" itself) is no file, anything else is
// upper-cased.
std::string AsLoaded(const std::string& field) {
  return field.empty() || field == "-" ? std::string() : Upper(field);
}

// Whether the record's line is one the database keeps as it was written.
bool MakesValidLine(const Game& game) {
  const std::string bankswitch = AsLoaded(game.bankswitchFile);
  const std::string startup = AsLoaded(game.startupFile);
  if (bankswitch.empty() != startup.empty()) return false;
  return IsFileName(AsLoaded(game.romFile)) &&
         (bankswitch.empty() ||
          (IsFileName(bankswitch) && IsFileName(startup)));
}

// Loads `text` as a database; `messages` tells whether the load printed
// anything on standard error.
RomDb* LoadCountingMessages(std::string text, bool* messages) {
  FILE* stream = OpenMemoryFile(text);
  Require(stream != nullptr);
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  Require(capture != nullptr);
  const int savedStderr = dup(fileno(stderr));
  dup2(fileno(capture), fileno(stderr));
  RomDb* db = RomDbLoad(stream);
  std::fflush(stderr);
  dup2(savedStderr, fileno(stderr));
  close(savedStderr);
  *messages = lseek(fileno(capture), 0, SEEK_END) > 0;
  std::fclose(capture);
  std::fclose(stream);
  Require(db != nullptr);
  return db;
}

void CheckLoadsBack(const Game& game, const std::string& line, uint32_t crc) {
  // A Windows text stream would end the database at a Ctrl-Z; without one
  // it reads the line as this load does.
  Require(line.find('\x1a') == std::string::npos);
  // A line after it shows whether the written line ended the load.
  const std::string sentinel = "Sentinel\tSENTINEL\t-\t-\t12345678\r\n";
  bool messages = false;
  RomDb* db = LoadCountingMessages(line + "\r\n" + sentinel, &messages);
  Require(db->count >= 1 && db->count <= 2);
  Require(std::string(db->tail->romFile) == "SENTINEL");
  if (MakesValidLine(game)) {
    Require(db->count == 2 && !messages);
    const RomDbEntry* e = db->head;
    Require(e->name == (game.name.empty() ? std::string("-") : game.name));
    Require(e->romFile == AsLoaded(game.romFile));
    Require(e->bankswitchFile == AsLoaded(game.bankswitchFile));
    Require(e->startupFile == AsLoaded(game.startupFile));
    Require(e->crc == crc);
  } else {
    Require(db->count == 1 && (messages || game.romFile.empty()));
  }
  RomDbFree(db);
}

// Whether `output` holds, at `at`, the line of `game`: its columns, eight
// lower-case hexadecimal digits and CR LF.
bool LineOfGameAt(const std::string& output, size_t at, const Game& game,
                  uint32_t* crc) {
  const std::string prefix = LinePrefix(game);
  if (output.compare(at, prefix.size(), prefix) != 0) return false;
  const size_t crcAt = at + prefix.size();
  if (output.size() < crcAt + 10 || output.compare(crcAt + 8, 2, "\r\n") != 0) {
    return false;
  }
  const std::string crcText = output.substr(crcAt, 8);
  if (crcText.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return false;
  }
  *crc = static_cast<uint32_t>(std::stoul(crcText, nullptr, 16));
  return true;
}

void CheckNewEntries(const std::string& output,
                     const std::vector<Game>& games) {
  size_t next = 0;
  size_t at = 0;
  while (at < output.size()) {
    uint32_t crc = 0;
    while (next < games.size() &&
           !LineOfGameAt(output, at, games[next], &crc)) {
      ++next;
    }
    Require(next < games.size());
    Require(crc != 0 && crc != 0xFFFFFFFFu);
    const size_t length = LinePrefix(games[next]).size() + 8;
    CheckLoadsBack(games[next], output.substr(at, length), crc);
    at += length + 2;
    ++next;
  }
}

fs::path WorkDir() {
  static const fs::path dir = MakeWorkDir("nef-fuzz");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const std::string db = input.Piece();
  const std::string menu = input.Piece();
  const std::vector<Game> games = Games(menu);

  const fs::path dir = WorkDir();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry);
  WriteFile(dir / "QZ7ROMDB.TXT", db);
  WriteFile(dir / "MENU.QZ7", menu);
  fs::create_directory(dir / "GAMES");
  for (size_t k = 0; k < 4 && !input.Empty(); ++k) {
    const std::string image = input.Piece();
    const std::string name =
        k < games.size() && IsSafeImageName(games[k].imageName)
            ? games[k].imageName
            : "IMAGE" + std::to_string(k);
    WriteFile(dir / "GAMES" / (name + ".BIN"), image);
  }

  const fs::path home = fs::current_path();
  fs::current_path(dir);
  NewEntryFinder().Run();
  std::fflush(stdout);
  fs::current_path(home);

  if (fs::exists(dir / "NEWDBENTRIES.TXT")) {
    CheckNewEntries(ReadFile(dir / "NEWDBENTRIES.TXT"), games);
  }
  return 0;
}
