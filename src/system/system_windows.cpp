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
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "system/system.h"
#include "system/windows_command_line.h"

namespace sys {

namespace {

// The system's handle of `fd`, which the C run time keeps as an integer.
HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(fd));
}

// The call `name` of the system library `library` (one every process has
// loaded), looked up at run time: null where this Windows lacks it (Windows
// XP lacks some), where importing it would keep the program from starting.
template <typename Call>
Call SystemCall(const wchar_t* library, const char* name) {
  const HMODULE loaded = GetModuleHandleW(library);
  return loaded == nullptr
             ? nullptr
             : reinterpret_cast<Call>(
                   reinterpret_cast<void (*)()>(GetProcAddress(loaded, name)));
}

// The errno value that tells why a Windows call failed: the nearest one,
// for the code that asks for errno; Describe tells the system's reason.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      // A drive not ready, a device gone, a network error: not a missing
      // file.
      return EIO;
  }
}

// Records why the Windows call just made failed: errno for the callers,
// and the system's own code for Describe, where the C run time keeps it.
void RecordFailure() {
  const DWORD error = GetLastError();
  _doserrno = static_cast<unsigned long>(error);
  errno = ErrnoOf(error);
}

// `text` (UTF-8) in wide characters.
std::wstring Wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
  wide.resize(static_cast<size_t>(size - 1));
  return wide;
}

// `text` in UTF-8.
std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], size, nullptr,
                      nullptr);
  utf8.resize(static_cast<size_t>(size - 1));
  return utf8;
}

// A name made beside a file being replaced, removed when a request to stop
// ends the process at once: written while `armed` is false, so that the
// handler, on a thread of its own, never reads a name half written.
struct RemovedAtAbruptEnd {
  wchar_t path[32768];
  std::atomic<bool> armed{false};
};
RemovedAtAbruptEnd newFileBeside;

void RemoveAtAbruptEnd(const std::wstring& path) {
  newFileBeside.armed.store(false);
  const size_t room = sizeof(newFileBeside.path) / sizeof(wchar_t);
  if (path.size() >= room) return;
  std::wmemcpy(newFileBeside.path, path.c_str(), path.size() + 1);
  newFileBeside.armed.store(true);
}

// Removes the new file beside, which the run may still hold open: it was
// opened to be deleted too, so that it goes when the process ends.
void RemoveFilesMadeBeside() {
  if (newFileBeside.armed.load()) DeleteFileW(newFileBeside.path);
}

