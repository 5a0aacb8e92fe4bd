/*
 * Lays out a small menu folder on disk, runs CheckFolder in it and compares the kind and place of
 * each finding. The cases start from CleanFolder, which yields no finding, and change just enough
 * to bring about the findings they list. CheckLaidOut writes the folder, makes it the working
 * directory for the check, and returns the printed lines with the counts by kind. The wording of
 * the messages is not compared here, only the place each one starts with.
 */
#include "check/folder_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "checksum/crc_calculator.h"
#include "support/test_support.h"
#include "system/system.h"

namespace {

// The files of a menu folder, laid out by a test.
struct MenuFolder {
  // Left empty, the file is not written at all; the same goes for menu.
  std::string database;
  std::string menu;
  std::map<std::string, std::string> images;  // file name in GAMES -> bytes
  std::vector<std::string> imageFolders;      // folders in GAMES
  // Each name must be in images as well, since only the permissions of a file already written can
  // be changed.
  std::vector<std::string> lockedImages;      // images no one may read
  // Tells a folder without NEWDBENTRIES.TXT from one where that file is empty.
  bool hasNewEntries = false;
  std::string newEntries;
};

std::string CrcText(const std::string& bytes) {
  // Eight hexadecimal digits and the terminator.
  char text[9];
  std::snprintf(
      text, sizeof(text), "%08x",
      static_cast<unsigned>(CrcCalculator().BufferCrc(
          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())));
  return text;
}

const std::string KNOWN = "known image";

// A folder with nothing to find: one game, known to the database.
MenuFolder CleanFolder() {
  MenuFolder folder;
  // The checksum is worked out from the image's bytes, so the database line and KNOWN.BIN match
  // whatever KNOWN holds.
  folder.database = "Known\tKNOWN\t-\t-\t" + CrcText(KNOWN) + "\r\n";
  folder.menu = MenuRecord("Known", "KNOWN");
  folder.images["KNOWN.BIN"] = KNOWN;
  return folder;
}

// What a check of a folder printed, and what it counted.
struct FolderResult {
  std::string out;
  std::vector<std::string> lines;
  int64_t total = 0;
  int64_t counts[FINDING_KINDS] = {};
};

// CheckFolder is given no path and works on the current directory, so this moves the whole process
// into the scratch folder and back. Tests that use it cannot share a process with code running at
// the same time that relies on the working directory.
FolderResult CheckLaidOut(const MenuFolder& folder) {
  ScratchDir dir;
  FolderResult result;
  if (!dir.ok()) return result;
  if (!folder.database.empty()) dir.Write("QZ7ROMDB.TXT", folder.database);
  if (!folder.menu.empty()) dir.Write("MENU.QZ7", folder.menu);
  std::filesystem::create_directory(dir.File("GAMES"));
  for (const auto& image : folder.images) {
    dir.Write("GAMES/" + image.first, image.second);
  }
  for (const std::string& name : folder.imageFolders) {
    std::filesystem::create_directory(dir.File("GAMES/" + name));
  }
  for (const std::string& name : folder.lockedImages) {
    // Done after the images are written, as the file has to exist by then.
    std::filesystem::permissions(dir.File("GAMES/" + name),
                                 std::filesystem::perms::none);
  }
  if (folder.hasNewEntries) dir.Write("NEWDBENTRIES.TXT", folder.newEntries);

  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.File(""));
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  Findings findings(out);
  CheckFolder(&findings);
  std::fclose(out);
  // Goes back before dir is destroyed, so the process is not left standing in the scratch folder.
  std::filesystem::current_path(home);
  result.out.assign(data, size);
  std::free(data);
  result.total = findings.Total();
  for (int kind = 0; kind < FINDING_KINDS; ++kind) {
    result.counts[kind] = findings.Count(static_cast<FindingKind>(kind));
  }
  // Counts on each finding ending in a line break. For "a\nb\n" the first line runs from 0 to 1,
  // the next starts at 2, and the loop ends at 4. Empty output gives no lines.
  for (size_t start = 0; start < result.out.size();) {
    const size_t end = result.out.find('\n', start);
    result.lines.push_back(result.out.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// A place in GAMES as a run shows it.
std::string InGames(const std::string& name) {
  // The check prints the platform's own separator, so the expected place has to use it too,
  // although the files are written with a slash.
  return std::string("GAMES") + sys::PATH_SEPARATOR + name;
}

struct FolderCase {
  const char* what;
  // Works on a fresh clean folder, so a case states only its difference.
  std::function<void(MenuFolder&)> change;
  // The findings, each its kind and place, in the order printed.
  std::vector<std::pair<FindingKind, std::string>> findings;
};

TEST(CheckFolderTest, ACleanFolderHasNoFinding) {
  const FolderResult result = CheckLaidOut(CleanFolder());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.total, 0);
}

TEST(CheckFolderTest, NamesEachFindingWithItsPlace) {
  using K = FindingKind;
  // Bytes the database does not know. Cases that need one more image use them to avoid a finding
  // about a known or repeated checksum.
  const std::string NEW = "a new image";
  const FolderCase cases[] = {
      {"a refused database line",
       [](MenuFolder& f) { f.database += "Bad\tA.B\t-\t-\t1\r\n"; },
       {{K::LINE_REFUSED, "QZ7ROMDB.TXT:2"}}},
      {"no database",
       [](MenuFolder& f) { f.database.clear(); },
       {{K::FILE_UNREADABLE, "QZ7ROMDB.TXT"}}},
      {"no menu",
       [](MenuFolder& f) { f.menu.clear(); },
       {{K::FILE_UNREADABLE, "MENU.QZ7"},
        {K::IMAGE_NOT_NAMED, InGames("KNOWN.BIN")}}},
      {"a menu size that is not a whole number of records",
       [](MenuFolder& f) { f.menu += "Cut"; },
       {{K::MENU_SIZE, "MENU.QZ7"}, {K::SHORT_RECORD, "MENU.QZ7:2"}}},
      {"a line break after each record",
       [](MenuFolder& f) { f.menu = f.menu + "\r\n" + f.menu + "\r\n"; },
       {{K::MENU_SIZE, "MENU.QZ7"},
        {K::IMAGE_NAMED_TWICE, "MENU.QZ7:3"},
        {K::EDITED_MENU, "MENU.QZ7:2"}}},
      {"trailing spaces removed",
       [](MenuFolder& f) {
         // Five letters and 35 spaces fill the 40 characters of the name; the ROM name then
         // follows without its padding, which makes the record too short.
         f.menu = "Known" + std::string(35, ' ') + "KNOWN\n";
       },
       {{K::MENU_SIZE, "MENU.QZ7"},
        {K::EDITED_MENU, "MENU.QZ7:1"},
        {K::IMAGE_NOT_NAMED, InGames("KNOWN.BIN")}}},
      {"a ROM name the database refuses",
       [&NEW](MenuFolder& f) {
         f.menu += MenuRecord("Dotted", "A.B");
         // The image exists under the refused name, so the name is the only thing to find.
         f.images["A.B.BIN"] = NEW;
       },
       {{K::ROM_NAME_REFUSED, "MENU.QZ7:2"}}},
      {"a bankswitch file without a startup file",
       [&NEW](MenuFolder& f) {
         f.menu += MenuRecord("Paired", "PAIRED", "BANKF8");
         f.images["PAIRED.BIN"] = NEW;
       },
       {{K::PAIRING_REFUSED, "MENU.QZ7:2"}}},
      {"two records naming one image, in another case",
       [](MenuFolder& f) { f.menu += MenuRecord("Known again", "known"); },
       {{K::IMAGE_NAMED_TWICE, "MENU.QZ7:2"}}},
      {"a missing image",
       [](MenuFolder& f) { f.menu += MenuRecord("Lost", "LOST"); },
       {{K::IMAGE_MISSING, InGames("LOST.BIN")}}},
      {"an image that is a folder",
       [](MenuFolder& f) {
         f.menu += MenuRecord("Folder", "FOLDER");
         f.imageFolders.push_back("FOLDER.BIN");
       },
       {{K::IMAGE_NOT_A_FILE, InGames("FOLDER.BIN")}}},
      {"an image over 524,288 bytes",
       [](MenuFolder& f) {
         f.menu += MenuRecord("Large", "LARGE");
         // One byte more than the limit of 524,288.
         f.images["LARGE.BIN"] = std::string(524289, 'x');
       },
       {{K::IMAGE_TOO_LARGE, InGames("LARGE.BIN")}}},
      {"an image of zero bytes only",
       [](MenuFolder& f) {
         f.menu += MenuRecord("Zero", "ZERO");
         // The checksum starts at 0 and a zero byte leaves it at 0, so an image like this ends
         // with checksum 0 at any length.
         f.images["ZERO.BIN"] = std::string(100, '\0');
       },
       {{K::IMAGE_WITHOUT_CHECKSUM, InGames("ZERO.BIN")}}},
      {"an image the database knows under another ROM name",
       [](MenuFolder& f) {
         f.menu = MenuRecord("Copy", "COPY");
         f.images["COPY.BIN"] = KNOWN;
         // Without this, KNOWN.BIN would be reported too, as an image that no record names.
         f.images.erase("KNOWN.BIN");
       },
       {{K::KNOWN_UNDER_OTHER_NAME, InGames("COPY.BIN")}}},
      {"two images with one checksum",
       [&NEW](MenuFolder& f) {
         // Both images hold the same bytes. Only the second is reported, so a pair gives one
         // finding and not two.
         f.menu += MenuRecord("New", "NEW") + MenuRecord("New 2", "NEW2");
         f.images["NEW.BIN"] = NEW;
         f.images["NEW2.BIN"] = NEW;
       },
       {{K::SAME_CHECKSUM, InGames("NEW2.BIN")}}},
      {"an image no record names",
       [](MenuFolder& f) { f.images["extra.bin"] = "extra"; },
       {{K::IMAGE_NOT_NAMED, InGames("extra.bin")}}},
      {"a new line --append refuses",
       [](MenuFolder& f) {
         f.hasNewEntries = true;
         f.newEntries = "\r\nBad\tKNOWN\t-\t-\r\n";
       },
       {{K::NEW_LINE_REFUSED, "NEWDBENTRIES.TXT:2"}}},
      {"a new line not appended yet",
       [&NEW](MenuFolder& f) {
         f.menu += MenuRecord("New", "NEW");
         f.images["NEW.BIN"] = NEW;
         f.hasNewEntries = true;
         // The line fits its image and its menu record, so all that is left to report is that the
         // database does not have it.
         f.newEntries = "New\tNEW\t-\t-\t" + CrcText(NEW) + "\r\n";
       },
       {{K::NOT_APPENDED, "NEWDBENTRIES.TXT:1"}}},
      {"a new line whose ROM name names no image of its checksum",
       [](MenuFolder& f) {
         f.hasNewEntries = true;
         f.newEntries = "Known\tKNOWN\t-\t-\t" + CrcText(KNOWN) +
                        "\r\nRenamed\tOTHER\t-\t-\t" + CrcText(KNOWN) + "\r\n";
       },
       {{K::NEW_LINE_NO_IMAGE, "NEWDBENTRIES.TXT:2"}}},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    MenuFolder folder = CleanFolder();
    c.change(folder);
    const FolderResult result = CheckLaidOut(folder);
    // An assertion and not an expectation, because the loop below indexes the printed lines by the
    // position of the expected findings. A wrong number ends the test, so later cases do not run.
    ASSERT_EQ(result.lines.size(), c.findings.size()) << result.out;
    int64_t expected[FINDING_KINDS] = {};
    for (size_t i = 0; i < c.findings.size(); ++i) {
      ++expected[static_cast<int>(c.findings[i].first)];
      // The 2 is for the ": " after the place. For "MENU.QZ7:2" the first 12 characters are
      // compared, so a finding on record 21 does not pass for one on record 2.
      EXPECT_EQ(result.lines[i].compare(0, c.findings[i].second.size() + 2,
                                        c.findings[i].second + ": "),
                0)
          << result.lines[i];
    }
    // Goes through all kinds, so one that is not expected has to be 0.
    for (int kind = 0; kind < FINDING_KINDS; ++kind) {
      EXPECT_EQ(result.counts[kind], expected[kind])
          << Findings::KindName(static_cast<FindingKind>(kind));
    }
  }
}

// An image that cannot be opened is told from one that is missing.
TEST(CheckFolderTest, NamesAnImageThatCannotBeOpened) {
  // Root reads a file whatever its permissions, so the finding could not come about.
  if (geteuid() == 0) GTEST_SKIP() << "root opens any file";
  MenuFolder folder = CleanFolder();
  folder.menu += MenuRecord("Locked", "LOCKED");
  folder.images["LOCKED.BIN"] = "locked";
  folder.lockedImages.push_back("LOCKED.BIN");
  const FolderResult result = CheckLaidOut(folder);
  EXPECT_EQ(result.counts[static_cast<int>(FindingKind::IMAGE_UNREADABLE)], 1)
      << result.out;
  // Shows that the locked image is not counted a second time, as missing for instance.
  EXPECT_EQ(result.total, 1) << result.out;
}

}  // namespace
