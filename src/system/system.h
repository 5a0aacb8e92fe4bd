// What differs between the two systems the program runs on, Windows and
// POSIX (Linux): the calls whose form differs, and the few differences in
// behaviour, each decided here once. The build compiles system_posix.cpp or
// system_windows.cpp beside this header; no other file asks which system it
// is built for.
#ifndef NEWENTRYFINDER_SYSTEM_SYSTEM_H_
#define NEWENTRYFINDER_SYSTEM_SYSTEM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sys {

// The most helper threads a cold run reads ahead with: as many as a share
// keeps busy (bench/parallel_reader reads with as many). A build for a test
// machine whose 32-bit programs run only through qemu-user, where a process
// with several threads calling the system at once falls over, has none
// (NEF_NO_HELPER_THREADS, set by the CMake option NEF_HELPER_THREADS=OFF);
// no program for users is built so.
#ifdef NEF_NO_HELPER_THREADS
constexpr int READ_AHEAD_THREADS = 0;
#else
constexpr int READ_AHEAD_THREADS = 8;
#endif

// What the compiler must know of each system. Everything else is in the
// system's source file.
#ifdef _WIN32
// The arguments in wide characters, so that a folder named in any script
// arrives whole (the C run time's char arguments hold only what the ANSI
// code page can spell). The entry point that takes them is wmain.
using ArgChar = wchar_t;
#define NEF_PROGRAM_ENTRY wmain
// A path separator, and every character that separates names in a path.
constexpr char PATH_SEPARATOR = '\\';
constexpr const char* PATH_SEPARATORS = "\\/";
// The file system itself finds a name whatever its case.
constexpr bool NAMES_IGNORE_CASE = true;
// A file name holds no backslash (but as a separator), line break or
// carriage return.
constexpr bool ANY_BYTE_IN_NAMES = false;
// The system has no call that only announces a read (AnnounceRead): images
// read ahead are read into memory by helper threads, within a fixed byte
// budget.
constexpr bool ANNOUNCES_READS = false;
// Records read ahead of the one in hand, their images read by the helpers;
// without helpers none: every image is read in its turn, and nothing would
// be gained by opening it sooner.
constexpr int READ_AHEAD_DEPTH = READ_AHEAD_THREADS > 0 ? 16 : 0;
// A file read as text ends at its first Ctrl-Z (byte 26).
constexpr bool TEXT_ENDS_AT_CTRL_Z = true;
// The help option of the system's own commands, besides --help and -h.
constexpr const char* SYSTEM_HELP_OPTION = "/?";
// A file's stamp holds no change time (FileStamp::changed is 0): the
// system keeps none that the C run time or Windows XP can ask for, so a
// copy that puts the last write back (cp -p, touch -r) is not told apart.
constexpr bool STAMPS_KEEP_CHANGE_TIME = false;
// The C run time does not tell how many bytes a stream holds unsent
// (UnsentBytes): a stream that must end in whole lines is sent line by
// line.
constexpr bool TELLS_UNSENT_BYTES = false;
// Options also answer in the form of the system's own commands: /append
// for --append, in any case.
constexpr bool SLASH_OPTIONS = true;
#else
// The arguments as bytes, as the system gives them.
using ArgChar = char;
#define NEF_PROGRAM_ENTRY main
constexpr char PATH_SEPARATOR = '/';
constexpr const char* PATH_SEPARATORS = "/";
// Names that differ in case are different files.
constexpr bool NAMES_IGNORE_CASE = false;
// A file name may hold any byte but '/' and NUL.
constexpr bool ANY_BYTE_IN_NAMES = true;
// Records read ahead of the one in hand, their images opened and announced
// to the system. The helpers refill half the window at a time, each refill
// waking them once: at 64 a cold run over 200,000 small images on a local
// disk switched threads a quarter as often as at 16 and took a tenth less
// time (beyond 128 no less); a warm run reads the same either way.
constexpr int READ_AHEAD_DEPTH = 64;
// The system starts reading a file when asked (AnnounceRead), and the run
// then reads it from memory in its turn.
constexpr bool ANNOUNCES_READS = true;
// A file read as text is read to its end, Ctrl-Z or not.
constexpr bool TEXT_ENDS_AT_CTRL_Z = false;
constexpr const char* SYSTEM_HELP_OPTION = nullptr;
// A file's stamp holds its last change, which no program can put back.
constexpr bool STAMPS_KEEP_CHANGE_TIME = true;
// The C library tells how many bytes a stream holds unsent.
constexpr bool TELLS_UNSENT_BYTES = true;
// /append is a path.
constexpr bool SLASH_OPTIONS = false;
#endif

