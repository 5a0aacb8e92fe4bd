// The system interface on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

// A file that is removed when a request to stop ends the process at once:
// its name, written while `armed` is false, so that the handler never reads
// a name half written.
struct RemovedAtAbruptEnd {
  char path[PATH_MAX];
  std::atomic<bool> armed{false};
};
static_assert(std::atomic<bool>::is_always_lock_free,
              "the names are read by the handler of stop signals");

// The new file beside a file being replaced, and the replace's lock file.
RemovedAtAbruptEnd newFileBeside;
RemovedAtAbruptEnd lockFile;

// Arms `file` with `path`; a name too long to be kept is not armed.
void RemoveAtAbruptEnd(RemovedAtAbruptEnd* file, const std::string& path) {
  file->armed.store(false);
  if (path.size() >= sizeof(file->path)) return;
  std::snprintf(file->path, sizeof(file->path), "%s", path.c_str());
  file->armed.store(true);
}

// Unlinks each armed file (unlink is safe in a signal handler).
void RemoveFilesMadeBeside() {
  for (RemovedAtAbruptEnd* file : {&newFileBeside, &lockFile}) {
    if (file->armed.load()) unlink(file->path);
  }
}

void OnStopSignal(int signal) {
  if (!stopAnswer(StopRequest::FROM_USER)) {
    // End at once, by the signal's own default action, leaving nothing
    // beside a file being replaced.
    RemoveFilesMadeBeside();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

// Holds requests to stop back while it lives (they are taken as it ends),
// so that a file is made and marked for removal, or found to be another's,
// in one step as the handler sees it.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : STOP_SIGNALS) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &previous_);
  }
  ~StopsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;

 private:
  sigset_t previous_;
};

int64_t Nanoseconds(const timespec& time) {
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

}  // namespace

const char* const WHERE_TO_READ_MORE =
    "More: man newentryfinder, or README.md: in /usr/share/doc/newentryfinder\n"
    "(the package), in share/doc/newentryfinder where the tarball was\n"
    "unpacked, or in the source folder.\n";

std::string Shown(const ArgChar* text) { return text; }

void WriteName(FILE* stream, const ArgChar*, const std::string& bytes) {
  std::fputs(bytes.c_str(), stream);
}

ArgString WorkingFolder() {
  std::vector<char> folder(4096);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return ArgString();
    folder.resize(folder.size() * 2);
  }
  return folder.data();
}

