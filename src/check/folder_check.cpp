#include "check/folder_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "append/database_append.h"
#include "append/replace_file.h"
#include "check/database_check.h"
#include "checksum/crc_calculator.h"
#include "image/image_crc.h"
#include "image/image_file.h"
#include "romdb/romdb.h"
#include "run/image_folder.h"
#include "run/menu_entry.h"
#include "run/menu_read_ahead.h"
#include "run/new_entry_finder.h"
#include "system/system.h"

namespace {

const char* const IMAGE_FOLDER = "GAMES";
const char* const IMAGE_EXTENSION = ".BIN";

// A ROM name of at most 8 bytes (none of them NUL), folded to upper case
// as the database and the image lookup compare it, packed into one number:
// a key of 8 bytes rather than a text.
uint64_t KeyOf(const char* romFile) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8 && romFile[i] != '\0'; ++i) {
    const char c = romFile[i];
    const char folded =
        c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    key |= uint64_t{static_cast<unsigned char>(folded)} << (8 * i);
  }
  return key;
}

// Whether `name`, an entry of GAMES, is one a ROM name can name: up to 8
// characters (none of them NUL) and .BIN in any case.
bool IsImageName(const std::string& name) {
  const size_t extension = std::strlen(IMAGE_EXTENSION);
  return name.size() > extension && name.size() <= ROMDB_FILE_LEN + extension &&
         ImageFolder::FoldCase(name.substr(name.size() - extension)) ==
             IMAGE_EXTENSION &&
         name.find('\0') == std::string::npos;
}