using ArgString = std::basic_string<ArgChar>;

// ---- The command line

// Where the usage text sends the reader for more, in lines that each end
// with a line break.
extern const char* const WHERE_TO_READ_MORE;

// `text` as the console shows it. On Windows in the ANSI code page, where a
// character it cannot spell shows as a question mark.
std::string Shown(const ArgChar* text);

// Writes a name to `stream`: `bytes`, the name as the program writes it
// into a file or a pipe (Shown, or a checksum line's escaped form), except
// on a Windows console, which is given `typed` in wide characters, so that
// a name in any script shows as it was typed. What `stream` held before is
// sent first.
void WriteName(FILE* stream, const ArgChar* typed, const std::string& bytes);

// The working directory, or an empty text when it cannot be told.
ArgString WorkingFolder();

// The program's arguments after its name, from those `argv` holds. On
// Windows they are read from the command line itself (SplitCommandLine):
// the C run time's split takes the separator of a quoted folder typed with
// one ("D:\My Card\" --append, a batch file's "%~dp0") for an escape of the
// closing quotation mark, and the rest of the line for part of the name.
// Elsewhere they are `argv`'s, as typed.
std::vector<ArgString> ArgumentsOf(int argc, ArgChar** argv);

// Whether `name` holds a wildcard, * or ?, for the program to expand: only on
// Windows, where no file name holds one; elsewhere the shell has expanded
// them.
bool HasWildcards(const ArgChar* name);

// The files that `argument` names: where HasWildcards, those it matches,
// sorted by name whatever the case, as dir sorts them (one that matches
// nothing stays as it is); otherwise `argument` itself.
std::vector<ArgString> FilesMatching(const ArgChar* argument);

// Whether `path` names a folder; `exists` tells whether it names anything,
// and errno why not. On Windows the system itself is asked: the C library's
// stat refuses a folder typed with a trailing separator ("card\", as shells
// complete it) and a drive alone ("D:").
bool IsFolder(const ArgChar* path, bool* exists);

// The folder that holds the file at `path`: everything before its last
// separator, which stays where it is all the folder's name ("/", "C:\"); on
// Windows "C:" for "C:MENU.QZ7", the current folder of drive C.
ArgString FolderOf(const ArgString& path);

// Makes `folder` the working directory. False, with errno set, when it
// cannot be.
bool ChangeFolder(const ArgChar* folder);

// ---- The console

// Whether `stream` writes to a console (a terminal), where progress text
// must show at once. On Windows _isatty is true for the NUL device too, so
// the console is asked itself: only a console handle has a console mode.
bool IsConsole(FILE* stream);

// Opens each standard stream that the program was started without (a
// closed file descriptor 0, 1 or 2) on the null device, so that no file the
// program opens later takes the number of a standard stream and receives
// console text. The Windows C run time keeps those numbers for the standard
// streams whatever it was started with: nothing to do there.
void OpenMissingStandardStreams();

// Whether the program was started in a console window of its own, as a
// double-click in Explorer starts a console program: no other process is
// attached to its console, and its standard input and output are that
// console. Never so outside Windows.
bool StartedInOwnConsole();

// Makes `stream` read its bytes as they are: on Windows the C run time's
// text mode would end it at a Ctrl-Z and drop carriage returns.
void ReadAsBinary(FILE* stream);

// A request to stop: from the user (Ctrl-C, Ctrl-Break, SIGINT, SIGTERM,
// SIGHUP), or the console window being closed (Windows: the process is
// ended a few seconds after the handler answers, or logoff or shutdown).
enum class StopRequest { FROM_USER, WINDOW_CLOSING };

// Answers a request to stop, from a signal handler (POSIX) or a thread of
// its own (Windows): true when it is taken care of, false when the process
// is to end at once, as if nothing had been installed. May use only
// lock-free atomics.
using StopAnswer = bool (*)(StopRequest request);

// Hands every request to stop to `answer`. A signal ignored by whoever
// started the program (nohup, a background job) stays ignored. For a window
// being closed that is taken care of, the handler waits for the run to end
// the process itself. On POSIX a pipe closed by its reader and a file-size
// limit (ulimit -f) no longer end the process either: the write then fails,
// and the output is cut back to whole lines as for a full disk. A request
// that `answer` leaves to end the process at once first removes the files
// that CreateBeside and TryLock are making.
void CatchStopRequests(StopAnswer answer);

// Lets requests to stop end the process at once again.
void ReleaseStopRequests();

// ---- Open files

