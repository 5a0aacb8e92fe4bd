// Finds ROM images the way Windows finds them: whatever the case of their
// file names. On Windows the file system does that itself; elsewhere an
// image that does not exist under its path as formed is looked up in a
// listing of its folder, taken once.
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

  // The names of the entries of `folder`, as Open looks them up, in the
  // order the system lists them. False, with errno set, when it cannot be
  // listed (or, with errno 0, for want of memory). Throws nothing.
  static bool EntryNames(const std::string& folder,
                         std::vector<std::string>* names) noexcept;

  // The name `name` as Open compares names whatever their case: with ASCII
  // a-z in upper case.
  static std::string FoldCase(std::string name);

 private:
  // Lists `folder` into pathByFoldedName_; false, with errno set, when it
  // cannot be read (the listing is then asked for again next time).
  bool List(const std::string& folder) noexcept;

  // The folder listed, and its upper-cased entry names -> path of the first
  // such entry in byte order; used under listingLock_.
  sys::Lock listingLock_;
  bool listed_ = false;
  std::string listedFolder_;
  std::unordered_map<std::string, std::string> pathByFoldedName_;
};

#endif  // NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_
