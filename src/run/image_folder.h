// Finds ROM images the way Windows finds them: whatever the case of their
// file names. On Windows the file system does that itself; elsewhere an
// image that does not exist under its path as formed is looked up in a
// listing of its folder, taken once.
#ifndef NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_
#define NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_

#include <cstdio>
#include <string>
#include <unordered_map>

class ImageFolder {
 public:
  // Opens, as CrcCalculator::OpenImage does, the image at `formedPath` (a
  // folder, a separator and a file name): that path when it exists,
  // otherwise the entry of the folder whose name equals the file name
  // without regard to ASCII case (the first in byte order if several do).
  // Returns null when neither can be opened; a folder that cannot be listed
  // (not even for want of memory) holds no such entry. The caller owns the
  // stream and closes it. Throws nothing.
  FILE* Open(const char* formedPath) noexcept;

 private:
  void List(const std::string& folder) noexcept;

  // The folder listed, and its upper-cased entry names -> path of the first
  // such entry in byte order.
  bool listed_ = false;
  std::string listedFolder_;
  std::unordered_map<std::string, std::string> pathByFoldedName_;
};

#endif  // NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_
