// The system interface on Windows, from Windows XP on: the calls of the
// system and of its C run time (msvcrt), whose file descriptors the program
// uses as POSIX ones elsewhere.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <mutex>
#include <new>

#include "system/system.h"

namespace sys {

namespace {

// The system's handle of `fd`, which the C run time keeps as an integer.
HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(fd));
}

// The errno value that tells why a Windows call about a path failed.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return ENOENT;
  }
}

int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>(
      (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

StopAnswer stopAnswer = nullptr;

// Runs on a thread of its own. Ctrl-C and Ctrl-Break are answered at once;
// for a console window being closed, Windows ends the process as soon as
// the handler returns (or a few seconds later), so the handler waits for
// the run to end the process itself.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // FALSE: the default, which ends the process at once.
      return stopAnswer(StopRequest::FROM_USER) ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!stopAnswer(StopRequest::WINDOW_CLOSING)) return FALSE;
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

#ifdef _WIN64
#define NEF_WINDOWS_FLOOR                                                    \
  "This 64-bit program runs on 64-bit Windows XP, Windows Server 2003 and\n" \
  "later.\n"
#else
#define NEF_WINDOWS_FLOOR "This 32-bit program runs on Windows XP and later.\n"
#endif

const char* const WHERE_TO_READ_MORE = NEF_WINDOWS_FLOOR
    "More: README.md, beside newentryfinder.exe in the zip it came in.\n";

std::string Shown(const ArgChar* text) {
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string shown(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &shown[0], size, nullptr, nullptr);
  shown.resize(static_cast<size_t>(size - 1));
  return shown;
}

void RestoreTrailingSeparator(ArgChar* argument) {
  const size_t length = std::wcslen(argument);
  if (length > 0 && argument[length - 1] == L'"') {
    argument[length - 1] = L'\\';
  }
}

bool HasWildcards(const ArgChar* name) {
  return std::wcspbrk(name, L"*?") != nullptr;
}

std::vector<ArgString> FilesMatching(const ArgChar* argument) {
  if (!HasWildcards(argument)) return {argument};
  const ArgString pattern(argument);
  const size_t separator = pattern.find_last_of(L"\\/:");
  const ArgString folder = separator == ArgString::npos
                               ? ArgString()
                               : pattern.substr(0, separator + 1);
  std::vector<ArgString> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(argument, &found);
  if (search == INVALID_HANDLE_VALUE) return {argument};
  do {
    const ArgString name(found.cFileName);
    if (name != L"." && name != L"..") names.push_back(folder + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end(),
            [](const ArgString& a, const ArgString& b) {
              return _wcsicmp(a.c_str(), b.c_str()) < 0;
            });
  if (names.empty()) names.push_back(argument);
  return names;
}

bool IsFolder(const ArgChar* path, bool* exists) {
  const DWORD attributes = GetFileAttributesW(path);
  *exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!*exists) errno = ErrnoOf(GetLastError());
  return *exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ArgString FolderOf(const ArgString& path) {
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == ArgString::npos) {
    // "C:MENU.QZ7": the current folder of drive C.
    return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
  }
  const bool root = separator == 0 || (separator == 2 && path[1] == L':');
  return path.substr(0, root ? separator + 1 : separator);
}

bool ChangeFolder(const ArgChar* folder) {
  // The full path first: a drive alone ("D:") stands for the current
  // folder of that drive, which the system keeps apart from the name.
  wchar_t full[32768];
  const DWORD room = sizeof(full) / sizeof(full[0]);
  const DWORD length = GetFullPathNameW(folder, room, full, nullptr);
  if (length == 0 || length >= room) {
    errno = ErrnoOf(GetLastError());
    return false;
  }
  return _wchdir(full) == 0;
}

bool IsConsole(FILE* stream) {
  DWORD mode = 0;
  const HANDLE handle = HandleOf(_fileno(stream));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void OpenMissingStandardStreams() {}

bool StartedInOwnConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 && IsConsole(stdin) &&
         IsConsole(stdout);
}

void ReadAsBinary(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

void CatchStopRequests(StopAnswer answer) {
  stopAnswer = answer;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void ReleaseStopRequests() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

FileStamp StampOf(int fd) {
  FileStamp stamp;
  const HANDLE handle = HandleOf(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle != INVALID_HANDLE_VALUE &&
      GetFileInformationByHandle(handle, &info)) {
    stamp.identity.known = true;
    stamp.identity.device = info.dwVolumeSerialNumber;
    stamp.identity.file =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size =
        (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = Ticks(info.ftLastWriteTime);
  }
  return stamp;
}

bool RegularFileVersion(int fd, FileVersion* version) {
  // Two questions the file system answers from the open file.
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER size;
  FILETIME lastWrite;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle, &size) ||
      !GetFileTime(handle, nullptr, nullptr, &lastWrite)) {
    return false;
  }
  version->size = static_cast<uint64_t>(size.QuadPart);
  version->modified = Ticks(lastWrite);
  return true;
}

bool IsRegularFile(int fd) {
  const HANDLE handle = HandleOf(fd);
  return handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_DISK;
}

int DescriptorOf(FILE* stream) { return _fileno(stream); }

int OpenToRead(const char* path) {
  return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenWithoutWaiting(const char* path) { return OpenToRead(path); }

int OpenArgument(const ArgChar* path) {
  return _wopen(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int OpenToWrite(const char* path, Creation creation) {
  const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT;
  const int mode = _S_IREAD | _S_IWRITE;
  switch (creation) {
    case Creation::NEW_ONLY:
      return _open(path, flags | _O_CREAT | _O_EXCL, mode);
    case Creation::EXISTING_ONLY:
      return _open(path, flags);
    case Creation::EITHER:
      break;
  }
  return _open(path, flags | _O_CREAT, mode);
}

int CreateBeside(const std::string& target, std::string* temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = target + ".new" + std::to_string(attempt);
    const int fd =
        _open(temporary->c_str(),
              _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT,
              _S_IREAD | _S_IWRITE);
    if (fd != -1 || errno != EEXIST) return fd;
  }
  return -1;
}

void Close(int fd) { _close(fd); }

int64_t ReadSome(int fd, void* buffer, size_t length) {
  return _read(fd, buffer, static_cast<unsigned>(length));
}

int64_t WriteSome(int fd, const void* data, size_t length) {
  return _write(fd, data, static_cast<unsigned>(length));
}

int64_t PositionOf(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

bool SetFileLength(int fd, int64_t length) {
  // _chsize takes a 32-bit length, and _chsize_s is missing from the
  // system C library of older Windows.
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER position;
  position.QuadPart = length;
  return handle != INVALID_HANDLE_VALUE &&
         SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
         SetEndOfFile(handle);
}

bool SendToDevice(int fd) { return _commit(fd) == 0; }

bool InPageCache(int) { return false; }

void AnnounceRead(int, uint64_t) {}

FILE* WriteStreamOn(int fd) { return _fdopen(fd, "wb"); }

int64_t UnsentBytes(FILE*) { return -1; }

int64_t StreamPosition(FILE* stream) { return _ftelli64(stream); }

bool Seek(FILE* stream, int64_t offset, int whence) {
  return _fseeki64(stream, offset, whence) == 0;
}

std::string FileBehind(const char* path) { return path; }

bool TakePermissions(int, const char*) { return true; }

bool RenameOver(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = EACCES;
  return false;
}

void SendFolderToDevice(const std::string&) {}

void RemoveFile(const std::string& path) { _unlink(path.c_str()); }

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Lock) &&
                  alignof(CRITICAL_SECTION) <= 8,
              "a critical section fits in a Lock");

namespace {

CRITICAL_SECTION* SectionIn(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

Lock::Lock() noexcept {
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

Lock::~Lock() { DeleteCriticalSection(SectionIn(storage_)); }

void Lock::lock() noexcept { EnterCriticalSection(SectionIn(storage_)); }

void Lock::unlock() noexcept { LeaveCriticalSection(SectionIn(storage_)); }

// Windows XP has no condition variables: each thread that may wait has an
// event of its own (resetting itself once a wait has seen it), and a
// signal sets the event of every thread waiting. A signal that comes
// between giving up the lock and waiting leaves the event set, so the wait
// returns at once: no signal is lost; an event set after a wait ended early
// only makes a later wait return without a signal, which the callers
// allow.
struct Helper::Shared {
  Lock lock;
  void (*work)(void*) = nullptr;
  void* context = nullptr;
  int started = 0;
  HANDLE threads[MOST_THREADS] = {};
  // Entry 0 is the thread that started the helpers, entry i + 1 helper i.
  DWORD threadIds[MOST_THREADS + 1] = {};
  HANDLE wakeups[MOST_THREADS + 1] = {};
  bool waiting[MOST_THREADS + 1] = {};
};

namespace {

unsigned __stdcall RunHelper(void* shared) {
  auto* helper = static_cast<Helper::Shared*>(shared);
  helper->work(helper->context);
  return 0;
}

// Wakes thread `index` of `shared` (0 the starter, i + 1 helper i) if it
// waits; tells whether it did. With the lock held.
bool Wake(Helper::Shared* shared, int index) {
  if (!shared->waiting[index]) return false;
  shared->waiting[index] = false;
  SetEvent(shared->wakeups[index]);
  return true;
}

// Starts up to `threads` threads of `shared`'s work.
void StartThreads(Helper::Shared* shared, int threads) {
  // Under the lock: a new thread waits, if at all, only once its own entry
  // is written.
  const std::lock_guard<Lock> held(shared->lock);
  for (int i = 0; i < std::min(threads, Helper::MOST_THREADS); ++i) {
    HANDLE& wakeup = shared->wakeups[i + 1];
    wakeup = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wakeup == nullptr) return;
    unsigned id = 0;
    const uintptr_t thread =
        _beginthreadex(nullptr, 0, RunHelper, shared, 0, &id);
    if (thread == 0) {
      // No more threads to be had: those started do the work.
      CloseHandle(wakeup);
      wakeup = nullptr;
      return;
    }
    // _beginthreadex gives the thread's handle as an integer.
    shared->threads[i] =
        reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
            thread);
    shared->threadIds[i + 1] = id;
    ++shared->started;
  }
}

}  // namespace

Helper::~Helper() {
  if (Running()) Join();
}

bool Helper::Start(void (*work)(void*), void* context, int threads) {
  if (shared_ != nullptr) return false;
  shared_ = new (std::nothrow) Shared;
  if (shared_ == nullptr) return false;
  shared_->work = work;
  shared_->context = context;
  shared_->threadIds[0] = GetCurrentThreadId();
  shared_->wakeups[0] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (shared_->wakeups[0] != nullptr) StartThreads(shared_, threads);
  if (shared_->started > 0) return true;
  if (shared_->wakeups[0] != nullptr) CloseHandle(shared_->wakeups[0]);
  delete shared_;
  shared_ = nullptr;
  return false;
}

void Helper::Join() {
  for (int i = 0; i < shared_->started; ++i) {
    WaitForSingleObject(shared_->threads[i], INFINITE);
    CloseHandle(shared_->threads[i]);
  }
  for (const HANDLE wakeup : shared_->wakeups) {
    if (wakeup != nullptr) CloseHandle(wakeup);
  }
  delete shared_;
  shared_ = nullptr;
}

void Helper::Leave() { left_ = true; }

void Helper::lock() { shared_->lock.lock(); }

void Helper::unlock() { shared_->lock.unlock(); }

void Helper::Wait() { WaitFor(std::chrono::milliseconds(INFINITE)); }

void Helper::WaitFor(std::chrono::milliseconds timeout) {
  const DWORD self = GetCurrentThreadId();
  int me = 0;
  while (me <= shared_->started && shared_->threadIds[me] != self) ++me;
  shared_->waiting[me] = true;
  shared_->lock.unlock();
  WaitForSingleObject(shared_->wakeups[me],
                      static_cast<DWORD>(timeout.count()));
  shared_->lock.lock();
  shared_->waiting[me] = false;
}

void Helper::Signal() {
  const std::lock_guard<Lock> held(shared_->lock);
  for (int i = 0; i <= shared_->started; ++i) Wake(shared_, i);
}

void Helper::WakeHelper() {
  const std::lock_guard<Lock> held(shared_->lock);
  for (int i = 1; i <= shared_->started; ++i) {
    if (Wake(shared_, i)) return;
  }
}

void Helper::WakeStarter() {
  const std::lock_guard<Lock> held(shared_->lock);
  Wake(shared_, 0);
}

}  // namespace sys