// What makes an open file the file it is, whatever name it was opened by:
// its device and file number (on Windows its volume and file index).
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t file = 0;
};

// Whether both identities are known and the same.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

// What tells one version of a file from another: its identity, size, last
// write and, where the system keeps one (STAMPS_KEEP_CHANGE_TIME), last
// change, which no program can put back (a copy that keeps times, cp -p or
// touch -r, puts back the last write). Times in nanoseconds since 1970 on
// every system (on Windows, whose clock counts 100 nanoseconds, in steps of
// 100).
struct FileStamp {
  FileIdentity identity;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;  // 0 unless STAMPS_KEEP_CHANGE_TIME
  // How many names (hard links) the file has; 1 where the system cannot
  // tell. Not part of the version.
  uint64_t names = 1;
  bool operator==(const FileStamp& other) const {
    return SameFile(identity, other.identity) && size == other.size &&
           modified == other.modified && changed == other.changed;
  }
};

// The stamp of the file open as `fd`; its identity is not known when the
// system cannot tell.
FileStamp StampOf(int fd);

// What tells one version of an image from another, asked of the open file
// at less cost than its stamp (on Windows the stamp asks for the volume
// too, which costs far more on some systems).
// Its times as FileStamp's.
struct FileVersion {
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;  // 0 unless STAMPS_KEEP_CHANGE_TIME
  bool operator==(const FileVersion& other) const {
    return size == other.size && modified == other.modified &&
           changed == other.changed;
  }
};

// The version of the file open as `fd` when it is a regular file; false for
// anything else (a folder, a FIFO, a device: on Windows GAMES\CON.BIN is the
// console).
bool RegularFileVersion(int fd, FileVersion* version);

// Whether the file open as `fd` is a regular file (on Windows: a file on a
// disk).
bool IsRegularFile(int fd);

// The file descriptor (of the C run time on Windows) under `stream`.
int DescriptorOf(FILE* stream);

// Opens `path` for reading in binary; -1, with errno set, when it cannot.
// Waits, as a FIFO waits for a writer.
int OpenToRead(const char* path);

// Opens `path` for reading in binary without ever waiting (on POSIX a FIFO
// opens at once, and then cannot be read); -1, with errno set, when it
// cannot.
int OpenWithoutWaiting(const char* path);

// Opens `path`, a name as the command line gives it, as OpenWithoutWaiting
// does: on Windows by its wide-character name, so that a name in any script
// opens.
int OpenArgument(const ArgChar* path);

// How OpenToWrite may find the file.
enum class Creation {
  NEW_ONLY,       // the name is free: the file is created
  EXISTING_ONLY,  // the file exists: it is opened
  EITHER,         // either (a link to a missing file creates it)
};

// Opens `path` for writing in binary without emptying it, the file's
// permissions on creation those of a new file; -1, with errno set (EEXIST,
// ENOENT), when it cannot.
int OpenToWrite(const char* path, Creation creation);

void Close(int fd);

// One read call of up to `length` bytes, retried when a signal cut it off
// before anything was read. The number of bytes read (0 at the end of the
// file), or -1 after an error.
int64_t ReadSome(int fd, void* buffer, size_t length);

// One write call of up to `length` bytes, retried as ReadSome is. The number
// of bytes written, or -1 after an error.
int64_t WriteSome(int fd, const void* data, size_t length);

// Where the next read or write of `fd` takes place; -1 where it cannot be
// told (a pipe).
int64_t PositionOf(int fd);

// Cuts or extends the file open as `fd` to `length` bytes (64-bit on every
// system: a file past 2 GB is cut where it must be). The position of `fd`
// stays where it was.
bool SetFileLength(int fd, int64_t length);

// Sends what the system holds of the file open as `fd` to the device.
bool SendToDevice(int fd);

// Whether the start of the file open as `fd` is in the page cache, asked
// without waiting for the drive. False where the system cannot tell without
// reading (Windows, or a system without such a read). An empty file counts
// as in the cache.
bool InPageCache(int fd);

// Asks the system to start reading the first `length` bytes of the file open
// as `fd`, so that they come from the drive while the run works on others;
// where there is no such call (Windows: ANNOUNCES_READS), nothing.
void AnnounceRead(int fd, uint64_t length);

// ---- Streams

// A stream that writes in binary to `fd`, taking it over; null (and `fd`
// still the caller's) when there is none.
FILE* WriteStreamOn(int fd);

// How many bytes `stream`, open for writing, holds that it has not sent to
// its file yet; -1 where the C library does not tell (TELLS_UNSENT_BYTES).
int64_t UnsentBytes(FILE* stream);

