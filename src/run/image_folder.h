// Finds ROM images, and the files of the menu's folder, the way Windows
// finds them: whatever the case of their file names. On Windows the file system
// does that itself; elsewhere an image that does not exist under its path as
// formed is looked up in a listing of its folder, taken once.
#ifndef NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_
#define NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "system/system.h"

// Room for an image path: with ROM names of at most 8 characters it never
// comes near that.
constexpr size_t IMAGE_PATH_SIZE = 128;

// A name of the working folder as NameInFolder finds it.
struct FolderName {
  char text[32];
  const char* c_str() const { return text; }
};

// The name of the entry of the working folder that `name` names as Windows
// finds it: `name` itself when something has that name, otherwise the entry
// whose name equals it without regard to ASCII case (the first in byte
// order if several do); `name` when none does, where the file system
// itself finds names whatever their case, or when memory runs out. The
// menu, the database, GAMES and an existing new-entries file are found so.
// `name` is shorter than FolderName's text. Allocates nothing that can
// fail the caller: throws nothing.
FolderName NameInFolder(const char* name) noexcept;

class ImageFolder {
 public:
  ImageFolder() = default;
  virtual ~ImageFolder() = default;
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  // Forms in `path` the image path of `romFile`: the folder GAMES, a
  // separator, the name and ".BIN". Returns false when the
  // name holds a directory separator: such a path would leave GAMES, and is
  // never opened.
  static bool FormPath(const char* romFile, char (&path)[IMAGE_PATH_SIZE]);

  // Opens, as ImageFile::Open does, the image at `formedPath` (a
  // folder, a separator and a file name): that path when it exists,
  // otherwise the entry of the folder whose name equals the file name
  // without regard to ASCII case (the first in byte order if several do).
  // Returns ImageFile::NO_IMAGE when neither can be opened; a folder
  // that cannot be listed (not even for want of memory) holds no such
  // entry, and errno then tells why the path or the listing failed. The
  // caller owns the file descriptor and closes it. Throws nothing; may be
  // called on several threads at once. Virtual, so that a test can watch
  // the opens.
  virtual int Open(const char* formedPath) noexcept;

  // The path of whatever the image path `formedPath` names, found as Open
  // finds it (that path when something has that name, otherwise the entry
  // of its folder whose name equals the file name without regard to ASCII
  // case), with the name in its own case where the system finds names
  // whatever their case; an empty text when nothing does.
  std::string Find(const char* formedPath) noexcept;

  // The names of the entries of `folder`, as Open looks them up, in the
  // order the system lists them. False, with errno set, when it cannot be
  // listed (or, with errno 0, for want of memory). Throws nothing.
  static bool EntryNames(const std::string& folder,
                         std::vector<std::string>* names) noexcept;

  // The name `name` as Open compares names whatever their case: with ASCII
  // a-z in upper case.
  static std::string FoldCase(std::string name);

 private:
  // The entry of the folder of `formedPath` whose name equals its file name
  // without regard to ASCII case, or an empty text (errno set) when there
  // is none. Takes listingLock_.
  std::string FindInListing(const char* formedPath) noexcept;

  // Lists `found`, the folder named `folder` as found, into
  // pathByFoldedName_; false, with errno set, when it cannot be read (the
  // listing is then asked for again next time).
  bool List(const std::string& folder, const std::string& found) noexcept;

  // The folder listed, and its upper-cased entry names -> path of the first
  // such entry in byte order; used under listingLock_.
  sys::Lock listingLock_;
  bool listed_ = false;
  std::string listedFolder_;
  std::unordered_map<std::string, std::string> pathByFoldedName_;
};

#endif  // NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_
