#include "run/new_entry_finder.h"

#include <cinttypes>
#include <cstring>

#include "checksum/crc_calculator.h"
#include "image/image_crc.h"
#include "romdb/romdb.h"
#include "romdb/romdb_form.h"
#include "run/earlier_entries.h"
#include "run/image_folder.h"
#include "run/menu_read_ahead.h"
#include "run/new_entries_file.h"
#include "run/stop.h"
#include "system/system.h"

const char* const ROM_DB_FILE = "QZ7ROMDB.TXT";
const char* const MENU_FILE = "MENU.QZ7";
const char* const NEW_ENTRIES_FILE = "NEWDBENTRIES.TXT";

namespace {

// Lines end in CR LF on every system, so that the new-entries file is byte
// for byte the same whichever build wrote it (it is written in binary).
const char* const LINE_END = "\r\n";

// Whether `c` is written as a space in a database column: a space itself,
// and every character that would split the line or end the database.
bool IsWrittenAsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ROMDB_CTRL_Z;
}

// Moves the console cursor back over the previous progress text.
const char* const PROGRESS_BACKSPACES =
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

// What a run keeps until the program ends: the database, the menu, and the
// output when the run could not close it itself. Freeing them is left to
// the program's end; a later run in the same process releases them first.
struct KeptByRun {
  RomDb* database = nullptr;
  NewEntriesFile newEntries;
  FILE* menu = nullptr;
};
KeptByRun kept;

void ReleaseKeptByRun() {
  if (kept.menu != nullptr) std::fclose(kept.menu);
  kept.menu = nullptr;
  kept.newEntries.Release();
  if (kept.database != nullptr) RomDbFree(kept.database);
  kept.database = nullptr;
}