// Whether `name` is empty or made of letters, digits and _ only: a file
// name the database takes whatever the case of its letters.
bool IsPlainName(const char* name) {
  for (; *name != '\0'; ++name) {
    const char c = *name;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
          (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// A table from keys (never 0) to values, by open addressing in one block:
// a lookup costs about one memory access, and nothing is allocated for an
// entry (std::unordered_map, which allocates a node for each, cost the
// check a third more time than a run over 200,000 records).
template <typename Key, typename Value>
class FlatTable {
 public:
  // Makes room for `most` entries at once.
  void Reserve(size_t most) {
    size_t capacity = 16;
    while (capacity < most + most / 2) capacity *= 2;
    if (capacity > slots_.size()) Rehash(capacity);
  }
  // The value of `key`, or null.
  const Value* Find(Key key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[SlotOf(key)];
    return slot.key == key ? &slot.value : nullptr;
  }
  // The value of `key`, added (value-initialized) when it is not there;
  // `*added` tells which.
  Value& Insert(Key key, bool* added) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Reserve(used_ * 2 + 16);
    Slot& slot = slots_[SlotOf(key)];
    *added = slot.key == 0;
    if (*added) {
      slot.key = key;
      ++used_;
    }
    return slot.value;
  }

 private:
  struct Slot {
    Key key;
    Value value;
  };
  // The slot of `key`, or the empty one where it would go.
  size_t SlotOf(Key key) const {
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(
                    (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15u) >> 32) &
                mask;
    while (slots_[at].key != 0 && slots_[at].key != key) at = (at + 1) & mask;
    return at;
  }
  void Rehash(size_t capacity) {
    std::vector<Slot> old(capacity, Slot{});
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.key != 0) slots_[SlotOf(slot.key)] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// What the check keeps of each image a game record names: the first
// record that names it, and its checksum once read.
class ImageSeen {
 public:
  void Set(int64_t record) { record_ = Clamped(record); }
  void SetCrc(uint32_t crc) {
    crc_ = crc;
    record_ |= HAS_CRC;
  }
  int64_t record() const { return record_ & ~HAS_CRC; }
  bool hasCrc() const { return (record_ & HAS_CRC) != 0; }
  uint32_t crc() const { return crc_; }

  // A record number as kept: the first 2,147,483,647 as they are, later
  // ones as the last of them.
  static uint32_t Clamped(int64_t record) {
    return record < static_cast<int64_t>(HAS_CRC)
               ? static_cast<uint32_t>(record)
               : HAS_CRC - 1;
  }

 private:
  static constexpr uint32_t HAS_CRC = 0x80000000u;
  uint32_t record_ = 0;
  uint32_t crc_ = 0;
};

// A game record as findings name it: MENU.QZ7:3 ("Pong").
std::string RecordRef(int64_t record, const std::string& name) {
  return PlaceOf(MENU_FILE, record) + " (" + Quoted(name) + ")";
}

// The check of the menu and of its images, record by record, with what it
// keeps for the check of GAMES and of the new-entries file.
class MenuCheck {
 public:
  MenuCheck(Findings* findings, const RomDb* db, const DatabaseLines& lines)
      : findings_(*findings), db_(db), lines_(lines) {}

  // Lists GAMES, as the image lookup would: the key of each name that a
  // ROM name can name (up to 8 characters, and .BIN in any case).
  void ListImages() {
    ImageFolder::EntryNames(IMAGE_FOLDER, &names_);
    const size_t extension = std::strlen(IMAGE_EXTENSION);
    for (const std::string& name : names_) {
      if (!IsImageName(name)) continue;
      listed_.push_back(KeyOf(name.substr(0, name.size() - extension).c_str()));
    }
    std::sort(listed_.begin(), listed_.end());
  }

  void CheckMenu(FILE* menu) {
    sys::Seek(menu, 0, SEEK_END);
    const int64_t size = sys::StreamPosition(menu);
    sys::Seek(menu, 0, SEEK_SET);
    const int64_t leftOver =
        size > 0 ? size % static_cast<int64_t>(LINE_LEN) : 0;
    if (leftOver != 0) {
      findings_.Add(FindingKind::MENU_SIZE, MENU_FILE,
                    "its size, " + CountOf(size, "byte") +
                        ", is not a whole number of 64-byte records: " +
                        CountOf(leftOver, "byte") +
                        " are left over, which a run reads as a short record");
    }
    // Room for every record: the tables are not rebuilt as they grow.
    const size_t count =
        size > 0 ? static_cast<size_t>(size / static_cast<int64_t>(LINE_LEN))
                 : 0;
    seen_.Reserve(count);
    firstByCrc_.Reserve(count);
    MenuReadAhead records(menu, images_);
    int64_t number = 0;
    for (const char* line; (line = records.Next()) != nullptr;) {
      ++number;
      const size_t length = std::strlen(line);
      if (length < LINE_LEN) {
        ShortRecord(number, line, length);
        continue;
      }
      MenuEntry entry(line);
      const std::string romFile = entry.GetRomFile();
      if (!MenuEntry::IsGame(romFile.c_str())) continue;
      CheckFields(number, entry);
      CheckImage(number, entry, romFile, records);
    }
    if (records.ReadFailed()) {
      findings_.Add(FindingKind::FILE_UNREADABLE, MENU_FILE,
                    "it cannot be read whole (a run stops there)");
    }
    ReportEditorSigns();
  }

  // Says which files of GAMES no game record names, in byte order.
  void CheckUnnamedImages() {
    std::vector<std::string> unnamed;
    const size_t extension = std::strlen(IMAGE_EXTENSION);
    for (const std::string& name : names_) {
      if (!IsImageName(name) ||
          seen_.Find(KeyOf(name.substr(0, name.size() - extension).c_str())) !=
              nullptr) {
        continue;
      }
      const std::string path =
          std::string(IMAGE_FOLDER) + sys::PATH_SEPARATOR + name;
      std::error_code error;
      if (std::filesystem::is_regular_file(path, error))
        unnamed.push_back(path);
    }
    std::sort(unnamed.begin(), unnamed.end());
    for (const std::string& path : unnamed) {
      findings_.Add(
          FindingKind::IMAGE_NOT_NAMED, path,
          "no game record of " + std::string(MENU_FILE) + " names it");
    }
    // Not needed any more: the memory goes to the new-entries file.
    std::vector<std::string>().swap(names_);
    std::vector<uint64_t>().swap(listed_);
  }

  // The checksum of the image that `romFile` names, read in the menu's
  // check or now; false, with `*why`, when it has none.
  bool ImageCrcOf(const std::string& romFile, uint32_t* crc, std::string* why) {
    char path[IMAGE_PATH_SIZE];
    const ImageSeen* const seen = seen_.Find(KeyOf(romFile.c_str()));
    if (seen != nullptr) {
      *crc = seen->crc();
      if (!seen->hasCrc()) {
        ImageFolder::FormPath(romFile.c_str(), path);
        *why = std::string(path) + " has no checksum (see above)";
      }
      return seen->hasCrc();
    }
    const bool formed = ImageFolder::FormPath(romFile.c_str(), path);
    const int fd = formed ? images_.Open(path) : ImageFile::NO_IMAGE;
    const ImageFile::Result result = ImageCrc(crcCalculator_, fd, crc);
    *why = std::string(path) + (result == ImageFile::Result::NOT_OPENED
                                    ? " is missing"
                                    : " cannot be read");
    return result == ImageFile::Result::OK;
  }

 private:
  // A record shorter than LINE_LEN: what a text editor leaves, or short.
  void ShortRecord(int64_t number, const char* line, size_t length) {
    if (length > 0 && std::strspn(line, "\r\n") == length) {
      if (lineBreaks_++ == 0) firstLineBreak_ = number;
      return;
    }
    if (length > 0 && line[length - 1] == '\n') {
      if (trimmed_++ == 0) firstTrimmed_ = number;
      return;
    }
    findings_.Add(
        FindingKind::SHORT_RECORD, PlaceOf(MENU_FILE, number),
        "short record: " + CountOf(static_cast<int64_t>(length), "byte") +
            ", not 64 (" + Quoted(line) +
            "): a run reports it and passes it over");
  }

  void ReportEditorSigns() {
    if (lineBreaks_ > 0) {
      findings_.Add(
          FindingKind::EDITED_MENU, PlaceOf(MENU_FILE, firstLineBreak_),
          "the menu looks saved by a text editor: a line break follows " +
              CountOf(lineBreaks_, "record") +
              ", and a run reads each as a short record of its own (its "
              "record numbers run past the total); take the menu as the "
              "menu's own tool saves it, or delete the line breaks");
    }
    if (trimmed_ > 0) {
      findings_.Add(
          FindingKind::EDITED_MENU, PlaceOf(MENU_FILE, firstTrimmed_),
          "the menu looks saved by a text editor: " +
              CountOf(trimmed_, "record") +
              " end at a line break before their 64 bytes (the editor removed "
              "the spaces that end them), and a run passes them over as short "
              "records; take the menu as the menu's own tool saves it");
    }
  }

  // The record's line as a run would write it, checked as --append checks
  // it: a ROM name, or bankswitch and startup fields, the database
  // refuses.
  void CheckFields(int64_t number, MenuEntry& entry) {
    // Names of letters, digits and _ alone, paired as the database pairs
    // them, make a line it takes: only the others are checked line and
    // all, which costs a load of the line.
    const char* const bankswitch = entry.GetBankswitchFile();
    const char* const startup = entry.GetStartupFile();
    if (IsPlainName(entry.GetRomFile()) && IsPlainName(bankswitch) &&
        IsPlainName(startup) &&
        (bankswitch[0] == '\0') == (startup[0] == '\0')) {
      return;
    }
    char line[ENTRY_LINE_SIZE];
    EntryLine(entry, 0, line);
    std::string text = line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
      text.pop_back();
    }
    const std::string problem =
        NewEntriesLineProblem({1, text, false}, nullptr);
    if (problem.empty()) return;
    const bool romName = problem.find("ROM file") != std::string::npos;
    findings_.Add(
        romName ? FindingKind::ROM_NAME_REFUSED : FindingKind::PAIRING_REFUSED,
        PlaceOf(MENU_FILE, number),
        std::string("the database would refuse this game's line (") + problem +
            "): --append refuses the line a run writes "
            "for it");
  }

  void CheckImage(int64_t number, MenuEntry& entry, const std::string& romFile,
                  MenuReadAhead& records) {
    const char* const name = entry.GetName();
    char path[IMAGE_PATH_SIZE];
    const bool formed = ImageFolder::FormPath(romFile.c_str(), path);
    const uint64_t key = KeyOf(romFile.c_str());
    bool added = false;
    ImageSeen& seen = seen_.Insert(key, &added);
    if (!added) {
      findings_.Add(FindingKind::IMAGE_NAMED_TWICE, PlaceOf(MENU_FILE, number),
                    "names the image of record " +
                        std::to_string(seen.record()) + ", " + path +
                        ", again: a run checks it twice, and while it is new "
                        "writes two lines for it");
      return;
    }
    seen.Set(number);
    // Said only with a finding.
    const auto named = [number, name]() {
      return "; " + RecordRef(number, name) + " names it";
    };
    if (!formed) {
      findings_.Add(FindingKind::IMAGE_MISSING, path,
                    "its ROM name holds a path separator, so a run never "
                    "opens it" +
                        named());
      return;
    }
    const ImageFile::ChangeCheck check =
        records.FromPageCache() ? ImageFile::ChangeCheck::NONE
                                : ImageFile::ChangeCheck::AFTER_READ;
    const unsigned char* data = nullptr;
    size_t size = 0;
    std::error_code error;
    switch (records.ReadImage(check, &data, &size)) {
      case ImageFile::Result::OK:
        break;
      case ImageFile::Result::NOT_OPENED:
        // Windows opens no folder: one is said to be what it is.
        if (!std::filesystem::is_directory(path, error)) {
          if (InFolder(romFile)) {
            findings_.Add(FindingKind::IMAGE_UNREADABLE, path,
                          "it cannot be opened" + named());
          } else {
            findings_.Add(FindingKind::IMAGE_MISSING, path,
                          "missing" + named());
          }
          return;
        }
        [[fallthrough]];
      case ImageFile::Result::NOT_REGULAR:
        findings_.Add(FindingKind::IMAGE_NOT_A_FILE, path,
                      "not a file (a folder, a device or a FIFO)" + named());
        return;
      case ImageFile::Result::TOO_LARGE:
        findings_.Add(FindingKind::IMAGE_TOO_LARGE, path,
                      "larger than 524,288 bytes, the most a run reads: a run "
                      "skips it" +
                          named());
        return;
      case ImageFile::Result::READ_ERROR:
      case ImageFile::Result::NOT_WHOLE:
        findings_.Add(FindingKind::IMAGE_UNREADABLE, path,
                      "it cannot be read whole" + named());
        return;
    }
    const uint32_t crc = crcCalculator_.BufferCrc(data, size);
    seen.SetCrc(crc);
    if (crc == 0 || crc == CrcCalculator::CRC_FAILURE) {
      findings_.Add(FindingKind::IMAGE_WITHOUT_CHECKSUM, path,
                    "its checksum is " + HexCrc(crc) +
                        (crc == 0 ? " (it is empty, or holds zero bytes only)"
                                  : ", the value a run takes for a failure") +
                        ": a run passes it over without a word and never "
                        "gives it a line" +
                        named());
      return;
    }
    CheckKnown(number, name, key, path, crc);
    uint32_t& first = firstByCrc_.Insert(crc, &added);
    if (added) {
      first = ImageSeen::Clamped(number);
    } else {
      findings_.Add(
          FindingKind::SAME_CHECKSUM, path,
          "its checksum, " + HexCrc(crc) + ", is that of the image of record " +
              std::to_string(first) + ": one game under two names" + named());
    }
  }

  // Says when the database lists `crc` under another ROM name.
  void CheckKnown(int64_t number, const char* name, uint64_t key,
                  const char* path, uint32_t crc) {
    if (db_ == nullptr) return;
    const RomDbEntry* known = RomDbFindByCrc(db_, crc);
    if (known == nullptr || KeyOf(known->romFile) == key) {
      return;
    }
    findings_.Add(FindingKind::KNOWN_UNDER_OTHER_NAME, path,
                  "its checksum, " + HexCrc(crc) +
                      ", is listed under another ROM name, " + known->romFile +
                      ", at " + PlaceOf(ROM_DB_FILE, lines_.LineOf(crc)) +
                      " (" + Quoted(known->name) + "): a run takes " +
                      RecordRef(number, name) +
                      " for known, and gives it no line");
  }

  // Whether GAMES holds an entry that the image lookup would take for the
  // image of `romFile` (whatever its case where the lookup ignores it).
  bool InFolder(const std::string& romFile) const {
    return std::binary_search(listed_.begin(), listed_.end(),
                              KeyOf(romFile.c_str()));
  }

  Findings& findings_;
  const RomDb* db_;
  const DatabaseLines& lines_;
  const CrcCalculator crcCalculator_;
  ImageFolder images_;
  // GAMES as listed, and the key of each name a ROM name can name, sorted.
  std::vector<std::string> names_;
  std::vector<uint64_t> listed_;
  // The images named so far, by ROM name, and the first record of each
  // checksum.
  FlatTable<uint64_t, ImageSeen> seen_;
  FlatTable<uint32_t, uint32_t> firstByCrc_;
  // The signs of a text editor: records that are line breaks alone, and
  // records that end early at one, with the first of each.
  int64_t lineBreaks_ = 0;
  int64_t firstLineBreak_ = 0;
  int64_t trimmed_ = 0;
  int64_t firstTrimmed_ = 0;
};

// The place a message of PlanAppend's reading of the new-entries file
// gives ("line N: ..."), and its words without it.
void SplitPlace(const std::string& error, std::string* place,
                std::string* words) {
  *place = NEW_ENTRIES_FILE;
  *words = "it " + error;
  if (error.compare(0, 5, "line ") != 0) return;
  const size_t colon = error.find(": ");
  if (colon == std::string::npos) return;
  *place = std::string(NEW_ENTRIES_FILE) + ":" + error.substr(5, colon - 5);
  *words = error.substr(colon + 2);
}

void CheckNewEntries(const RomDb* db, MenuCheck& menu, Findings& findings) {
  std::string bytes;
  std::string why;
  if (!ReadWholeFile(NEW_ENTRIES_FILE, &bytes, nullptr, &why)) {
    if (errno == ENOENT) return;
    findings.Add(FindingKind::FILE_UNREADABLE, NEW_ENTRIES_FILE, why);
    return;
  }
  std::vector<NewEntriesLine> lines;
  std::string error;
  const bool read = ReadNewEntriesLines(bytes, &lines, &error);
  std::string().swap(bytes);
  if (!read) {
    std::string place;
    std::string words;
    SplitPlace(error, &place, &words);
    findings.Add(FindingKind::NEW_LINE_REFUSED, place,
                 "--append refuses the file: " + words);
    return;
  }
  for (const NewEntriesLine& line : lines) {
    const std::string place = PlaceOf(NEW_ENTRIES_FILE, line.number);
    RomDbEntry record{};
    const std::string problem = NewEntriesLineProblem(line, &record);
    if (!problem.empty()) {
      findings.Add(FindingKind::NEW_LINE_REFUSED, place,
                   "--append refuses it: " + problem);
      continue;
    }
    if (db != nullptr && RomDbFindByCrc(db, record.crc) == nullptr) {
      findings.Add(FindingKind::NOT_APPENDED, place,
                   "not appended yet (" + Quoted(record.name) + ", " +
                       HexCrc(record.crc) + "): a run writes " +
                       NEW_ENTRIES_FILE +
                       " anew, without what was filled in here; append it "
                       "first with newentryfinder --append");
    }
    uint32_t crc = 0;
    std::string imageWhy;
    if (!menu.ImageCrcOf(record.romFile, &crc, &imageWhy)) {
      findings.Add(FindingKind::NEW_LINE_NO_IMAGE, place,
                   std::string("its ROM name, ") + record.romFile +
                       ", names no image of its checksum, " +
                       HexCrc(record.crc) + ": " + imageWhy);
    } else if (crc != record.crc) {
      char path[IMAGE_PATH_SIZE];
      ImageFolder::FormPath(record.romFile, path);
      findings.Add(FindingKind::NEW_LINE_NO_IMAGE, place,
                   std::string("its ROM name, ") + record.romFile +
                       ", names no image of its checksum, " +
                       HexCrc(record.crc) + ": " + path + " has the checksum " +
                       HexCrc(crc) + " (renamed in one place only?)");
    }
  }
}

// Says why `name` cannot be opened.
void CannotOpen(const char* name, Findings& findings) {
  findings.Add(FindingKind::FILE_UNREADABLE, name,
               std::string("it cannot be opened: ") + std::strerror(errno) +
                   " (a run stops there)");
}

}  // namespace

void CheckFolder(Findings* findings) {
  RomDb* db = nullptr;
  DatabaseLines lines;
  FILE* database = std::fopen(ROM_DB_FILE, "r");
  if (database == nullptr) {
    CannotOpen(ROM_DB_FILE, *findings);
  } else {
    sys::ReadAsBinary(database);
    db = CheckDatabase(database, sys::TEXT_ENDS_AT_CTRL_Z, findings, &lines);
    std::fclose(database);
  }

  MenuCheck menuCheck(findings, db, lines);
  menuCheck.ListImages();
  FILE* menu = std::fopen(MENU_FILE, "r");
  if (menu == nullptr) {
    CannotOpen(MENU_FILE, *findings);
  } else {
    menuCheck.CheckMenu(menu);
    std::fclose(menu);
  }
  lines.Release();
  menuCheck.CheckUnnamedImages();
  CheckNewEntries(db, menuCheck, *findings);
  if (db != nullptr) RomDbFree(db);
}
