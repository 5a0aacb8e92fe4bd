// Finds ROM images the way Windows finds them: whatever the case of their
// file names. On Windows the file system does that itself; elsewhere an
// image that does not exist under its name as formed is looked up in a
// listing of the folder, taken once per ImageFolder.
#ifndef NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_
#define NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_

#include <cstdio>
#include <string>
#include <unordered_map>

class ImageFolder {
 public:
  explicit ImageFolder(const char* folder) : folder_(folder) {}

  // Opens for binary reading the file `fileName` of the folder, whose path
  // as formed is `formedPath`: that path when it exists, otherwise the
  // folder entry whose name equals `fileName` without regard to ASCII case
  // (the first in byte order if several do). Returns null when neither can
  // be opened.
  FILE* Open(const char* formedPath, const char* fileName);

 private:
  void List();

  std::string folder_;
  bool listed_ = false;
  // Upper-cased entry name -> path of the first such entry in byte order.
  std::unordered_map<std::string, std::string> pathByFoldedName_;
};

#endif  // NEWENTRYFINDER_RUN_IMAGE_FOLDER_H_
