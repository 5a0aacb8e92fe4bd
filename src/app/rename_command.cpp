#include "app/rename_command.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

#include "append/replace_file.h"
#include "rename/rename_plan.h"
#include "run/image_folder.h"
#include "run/new_entry_finder.h"
#include "run/stop.h"

namespace {

// Said at once on the first request to stop once something has changed:
// the rename goes on until the three agree again.
constexpr const char* RENAME_FINISHING_NOTICE =
    "newentryfinder: stopping: finishing the rename first, so that the "
    "image, MENU.QZ7 and NEWDBENTRIES.TXT agree\n";

// `argument` as ASCII text; false when it holds another character (no ROM
// name of a menu or of the database does).
bool AsciiOf(const sys::ArgChar* argument, std::string* text) {
  text->clear();
  for (; *argument != 0; ++argument) {
    const auto code =
        static_cast<std::make_unsigned_t<sys::ArgChar>>(*argument);
    if (code > 127) return false;
    *text += static_cast<char>(*argument);
  }
  return true;
}

// "1 game record" or "N game records".
std::string Count(int count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

void SayWaitingForRename() {
  std::fprintf(stderr,
               "newentryfinder: waiting for another rename of %s to end\n",
               MENU_FILE);
}

// A file that the rename rewrites: its name as found, its bytes and stamp
// as read, and its bytes with the new name.
struct RewrittenFile {
  const char* shownName = nullptr;
  std::string name;
  bool exists = false;
  std::string bytes;
  sys::FileStamp stamp;
  std::string renamed;
  int changes = 0;
};

// The image: its path as found, and the path it gets.
struct ImageNames {
  std::string formedOld;  // as a run forms it
  std::string oldPath;    // as found; empty when there is none
  std::string newPath;    // as found when taken, else as it is to be
  bool newTaken = false;  // something has the new name already
};

class Rename {
 public:
  Rename(std::string oldName, std::string newName)
      : old_(std::move(oldName)), new_(std::move(newName)) {}

  // The whole rename, with the menu locked; returns the exit status.
  int Run();

 private:
  int Refuse(const std::string& why) const;
  bool Read(RewrittenFile* file, bool mayBeMissing);
  std::string Unwritable(const RewrittenFile& file) const;
  void FindImages();
  int Change();
  bool Undo(int stepsDone);
  void SaySummary(bool imageWasRenamed, bool menuWasRenamed) const;

  const std::string old_;
  const std::string new_;
  RewrittenFile menu_;
  RewrittenFile entries_;
  ImageNames image_;
};

int Rename::Refuse(const std::string& why) const {
  std::fprintf(stderr,
               "newentryfinder: cannot rename %s: %s; nothing was "
               "changed\n",
               old_.c_str(), why.c_str());
  return 1;
}

// Reads `file` whole; false after saying why, unless it is missing and
// `mayBeMissing`.
bool Rename::Read(RewrittenFile* file, bool mayBeMissing) {
  std::string why;
  file->exists =
      ReadWholeFile(file->name.c_str(), &file->bytes, &file->stamp, &why);
  if (file->exists || (mayBeMissing && errno == ENOENT)) return true;
  Refuse(std::string(file->shownName) + ": " + why);
  return false;
}

// Why `file` cannot be replaced, or an empty text: asked before anything
// changes, so that a rename does not stop half way for it.
std::string Rename::Unwritable(const RewrittenFile& file) const {
  if (IsReadOnlyFile(file.name.c_str())) {
    return std::string(file.shownName) + " is read-only";
  }
  if (file.stamp.names > 1) {
    return std::string(file.shownName) + " has " +
           std::to_string(file.stamp.names) +
           " names (hard links), and a new file in its place would leave "
           "the others as they are";
  }
  return std::string();
}

void Rename::FindImages() {
  ImageFolder images;
  char formed[IMAGE_PATH_SIZE];
  ImageFolder::FormPath(old_.c_str(), formed);
  image_.formedOld = formed;
  image_.oldPath = images.Find(formed);
  ImageFolder::FormPath(new_.c_str(), formed);
  image_.newPath = images.Find(formed);
  image_.newTaken = !image_.newPath.empty();
  if (image_.newTaken) return;
  // Beside the old image, in its folder as found.
  const size_t separator = image_.oldPath.find_last_of(sys::PATH_SEPARATORS);
  image_.newPath =
      separator == std::string::npos
          ? std::string(formed)
          : image_.oldPath.substr(0, separator + 1) + new_ + ".BIN";
}

int Rename::Run() {
  menu_.shownName = MENU_FILE;
  menu_.name = NameInFolder(MENU_FILE).c_str();
  entries_.shownName = NEW_ENTRIES_FILE;
  entries_.name = NameInFolder(NEW_ENTRIES_FILE).c_str();

  // Two renames in one folder take turns; each reads the files once the one
  // before is done.
  const ReplaceLock lock(menu_.name.c_str(), LOCK_PATIENCE_MS,
                         SayWaitingForRename);
  if (!lock.held()) return Refuse(std::string(MENU_FILE) + ": " + lock.why());
  if (!Read(&menu_, false) || !Read(&entries_, true)) return 1;

  const MenuRename menuPlan = PlanMenuRename(menu_.bytes, old_, new_);
  if (!menuPlan.error.empty()) {
    return Refuse(std::string(MENU_FILE) + ": " + menuPlan.error);
  }
  menu_.renamed = menuPlan.menu;
  menu_.changes = menuPlan.renamed;
  if (entries_.exists) {
    const EntriesRename entriesPlan =
        PlanEntriesRename(entries_.bytes, old_, new_);
    if (!entriesPlan.error.empty()) {
      return Refuse(std::string(NEW_ENTRIES_FILE) + ": " + entriesPlan.error);
    }
    entries_.renamed = entriesPlan.text;
    entries_.changes = entriesPlan.renamed;
  }
  FindImages();

  // What is done already: a rename stopped part way is found here, step by
  // step in their order (image, menu, new-entries file). A menu that names
  // the new name and not the old one is taken for renamed only once the
  // image is: otherwise another game has the name.
  const bool imageRenamed = image_.oldPath.empty() && image_.newTaken;
  const bool menuRenamed = menuPlan.renamed == 0 && menuPlan.namingNew > 0;
  if (menuPlan.renamed == 0 && menuPlan.namingNew == 0) {
    return Refuse(std::string("no game record of ") + MENU_FILE + " names it");
  }
  if (menuPlan.namingNew > 0 && !(menuRenamed && imageRenamed)) {
    return Refuse(Count(menuPlan.namingNew, "game record") + " of " +
                  MENU_FILE + (menuPlan.namingNew == 1 ? " names " : " name ") +
                  new_ + " already");
  }
  if (!image_.oldPath.empty() && image_.newTaken) {
    return Refuse(image_.newPath + " exists already");
  }
  if (image_.oldPath.empty() && !image_.newTaken) {
    return Refuse("there is no image " + image_.formedOld);
  }
  for (const RewrittenFile* file : {&menu_, &entries_}) {
    const std::string why = file->changes > 0 ? Unwritable(*file) : "";
    if (!why.empty()) return Refuse(why);
  }
  const int status = Change();
  if (status == 0) SaySummary(imageRenamed, menuRenamed);
  return status;
}

// The steps, in their order: the image, the menu, the new-entries file.
// Each done is undone when a later one fails.
int Rename::Change() {
  DeferStopRequests(RENAME_FINISHING_NOTICE);
  int stepsDone = 0;
  std::string why;
  if (!image_.oldPath.empty()) {
    if (!sys::RenameToFreeName(image_.oldPath, image_.newPath)) {
      return Refuse("cannot rename " + image_.oldPath + ": " +
                    sys::Describe(sys::LastFailure()));
    }
    sys::SendFolderToDevice(image_.newPath);
  }
  stepsDone = 1;
  for (RewrittenFile* file : {&menu_, &entries_}) {
    if (file->changes > 0 && !ReplaceWhole(file->name.c_str(), file->renamed,
                                           file->stamp, nullptr, &why)) {
      std::fprintf(stderr, "newentryfinder: cannot rename %s in %s: %s\n",
                   old_.c_str(), file->shownName, why.c_str());
      if (!Undo(stepsDone)) {
        std::fprintf(stderr,
                     "newentryfinder: the rename is done in part: run "
                     "newentryfinder --rename %s %s again to finish it\n",
                     old_.c_str(), new_.c_str());
      } else {
        std::fprintf(stderr,
                     "newentryfinder: what was renamed is put back; nothing "
                     "was changed\n");
      }
      return 1;
    }
    ++stepsDone;
  }
  return 0;
}

// Puts back the first `stepsDone` steps, the last first; stops at the first
// that cannot be put back, so that what is left is a rename done up to a
// step, which the same rename finishes. False after saying why then.
bool Rename::Undo(int stepsDone) {
  std::string why;
  if (stepsDone >= 2 && menu_.changes > 0 &&
      !ReplaceWhole(menu_.name.c_str(), menu_.bytes,
                    CurrentStamp(menu_.name.c_str()), nullptr, &why)) {
    std::fprintf(stderr, "newentryfinder: cannot put %s back: %s\n", MENU_FILE,
                 why.c_str());
    return false;
  }
  if (stepsDone >= 1 && !image_.oldPath.empty()) {
    if (!sys::RenameToFreeName(image_.newPath, image_.oldPath)) {
      std::fprintf(stderr, "newentryfinder: cannot put %s back: %s\n",
                   image_.oldPath.c_str(),
                   sys::Describe(sys::LastFailure()).c_str());
      return false;
    }
    sys::SendFolderToDevice(image_.oldPath);
  }
  return true;
}

void Rename::SaySummary(bool imageWasRenamed, bool menuWasRenamed) const {
  if (imageWasRenamed && menuWasRenamed && entries_.changes == 0) {
    std::printf(
        "%s is renamed to %s already in %s, %s and %s: nothing left to do.\n",
        old_.c_str(), new_.c_str(), image_.newPath.c_str(), MENU_FILE,
        NEW_ENTRIES_FILE);
    return;
  }
  std::string summary = "Renamed " + old_ + " to " + new_ + ": " +
                        image_.newPath +
                        (imageWasRenamed ? " (renamed before)" : "") + ", ";
  summary += menuWasRenamed
                 ? std::string("the game records of ") + MENU_FILE +
                       " (renamed before)"
                 : Count(menu_.changes, "game record") + " of " + MENU_FILE;
  summary +=
      ", " + Count(entries_.changes, "line") + " of " + NEW_ENTRIES_FILE + ".";
  std::printf("%s\n", summary.c_str());
}

}  // namespace

int RenameRom(const sys::ArgChar* oldName, const sys::ArgChar* newName) {
  std::string oldText;
  std::string typedNew;
  std::string newText;
  std::string why;
  if (!AsciiOf(oldName, &oldText) || !AsciiOf(newName, &typedNew)) {
    why = "a ROM name is made of ASCII characters";
  } else {
    why = CheckRenameNames(oldText, typedNew, &newText);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "newentryfinder: cannot rename: %s\n", why.c_str());
    return 2;
  }
  // Until the first change a stop ends the program at once: nothing is
  // half done then.
  HandleStopRequests();
  return Rename(oldText, newText).Run();
}