std::vector<ArgString> ArgumentsOf(int argc, ArgChar** argv) {
  return std::vector<ArgString>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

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
    stamp.changed = Nanoseconds(status.st_ctim);
    stamp.names = static_cast<uint64_t>(status.st_nlink);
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
  // One call starts at most the store's read-ahead size, however much it
  // names. The first names it all: where that size is as large (a local
  // disk's often is), the whole is asked for in one request. The rest is
  // named again in pieces of the usual size (128 KB), so that all of it is
  // on its way elsewhere too; a piece already on its way costs little.
  constexpr uint64_t PIECE = uint64_t{128} << 10;
  posix_fadvise(fd, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
  for (uint64_t offset = PIECE; offset < length; offset += PIECE) {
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
  // The links followed one by one, the last one too when what it leads to
  // is missing; then the folders resolved.
  std::string behind = path;
  for (int links = 0; links < 40; ++links) {
    char target[PATH_MAX];
    const ssize_t length = readlink(behind.c_str(), target, sizeof(target) - 1);
    if (length <= 0) break;  // no link (or none that can be read)
    const std::string led(target, static_cast<size_t>(length));
    const size_t slash = behind.rfind('/');
    if (led[0] == '/' || slash == std::string::npos) {
      behind = led;
    } else {
      behind.resize(slash + 1);
      behind += led;
    }
  }
  const size_t slash = behind.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : behind.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? behind : behind.substr(slash + 1);
  char resolved[PATH_MAX];
  if (name.empty() || name == "." || name == ".." ||
      realpath(folder.c_str(), resolved) == nullptr) {
    return path;
  }
  const std::string resolvedFolder = resolved;
  return resolvedFolder + (resolvedFolder == "/" ? "" : "/") + name;
}

std::string Typed(const std::string& path) { return path; }

FileStamp StampOfFile(const std::string& path) {
  FileStamp stamp;
  const int fd = OpenWithoutWaiting(path.c_str());
  if (fd == -1) return stamp;
  stamp = StampOf(fd);
  close(fd);
  return stamp;
}

bool IsReadOnly(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  return (status.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

int CreateBeside(const std::string& target, std::string* temporary) {
  // The name is armed for removal before the file is made, so that no
  // moment is left in which a stop would leave it; the process number
  // keeps it from any other's.
  const std::string stem = target + ".new-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(attempt);
    RemoveAtAbruptEnd(&newFileBeside, name);
    const int fd = open(
        name.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd != -1) {
      *temporary = name;
      return fd;
    }
    newFileBeside.armed.store(false);
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::vector<std::string> NamesStartingWith(const std::string& prefix) {
  const size_t slash = prefix.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
  const std::string start =
      slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0) {
      names.push_back(prefix.substr(0, prefix.size() - start.size()) +
                      entry->d_name);
    }
  }
  closedir(listing);
  return names;
}

bool ProcessEnded(uint64_t process) {
  const pid_t pid = static_cast<pid_t>(process);
  return pid > 0 && static_cast<uint64_t>(pid) == process &&
         kill(pid, 0) == -1 && errno == ESRCH;
}

namespace {

// Whether `error` says that the file system keeps no such thing at all.
bool NotKeptHere(int error) {
  // (On Linux ENOTSUP and EOPNOTSUPP are one value.)
  return error == ENOSYS || error == EOPNOTSUPP;
}

// The names of the extended attributes of `path`, each ended by a NUL;
// false, with errno set, when they cannot be listed. None where the file
// system keeps none.
bool AttributeNames(const std::string& path, std::vector<char>* names) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = listxattr(path.c_str(), nullptr, 0);
    if (size == -1 && NotKeptHere(errno)) return true;
    if (size <= 0) return size == 0;
    names->resize(static_cast<size_t>(size));
    const ssize_t got = listxattr(path.c_str(), names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: one was added meanwhile
  }
  return false;
}

// Gives the file open as `fd` every extended attribute of `path` that this
// process may set: those that need privileges it lacks (trusted.*, most
// security.*) or that a security module keeps are passed over, but an access
// list (system.posix_acl_*) must be kept, since without it the permissions
// would be the mode's alone, which may let more users in.
bool CopyAttributes(const std::string& path, int fd, std::string* why) {
  std::vector<char> names;
  if (!AttributeNames(path, &names)) {
    *why = std::string("cannot read its extended attributes: ") +
           std::strerror(errno);
    return false;
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<size_t>(size) + 1);
      const ssize_t got =
          getxattr(path.c_str(), name, value.data(), value.size());
      if (got >= 0 &&
          fsetxattr(fd, name, value.data(), static_cast<size_t>(got), 0) == 0) {
        continue;
      }
    }
    if (errno == ENODATA) continue;  // removed meanwhile
    const bool accessList = std::strncmp(name, "system.posix_acl_", 17) == 0;
    // EACCES: a security module that keeps its own label for new files.
    if (!accessList &&
        (errno == EPERM || errno == EACCES || NotKeptHere(errno))) {
      continue;
    }
    *why = std::string("cannot give the new file the extended attribute ") +
           name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool TakePermissions(int fd, const std::string& path, std::string* why) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    *why = std::string("cannot read its permissions: ") + std::strerror(errno);
    return false;
  }
  if (fchown(fd, status.st_uid, status.st_gid) != 0) {
    // Only the owner's own files can be made here: the group may still
    // be kept.
    if (fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
      // Kept as this user's: the mode below still applies.
    }
  }
  const mode_t mode = status.st_mode & 07777;
  if (fchmod(fd, mode) != 0) {
    // A file system that keeps no permissions (a FAT card through FUSE)
    // answers that it has no such call, and one that shows fixed
    // permissions may already show these: either way there is nothing
    // more to give.
    const int error = errno;
    struct stat made;
    const bool alreadyThere =
        fstat(fd, &made) == 0 && (made.st_mode & 07777) == mode;
    if (!alreadyThere && !NotKeptHere(error)) {
      *why = std::string("cannot give the new file its permissions: ") +
             std::strerror(error);
      return false;
    }
  }
  return CopyAttributes(path, fd, why);
}

bool RenameOver(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  newFileBeside.armed.store(false);
  return true;
}

bool RenameToFreeName(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat status;
  if (lstat(to.c_str(), &status) == 0) {
    errno = EEXIST;
    return false;
  }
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

void RemoveFile(const std::string& path) {
  unlink(path.c_str());
  if (newFileBeside.armed.load() && path == newFileBeside.path) {
    newFileBeside.armed.store(false);
  }
}

void (*betweenLockSteps)() = nullptr;

namespace {

constexpr int LOCK_FILE_FLAGS =
    O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the lock file `path` for writing, never through a link (O_NOFOLLOW)
// and never waiting (O_NONBLOCK: a FIFO of that name opens at once, and is
// then refused): made anew (`*made`) when the name is free. -1, with errno
// set, when it cannot; `*found` tells whether the name was taken.
int OpenLockFile(const std::string& path, bool* made, bool* found) {
  *made = false;
  *found = false;
  int fd = open(path.c_str(), LOCK_FILE_FLAGS | O_CREAT | O_EXCL, 0666);
  if (fd != -1) {
    *made = true;
    return fd;
  }
  if (errno != EEXIST) return -1;
  *found = true;
  return open(path.c_str(), LOCK_FILE_FLAGS);
}

// Whether `fd` is open on the file that `path` names now.
bool IsNamed(int fd, const std::string& path) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Locks the lock file open as `fd`, named `path`.
Locking LockOpenFile(int fd, const std::string& path) {
  struct stat status;
  if (fstat(fd, &status) != 0) return Locking::FAILED;
  if (!S_ISREG(status.st_mode)) return Locking::NOT_A_FILE;
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &whole) == -1) {
    const int error = errno;
    // A file system that has no locks at all (ENOLCK, or no such call):
    // nobody can hold one there, and the stamp, asked again just before
    // the rename, is all that keeps two replaces apart.
    if (error != ENOLCK && !NotKeptHere(error)) {
      errno = error;
      return error == EACCES || error == EAGAIN ? Locking::HELD_BY_ANOTHER
                                                : Locking::FAILED;
    }
  }
  // The holder before may have removed the file while this process
  // waited on it: a lock on a file no longer named is no lock.
  return IsNamed(fd, path) ? Locking::TAKEN : Locking::HELD_BY_ANOTHER;
}

// Removes the lock file `path` that this user may not open for writing
// (left by an append of another user, a killed `sudo newentryfinder
// --append`), when nobody holds it: under a read lock, which no holder can
// take a write lock beside. TAKEN when it is removed (for the caller to
// make its own), HELD_BY_ANOTHER when it is held, NOT_TAKEN when it
// cannot be told or removed.
Locking RemoveLeftLock(const std::string& path) {
  const int fd = open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd == -1) return Locking::NOT_TAKEN;
  struct flock shared = {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  Locking result = Locking::NOT_TAKEN;
  if (fcntl(fd, F_SETLK, &shared) == -1) {
    if (errno == EACCES || errno == EAGAIN) result = Locking::HELD_BY_ANOTHER;
  } else if (IsNamed(fd, path) && unlink(path.c_str()) == 0) {
    result = Locking::TAKEN;
  }
  close(fd);
  return result;
}

// Why the lock file `path` could not be opened (errno `error`).
Locking LockFileProblem(int error, bool found, const std::string& path) {
  if (found && error == ELOOP) return Locking::LINK;
  if (found && error == EISDIR) return Locking::FOLDER;
  if (found && (error == EACCES || error == EPERM)) {
    return RemoveLeftLock(path);
  }
  errno = error;
  return Locking::FAILED;
}

}  // namespace

