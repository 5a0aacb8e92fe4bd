#include "run/menu_read_ahead.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "image/image_file.h"

namespace {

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
  if (helperTried_) return false;
  helperTried_ = true;
  // Without a helper the run goes on reading ahead in turn.
  return helper_.Start(
      [](void* self) {
        static_cast<MenuReadAhead*>(self)->ReadAheadUntilEnd();
      },
      this);
}

void MenuReadAhead::StopHelper() {
  {
    const std::lock_guard<sys::Helper> lock(helper_);
    stopping_ = true;
  }
  helper_.Signal();
}

void MenuReadAhead::EndHelper() {
  if (!helper_.Running()) return;
  StopHelper();
  helper_.Join();
}

bool MenuReadAhead::EndAtStop() {
  if (!helper_.Running()) return true;
  StopHelper();
  helper_.Leave();
  return false;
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
    // A store that lets a signal cut its read short (a share, a FUSE file
    // system) fails the read with EINTR, which the system does not start
    // again: when the signal was a request to stop, the menu ends there,
    // unfailed. (The helper takes no signals.)
    if (std::ferror(menu_) != 0 && errno == EINTR &&
        stopRequested_ != nullptr && stopRequested_()) {
      std::clearerr(menu_);
    }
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
  std::unique_lock<sys::Helper> lock(helper_);
  for (;;) {
    while (!stopping_ && ahead_ >= DEPTH) helper_.Wait();
    if (stopping_) return;
    // The slot after the last one read ahead: neither the run's nor one it
    // can see until it is counted in ahead_.
    const int slot = (current_ + 1 + ahead_) % SLOTS;
    lock.unlock();
    const bool read = ReadOne(slot);
    lock.lock();
    if (!read) {
      ended_ = true;
      helper_.Signal();
      return;
    }
    ++ahead_;
    helper_.Signal();
  }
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
  if (!helper_.Running()) ReadAheadInTurn();
  if (helper_.Running()) {
    std::unique_lock<sys::Helper> lock(helper_);
    // The helper may be blocked on the card: a stop is looked for while
    // waiting, so that the run ends after the image in hand whatever the
    // helper waits on.
    while (ahead_ == 0 && !ended_) {
      if (stopRequested_ != nullptr && stopRequested_()) return nullptr;
      helper_.WaitFor(STOP_POLL);
    }
    const char* record = HandOut();
    lock.unlock();
    helper_.Signal();
    return record;
  }
  return HandOut();
}

const char* MenuReadAhead::HandOut() {
  if (ahead_ == 0) return nullptr;
  current_ = (current_ + 1) % SLOTS;
  --ahead_;
  return slots_[current_].record;
}

void MenuReadAhead::Announce(int fd) {
  if (imagesInCache_ >= WARM_AFTER) return;  // a warm run
  if (imagesInCache_ >= 0) {
    if (sys::InPageCache(fd)) {
      ++imagesInCache_;
      return;
    }
    imagesInCache_ = -1;  // a cold run: no more asking
  }
  sys::AnnounceRead(fd);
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