// The encoding of the database open on `stream`, told from its first bytes,
// with the stream put back at its start. A stream that cannot go back (a
// pipe), or whose read fails (which the load then reports), is read as it
// comes.
RomDbEncoding EncodingOf(FILE* stream) {
  if (std::fseek(stream, 0, SEEK_CUR) != 0) return RomDbEncoding::BYTES;
  char first[ROMDB_FORM_ENCODING_BYTES];
  const size_t got = std::fread(first, 1, sizeof(first), stream);
  if (std::ferror(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
    return RomDbEncoding::BYTES;
  }
  return RomDbFormOf(first, got).encoding;
}

// What the load of the database said, told by the load itself, for the
// line that ends a run on a console: its messages go to standard error as
// the load prints them, and the lines it refused, and where it ended before
// the end of the file, are counted.
class LoadTally : public RomDbNotes {
 public:
  void Message(int64_t, const char* message) override {
    std::fputs(message, stderr);
    refusing_ = true;
  }
  void Cut(int64_t, RomDbColumn, size_t) override {}
  void LineRead(int64_t, const RomDbEntry&, bool) override {
    if (refusing_) ++refused;
    refusing_ = false;
  }
  void EndedEarly(int64_t line, RomDbStop, char, bool restOfLine,
                  int64_t linesAfter) override {
    stopLine = line;
    unread = linesAfter + (restOfLine ? 1 : 0);
  }

  // Says so in one line, when the load refused lines or ended early.
  void Tell() const {
    if (refused == 0 && stopLine == 0) return;
    std::printf("%s:", ROM_DB_FILE);
    if (refused > 0) {
      std::printf(" %" PRId64 " %s refused%s", refused,
                  refused == 1 ? "line" : "lines", stopLine > 0 ? "," : "");
    }
    if (stopLine > 0) {
      std::printf(" %sthe load stopped at line %" PRId64 ", leaving %" PRId64
                  " %s unread",
                  refused > 0 ? "and " : "", stopLine, unread,
                  unread == 1 ? "line" : "lines");
    }
    std::printf("; newentryfinder --check tells where and why.\n");
    std::fflush(stdout);
  }

  int64_t refused = 0;
  int64_t stopLine = 0;  // 0 when the load read to the end
  int64_t unread = 0;

 private:
  bool refusing_ = false;
};

// Loads the database of the run into kept.database, and tells in `identity`
// which file it was. Returns null, after saying why, when there is none to
// work with: a database that is missing, saved in UTF-16 (read a byte at a
// time, its lines make no sense), could not be held in memory or was only
// partly read would make images look new.
// With `tally`, the load tells it what it says.
RomDb* LoadDatabase(sys::FileIdentity* identity, LoadTally* tally) {
  FILE* stream = std::fopen(NameInFolder(ROM_DB_FILE).c_str(), "r");
  if (stream == nullptr) {
    std::printf("Error, unable to open input file %s.\n", ROM_DB_FILE);
    return nullptr;
  }
  const RomDbEncoding encoding = EncodingOf(stream);
  if (encoding != RomDbEncoding::BYTES) {
    std::fclose(stream);
    std::printf(
        "Error, unable to read input file %s: it is saved as %s; %s, and run "
        "again.\n",
        ROM_DB_FILE, RomDbEncodingName(encoding), ROMDB_SAVE_AS_ANSI);
    return nullptr;
  }
  *identity = IdentityOf(stream);
  kept.database = tally != nullptr ? RomDbLoadNoted(stream, false, tally)
                                   : RomDbLoad(stream);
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

// The number of whole records in the menu, from its size in bytes (64-bit
// positions: a menu may be larger than 2 GB).
int64_t MenuRecordCount(FILE* menu) {
  sys::Seek(menu, 0, SEEK_END);
  const int64_t size = sys::StreamPosition(menu);
  sys::Seek(menu, 0, SEEK_SET);
  return size > 0 ? size / static_cast<int64_t>(LINE_LEN) : 0;
}

// The checksum of the image of `romFile`, the record in hand of `records`,
// or CRC_FAILURE after saying why there is none, in a message that starts
// with `messageStart`.
uint32_t RecordImageCrc(const CrcCalculator& crcCalculator, const char* romFile,
                        MenuReadAhead& records, ImageFile::ChangeCheck check,
                        const char* messageStart) {
  char imagePath[IMAGE_PATH_SIZE];
  if (!ImageFolder::FormPath(romFile, imagePath)) {
    std::printf("%sERROR: unable to open .bin file %s\n", messageStart,
                imagePath);
    return CrcCalculator::CRC_FAILURE;
  }
  const unsigned char* data = nullptr;
  size_t size = 0;
  const ImageFile::Result result = records.ReadImage(check, &data, &size);
  return ReportedCrc(crcCalculator, result, data, size, imagePath,
                     messageStart);
}

// Says `text` where a user reads it: on standard output when it is a
// console, else on standard error when that is one; into files and pipes
// nothing, so that they hold what a run has always written.
void SayOnConsole(const char* text) {
  if (sys::IsConsole(stdout)) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  } else if (sys::IsConsole(stderr)) {
    std::fputs(text, stderr);
  }
}

// Whether `path` is a file that holds anything.
bool HoldsBytes(const char* path) {
  const int fd = sys::OpenWithoutWaiting(path);
  if (fd == -1) return false;
  const bool holds = sys::IsRegularFile(fd) && sys::StampOf(fd).size > 0;
  sys::Close(fd);
  return holds;
}

// Keeps the new-entries file `output` aside before the run replaces it,
// when it holds lines that a user filled in and did not append, and says
// so. Returns false, after saying why, when they cannot be kept: the run
// then replaces nothing. Throws nothing: out of memory, a file that holds
// anything is left as it is.
bool KeepEarlierEntries(const char* output, const RomDb* database, FILE* menu,
                        const sys::FileIdentity (&inputs)[2]) {
  std::string why;
  const char* reason = "out of memory";
  Kept outcome = Kept::FAILED;
  try {
    outcome =
        KeepFilledInLines(output, NameInFolder(EARLIER_ENTRIES_FILE).c_str(),
                          database, menu, inputs, 2, &why);
    reason = why.c_str();
  } catch (const std::exception&) {
    if (!HoldsBytes(output)) outcome = Kept::NOTHING;
  }
  // In lines a console of 80 columns does not break.
  char text[256];
  switch (outcome) {
    case Kept::NOTHING:
      return true;
    case Kept::KEPT:
      std::snprintf(text, sizeof(text),
                    "Kept %s as %s: it held lines you filled in\nthat %s "
                    "does not list yet.\n",
                    NEW_ENTRIES_FILE, EARLIER_ENTRIES_FILE, ROM_DB_FILE);
      SayOnConsole(text);
      return true;
    case Kept::FAILED:
      break;
  }
  std::printf("Error, unable to create output file %s.\n", NEW_ENTRIES_FILE);
  std::snprintf(text, sizeof(text),
                "Reason: it holds lines you filled in, and they cannot be\n"
                "kept as %s: %s.\n",
                EARLIER_ENTRIES_FILE, reason);
  SayOnConsole(text);
  return false;
}

// Overwrites the previous progress text on a console. Each print reaches a
// console at once (`flush`); into a file or a pipe it is buffered.
void ShowProgress(int64_t entryNumber, int64_t total, bool flush) {
  std::fputs(PROGRESS_BACKSPACES, stdout);
  if (flush) std::fflush(stdout);
  std::printf("Processing menu entry %" PRId64 " of %" PRId64, entryNumber,
              total);
  if (flush) std::fflush(stdout);
}

}  // namespace

