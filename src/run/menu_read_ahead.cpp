#include "run/menu_read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Whether the last open failed because the process or the system had no
// file descriptor left, which says nothing about the image itself.
bool ShortOfFiles() { return errno == EMFILE || errno == ENFILE; }

}  // namespace

MenuReadAhead::MenuReadAhead(FILE* menu, ImageFolder& images,
                             bool (*stopRequested)(), size_t memoryAhead,
                             int threads)
    : menu_(menu),
      images_(images),
      stopRequested_(stopRequested),
      memoryAhead_(memoryAhead),
      threads_(std::min(threads, THREADS)),
      slots_() {
  for (Slot& slot : slots_) slot.image = ImageFile::NO_IMAGE;
}

MenuReadAhead::~MenuReadAhead() {
  EndHelper();
  // A slot's image is either taken or closed already (NO_IMAGE), or still
  // owned here; so is its memory.
  for (Slot& slot : slots_) {
    ImageFile::Close(slot.image);
    std::free(slot.bytes);
  }
}

bool MenuReadAhead::StartHelper() {
  if (helperTried_ || threads_ <= 0) return false;
  helperTried_ = true;
  // Without helpers the run goes on reading ahead in turn.
  return helper_.Start(
      [](void* self) { static_cast<MenuReadAhead*>(self)->WorkUntilEnd(); },
      this, threads_);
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

bool MenuReadAhead::ReadRecord(Slot& slot) {
  if (std::fgets(slot.record, sizeof(slot.record), menu_) == nullptr) {
    // A store that lets a signal cut its read short (a share, a FUSE file
    // system) fails the read with EINTR, which the system does not start
    // again: when the signal was a request to stop, the menu ends there,
    // unfailed. (The helpers take no signals.)
    if (std::ferror(menu_) != 0 && errno == EINTR &&
        stopRequested_ != nullptr && stopRequested_()) {
      std::clearerr(menu_);
    }
    return false;
  }
  slot.image = ImageFile::NO_IMAGE;
  slot.openInTurn = false;
  slot.readAhead = false;
  // Records shorter than LINE_LEN are no games (MenuEntry::Set reports them
  // in their turn).
  slot.hasPath = false;
  if (std::strlen(slot.record) == LINE_LEN) {
    MenuEntry entry(slot.record);
    const char* romFile = entry.GetRomFile();
    slot.hasPath =
        MenuEntry::IsGame(romFile) && ImageFolder::FormPath(romFile, slot.path);
  }
  slot.state = slot.hasPath ? State::TO_PREPARE : State::READY;
  return true;
}

int MenuReadAhead::SlotToPrepare() const {
  for (int i = 1; i <= ahead_; ++i) {
    const int slot = (current_ + i) % SLOTS;
    if (slots_[slot].state == State::TO_PREPARE) return slot;
  }
  return -1;
}

bool MenuReadAhead::NextReady() const {
  return ahead_ > 0 && slots_[(current_ + 1) % SLOTS].state == State::READY;
}

void MenuReadAhead::WorkUntilEnd() {
  std::unique_lock<sys::Helper> lock(helper_);
  for (;;) {
    if (stopping_) return;
    const int toPrepare = SlotToPrepare();
    if (toPrepare >= 0) {
      PrepareAhead(toPrepare, lock);
      // The run is woken only when it waits for this very record.
      if (runWaits_ && toPrepare == (current_ + 1) % SLOTS) {
        lock.unlock();
        helper_.WakeStarter();
        lock.lock();
      }
    } else if (!ended_ && !menuBusy_ && ahead_ <= REFILL_AT) {
      ReadAhead(lock);
      // The images read of are work for the helpers, and the run may wait
      // for the next record.
      lock.unlock();
      helper_.Signal();
      lock.lock();
    } else if (ended_ && !menuBusy_) {
      return;  // every image is prepared, or being so by another helper
    } else {
      helper_.Wait();
    }
  }
}

void MenuReadAhead::ReadAhead(std::unique_lock<sys::Helper>& lock) {
  // The slots after the last one read ahead, as many as the window has room
  // for: neither the run's nor ones it can see until counted in ahead_.
  menuBusy_ = true;
  const int first = current_ + 1 + ahead_;
  const int room = DEPTH - ahead_;
  lock.unlock();
  int read = 0;
  bool end = false;
  while (read < room && !end) {
    if (ReadRecord(slots_[(first + read) % SLOTS])) {
      ++read;
    } else {
      end = true;
    }
  }
  lock.lock();
  menuBusy_ = false;
  ahead_ += read;
  ended_ = end;
}

void MenuReadAhead::PrepareAhead(int slot,
                                 std::unique_lock<sys::Helper>& lock) {
  Slot& next = slots_[slot];
  if (openInTurn_) {
    next.openInTurn = true;
    next.state = State::READY;
    return;
  }
  next.state = State::PREPARING;
  lock.unlock();
  int image = images_.Open(next.path);
  const bool shortOfFiles = image == ImageFile::NO_IMAGE && ShortOfFiles();
  if (image != ImageFile::NO_IMAGE && memoryAhead_ == 0) Announce(image);
  lock.lock();
  if (image != ImageFile::NO_IMAGE && memoryAhead_ > 0) {
    image = ReadIntoMemory(slot, image, lock);
  }
  // Too many files open: this image and every later one are opened in
  // their turn, once the images before them are closed.
  if (shortOfFiles) next.openInTurn = openInTurn_ = true;
  next.image = image;
  next.state = State::READY;
}

int MenuReadAhead::ReadIntoMemory(int slot, int fd,
                                  std::unique_lock<sys::Helper>& lock) {
  Slot& next = slots_[slot];
  lock.unlock();
  sys::FileVersion version;
  const ImageFile::Result measured = ImageFile::Measure(fd, &version);
  lock.lock();
  if (measured != ImageFile::Result::OK) {
    ImageFile::Close(fd);
    next.readAhead = true;
    next.result = measured;
    return ImageFile::NO_IMAGE;
  }
  // One byte past the size tells an image that grew meanwhile. The image
  // the run waits for never waits for memory: the images held ahead of it
  // are given back only as the run goes on.
  const size_t held = static_cast<size_t>(version.size) + 1;
  ++memoryWaiters_;
  while (!stopping_ && memoryHeld_ + held > memoryAhead_ &&
         slot != (current_ + 1) % SLOTS) {
    helper_.Wait();
  }
  --memoryWaiters_;
  if (stopping_) return fd;
  memoryHeld_ += held;
  lock.unlock();
  auto* bytes = static_cast<unsigned char*>(std::malloc(held));
  ImageFile::Result result = ImageFile::Result::NOT_OPENED;
  if (bytes != nullptr) {
    result = ImageFile::ReadMeasured(fd, version,
                                     ImageFile::ChangeCheck::AFTER_READ, bytes);
    ImageFile::Close(fd);
  }
  lock.lock();
  if (bytes == nullptr) {
    // No memory to be had: the run reads the image in its turn.
    memoryHeld_ -= held;
    return fd;
  }
  next.readAhead = true;
  next.result = result;
  next.bytes = bytes;
  next.size = static_cast<size_t>(version.size);
  next.held = held;
  return ImageFile::NO_IMAGE;
}

void MenuReadAhead::ReadAheadInTurn() {
  while (!ended_ && ahead_ <= DEPTH) {
    Slot& slot = slots_[(current_ + 1 + ahead_) % SLOTS];
    if (!ReadRecord(slot)) {
      ended_ = true;
      break;
    }
    ++ahead_;
    if (slot.hasPath && !openInTurn_) {
      slot.image = images_.Open(slot.path);
      if (slot.image != ImageFile::NO_IMAGE) {
        AnnounceInTurn(slot.image);
      } else if (ShortOfFiles()) {
        openInTurn_ = true;
      }
    }
    slot.openInTurn = slot.hasPath && openInTurn_;
    slot.state = State::READY;
    // A cold run: the helpers take the reading ahead off the run's path.
    if (imagesInCache_ < 0 && StartHelper()) return;
  }
}

void MenuReadAhead::ReleaseCurrent() {
  Slot& slot = slots_[current_];
  ImageFile::Close(slot.image);
  slot.image = ImageFile::NO_IMAGE;
  if (slot.bytes == nullptr) return;
  std::free(slot.bytes);
  slot.bytes = nullptr;
  // Only helpers read images into memory; those that wait for it are woken
  // once the record is handed out.
  if (!helper_.Running()) return;
  const std::lock_guard<sys::Helper> lock(helper_);
  memoryHeld_ -= slot.held;
}

const char* MenuReadAhead::Next() {
  // The image of the record handed out last, if its caller did not take it.
  if (current_ >= 0) ReleaseCurrent();
  if (!helper_.Running()) ReadAheadInTurn();
  if (helper_.Running()) {
    std::unique_lock<sys::Helper> lock(helper_);
    // The helpers may be blocked on the card: a stop is looked for while
    // waiting, so that the run ends after the image in hand whatever the
    // helpers wait on.
    while (!NextReady() && !(ended_ && ahead_ == 0)) {
      if (stopRequested_ != nullptr && stopRequested_()) return nullptr;
      runWaits_ = true;
      helper_.WaitFor(STOP_POLL);
      runWaits_ = false;
    }
    const char* record = HandOut();
    // The next image may now take memory held ahead: every helper waiting
    // for memory is woken. Once the window is down to REFILL_AT records a
    // helper reads the menu ahead again.
    const bool wakeAll = memoryWaiters_ > 0;
    const bool refill = ahead_ == REFILL_AT;
    lock.unlock();
    if (wakeAll) {
      helper_.Signal();
    } else if (refill) {
      helper_.WakeHelper();
    }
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

void MenuReadAhead::AnnounceInTurn(int fd) {
  if (imagesInCache_ >= 0) {
    // Once warm, only every WARM_AFTER-th image is asked.
    const bool ask =
        imagesInCache_ < WARM_AFTER || imagesInCache_ % WARM_AFTER == 0;
    if (!ask || sys::InPageCache(fd)) {
      ++imagesInCache_;
      return;
    }
    imagesInCache_ = -1;  // a cold run: no more asking
  }
  Announce(fd);
}

void MenuReadAhead::Announce(int fd) {
  // The image's size, so that only what it holds is announced (each call
  // starts at most the store's read-ahead size).
  sys::FileVersion version;
  if (!sys::RegularFileVersion(fd, &version)) return;
  sys::AnnounceRead(fd, std::min<uint64_t>(version.size, ImageFile::MAX_SIZE));
}

int MenuReadAhead::TakeImage() {
  if (current_ < 0) return ImageFile::NO_IMAGE;
  Slot& slot = slots_[current_];
  if (slot.openInTurn) {
    slot.openInTurn = false;
    return images_.Open(slot.path);
  }
  const int image = slot.image;
  slot.image = ImageFile::NO_IMAGE;
  return image;
}

ImageFile::Result MenuReadAhead::ReadImage(ImageFile::ChangeCheck check,
                                           const unsigned char** data,
                                           size_t* size) {
  if (current_ >= 0 && slots_[current_].readAhead) {
    const Slot& slot = slots_[current_];
    *data = slot.bytes;
    *size = slot.size;
    return slot.result;
  }
  return ImageFile::Read(TakeImage(), check, data, size);
}
