// A file system that shows a folder as a slow store shows it: a network
// share, where every request waits for its answer but many can be under way
// at once, or a card, whose controller answers one request at a time.
//
//   latency_fs SOURCE MOUNTPOINT [--open-ms 2] [--read-ms 2]
//              [--mb-per-s 0] [--one-at-a-time] [--log FILE]
//
// --open-ms: each open (and create) is answered this long after it came;
// --read-ms: each read is answered this long after it came;
// --mb-per-s: the reads share a link of this many megabytes (10^6 bytes) a
//   second: a read's bytes take their turn on it after those of the reads
//   before (0: no cap);
// --one-at-a-time: the requests that wait (opens and reads) are served one
//   after the other; otherwise each waits on a thread of its own;
// --log FILE: once unmounted, writes one line to FILE: the opens, the reads,
//   the bytes read, and the most opens and the most reads that were under
//   way at once (how many requests the program kept in flight).
//
// The page cache is allowed (no direct I/O): what the kernel reads ahead
// comes here as reads too, and a fresh mount starts with nothing cached.
// Attributes, folder listings and writes pass through without waiting. Runs
// in the foreground until unmounted (umount or fusermount3 -u). Needs
// libfuse3 and /dev/fuse; bench/slow_store.py mounts it for each run.
//
// Written in C++ rather than with Python's fusepy: the Python file system
// took about a millisecond of its own per image, more than the latency it
// was to add, so the eight-thread reader measured the file system instead
// of the store.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The store's settings, fixed before the mount.
struct Settings {
  std::string source;
  double openSeconds = 0.002;
  double readSeconds = 0.002;
  double bytesPerSecond = 0;  // 0: no cap
  bool oneAtATime = false;
};
Settings settings;

// What the requests share, under `countsLock`: the link's next free moment
// and the counts for the log. `service` is held through the whole wait of a
// request when requests are served one at a time.
std::mutex countsLock;
std::mutex service;
double linkFreeAt = 0;
long opens = 0, reads = 0, opensNow = 0, readsNow = 0, opensMost = 0,
     readsMost = 0;
unsigned long long bytesRead = 0;

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

void SleepUntil(double deadline) {
  timespec until;
  until.tv_sec = static_cast<time_t>(deadline);
  until.tv_nsec =
      static_cast<long>((deadline - static_cast<double>(until.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) ==
         EINTR) {
  }
}

// Waits out one request's latency, and then its bytes' turn on the link.
void Wait(double latency, size_t bytes) {
  double deadline = Now() + latency;
  if (settings.bytesPerSecond > 0 && bytes > 0) {
    std::lock_guard<std::mutex> lock(countsLock);
    if (linkFreeAt > deadline) deadline = linkFreeAt;
    deadline += static_cast<double>(bytes) / settings.bytesPerSecond;
    linkFreeAt = deadline;
  }
  SleepUntil(deadline);
}

void Serve(double latency, size_t bytes) {
  if (settings.oneAtATime) {
    std::lock_guard<std::mutex> lock(service);
    Wait(latency, bytes);
  } else {
    Wait(latency, bytes);
  }
}

// Counts a request of one kind while it is under way.
class UnderWay {
 public:
  UnderWay(long& total, long& now, long& most) : now_(now) {
    std::lock_guard<std::mutex> lock(countsLock);
    ++total;
    if (++now_ > most) most = now_;
  }
  ~UnderWay() {
    std::lock_guard<std::mutex> lock(countsLock);
    --now_;
  }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;

 private:
  long& now_;
};

void WaitOpen() {
  UnderWay counted(opens, opensNow, opensMost);
  Serve(settings.openSeconds, 0);
}

void WaitRead(size_t bytes) {
  UnderWay counted(reads, readsNow, readsMost);
  {
    std::lock_guard<std::mutex> lock(countsLock);
    bytesRead += bytes;
  }
  Serve(settings.readSeconds, bytes);
}

std::string Real(const char* path) { return settings.source + path; }

int Error() { return -errno; }

int GetAttr(const char* path, struct stat* status, fuse_file_info*) {
  return lstat(Real(path).c_str(), status) == 0 ? 0 : Error();
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
            fuse_file_info*, fuse_readdir_flags) {
  DIR* folder = opendir(Real(path).c_str());
  if (folder == nullptr) return Error();
  while (const dirent* entry = readdir(folder)) {
    if (fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{}) != 0) {
      break;
    }
  }
  closedir(folder);
  return 0;
}

int StatFs(const char* path, struct statvfs* status) {
  return statvfs(Real(path).c_str(), status) == 0 ? 0 : Error();
}