void NewEntryFinder::Run() {
  ReleaseKeptByRun();
  // The inputs that the output must not be: the database and the menu.
  sys::FileIdentity inputs[2];
  // On a console the run ends with a line that says what the load refused
  // and where it ended early; into a file or a pipe its bytes stay as they
  // have always been.
  const bool onConsole = sys::IsConsole(stdout);
  LoadTally tally;
  const RomDb* database =
      LoadDatabase(&inputs[0], onConsole ? &tally : nullptr);
  if (database == nullptr) return;

  // The menu is opened before the output is created, so that the output is
  // checked against the open menu, not against a name.
  FILE* menu = kept.menu = std::fopen(NameInFolder(MENU_FILE).c_str(), "r");
  if (menu != nullptr) inputs[1] = IdentityOf(menu);
  const FolderName outputName = NameInFolder(NEW_ENTRIES_FILE);
  if (!KeepEarlierEntries(outputName.c_str(), database, menu, inputs)) return;
  // Up to here nothing has been written but the backup, whole or not at
  // all: a request to stop ended the process at once. From here on it ends
  // the run after the image in hand.
  DeferStopRequests();
  // Without a menu the output is still created, empty, unless that would
  // follow a link to a file that does not exist: such a link may lead to
  // the missing menu itself, which must not be created under the output's
  // name. Then the missing menu is all there is to say.
  bool declinedLink = false;
  if (!kept.newEntries.Create(outputName.c_str(), inputs, 2, menu != nullptr,
                              &declinedLink) &&
      !declinedLink) {
    std::printf("Error, unable to create output file %s.\n", NEW_ENTRIES_FILE);
    // The reason only where a user reads it: into a file or a pipe the
    // run's output stays as it always was.
    char reason[256];
    kept.newEntries.SayWhy(reason, sizeof(reason));
    SayOnConsole(reason);
    return;
  }
  if (menu == nullptr) {
    kept.newEntries.Close();
    std::printf("Error, unable to open input file %s.\n", MENU_FILE);
    return;
  }

  const int64_t total = MenuRecordCount(menu);
  // Progress shows at once on a console (onConsole); into a file or a pipe
  // it is buffered.
  int64_t entryNumber = 0;
  int64_t newEntries = 0;
  const CrcCalculator crcCalculator;
  MenuEntry entry;
  ImageFolder images;
  MenuReadAhead records(menu, images, StopRequested);
  // On a console the progress text of an entry shows before its image is
  // read, so that an image's message comes below its own entry's number,
  // on a line of its own, and the progress text shows again below it. Into
  // a file or a pipe progress follows the image and a message follows the
  // progress text of the entry before, as it always has.
  const char* messageStart = onConsole ? "\n" : "";

  // A request to stop ends the run after the image in hand.
  const char* line;
  while (!StopRequested() && (line = records.Next()) != nullptr) {
    ++entryNumber;
    entry.Set(line);
    const char* romFile = entry.GetRomFile();
    if (!MenuEntry::IsGame(romFile)) continue;

    // Images of a warm run come from memory, each in one read: asking them
    // again for a change made meanwhile would cost a run over small images
    // a tenth of its time.
    const ImageFile::ChangeCheck check =
        records.FromPageCache() ? ImageFile::ChangeCheck::NONE
                                : ImageFile::ChangeCheck::AFTER_READ;
    if (onConsole) ShowProgress(entryNumber, total, onConsole);
    const uint32_t crc =
        RecordImageCrc(crcCalculator, romFile, records, check, messageStart);
    if (crc != 0 && crc != CrcCalculator::CRC_FAILURE &&
        RomDbFindByCrc(database, crc) == nullptr) {
      // Lines reach the file whole, in batches of whole lines: a stop or
      // a disk that fills up leaves whole lines only. After a failed write
      // no more lines are written.
      FILE* out = kept.newEntries.Stream();
      if (out != nullptr) {
        WriteEntry(out, entry, crc);
        kept.newEntries.EndLine();
      }
      ++newEntries;
    }
    // On a console only after a message, which ended the progress line.
    if (!onConsole || crc == CrcCalculator::CRC_FAILURE) {
      ShowProgress(entryNumber, total, onConsole);
    }
  }

  std::printf("\nTotal new Entries in %s are %" PRId64, NEW_ENTRIES_FILE,
              newEntries);
  const bool interrupted = StopRequested();
  if (interrupted) {
    std::printf("\nRun interrupted after menu entry %" PRId64 " of %" PRId64
                ".\n",
                entryNumber, total);
  }
  // A stop does not wait for an image the run has not reached: a helper
  // reading ahead, perhaps blocked on the card, is left to end with the
  // process, and the state of the menu is not asked then (that would wait
  // for the helper's read).
  const bool helperLeft = interrupted && !records.EndAtStop();
  // A run that could not read its whole menu or write its whole output must
  // not look like a success.
  const bool readFailed = !helperLeft && records.ReadFailed();
  if (readFailed) {
    std::printf("\nError, unable to read input file %s.\n", MENU_FILE);
  }
  // Closed here, where a write that the file system reports lost only at
  // close (a network share, a full server) is still heard of.
  const bool writeFailed = !kept.newEntries.Close();
  if (writeFailed) {
    std::printf("\nError, unable to write output file %s.\n", NEW_ENTRIES_FILE);
  }
  // Each of those messages ends its line; the total alone does not, and on
  // a console that line is ended, so that the prompt starts on its own line.
  if (onConsole && !(interrupted || readFailed || writeFailed)) {
    std::putchar('\n');
    std::fflush(stdout);
  }
  if (onConsole) tally.Tell();
  // Everything is said and the output closed: the process ends here, with
  // a run's status, rather than wait for the helper or free what it uses.
  if (helperLeft) EndProcessNow(1);
}