// The position of `stream`, 64-bit on every system (a menu may be larger
// than 2 GB); -1 when it cannot be told.
int64_t StreamPosition(FILE* stream);

// Moves `stream` to `offset` from `whence` (SEEK_SET, SEEK_END).
bool Seek(FILE* stream, int64_t offset, int whence);

// ---- Whole files
//
// The paths these take and give are, on Windows, in UTF-8 (a link may lead
// to a folder whose name the ANSI code page cannot spell); elsewhere bytes.

// The file that `path` leads to, so that a link replaced stays a link;
// `path` itself when it cannot be told. POSIX: the path with every link
// resolved, its last one too when the file it leads to is missing (as for
// a moment while another program replaces it); Windows: the final path the
// system gives for the open file, where it can tell: not on Windows XP,
// which has no links to files, nor while the file is missing.
std::string FileBehind(const char* path);

// `path`, as FileBehind gives it, in the form a user types it: on Windows
// without the "\\?\" that lifts the length limit.
std::string Typed(const std::string& path);

// The stamp of the file at `path`; its identity is not known when it
// cannot be opened.
FileStamp StampOfFile(const std::string& path);

// Whether the file at `path` is read-only: marked so (POSIX: no write
// permission for anyone, `chmod a-w`, which is what a share or wine shows
// for the read-only attribute; Windows: the read-only attribute), or this
// process may not write it (its permissions, its access list), or its file
// system is read-only (mounted so, a write-protected card). A file that
// cannot be asked (missing) is not said to be read-only.
bool IsReadOnly(const std::string& path);

// Creates a new file beside `target`, for writing in binary (on POSIX
// readable by its owner alone until it is given its permissions), named
// `target` + ".new-" + this process's number + "-" + a count, and gives
// its name in `*temporary`; -1, with errno set, when none can be made.
// Until it is renamed (RenameOver) or removed (RemoveFile), it is removed
// when a request to stop ends the process at once, so that such an end
// leaves no file beside `target`.
int CreateBeside(const std::string& target, std::string* temporary);

// The paths of the names in the folder of `prefix` that start with its
// last part ("card/QZ7ROMDB.TXT.new-" gives "card/QZ7ROMDB.TXT.new-12-0"
// and the like), in no order; none when the folder cannot be read.
std::vector<std::string> NamesStartingWith(const std::string& prefix);

// Whether the process numbered `process` has ended: it is known on this
// machine to be gone. False while it runs, and whenever that cannot be
// told.
bool ProcessEnded(uint64_t process);

// Gives the new file open as `fd` the permissions of the file `path`, its
// owner where this process may (as root; else the group where it may), and
// every extended attribute it may set (POSIX ACLs included); the file
// system of a FAT card, which keeps none of these, gives nothing to do. On
// Windows permissions come from the folder: nothing to do. False, with
// `*why` in a few words, when the new file cannot be given the permissions
// or the access lists.
bool TakePermissions(int fd, const std::string& path, std::string* why);

// Renames `from` over `to`, an existing file, in one step; on Windows
// written through to the device. False, with errno set, when it cannot.
// Windows refuses the rename while another program holds `to` open (an
// editor, a virus scanner, a backup tool, another append reading it): it
// is tried again for a few seconds, and when it is still refused so, the
// failure is a sharing violation ("in use by another program").
bool RenameOver(const std::string& from, const std::string& to);

// Renames `from` to `to`, a name that must be free: fails (errno EEXIST)
// rather than replace a file of that name. On Windows written through to
// the device. False, with errno set, when it cannot. Where the file system
// cannot rename without replacing in one step (some FUSE and network ones),
// the name is asked for just before the rename.
bool RenameToFreeName(const std::string& from, const std::string& to);

// Sends the folder that holds `file` to the device, so that a rename in it
// lasts; on Windows the rename has done so.
void SendFolderToDevice(const std::string& file);

// Removes the file `path`, if it can.
void RemoveFile(const std::string& path);

// The lock that keeps two replaces of one file apart, held by whoever
// holds `path` (the file `target` + ".lock") open as `fd`: on POSIX with a
// write lock on it (fcntl: network file systems pass it on to the server,
// FUSE ones keep it in the kernel); on Windows opened with no sharing at
// all, and removed by the system when it is closed. Either way the lock
// ends with the process, however it ends. `fd` is a file descriptor as
// OpenToRead gives, -1 while the lock is not held.
struct FileLock {
  int fd = -1;
  std::string path;
};

