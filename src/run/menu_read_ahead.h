// Reads the menu ahead of the run, and opens ahead the images of the game
// records so read: an image then comes from the drive while the images
// before it are checksummed, instead of one read at a time
// (sys::READ_AHEAD_DEPTH tells how far). Where the system can be asked to
// start reading a file (sys::ANNOUNCES_READS; Linux), each image opened
// ahead is announced to it, whole; elsewhere (Windows) helper threads read
// the images into memory ahead of their turn, within MEMORY_BUDGET bytes.
// Once an image is found not to be in the page cache (a cold run, also one
// that started on images still cached; always on Windows, which cannot
// tell), THREADS helper threads take over the reading, each opening (and
// announcing or reading) an image of its own, so that a share or a drive
// has several requests in hand while the run checksums (each open waits
// for the file's metadata on a cold drive, and on a share for a round
// trip); a warm run reads ahead in turn and starts no thread. Records and
// images are still handed out one by one in menu order, and nothing is printed
// here: every message belongs to its record's turn.
#ifndef NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_
#define NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "image/image_file.h"
#include "run/image_folder.h"
#include "run/menu_entry.h"
#include "system/system.h"

class MenuReadAhead {
 public:
  // How many records are read ahead of the one in hand.
  static constexpr int DEPTH = sys::READ_AHEAD_DEPTH;
  // How many helper threads open images at once (none: every image is
  // opened in its turn, or ahead in the run's own turn).
  static constexpr int THREADS = sys::READ_AHEAD_THREADS;
  static_assert(THREADS <= sys::Helper::MOST_THREADS, "one Helper starts them");
  // How many bytes of images read into memory ahead of their turn are held
  // at most (where images are read into memory), besides the image the run
  // waits for, which is always read.
  static constexpr size_t MEMORY_BUDGET = size_t{2} << 20;

  // What the helpers keep of images ahead of their turn: nothing (0) where
  // the system is told of them, MEMORY_BUDGET bytes where it cannot be.
  static constexpr size_t MEMORY_AHEAD =
      sys::ANNOUNCES_READS ? 0 : MEMORY_BUDGET;

  // Reads `menu` from its current position; opens images through `images`.
  // Both must outlive this object, and neither is used by anyone else
  // until ReadFailed is called or this object is gone. `stopRequested`,
  // when given, is asked while the run waits for a record read ahead: once
  // it answers true, Next answers null without waiting any longer.
  // `memoryAhead`: with 0, images opened ahead are announced to the system;
  // otherwise the helpers read them into memory, holding at most that many
  // bytes besides the image the run waits for (a test may ask for either
  // on any system). `threads`: the most helper threads (at most THREADS; a
  // test may ask for fewer).
  explicit MenuReadAhead(FILE* menu, ImageFolder& images,
                         bool (*stopRequested)() = nullptr,
                         size_t memoryAhead = MEMORY_AHEAD,
                         int threads = THREADS);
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
  // opened, when the record is no game, when it was taken already, or when
  // it was read into memory ahead (see ReadImage). An image that could not
  // be opened ahead for want of file descriptors is opened now.
  int TakeImage();

  // Reads the image of the record that Next returned last whole, as
  // ImageFile::Read does (`check` tells whether it is asked for a change
  // after the read): from memory when a helper read it ahead (having asked
  // it for a change), otherwise from the file now. On OK, `*data` and
  // `*size` give its bytes, valid until the next call of Next or ReadImage.
  ImageFile::Result ReadImage(ImageFile::ChangeCheck check,
                              const unsigned char** data, size_t* size);

  // Whether the run is warm: the first WARM_AFTER images were all found in
  // the page cache, and no image asked since was not, so the images come
  // from memory.
  bool FromPageCache() const { return imagesInCache_ >= WARM_AFTER; }

  // Ends the reading ahead (no record is handed out after it), and tells
  // whether reading the menu failed.
  bool ReadFailed();

  // Ends the reading ahead for a run that was asked to stop, without
  // waiting on the card: the helpers, which may be blocked in an open or a
  // read (a slow or pulled card, a share gone), are told to stop and left
  // to end with the process. Returns false when helpers were left: they may
  // still use this object, the menu and the image folder, so nothing more
  // may be asked of this object, and once all is said the process must end
  // without its clean-up at exit (EndProcessNow), which would wait for the
  // menu or free what the helpers use. Nothing the helpers do writes
  // anything.
  bool EndAtStop();

 private:
  // How far a record read ahead is: its image still to be opened (and
  // announced or read), being so by a helper, or ready to be handed out.
  enum class State { TO_PREPARE, PREPARING, READY };
  struct Slot {
    char record[LINE_LEN + 1];
    // The image path of a game record whose ROM name makes one.
    char path[IMAGE_PATH_SIZE];
    bool hasPath;
    State state;
    int image;
    // The image is opened when the record is handed out, not ahead.
    bool openInTurn;
    // The image was read into memory ahead: `result`, and on OK its `size`
    // bytes at `bytes` (a block of `held` bytes counted in memoryHeld_).
    bool readAhead;
    ImageFile::Result result;
    unsigned char* bytes;
    size_t size;
    size_t held;
  };
  // The records read ahead, and the one handed out last.
  static constexpr int SLOTS = DEPTH + 1;

