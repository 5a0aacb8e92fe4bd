#include "run/menu_read_ahead.h"

#include <cerrno>
#include <cstring>

#include "image/image_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>

#include <csignal>
#include <exception>
#endif

namespace {

#ifdef POSIX_FADV_WILLNEED
// Whether the start of the image is in the page cache already, asked
// without waiting for the drive. An image read lately (a warm run) then
// needs no announcing, which would only cost a call that walks its pages.
// An empty image has nothing to bring in: it counts as in the cache.
bool InPageCache(int fd) {
#ifdef RWF_NOWAIT
  unsigned char first;
  iovec buffer = {&first, 1};
  return preadv2(fd, &buffer, 1, 0, RWF_NOWAIT) != -1;
#else
  (void)fd;
  return false;
#endif
}
#endif

// The image of `record`, opened when it is a game record whose ROM name
// makes a path; NO_IMAGE otherwise. Records shorter than LINE_LEN are no
// games (MenuEntry::Set reports them in their turn). `shortOfFiles` tells
// whether the open failed because the process or the system had no file
// descriptor left, which says nothing about the image itself.
int OpenImageOf(const char* record, ImageFolder& images, bool* shortOfFiles) {
  *shortOfFiles = false;
  if (std::strlen(record) < LINE_LEN) return ImageFile::NO_IMAGE;
  MenuEntry entry(record);
  const char* romFile = entry.GetRomFile();
  char path[IMAGE_PATH_SIZE];
  if (!MenuEntry::IsGame(romFile) || !ImageFolder::FormPath(romFile, path)) {
    return ImageFile::NO_IMAGE;
  }
  const int image = images.Open(path);
  *shortOfFiles =
      image == ImageFile::NO_IMAGE && (errno == EMFILE || errno == ENFILE);
  return image;
}

}  // namespace

MenuReadAhead::MenuReadAhead(FILE* menu, ImageFolder& images,
                             bool (*stopRequested)())
    : menu_(menu), images_(images), stopRequested_(stopRequested), slots_() {
  for (Slot& slot : slots_) slot.image = ImageFile::NO_IMAGE;
}

MenuReadAhead::~MenuReadAhead() {
  EndHelper();
  // A slot's image is either taken or closed already (NO_IMAGE), or still
  // owned here.
  for (const Slot& slot : slots_) ImageFile::Close(slot.image);
}

bool MenuReadAhead::StartHelper() {
#ifndef _WIN32
  if (helperTried_) return false;
  helperTried_ = true;
  // The helper takes no signals: a stop request is the run's, and must not
  // cut short a read of the menu.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    helper_ = std::thread(&MenuReadAhead::ReadAheadUntilEnd, this);
  } catch (const std::exception&) {
    // No thread to be had: the run goes on reading ahead in turn.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return helper_.joinable();
#else
  return false;
#endif
}

void MenuReadAhead::EndHelper() {
#ifndef _WIN32
  if (!helper_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.join();
#endif
}

bool MenuReadAhead::EndAtStop() {
#ifndef _WIN32
  if (!helper_.joinable()) return true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.detach();
  return false;
#else
  return true;
#endif
}

bool MenuReadAhead::ReadFailed() {
  EndHelper();
  ended_ = true;
  ahead_ = 0;
  return std::ferror(menu_) != 0;
}

bool MenuReadAhead::ReadOne(int slot) {
  Slot& next = slots_[slot];
  if (std::fgets(next.record, sizeof(next.record), menu_) == nullptr) {
    return false;
  }
  next.image = ImageFile::NO_IMAGE;
  next.openInTurn = openInTurn_;
  if (!openInTurn_) {
    bool shortOfFiles = false;
    next.image = OpenImageOf(next.record, images_, &shortOfFiles);
    if (next.image != ImageFile::NO_IMAGE) Announce(next.image);
    // Too many files open: this image and every later one are opened in
    // their turn, once the images before them are closed.
    next.openInTurn = openInTurn_ = shortOfFiles;
  }
  return true;
}

void MenuReadAhead::ReadAheadUntilEnd() {
#ifndef _WIN32
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || ahead_ < DEPTH; });
    if (stopping_) return;
    // The slot after the last one read ahead: neither the run's nor one it
    // can see until it is counted in ahead_.
    const int slot = (current_ + 1 + ahead_) % SLOTS;
    lock.unlock();
    const bool read = ReadOne(slot);
    lock.lock();
    if (!read) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    ++ahead_;
    changed_.notify_all();
  }
#endif
}

void MenuReadAhead::ReadAheadInTurn() {
  while (!ended_ && ahead_ <= DEPTH) {
    if (ReadOne((current_ + 1 + ahead_) % SLOTS)) {
      ++ahead_;
    } else {
      ended_ = true;
    }
    // A cold run: the helper takes the reading ahead off the run's path.
    if (!ended_ && imagesInCache_ < 0 && StartHelper()) return;
  }
}

const char* MenuReadAhead::Next() {
  // The image of the record handed out last, if its caller did not take it.
  if (current_ >= 0) {
    ImageFile::Close(slots_[current_].image);
    slots_[current_].image = ImageFile::NO_IMAGE;
  }
#ifndef _WIN32
  if (!helper_.joinable()) ReadAheadInTurn();
  if (helper_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The helper may be blocked on the card: a stop is looked for while
    // waiting, so that the run ends after the image in hand whatever the
    // helper waits on.
    while (ahead_ == 0 && !ended_) {
      if (stopRequested_ != nullptr && stopRequested_()) return nullptr;
      changed_.wait_for(lock, STOP_POLL);
    }
    const char* record = HandOut();
    lock.unlock();
    changed_.notify_all();
    return record;
  }
#else
  ReadAheadInTurn();
#endif
  return HandOut();
}

const char* MenuReadAhead::HandOut() {
  if (ahead_ == 0) return nullptr;
  current_ = (current_ + 1) % SLOTS;
  --ahead_;
  return slots_[current_].record;
}

void MenuReadAhead::Announce(int fd) {
#ifdef POSIX_FADV_WILLNEED
  if (imagesInCache_ >= WARM_AFTER) return;  // a warm run
  if (imagesInCache_ >= 0) {
    if (InPageCache(fd)) {
      ++imagesInCache_;
      return;
    }
    imagesInCache_ = -1;  // a cold run: no more asking
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
#else
  (void)fd;
#endif
}

int MenuReadAhead::TakeImage() {
  if (current_ < 0) return ImageFile::NO_IMAGE;
  Slot& slot = slots_[current_];
  if (slot.openInTurn) {
    slot.openInTurn = false;
    bool shortOfFiles = false;
    return OpenImageOf(slot.record, images_, &shortOfFiles);
  }
  const int image = slot.image;
  slot.image = ImageFile::NO_IMAGE;
  return image;
}