// Every column of a line is at most its width: a full line has no tabs but
// the four that part its columns.
static_assert(ROMDB_NAME_LEN + 3 * ROMDB_FILE_LEN + ROMDB_CRC_LEN + 4 + 2 <=
                  NewEntriesFile::LONGEST_LINE,
              "a line of the run fits the new-entries file's batches");

namespace {

// A line being formed in a fixed buffer; what would not fit is dropped
// (EntryLine's lines always fit).
class LineText {
 public:
  explicit LineText(char (&text)[ENTRY_LINE_SIZE]) : text_(text) {
    text_[0] = '\0';
  }
  void Put(char c) {
    if (length_ + 1 < ENTRY_LINE_SIZE) text_[length_++] = c;
    text_[length_] = '\0';
  }
  void Put(const char* text) {
    while (*text != '\0') Put(*text++);
  }

 private:
  char* text_;
  size_t length_ = 0;
};

// Writes `text` as a database column (see WriteField) to `line`.
void PutField(LineText* line, const char* text, unsigned width) {
  // Tabs, CR and LF would split the column or the line, and a Ctrl-Z would
  // end the database where a Windows text stream reads it: each is written
  // as a space, and spaces left at the end are dropped.
  size_t length = text == nullptr ? 0 : std::strlen(text);
  while (length > 0 && IsWrittenAsSpace(text[length - 1])) --length;
  if (length == 0) {
    line->Put("-\t");
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    line->Put(IsWrittenAsSpace(text[i]) ? ' ' : text[i]);
  }
  for (size_t n = length; n < width; n = n - n % 8 + 8) line->Put('\t');
}

}  // namespace

static_assert(ENTRY_LINE_SIZE - 1 == NewEntriesFile::LONGEST_LINE,
              "the buffer of a line holds the longest the output takes");

void EntryLine(MenuEntry entry, uint32_t crc, char (&text)[ENTRY_LINE_SIZE]) {
  char crcText[ROMDB_CRC_LEN + 1];
  std::snprintf(crcText, sizeof(crcText), "%08x", static_cast<unsigned>(crc));
  LineText line(text);
  PutField(&line, entry.GetName(), ROMDB_NAME_LEN);
  line.Put('\t');
  PutField(&line, entry.GetRomFile(), ROMDB_FILE_LEN);
  line.Put('\t');
  PutField(&line, entry.GetBankswitchFile(), ROMDB_FILE_LEN);
  line.Put('\t');
  PutField(&line, entry.GetStartupFile(), ROMDB_FILE_LEN);
  line.Put('\t');
  PutField(&line, crcText, ROMDB_CRC_LEN);
  line.Put(LINE_END);
}

// cppcheck-suppress passedByValue ; the interface takes a copy of the entry
void NewEntryFinder::WriteEntry(FILE* out, MenuEntry entry, uint32_t crc) {
  char line[ENTRY_LINE_SIZE];
  EntryLine(entry, crc, line);
  std::fputs(line, out);
}

void NewEntryFinder::WriteField(FILE* out, const char* text, unsigned width) {
  char field[ENTRY_LINE_SIZE];
  LineText line(field);
  PutField(&line, text, width);
  std::fputs(field, out);
}