  // Reads one more record into `slot`, and finds its image path; the slot
  // is then to be prepared, or ready when it has no image. Returns false at
  // the end of the menu.
  bool ReadRecord(Slot& slot);
  // The helpers' work: reads the menu ahead and prepares the images of the
  // records read, until the menu ends and every image is prepared, or the
  // run no longer wants records.
  void WorkUntilEnd();
  // Reads the menu ahead until the window is full or the menu ends, with
  // the lock `lock` holds given up meanwhile.
  void ReadAhead(std::unique_lock<sys::Helper>& lock);
  // Prepares the image of `slot`, whose state was set PREPARING under the
  // lock `lock` holds: opens it, and announces or reads it; with the lock
  // given up meanwhile. The slot is ready after it.
  void PrepareAhead(int slot, std::unique_lock<sys::Helper>& lock);
  // Reads the image open as `fd` into memory for `slot`, within
  // memoryAhead_, with the lock given up meanwhile. Returns the image when
  // it is to be read in its turn instead (no memory to be had, or the run
  // stopping); NO_IMAGE once it is read (whatever the result) and closed.
  int ReadIntoMemory(int slot, int fd, std::unique_lock<sys::Helper>& lock);
  // The first slot read ahead whose image is to be prepared, or -1.
  int SlotToPrepare() const;
  // Whether the record after the one in hand is read and ready.
  bool NextReady() const;
  // Reads ahead in the run's own turn, until DEPTH records are in hand
  // besides the next one or the menu ends; stops early once the helpers
  // have taken over.
  void ReadAheadInTurn();
  // Hands out the next record read ahead, or null when there is none left
  // (the menu has ended). With the helpers running, called under the lock.
  const char* HandOut();
  // Closes the image of the record in hand and gives back its memory.
  void ReleaseCurrent();
  // Starts the helpers unless that was tried before; tells whether they
  // run.
  bool StartHelper();
  // Stops the helpers, if any, and waits for them.
  void EndHelper();
  // Tells the helpers that the run wants no more records.
  void StopHelper();

  // Asks the system to start reading the whole image open as `fd`, unless
  // the run is warm. The first images tell: once WARM_AFTER of them in a
  // row were in the page cache, the run is taken to be over images read
  // lately and nothing more is announced (each call costs about as much
  // there as the read-ahead gains), and only every WARM_AFTER-th image is
  // asked again (a run started again after a stop finds its first images
  // in the cache and the rest not); as soon as one is not, the run is cold
  // and every image is announced without asking again (asking costs time
  // on a cold drive). Only in the run's turn, before any helper starts.
  void AnnounceInTurn(int fd);
  static constexpr int WARM_AFTER = 16;
  // Asks the system to start reading the image open as `fd`, to its end.
  static void Announce(int fd);
  // The helpers read the menu ahead once the window is down to this many
  // records, and then fill it: in batches, each of which wakes the helpers
  // once (a wake-up per record cost a cold run on a local disk a third of
  // its time), while the records left keep as many images in hand as there
  // are helpers.
  static constexpr int REFILL_AT = DEPTH / 2;
  // How often a run waiting for a record asks whether it is to stop.
  static constexpr std::chrono::milliseconds STOP_POLL{50};

  FILE* menu_;
  ImageFolder& images_;
  bool (*stopRequested_)();
  const size_t memoryAhead_;
  const int threads_;
  Slot slots_[SLOTS];
  int current_ = -1;  // slot of the record handed out last, or -1
  // Records read and not handed out yet; they follow current_ in slots_.
  int ahead_ = 0;
  bool ended_ = false;  // the menu was read to its end (or read error)
  // With helpers running, everything below but imagesInCache_ is shared
  // under the helpers' lock, with these rules: one helper at a time reads
  // the menu (menuBusy_), into the slots after the last one read ahead,
  // outside the lock, and only then counts them in ahead_; a helper prepares
  // the image of a slot it marked PREPARING, outside the lock; the run takes
  // a record only once READY. So a slot is only ever written by one thread
  // at a time, and the run's own slot (current_) by the run alone. Records
  // read, the end of the menu and stopping_ wake all; the slot the run waits
  // for (runWaits_), once ready, wakes the run; the window down to
  // REFILL_AT wakes one helper; memory given back wakes every helper
  // waiting for it.
  sys::Helper helper_;
  bool menuBusy_ = false;
  bool stopping_ = false;  // the run wants no more records
  bool helperTried_ = false;
  // The run waits for the next record: a helper that makes it ready wakes
  // the run, and no other.
  bool runWaits_ = false;
  // Bytes held by images read into memory ahead, and the helpers waiting
  // for room in memoryAhead_.
  size_t memoryHeld_ = 0;
  int memoryWaiters_ = 0;
  // Images found in the page cache so far, or -1 once one was not. Used in
  // the run's turn only; fixed once helpers start.
  int64_t imagesInCache_ = 0;
  // Set once an image could not be opened ahead for want of file
  // descriptors: from then on each image is opened in its turn, so that the
  // shortage never turns into a missing image.
  bool openInTurn_ = false;
};

#endif  // NEWENTRYFINDER_RUN_MENU_READ_AHEAD_H_