// How an attempt to take a FileLock ended. A lock file's name that holds
// anything but a regular file is never followed, opened for writing nor
// removed: it is refused at once, as is a lock file this user cannot take.
enum class Locking {
  TAKEN,
  HELD_BY_ANOTHER,
  LINK,        // the lock file's name is a link (or a shortcut of the system)
  FOLDER,      // it is a folder
  NOT_A_FILE,  // it is something else that is no regular file (a FIFO)
  NOT_TAKEN,   // a lock file that this user may neither open nor remove (left
               // by another user's append that ended)
  FAILED,      // the lock file cannot be made or opened; errno set
};

// Tries once to take the lock of `target`. A lock file that no holder
// holds (left by an append that ended without removing it) is taken. On a
// file system that has no locks at all (POSIX: ENOLCK, or no such call)
// the lock file alone is taken: the stamp, asked again just before the
// rename, then keeps two replaces apart. Until Unlock, the lock file is
// removed when a request to stop ends the process at once; one that
// another holder made or holds never is.
Locking TryLock(const std::string& target, FileLock* lock);

// Gives up the lock, removing its file (on POSIX while it is still held:
// one who waited for it then finds the file gone, and takes a new one).
void Unlock(FileLock* lock);

// Called, unless null, between the two steps of taking and of giving up a
// lock whose order keeps two holders apart (POSIX: TryLock opens the lock
// file, then locks it; Unlock removes the file, then gives up the lock; on
// Windows each is one step), so that a test can have another process act
// in between.
extern void (*betweenLockSteps)();

// Waits `milliseconds`.
void Pause(int milliseconds);

// ---- Failures

// Why a call of this interface failed: errno, and on Windows the system's
// own error code, which tells more (a sharing violation, a drive not
// ready). Taken right after the failure, before another call changes them.
struct Failure {
  int error = 0;
  uint32_t systemError = 0;
};

Failure LastFailure();

// The failure in a few words, in English: the system's reason on Windows
// where it is one of the common ones, strerror's text otherwise.
std::string Describe(const Failure& failure);

// Writes `text` to the standard error at once; may be called from a
// handler of requests to stop.
void SayAtOnce(const char* text);

// ---- Helper threads

// A lock for what threads share, for std::lock_guard and std::unique_lock.
// Made without allocating; not copied.
class Lock {
 public:
  Lock() noexcept;
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock() noexcept;
  void unlock() noexcept;

 private:
  // The system's lock, made in place (a mutex, a critical section).
  alignas(8) unsigned char storage_[64];
};

// Threads that work beside the run, with one lock and one signal that they
// and the run share, made from what Windows XP already has (no condition
// variables there). Not copied.
class Helper {
 public:
  // The most threads one Helper starts.
  static constexpr int MOST_THREADS = 8;

  Helper() = default;
  // Joins the threads still running, unless they were left.
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Starts `work(context)` on up to `threads` (at most MOST_THREADS) new
  // threads that take no signals (a request to stop is the run's, and must
  // not cut short the helpers' reads). False when no thread can be had;
  // then nothing runs. Only the thread that calls Start and the threads it
  // starts may use the lock and the signal.
  bool Start(void (*work)(void*), void* context, int threads = 1);

  // Whether the helper was started and has been neither joined nor left.
  bool Running() const { return shared_ != nullptr && !left_; }

  // Waits for every thread's work to end.
  void Join();

  // Leaves the threads to end with the process, which must then end without
  // its clean-up at exit: they may still use the lock and the signal.
  void Leave();

  // The shared lock, for std::lock_guard and std::unique_lock: only while
  // Running.
  void lock();
  void unlock();

  // With the lock held: gives it up until a signal wakes this thread (or
  // at most for `timeout`), then takes it again. May also return without a
  // signal.
  void Wait();
  void WaitFor(std::chrono::milliseconds timeout);

  // Wake, with the lock held or not (neither takes it, nor needs it):
  // every thread that waits (Signal), one helper thread that waits, if any
  // (WakeHelper: for work that one thread takes; a helper that is not
  // waiting finds the work before it waits again), or the thread that
  // started the helpers (WakeStarter). A thread that changed what a waiter
  // waits for under the lock may wake it after giving the lock up, which
  // spares the waiter waking only to wait for the lock. Waking only those
  // concerned spares the threads a storm of wake-ups, each of which costs a
  // switch.
  void Signal();
  void WakeHelper();
  void WakeStarter();

  // The threads, the lock and the signal, made by Start (each system's own).
  struct Shared;

 private:
  Shared* shared_ = nullptr;
  bool left_ = false;
};

}  // namespace sys

#endif  // NEWENTRYFINDER_SYSTEM_SYSTEM_H_