// A time of the system (100-nanosecond units since 1601) in nanoseconds
// since 1970.
int64_t Nanoseconds(const FILETIME& time) {
  constexpr int64_t TICKS_BEFORE_1970 = 116444736000000000;
  const int64_t ticks = static_cast<int64_t>(
      (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - TICKS_BEFORE_1970) * 100;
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
      if (stopAnswer(StopRequest::FROM_USER)) return TRUE;
      // FALSE: the default, which ends the process at once.
      RemoveFilesMadeBeside();
      return FALSE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!stopAnswer(StopRequest::WINDOW_CLOSING)) {
        RemoveFilesMadeBeside();
        return FALSE;
      }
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
    "Each option may also be typed with a slash: /append, /rename, /help.\n"
    "More: README.txt, beside newentryfinder.exe in the zip it came in.\n";

std::string Shown(const ArgChar* text) {
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string shown(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &shown[0], size, nullptr, nullptr);
  shown.resize(static_cast<size_t>(size - 1));
  return shown;
}

void WriteName(FILE* stream, const ArgChar* typed, const std::string& bytes) {
  if (IsConsole(stream)) {
    std::fflush(stream);
    DWORD written = 0;
    if (WriteConsoleW(HandleOf(_fileno(stream)), typed,
                      static_cast<DWORD>(std::wcslen(typed)), &written,
                      nullptr)) {
      return;
    }
  }
  std::fputs(bytes.c_str(), stream);
}

ArgString WorkingFolder() {
  wchar_t folder[32768];
  const DWORD room = sizeof(folder) / sizeof(folder[0]);
  const DWORD length = GetCurrentDirectoryW(room, folder);
  return length == 0 || length >= room ? ArgString() : ArgString(folder);
}

std::vector<ArgString> ArgumentsOf(int, ArgChar**) {
  return SplitCommandLine(GetCommandLineW());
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
    stamp.modified = Nanoseconds(info.ftLastWriteTime);
    stamp.names = info.nNumberOfLinks;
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
  version->modified = Nanoseconds(lastWrite);
  return true;
}

bool IsRegularFile(int fd) {
  const HANDLE handle = HandleOf(fd);
  return handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_DISK;
}

int DescriptorOf(FILE* stream) { return _fileno(stream); }

int OpenToRead(const char* path) {
  _doserrno = 0;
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

void Close(int fd) { _close(fd); }

// The C run time keeps the system's code of its last failure across calls:
// it is cleared before each call whose failure is described (Describe).

int64_t ReadSome(int fd, void* buffer, size_t length) {
  _doserrno = 0;
  return _read(fd, buffer, static_cast<unsigned>(length));
}

int64_t WriteSome(int fd, const void* data, size_t length) {
  _doserrno = 0;
  return _write(fd, data, static_cast<unsigned>(length));
}

int64_t PositionOf(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

bool SetFileLength(int fd, int64_t length) {
  // _chsize takes a 32-bit length, and _chsize_s is missing from the
  // system C library of older Windows. SetEndOfFile cuts where the file's
  // position is: it is put back after.
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER none;
  none.QuadPart = 0;
  LARGE_INTEGER was;
  LARGE_INTEGER end;
  end.QuadPart = length;
  if (handle == INVALID_HANDLE_VALUE ||
      !SetFilePointerEx(handle, none, &was, FILE_CURRENT)) {
    return false;
  }
  const bool set = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) &&
                   SetEndOfFile(handle);
  SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  return set;
}

bool SendToDevice(int fd) {
  _doserrno = 0;
  return _commit(fd) == 0;
}

bool InPageCache(int) { return false; }

void AnnounceRead(int, uint64_t) {}

FILE* WriteStreamOn(int fd) { return _fdopen(fd, "wb"); }

int64_t UnsentBytes(FILE*) { return -1; }

int64_t StreamPosition(FILE* stream) { return _ftelli64(stream); }

bool Seek(FILE* stream, int64_t offset, int whence) {
  return _fseeki64(stream, offset, whence) == 0;
}

namespace {

// The final path of the file open as `handle`, as the system gives it
// after following every link; empty where it cannot tell (Windows XP).
std::wstring FinalPathOf(HANDLE handle) {
  const auto finalPath =
      SystemCall<DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD)>(
          L"kernel32.dll", "GetFinalPathNameByHandleW");
  if (finalPath == nullptr) return std::wstring();
  std::wstring path(32768, L'\0');
  const DWORD length =
      finalPath(handle, &path[0], static_cast<DWORD>(path.size()), 0);
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  return path;
}

}  // namespace

std::string FileBehind(const char* path) {
  const std::wstring name = Wide(path);
  if (name.empty()) return path;
  const HANDLE file = CreateFileW(
      name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  const std::wstring final = FinalPathOf(file);
  CloseHandle(file);
  // In the \\?\ form, which no length limit applies to.
  return final.empty() ? std::string(path) : Utf8(final);
}

std::string Typed(const std::string& path) {
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\" + path.substr(7);
  if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
  return path;
}

FileStamp StampOfFile(const std::string& path) {
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  FileStamp stamp;
  if (file == INVALID_HANDLE_VALUE) return stamp;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY);
  if (fd == -1) {
    CloseHandle(file);
    return stamp;
  }
  stamp = StampOf(fd);
  _close(fd);
  return stamp;
}

bool IsReadOnly(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return true;
  // Shared in every way: a program that holds it open does not make it
  // read-only.
  const HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

int CreateBeside(const std::string& target, std::string* temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = target + ".new-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(attempt);
    const std::wstring wide = Wide(name);
    // Armed before the file is made, so that no moment is left in which a
    // stop would leave it. Shared for deletion: a stop's handler may remove
    // it while it is still open.
    RemoveAtAbruptEnd(wide);
    const HANDLE file = CreateFileW(
        wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      newFileBeside.armed.store(false);
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        SetLastError(error);
        RecordFailure();
        return -1;
      }
      continue;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                   _O_WRONLY | _O_BINARY);
    if (fd == -1) {
      _doserrno = 0;
      CloseHandle(file);
      DeleteFileW(wide.c_str());
      newFileBeside.armed.store(false);
      return -1;
    }
    *temporary = name;
#ifdef NEF_BESIDE_SEAM
    // A check's hook once the new file is made, given the handler of the
    // console's Ctrl-C and Ctrl-Break (tests/e2e/ctrl_break_beside.cpp):
    // none in the program.
    void NEF_BESIDE_SEAM(PHANDLER_ROUTINE);
    NEF_BESIDE_SEAM(OnConsoleControl);
#endif
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool TakePermissions(int, const std::string&, std::string*) { return true; }

std::vector<std::string> NamesStartingWith(const std::string& prefix) {
  const size_t separator = prefix.find_last_of("\\/:");
  const std::string folder = separator == std::string::npos
                                 ? std::string()
                                 : prefix.substr(0, separator + 1);
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((Wide(prefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(folder + Utf8(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool ProcessEnded(uint64_t process) {
  if (process == 0 || process > 0xFFFFFFFFu) return false;
  const HANDLE handle =
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
  if (handle == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
}

namespace {

// How long a rename refused while another program holds its target open
// is tried again, and how long between tries: a virus scanner or a backup
// tool holds a file it looks at for a moment.
constexpr int RENAME_PATIENCE_MS = 3000;
constexpr int RENAME_RETRY_MS = 50;

// Whether another program holds `path` open: it cannot be opened with no
// sharing at all.
bool HeldOpen(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

bool RenameOver(const std::string& from, const std::string& to) {
  const std::wstring source = Wide(from);
  const std::wstring target = Wide(to);
  for (int waited = 0;; waited += RENAME_RETRY_MS) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      newFileBeside.armed.store(false);
      return true;
    }
    const DWORD error = GetLastError();
    const bool refused =
        error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!refused || waited >= RENAME_PATIENCE_MS) {
      // Access denied to a file another program holds open is that
      // program's doing, not the file's permissions.
      SetLastError(error == ERROR_ACCESS_DENIED && HeldOpen(target)
                       ? ERROR_SHARING_VIOLATION
                       : error);
      RecordFailure();
      return false;
    }
    Sleep(RENAME_RETRY_MS);
  }
}

bool RenameToFreeName(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_WRITE_THROUGH)) {
    RecordFailure();
    return false;
  }
  return true;
}

void SendFolderToDevice(const std::string&) {}

void RemoveFile(const std::string& path) {
  const std::wstring wide = Wide(path);
  DeleteFileW(wide.c_str());
  if (newFileBeside.armed.load() && wide == newFileBeside.path) {
    newFileBeside.armed.store(false);
  }
}

void (*betweenLockSteps)() = nullptr;

namespace {

// How the lock file is made, and opened when a holder that ended left it:
// hidden, never followed when it is a link (or another reparse point).
constexpr DWORD LOCK_FILE_FLAGS = FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_FLAG_OPEN_REPARSE_POINT;

// Whether the file open as `handle` is the one named `path` and not one
// that a link there leads to: its final path is that of `path`'s folder
// and its name. Wine shows a Unix link to a file as that file itself, so
// only its path tells. True where the system cannot tell.
bool OpenByItsOwnName(HANDLE handle, const std::wstring& path) {
  const std::wstring opened = FinalPathOf(handle);
  if (opened.empty()) return true;
  const size_t separator = path.find_last_of(L"\\/");
  const std::wstring folderName =
      separator == std::wstring::npos ? L"." : path.substr(0, separator + 1);
  const HANDLE folder =
      CreateFileW(folderName.c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::wstring expected = FinalPathOf(folder);
  CloseHandle(folder);
  if (expected.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  expected +=
      separator == std::wstring::npos ? path : path.substr(separator + 1);
  return _wcsicmp(opened.c_str(), expected.c_str()) == 0;
}

// What the lock file open as `handle` (named `path`) is: TAKEN for a
// regular file of its own name, else why it is no lock file.
Locking KindOfLockFile(HANDLE handle, const std::wstring& path) {
  // (Wine shows a FIFO as a folder that is no file on a disk.)
  if (GetFileType(handle) != FILE_TYPE_DISK) return Locking::NOT_A_FILE;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    RecordFailure();
    return Locking::FAILED;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !OpenByItsOwnName(handle, path)) {
    return Locking::LINK;
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             ? Locking::FOLDER
             : Locking::TAKEN;
}

// What the name `path`, which is taken, holds: TAKEN for a regular file,
// HELD_BY_ANOTHER while it cannot be asked (its holder is closing it),
// FAILED (errno ENOENT) when it is gone. Asked without reading or writing
// it, which a holder's refusal of any sharing allows.
Locking KindOfTakenName(const std::wstring& path) {
  const HANDLE handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      return Locking::HELD_BY_ANOTHER;
    }
    SetLastError(error);
    RecordFailure();
    return Locking::FAILED;
  }
  const Locking kind = KindOfLockFile(handle, path);
  CloseHandle(handle);
  return kind;
}

// Marks the file open as `handle` to be removed when its last handle is
// closed, as a file opened with FILE_FLAG_DELETE_ON_CLOSE is (when the
// process ends too). Asked of ntdll, whose call Windows XP has too.
bool RemoveWhenClosed(HANDLE handle) {
  using SetInformation = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
  constexpr int FILE_DISPOSITION_INFORMATION = 13;
  const auto setInformation =
      SystemCall<SetInformation>(L"ntdll.dll", "NtSetInformationFile");
  if (setInformation == nullptr) return false;
  // What the call tells besides its result: a status and a count.
  ULONG_PTR told[2] = {};
  BOOLEAN remove = TRUE;
  return setInformation(handle, told, &remove, sizeof(remove),
                        FILE_DISPOSITION_INFORMATION) >= 0;
}

// Takes the lock file `path` open as `handle`, which this process made or
// may remove: as a file descriptor in `*lock`.
Locking Hold(HANDLE handle, const std::string& path, FileLock* lock) {
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return Locking::FAILED;
  }
  lock->fd = fd;
  lock->path = path;
  return Locking::TAKEN;
}

}  // namespace

Locking TryLock(const std::string& target, FileLock* lock) {
  const std::string path = target + ".lock";
  const std::wstring wide = Wide(path);
  lock->path = path;
  for (int attempt = 0;; ++attempt) {
    // Made anew, with no sharing at all: whoever opens it next is refused
    // until it is closed, which the system does when the process ends,
    // however it ends; and then removes it. A name that is taken, by a
    // link too, is never followed here.
    HANDLE handle = CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        LOCK_FILE_FLAGS | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Hold(handle, path, lock);
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
        error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
      SetLastError(error);
      RecordFailure();
      return Locking::FAILED;
    }
    // The name is taken: by a holder's lock file, by one a holder left
    // (power lost), or by something that is no lock file at all.
    const Locking kind = KindOfTakenName(wide);
    if (kind == Locking::FAILED && errno == ENOENT) {
      // Gone meanwhile, as its holder closed it; but wine shows a link to
      // nothing as a name that is taken and cannot be opened.
      if (attempt < 3) continue;
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return Locking::LINK;
      }
      SetLastError(error);
      RecordFailure();
      return Locking::FAILED;
    }
    if (kind != Locking::TAKEN) return kind;
    // A regular file: opened with no sharing (refused while its holder
    // holds it), checked to be that file still, and only then marked to
    // be removed, so that nothing a link leads to ever is.
    handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                         nullptr, OPEN_EXISTING, LOCK_FILE_FLAGS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD refusal = GetLastError();
      if (refusal == ERROR_SHARING_VIOLATION) return Locking::HELD_BY_ANOTHER;
      if (refusal == ERROR_FILE_NOT_FOUND && attempt < 3) continue;
      SetLastError(refusal);
      RecordFailure();
      return refusal == ERROR_ACCESS_DENIED ? Locking::NOT_TAKEN
                                            : Locking::FAILED;
    }
    const Locking held = KindOfLockFile(handle, wide);
    if (held != Locking::TAKEN || !RemoveWhenClosed(handle)) {
      CloseHandle(handle);
      return held != Locking::TAKEN ? held : Locking::NOT_TAKEN;
    }
    return Hold(handle, path, lock);
  }
}

void Unlock(FileLock* lock) {
  if (lock->fd == -1) return;
  // Closed, the file is removed by the system.
  _close(lock->fd);
  lock->fd = -1;
}

void Pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

Failure LastFailure() {
  Failure failure;
  failure.error = errno;
  failure.systemError = static_cast<uint32_t>(_doserrno);
  return failure;
}

namespace {

// The system's reason for the common failures that no errno value tells,
// as Windows words them in English; null for those that errno tells.
const char* SystemReason(uint32_t error) {
  // Missing from mingw-w64's headers.
  constexpr uint32_t ERROR_NO_SUCH_DEVICE = 433;
  switch (error) {
    case ERROR_SHARING_VIOLATION:
      return "The file is in use by another program (sharing violation)";
    case ERROR_LOCK_VIOLATION:
      return "Another program has locked a part of the file";
    case ERROR_NOT_READY:
      return "The device is not ready";
    case ERROR_WRITE_PROTECT:
      return "The media is write protected";
    case ERROR_CRC:
      return "Data error (cyclic redundancy check)";
    case ERROR_GEN_FAILURE:
      return "A device attached to the system is not functioning";
    case ERROR_DEV_NOT_EXIST:
      return "The specified network resource or device is no longer "
             "available";
    case ERROR_NETNAME_DELETED:
      return "The specified network name is no longer available";
    case ERROR_UNEXP_NET_ERR:
      return "An unexpected network error occurred";
    case ERROR_SEM_TIMEOUT:
      return "The semaphore timeout period has expired";
    case ERROR_NO_SUCH_DEVICE:
      return "A device which does not exist was specified";
    case ERROR_IO_DEVICE:
      return "The request could not be performed because of an I/O device "
             "error";
    case ERROR_NO_MEDIA_IN_DRIVE:
      return "No media in drive";
    case ERROR_DEVICE_NOT_CONNECTED:
      return "The device is not connected";
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
      return "The file or directory is corrupted and unreadable";
    default:
      return nullptr;
  }
}

}  // namespace

std::string Describe(const Failure& failure) {
  const char* reason = SystemReason(failure.systemError);
  if (reason != nullptr) return reason;
  // A code of the system that no errno value tells is named, after the
  // nearest one.
  if (failure.systemError != 0 && ErrnoOf(failure.systemError) == EIO) {
    return std::string(std::strerror(EIO)) + " (Windows error " +
           std::to_string(failure.systemError) + ")";
  }
  return std::strerror(failure.error);
}

void SayAtOnce(const char* text) {
  _write(2, text, static_cast<unsigned>(std::strlen(text)));
}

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
// signal sets the event of every thread waiting. A waiter marks itself
// waiting under the lock, before it gives the lock up, and a signal takes
// the mark (an atomic exchange: with the lock held or not): whoever changed
// what the waiter waits for did so under the lock, so either the waiter
// saw the change before it waited, or its mark was there for the signal to
// take. A signal that comes between giving up the lock and waiting leaves
// the event set, so the wait returns at once: no signal is lost; an event
// set after a wait ended early only makes a later wait return without a
// signal, which the callers allow.
struct Helper::Shared {
  Lock lock;
  void (*work)(void*) = nullptr;
  void* context = nullptr;
  // Written under the lock, once the thread's entries are; read with or
  // without it.
  std::atomic<int> started{0};
  HANDLE threads[MOST_THREADS] = {};
  // Entry 0 is the thread that started the helpers, entry i + 1 helper i.
  DWORD threadIds[MOST_THREADS + 1] = {};
  HANDLE wakeups[MOST_THREADS + 1] = {};
  std::atomic<bool> waiting[MOST_THREADS + 1] = {};
};

namespace {

unsigned __stdcall RunHelper(void* shared) {
  auto* helper = static_cast<Helper::Shared*>(shared);
  helper->work(helper->context);
  return 0;
}

// Wakes thread `index` of `shared` (0 the starter, i + 1 helper i) if it
// waits; tells whether it did.
bool Wake(Helper::Shared* shared, int index) {
  if (!shared->waiting[index].exchange(false)) return false;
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
  const int threads = shared_->started;
  int me = 0;
  while (me <= threads && shared_->threadIds[me] != self) ++me;
  // Marked before the lock is given up (see Shared).
  if (me <= threads) shared_->waiting[me] = true;
  shared_->lock.unlock();
#ifdef NEF_HELPER_WAIT_SEAM
  // A check's hook in this very moment (tests/system/helper_wake_windows):
  // none in the program.
  void NEF_HELPER_WAIT_SEAM();
  NEF_HELPER_WAIT_SEAM();
#endif
  if (me > threads) {
    // A thread this helper did not start has no event, and nothing wakes
    // it: it only gives the lock up for a moment (a wait may return without
    // a signal).
    Sleep(0);
  } else {
    WaitForSingleObject(shared_->wakeups[me],
                        static_cast<DWORD>(timeout.count()));
  }
  shared_->lock.lock();
  if (me <= threads) shared_->waiting[me] = false;
}

void Helper::Signal() {
  for (int i = 0; i <= shared_->started; ++i) Wake(shared_, i);
}

void Helper::WakeHelper() {
  for (int i = 1; i <= shared_->started; ++i) {
    if (Wake(shared_, i)) return;
  }
}

void Helper::WakeStarter() { Wake(shared_, 0); }

}  // namespace sys
