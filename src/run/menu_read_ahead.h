// Reads the menu ahead of the run, and opens ahead the images of the game
// records so read, announcing each to the system: an image then comes from
// the drive while the images before it are checksummed, instead of one
// read at a time. Records and images are still handed out one by one in
// menu order, and nothing is printed here: every message belongs to its
// record's turn.
#ifndef NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_
#define NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_

#include <cstdio>

#include "run/image_folder.h"
#include "run/menu_entry.h"

class MenuReadAhead {
 public:
  // How many records are read ahead of the one in hand. On Linux a depth of
  // 16 let cold runs overlap enough reads (deeper cost more on warm runs);
  // on Windows images are opened one at a time, in their turn.
#ifdef _WIN32
  static constexpr int DEPTH = 0;
#else
  static constexpr int DEPTH = 16;
#endif

  // Reads `menu` from its current position; opens images through `images`.
  // Both must outlive this object.
  MenuReadAhead(FILE* menu, ImageFolder& images);
  // Closes every image opened ahead and not taken.
  ~MenuReadAhead();
  MenuReadAhead(const MenuReadAhead&) = delete;
  MenuReadAhead& operator=(const MenuReadAhead&) = delete;

  // The next record, as the standard line read of at most LINE_LEN
  // characters gives it (a terminated text), or null at the end of the menu
  // or after a read error. Valid until the next call.
  const char* Next();

  // The image of the record that Next returned last, opened when that
  // record is a game whose ROM name makes a path (ImageFolder::FormPath):
  // the caller owns it. CrcCalculator::NO_IMAGE when it could not be
  // opened, when the record is no game, or when it was taken already. An
  // image that could not be opened ahead for want of file descriptors is
  // opened now.
  int TakeImage();

 private:
  struct Slot {
    char record[LINE_LEN + 1];
    int image;
    // The image is opened when the record is handed out, not ahead.
    bool openInTurn;
  };
  static constexpr int SLOTS = DEPTH + 1;

  // Reads one more record into the slot after the last one read, and opens
  // its image. Returns false at the end of the menu.
  bool ReadOne();

  // Asks the system to start reading the whole image open as `fd`, unless
  // the run is warm. The first images tell: once WARM_AFTER of them in a
  // row were in the page cache, the run is taken to be over images read
  // lately and nothing more is announced (each call costs about as much
  // there as the read-ahead gains); as soon as one is not, the run is cold
  // and every image is announced without asking again (asking costs time
  // on a cold drive).
  void Announce(int fd);
  static constexpr int WARM_AFTER = 16;

  FILE* menu_;
  ImageFolder& images_;
  Slot slots_[SLOTS];
  int current_ = -1;  // slot of the record handed out last, or -1
  int ahead_ = 0;     // records read and not handed out yet
  bool ended_ = false;
  // Images found in the page cache so far, or -1 once one was not.
  int imagesInCache_ = 0;
  // Set once an image could not be opened ahead for want of file
  // descriptors: from then on each image is opened in its turn, so that the
  // shortage never turns into a missing image.
  bool openInTurn_ = false;
};

#endif  // NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_