Locking TryLock(const std::string& target, FileLock* lock) {
  const std::string path = target + ".lock";
  lock->path = path;
  // Requests to stop wait until this process knows whether it holds the
  // lock, and has marked the file for removal if it does: one taken in
  // between would leave a file it made, or remove one another holds.
  const StopsHeld held;
  for (int attempt = 0;; ++attempt) {
    bool made = false;
    bool found = false;
    const int fd = OpenLockFile(path, &made, &found);
    if (fd == -1) {
      const int error = errno;
      // A file system that looks the name up apart from opening it (FUSE,
      // network ones) may find the file its holder has just removed gone
      // by the open; a left lock file removed is made anew.
      const Locking problem = error == ENOENT || error == ESTALE
                                  ? Locking::TAKEN
                                  : LockFileProblem(error, found, path);
      if (problem == Locking::TAKEN && attempt < 10) continue;
      if (problem == Locking::TAKEN) errno = error;
      return problem == Locking::TAKEN ? Locking::FAILED : problem;
    }
    if (betweenLockSteps != nullptr) betweenLockSteps();
    const Locking locking = LockOpenFile(fd, path);
    if (locking == Locking::TAKEN) {
      lock->fd = fd;
      RemoveAtAbruptEnd(&lockFile, path);
      return locking;
    }
    const int error = errno;
    // A file this process made and nobody holds is not left behind.
    if (made && locking == Locking::FAILED && IsNamed(fd, path)) {
      unlink(path.c_str());
    }
    close(fd);
    errno = error;
    return locking;
  }
}

void Unlock(FileLock* lock) {
  if (lock->fd == -1) return;
  const StopsHeld held;
  unlink(lock->path.c_str());
  lockFile.armed.store(false);
  if (betweenLockSteps != nullptr) betweenLockSteps();
  close(lock->fd);
  lock->fd = -1;
}

void Pause(int milliseconds) {
  timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) == -1 && errno == EINTR) {
  }
}

Failure LastFailure() {
  Failure failure;
  failure.error = errno;
  return failure;
}

std::string Describe(const Failure& failure) {
  return std::strerror(failure.error);
}

void SayAtOnce(const char* text) {
  const ssize_t written = write(2, text, std::strlen(text));
  (void)written;  // nothing more can be done from a handler
}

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
