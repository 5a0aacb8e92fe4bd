#include "run/new_entry_finder.h"

#include <cstring>

#include "checksum/crc_calculator.h"
#include "romdb/romdb.h"
#include "run/image_folder.h"

#ifdef _WIN32
#include <io.h>
#define IsTerminal(stream) (_isatty(_fileno(stream)) != 0)
#else
#include <unistd.h>
#define IsTerminal(stream) (isatty(fileno(stream)) != 0)
#endif

const char* const ROM_DB_FILE = "QZ7ROMDB.TXT";
const char* const MENU_FILE = "MENU.QZ7";
const char* const NEW_ENTRIES_FILE = "NEWDBENTRIES.TXT";

#ifdef _WIN32
const char* const IMAGE_PATH_FORMAT = "GAMES\\%s.BIN";
#else
const char* const IMAGE_PATH_FORMAT = "GAMES/%s.BIN";
#endif

namespace {

#ifdef _WIN32
// The text stream turns "\n" into CR LF.
const char* const LINE_END = "\n";
#else
// Written as CR LF here too, so that the new-entries file is byte for byte
// the same whichever build wrote it.
const char* const LINE_END = "\r\n";
#endif

// Moves the console cursor back over the previous progress text.
const char* const PROGRESS_BACKSPACES =
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

// What a run keeps open until the program ends: the database and the two
// streams it goes on using. Kept here rather than released by the run, so
// that the run's output file is closed by the program's end; a later run in
// the same process releases them first.
struct KeptByRun {
  RomDb* database;
  FILE* newEntries;
  FILE* menu;
};
KeptByRun kept = {nullptr, nullptr, nullptr};

void ReleaseKeptByRun() {
  if (kept.menu != nullptr) std::fclose(kept.menu);
  if (kept.newEntries != nullptr) std::fclose(kept.newEntries);
  if (kept.database != nullptr) RomDbFree(kept.database);
  kept = {nullptr, nullptr, nullptr};
}

// Loads the database of the run into kept.database. Returns null, after
// saying why, when there is none to work with: a database that is missing,
// could not be held in memory or was only partly read would make images
// look new.
RomDb* LoadDatabase() {
  FILE* stream = std::fopen(ROM_DB_FILE, "r");
  if (stream == nullptr) {
    std::printf("Error, unable to open input file %s.\n", ROM_DB_FILE);
    return nullptr;
  }
  kept.database = RomDbLoad(stream);
  const bool readFailed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (kept.database == nullptr) {
    std::printf("Error, out of memory loading %s.\n", ROM_DB_FILE);
    return nullptr;
  }
  if (readFailed) {
    std::printf("Error, unable to read input file %s.\n", ROM_DB_FILE);
    return nullptr;
  }
  return kept.database;
}

// The number of whole records in the menu, from its size in bytes.
int MenuRecordCount(FILE* menu) {
  std::fseek(menu, 0, SEEK_END);
  const long size = std::ftell(menu);
  std::fseek(menu, 0, SEEK_SET);
  return size > 0 ? static_cast<int>(size / static_cast<long>(LINE_LEN)) : 0;
}

// The checksum of the image of `romFile`, or CRC_FAILURE after saying why
// there is none. Image paths stay inside GAMES: a ROM name holding a
// directory separator is never opened.
uint32_t ImageCrc(const CrcCalculator& crcCalculator, ImageFolder& images,
                  const char* romFile) {
  char imagePath[128];
  std::snprintf(imagePath, sizeof(imagePath), IMAGE_PATH_FORMAT, romFile);
  if (std::strpbrk(romFile, "/\\") != nullptr) {
    std::printf("ERROR: unable to open .bin file %s\n", imagePath);
    return CrcCalculator::CRC_FAILURE;
  }
  return crcCalculator.FileCrc(images.Open(imagePath), imagePath);
}

// Overwrites the previous progress text on a console. Each print reaches a
// console at once (`flush`); into a file or a pipe it is buffered.
void ShowProgress(int entryNumber, int total, bool flush) {
  std::fputs(PROGRESS_BACKSPACES, stdout);
  if (flush) std::fflush(stdout);
  std::printf("Processing menu entry %d of %d", entryNumber, total);
  if (flush) std::fflush(stdout);
}

}  // namespace

void NewEntryFinder::Run() {
  ReleaseKeptByRun();
  const RomDb* database = LoadDatabase();
  if (database == nullptr) return;

  FILE* out = kept.newEntries = std::fopen(NEW_ENTRIES_FILE, "w");
  if (out == nullptr) {
    std::printf("Error, unable to create output file %s.\n", NEW_ENTRIES_FILE);
    return;
  }
  FILE* menu = kept.menu = std::fopen(MENU_FILE, "r");
  if (menu == nullptr) {
    std::printf("Error, unable to open input file %s.\n", MENU_FILE);
    return;
  }

  const int total = MenuRecordCount(menu);
  const bool flushProgress = IsTerminal(stdout);
  int entryNumber = 0;
  int newEntries = 0;
  char line[LINE_LEN + 1];
  const CrcCalculator crcCalculator;
  MenuEntry entry;
  ImageFolder images;

  while (std::fgets(line, sizeof(line), menu) != nullptr) {
    ++entryNumber;
    entry.Set(line);
    const char* romFile = entry.GetRomFile();
    if (romFile[0] == '-' || romFile[0] == '\0') continue;

    const uint32_t crc = ImageCrc(crcCalculator, images, romFile);
    if (crc != 0 && crc != CrcCalculator::CRC_FAILURE &&
        RomDbFindByCrc(database, crc) == nullptr) {
      WriteEntry(out, entry, crc);
      ++newEntries;
    }
    ShowProgress(entryNumber, total, flushProgress);
  }

  std::printf("\nTotal new Entries in %s are %d", NEW_ENTRIES_FILE, newEntries);
  // A run that could not read its whole menu or write its whole output must
  // not look like a success.
  const bool writeFailed = std::fflush(out) != 0 || std::ferror(out) != 0;
  if (std::ferror(menu) != 0) {
    std::printf("\nError, unable to read input file %s.\n", MENU_FILE);
  }
  if (writeFailed) {
    std::printf("\nError, unable to write output file %s.\n", NEW_ENTRIES_FILE);
  }
}

void NewEntryFinder::WriteEntry(FILE* out, MenuEntry entry, uint32_t crc) {
  static char crcText[ROMDB_CRC_LEN + 1];
  WriteField(out, entry.GetName(), ROMDB_NAME_LEN);
  std::fputc('\t', out);
  WriteField(out, entry.GetRomFile(), ROMDB_FILE_LEN);
  std::fputc('\t', out);
  WriteField(out, entry.GetBankswitchFile(), ROMDB_FILE_LEN);
  std::fputc('\t', out);
  WriteField(out, entry.GetStartupFile(), ROMDB_FILE_LEN);
  std::fputc('\t', out);
  std::snprintf(crcText, sizeof(crcText), "%08x", static_cast<unsigned>(crc));
  WriteField(out, crcText, ROMDB_CRC_LEN);
  std::fputs(LINE_END, out);
}

void NewEntryFinder::WriteField(FILE* out, const char* text, unsigned width) {
  if (text == nullptr || text[0] == '\0') {
    std::fputs("-\t", out);
    return;
  }
  std::fputs(text, out);
  for (size_t n = std::strlen(text); n < width; n = n - n % 8 + 8) {
    std::fputc('\t', out);
  }
}
