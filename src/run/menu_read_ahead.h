// Reads the menu ahead of the run, and opens ahead the images of the game
// records so read, announcing each to the system: an image then comes from
// the drive while the images before it are checksummed, instead of one
// read at a time (sys::READ_AHEAD_DEPTH tells how far, on each system).
// Where the system gives a helper thread (sys::Helper; Linux), once an image
// is found not to be in the page cache (a cold run), the helper takes over the
// reading, opening and announcing, so that the drive has several requests in
// hand while the run checksums (each open and announcement waits for the
// file's metadata on a cold drive); a warm run reads ahead in turn and starts
// no thread. Records and images are still handed out one by one in menu
// order, and nothing is printed here: every message belongs to its record's
// turn.
#ifndef NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_
#define NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_

#include <chrono>
#include <cstdio>

#include "run/image_folder.h"
#include "run/menu_entry.h"
#include "system/system.h"

class MenuReadAhead {
 public:
  // How many records are read ahead of the one in hand.
  static constexpr int DEPTH = sys::READ_AHEAD_DEPTH;

  // Reads `menu` from its current position; opens images through `images`.
  // Both must outlive this object, and neither is used by anyone else
  // until ReadFailed is called or this object is gone. `stopRequested`,
  // when given, is asked while the run waits for a record read ahead: once
  // it answers true, Next answers null without waiting any longer.
  MenuReadAhead(FILE* menu, ImageFolder& images,
                bool (*stopRequested)() = nullptr);
  // Ends the reading ahead, and closes every image opened ahead and not
  // taken.
  ~MenuReadAhead();
  MenuReadAhead(const MenuReadAhead&) = delete;
  MenuReadAhead& operator=(const MenuReadAhead&) = delete;

  // The next record, as the standard line read of at most LINE_LEN
  // characters gives it (a terminated text), or null at the end of the menu
  // or after a read error. Valid until the next call.
  const char* Next();

  // The image of the record that Next returned last, opened when that
  // record is a game whose ROM name makes a path (ImageFolder::FormPath):
  // the caller owns it. ImageFile::NO_IMAGE when it could not be
  // opened, when the record is no game, or when it was taken already. An
  // image that could not be opened ahead for want of file descriptors is
  // opened now.
  int TakeImage();

  // Whether the run is warm: the first WARM_AFTER images were all found in
  // the page cache, so the images come from memory.
  bool FromPageCache() const { return imagesInCache_ >= WARM_AFTER; }

  // Ends the reading ahead (no record is handed out after it), and tells
  // whether reading the menu failed.
  bool ReadFailed();

  // Ends the reading ahead for a run that was asked to stop, without
  // waiting on the card: a helper, which may be blocked in an open or a
  // read (a slow or pulled card, a share gone), is told to stop and left to
  // end with the process. Returns false when a helper was left: it may
  // still use this object, the menu and the image folder, so nothing more
  // may be asked of this object, and once all is said the process must end
  // without its clean-up at exit (EndProcessNow), which would wait for the
  // menu or free what the helper uses. Nothing the helper does writes
  // anything.
  bool EndAtStop();

 private:
  struct Slot {
    char record[LINE_LEN + 1];
    int image;
    // The image is opened when the record is handed out, not ahead.
    bool openInTurn;
  };
  // The records read ahead, and the one handed out last.
  static constexpr int SLOTS = DEPTH + 1;

  // Reads one more record into `slot`, the one after the last one read,
  // and opens its image. Returns false at the end of the menu.
  bool ReadOne(int slot);
  // The helper's work: reads ahead until the menu ends or the run no
  // longer wants records.
  void ReadAheadUntilEnd();
  // Reads ahead in the run's own turn, until DEPTH records are in hand
  // besides the next one or the menu ends; stops early once the helper has
  // taken over.
  void ReadAheadInTurn();
  // Hands out the next record read ahead, or null when there is none left
  // (the menu has ended). With the helper running, called under the lock.
  const char* HandOut();
  // Starts the helper unless that was tried before; tells whether it runs.
  bool StartHelper();
  // Stops the helper, if any, and waits for it.
  void EndHelper();
  // Tells the helper that the run wants no more records.
  void StopHelper();

  // Asks the system to start reading the whole image open as `fd`, unless
  // the run is warm. The first images tell: once WARM_AFTER of them in a
  // row were in the page cache, the run is taken to be over images read
  // lately and nothing more is announced (each call costs about as much
  // there as the read-ahead gains); as soon as one is not, the run is cold
  // and every image is announced without asking again (asking costs time
  // on a cold drive).
  void Announce(int fd);
  static constexpr int WARM_AFTER = 16;
  // How often a run waiting for a record asks whether it is to stop.
  static constexpr std::chrono::milliseconds STOP_POLL{50};

  FILE* menu_;
  ImageFolder& images_;
  bool (*stopRequested_)();
  Slot slots_[SLOTS];
  int current_ = -1;  // slot of the record handed out last, or -1
  // Records read and not handed out yet; they follow current_ in slots_.
  int ahead_ = 0;
  bool ended_ = false;  // the menu was read to its end (or read error)
  // The helper fills the slot after the last one read ahead outside its
  // lock, and only then counts it in ahead_, under the lock: a slot the
  // run can see is never written, and the run's own slot never read. The
  // helper's signal tells of every change to ahead_, ended_ and stopping_.
  sys::Helper helper_;
  bool stopping_ = false;  // the run wants no more records
  bool helperTried_ = false;
  // Images found in the page cache so far, or -1 once one was not. Used
  // by whoever reads ahead, as are images_ and openInTurn_ until the
  // shortage below.
  int imagesInCache_ = 0;
  // Set once an image could not be opened ahead for want of file
  // descriptors: from then on each image is opened in its turn, so that the
  // shortage never turns into a missing image.
  bool openInTurn_ = false;
};

#endif  // NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_