int Open(const char* path, fuse_file_info* file) {
  WaitOpen();
  const int fd = open(Real(path).c_str(), file->flags);
  if (fd < 0) return Error();
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  WaitOpen();
  const int fd = open(Real(path).c_str(), file->flags | O_CREAT, mode);
  if (fd < 0) return Error();
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset,
         fuse_file_info* file) {
  const ssize_t got = pread(static_cast<int>(file->fh), buffer, size, offset);
  if (got < 0) return Error();
  WaitRead(static_cast<size_t>(got));
  return static_cast<int>(got);
}

int Write(const char*, const char* data, size_t size, off_t offset,
          fuse_file_info* file) {
  const ssize_t put = pwrite(static_cast<int>(file->fh), data, size, offset);
  return put < 0 ? Error() : static_cast<int>(put);
}

int Truncate(const char* path, off_t length, fuse_file_info* file) {
  const int result = file != nullptr
                         ? ftruncate(static_cast<int>(file->fh), length)
                         : truncate(Real(path).c_str(), length);
  return result == 0 ? 0 : Error();
}

int Release(const char*, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int Fsync(const char*, int, fuse_file_info* file) {
  return fsync(static_cast<int>(file->fh)) == 0 ? 0 : Error();
}

int Unlink(const char* path) {
  return unlink(Real(path).c_str()) == 0 ? 0 : Error();
}

int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return rename(Real(from).c_str(), Real(to).c_str()) == 0 ? 0 : Error();
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
  return chmod(Real(path).c_str(), mode) == 0 ? 0 : Error();
}

int Chown(const char* path, uid_t owner, gid_t group, fuse_file_info*) {
  return lchown(Real(path).c_str(), owner, group) == 0 ? 0 : Error();
}

int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) ==
                 0
             ? 0
             : Error();
}

// Requests answered at once, at most: more than any reader here keeps in
// flight, so that the store never makes one wait on another.
constexpr unsigned MAX_THREADS = 64;

// A share's client keeps many reads ahead under way; the kernel's default
// (12 requests in the background) would make this store the limit.
void* Init(fuse_conn_info* connection, fuse_config*) {
  connection->max_background = 64;
  connection->congestion_threshold = 48;
  return nullptr;
}

fuse_operations Operations() {
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.statfs = StatFs;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.unlink = Unlink;
  operations.rename = Rename;
  operations.chmod = Chmod;
  operations.chown = Chown;
  operations.utimens = Utimens;
  operations.init = Init;
  return operations;
}

bool WriteLog(const char* path) {
  FILE* log = std::fopen(path, "w");
  if (log == nullptr) return false;
  std::fprintf(log,
               "opens %ld reads %ld bytes %llu opens_at_once %ld "
               "reads_at_once %ld\n",
               opens, reads, bytesRead, opensMost, readsMost);
  return std::fclose(log) == 0;
}

// Mounts the store at `mountpoint` and answers its requests until it is
// unmounted (or a signal ends it), with a thread for each request under way.
int RunStore(char* program, const char* mountpoint) {
  char* argv[] = {program};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  const fuse_operations operations = Operations();
  fuse* fs = fuse_new(&args, &operations, sizeof(operations), nullptr);
  if (fs == nullptr) return 1;
  int status = 1;
  if (fuse_mount(fs, mountpoint) == 0) {
    fuse_session* session = fuse_get_session(fs);
    if (fuse_set_signal_handlers(session) == 0) {
      fuse_loop_config* config = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(config, MAX_THREADS);
      fuse_loop_cfg_set_idle_threads(config, MAX_THREADS);
      status = fuse_loop_mt(fs, config) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(config);
      fuse_remove_signal_handlers(session);
    }
    fuse_unmount(fs);
  }
  fuse_destroy(fs);
  return status;
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s SOURCE MOUNTPOINT [--open-ms MS] [--read-ms MS] "
               "[--mb-per-s MB] [--one-at-a-time] [--log FILE]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage(argv[0]);
  char* source = realpath(argv[1], nullptr);
  if (source == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  settings.source = source;
  std::free(source);
  const char* logPath = nullptr;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--one-at-a-time") {
      settings.oneAtATime = true;
      continue;
    }
    if (i + 1 == argc) return Usage(argv[0]);
    const char* value = argv[++i];
    if (option == "--open-ms") {
      settings.openSeconds = std::atof(value) / 1e3;
    } else if (option == "--read-ms") {
      settings.readSeconds = std::atof(value) / 1e3;
    } else if (option == "--mb-per-s") {
      settings.bytesPerSecond = std::atof(value) * 1e6;
    } else if (option == "--log") {
      logPath = value;
    } else {
      return Usage(argv[0]);
    }
  }
  const int status = RunStore(argv[0], argv[2]);
  if (logPath != nullptr && !WriteLog(logPath)) {
    std::perror(logPath);
    return 1;
  }
  return status;
}
