// The system interface on POSIX systems (Linux).
#include <fcntl.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <new>
#include <thread>

#include "system/system.h"

namespace sys {

namespace {

// The requests to stop that CatchStopRequests hands on.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

StopAnswer stopAnswer = nullptr;

void OnStopSignal(int signal) {
  if (!stopAnswer(StopRequest::FROM_USER)) {
    // End at once, by the signal's own default action.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

int64_t Nanoseconds(const timespec& time) {
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

}  // namespace

const char* const WHERE_TO_READ_MORE =
    "More: man newentryfinder, or README.md: in /usr/share/doc/newentryfinder\n"
    "(the package), in share/doc/newentryfinder where the tarball was\n"
    "unpacked, or in the source folder.\n";

std::string Shown(const ArgChar* text) { return text; }

void RestoreTrailingSeparator(ArgChar*) {}

bool HasWildcards(const ArgChar*) { return false; }

std::vector<ArgString> FilesMatching(const ArgChar* argument) {
  return {argument};
}

bool IsFolder(const ArgChar* path, bool* exists) {
  struct stat status;
  *exists = stat(path, &status) == 0;
  return *exists && S_ISDIR(status.st_mode);
}

ArgString FolderOf(const ArgString& path) {
  const size_t separator = path.find_last_of('/');
  if (separator == ArgString::npos) return ".";
  return path.substr(0, separator == 0 ? 1 : separator);
}

bool ChangeFolder(const ArgChar* folder) { return chdir(folder) == 0; }

bool IsConsole(FILE* stream) { return isatty(fileno(stream)) != 0; }

void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      // open() takes the lowest free number: this one. A program that
      // cannot even open the null device goes on as it was.
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != -1 && opened != fd) close(opened);
    }
  }
}

bool StartedInOwnConsole() { return false; }

void ReadAsBinary(FILE*) {}

void CatchStopRequests(StopAnswer answer) {
  stopAnswer = answer;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes carry on rather than fail.
  action.sa_flags = SA_RESTART;
  for (const int signal : STOP_SIGNALS) {
    struct sigaction previous = {};
    if (sigaction(signal, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void ReleaseStopRequests() {
  for (const int signal : STOP_SIGNALS) {
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler == OnStopSignal) {
      std::signal(signal, SIG_DFL);
    }
  }
}

FileStamp StampOf(int fd) {
  FileStamp stamp;
  struct stat status;
  if (fstat(fd, &status) == 0) {
    stamp.identity.known = true;
    stamp.identity.device = static_cast<uint64_t>(status.st_dev);
    stamp.identity.file = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.modified = Nanoseconds(status.st_mtim);
  }
  return stamp;
}

bool RegularFileVersion(int fd, FileVersion* version) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  version->size = static_cast<uint64_t>(status.st_size);
  version->modified = Nanoseconds(status.st_mtim);
  version->changed = Nanoseconds(status.st_ctim);
  return true;
}

bool IsRegularFile(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

int DescriptorOf(FILE* stream) { return fileno(stream); }

int OpenToRead(const char* path) {
  return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

int OpenWithoutWaiting(const char* path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
  return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int OpenArgument(const ArgChar* path) { return OpenWithoutWaiting(path); }

int OpenToWrite(const char* path, Creation creation) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  switch (creation) {
    case Creation::NEW_ONLY:
      return open(path, flags | O_CREAT | O_EXCL, 0666);
    case Creation::EXISTING_ONLY:
      return open(path, flags);
    case Creation::EITHER:
      break;
  }
  return open(path, flags | O_CREAT, 0666);
}

int CreateBeside(const std::string& target, std::string* temporary) {
  std::string pattern = target + ".new-XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd != -1) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    *temporary = pattern;
  }
  return fd;
}

void Close(int fd) { close(fd); }

int64_t ReadSome(int fd, void* buffer, size_t length) {
  ssize_t got;
  do {
    got = read(fd, buffer, length);
  } while (got == -1 && errno == EINTR);
  return got;
}

int64_t WriteSome(int fd, const void* data, size_t length) {
  ssize_t put;
  do {
    put = write(fd, data, length);
  } while (put == -1 && errno == EINTR);
  return put;
}

int64_t PositionOf(int fd) { return lseek(fd, 0, SEEK_CUR); }

bool SetFileLength(int fd, int64_t length) {
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool SendToDevice(int fd) { return fsync(fd) == 0; }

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

void AnnounceRead(int fd, uint64_t length) {
  // One call starts at most the store's read-ahead size (128 KB unless the
  // store says otherwise), however much it names: a larger image is named
  // in pieces of that size, so that all of it is on its way.
  constexpr uint64_t PIECE = uint64_t{128} << 10;
  for (uint64_t offset = 0; offset < length; offset += PIECE) {
    posix_fadvise(fd, static_cast<off_t>(offset),
                  static_cast<off_t>(std::min(PIECE, length - offset)),
                  POSIX_FADV_WILLNEED);
  }
}

FILE* WriteStreamOn(int fd) { return fdopen(fd, "w"); }

int64_t UnsentBytes(FILE* stream) {
  return static_cast<int64_t>(__fpending(stream));
}

int64_t StreamPosition(FILE* stream) { return ftello(stream); }

bool Seek(FILE* stream, int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::string FileBehind(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return path;
  return resolved;
}

bool TakePermissions(int fd, const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return false;
  if (fchown(fd, status.st_uid, status.st_gid) != 0) {
    // Only the owner's own files can be made here: the group may still
    // be kept.
    if (fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
      // Kept as this user's: the mode below still applies.
    }
  }
  return fchmod(fd, status.st_mode & 07777) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void SendFolderToDevice(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : file.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return;
  fsync(fd);
  close(fd);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

static_assert(sizeof(std::mutex) <= sizeof(Lock) && alignof(std::mutex) <= 8,
              "a mutex fits in a Lock");

Lock::Lock() noexcept { new (storage_) std::mutex; }

Lock::~Lock() {
  std::launder(reinterpret_cast<std::mutex*>(storage_))->~mutex();
}

void Lock::lock() noexcept {
  std::launder(reinterpret_cast<std::mutex*>(storage_))->lock();
}

void Lock::unlock() noexcept {
  std::launder(reinterpret_cast<std::mutex*>(storage_))->unlock();
}

struct Helper::Shared {
  std::mutex mutex;
  // The helpers wait on one signal, the thread that started them on the
  // other.
  std::condition_variable helpers;
  std::condition_variable starter;
  std::thread::id starterId;
  std::thread threads[MOST_THREADS];
  int started = 0;

  std::condition_variable& SignalOf(std::thread::id thread) {
    return thread == starterId ? starter : helpers;
  }
};

Helper::~Helper() {
  if (Running()) Join();
}

bool Helper::Start(void (*work)(void*), void* context, int threads) {
  if (shared_ != nullptr) return false;
  shared_ = new (std::nothrow) Shared;
  if (shared_ == nullptr) return false;
  shared_->starterId = std::this_thread::get_id();
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  for (int i = 0; i < std::min(threads, MOST_THREADS); ++i) {
    try {
      shared_->threads[i] = std::thread(work, context);
    } catch (const std::exception&) {
      break;  // no more threads to be had: those started do the work
    }
    ++shared_->started;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (shared_->started > 0) return true;
  delete shared_;
  shared_ = nullptr;
  return false;
}

void Helper::Join() {
  for (int i = 0; i < shared_->started; ++i) shared_->threads[i].join();
  delete shared_;
  shared_ = nullptr;
}

void Helper::Leave() {
  for (int i = 0; i < shared_->started; ++i) shared_->threads[i].detach();
  left_ = true;
}

void Helper::lock() { shared_->mutex.lock(); }

void Helper::unlock() { shared_->mutex.unlock(); }

void Helper::Wait() {
  std::unique_lock<std::mutex> held(shared_->mutex, std::adopt_lock);
  shared_->SignalOf(std::this_thread::get_id()).wait(held);
  held.release();
}

void Helper::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> held(shared_->mutex, std::adopt_lock);
  shared_->SignalOf(std::this_thread::get_id()).wait_for(held, timeout);
  held.release();
}

void Helper::Signal() {
  shared_->helpers.notify_all();
  shared_->starter.notify_all();
}

void Helper::WakeHelper() { shared_->helpers.notify_one(); }

void Helper::WakeStarter() { shared_->starter.notify_all(); }

}  // namespace sys
