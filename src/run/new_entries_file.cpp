#include "run/new_entries_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <stdio_ext.h>
#include <unistd.h>
#endif

namespace {

// Opens `path` for writing without emptying it; -1 when it cannot be. The
// file is created only where the name is free, or (when allowed) where it
// is a link to a file that does not exist yet: such a link may lead to a
// missing input, which must not be created under the output's name.
int OpenWithoutEmptying(const char* path, bool mayCreateThroughLink,
                        bool* declinedLink) {
#ifdef _WIN32
  const int flags = _O_WRONLY | _O_TEXT | _O_NOINHERIT;
  const int mode = _S_IREAD | _S_IWRITE;
  const int fd = _open(path, flags | _O_CREAT | _O_EXCL, mode);
  if (fd != -1 || errno != EEXIST) return fd;
  const int existing = _open(path, flags);
  if (existing != -1 || errno != ENOENT) return existing;
  if (!mayCreateThroughLink) {
    *declinedLink = true;
    return -1;
  }
  return _open(path, flags | _O_CREAT, mode);
#else
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  const int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
  if (fd != -1 || errno != EEXIST) return fd;
  // The name exists: a file, or a link.
  const int existing = open(path, flags);
  if (existing != -1 || errno != ENOENT) return existing;
  // A link to a file that does not exist (yet).
  if (!mayCreateThroughLink) {
    *declinedLink = true;
    return -1;
  }
  return open(path, flags | O_CREAT, 0666);
#endif
}

bool IsRegularFile(int fd) {
#ifdef _WIN32
  const intptr_t handle = _get_osfhandle(fd);
  return handle != -1 &&
         GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
#else
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
#endif
}

// Cuts or extends the file open as `fd` to `length` bytes, 64-bit on every
// system: an output past 2 GB is cut where it must be. Leaves the file's
// position at the new end on Windows.
bool SetFileLength(int fd, int64_t length) {
#ifdef _WIN32
  // _chsize takes a 32-bit length, and _chsize_s is missing from the
  // system C library of older Windows.
  const intptr_t handle = _get_osfhandle(fd);
  LARGE_INTEGER position;
  position.QuadPart = length;
  return handle != -1 &&
         SetFilePointerEx(reinterpret_cast<HANDLE>(handle), position, nullptr,
                          FILE_BEGIN) &&
         SetEndOfFile(reinterpret_cast<HANDLE>(handle));
#else
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
#endif
}

void CloseDescriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

FileIdentity IdentityOfDescriptor(int fd) {
  FileIdentity identity;
#ifdef _WIN32
  const intptr_t handle = _get_osfhandle(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle != -1 &&
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info)) {
    identity.known = true;
    identity.device = info.dwVolumeSerialNumber;
    identity.file =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
#else
  struct stat status;
  if (fstat(fd, &status) == 0) {
    identity.known = true;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.file = static_cast<uint64_t>(status.st_ino);
  }
#endif
  return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

int DescriptorOf(FILE* stream) {
#ifdef _WIN32
  return _fileno(stream);
#else
  return fileno(stream);
#endif
}

}  // namespace

FileIdentity IdentityOf(FILE* stream) {
  return IdentityOfDescriptor(DescriptorOf(stream));
}

bool NewEntriesFile::Create(const char* path, const FileIdentity* inputs,
                            int count, bool mayCreateThroughLink,
                            bool* declinedLink) {
  Release();
  *declinedLink = false;
  const int fd = OpenWithoutEmptying(path, mayCreateThroughLink, declinedLink);
  if (fd == -1) return false;
  const FileIdentity output = IdentityOfDescriptor(fd);
  for (int i = 0; i < count; ++i) {
    if (SameFile(output, inputs[i])) {
      CloseDescriptor(fd);
      return false;
    }
  }
  // Only now, with the file known to be none of the inputs, is it emptied.
  // A device or a FIFO has nothing to empty.
  if (IsRegularFile(fd) && !SetFileLength(fd, 0)) {
    CloseDescriptor(fd);
    return false;
  }
#ifdef _WIN32
  stream_ = _fdopen(fd, "w");
#else
  stream_ = fdopen(fd, "w");
#endif
  if (stream_ == nullptr) {
    CloseDescriptor(fd);
    return false;
  }
#ifndef _WIN32
  std::setvbuf(stream_, buffer_, _IOFBF, sizeof(buffer_));
  pendingLines_ = 0;
#endif
  failed_ = false;
  wholeLinesEnd_ = 0;
  return true;
}

bool NewEntriesFile::EndLine() {
  if (stream_ == nullptr || failed_) return false;
#ifdef _WIN32
  return SendLines();
#else
  // Every line in the buffer is whole, and the buffer never fills up by
  // itself (a batch is sent before it could pass BATCH_BYTES): counting its
  // bytes tells where each line ends without a position query.
  const int64_t pending = static_cast<int64_t>(__fpending(stream_));
  lineEnds_[pendingLines_++] = pending;
  if (pending + LONGEST_LINE <= BATCH_BYTES && pendingLines_ < BATCH_LINES) {
    return true;
  }
  return SendLines();
#endif
}

bool NewEntriesFile::SendLines() {
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
    failed_ = true;
    CutBackToWholeLines();
    return false;
  }
#ifdef _WIN32
  // The text stream writes each "\n" as CR LF: the file tells the length.
  wholeLinesEnd_ = _ftelli64(stream_);
#else
  if (pendingLines_ > 0) wholeLinesEnd_ += lineEnds_[pendingLines_ - 1];
  pendingLines_ = 0;
#endif
  return true;
}

void NewEntriesFile::CutBackToWholeLines() {
  // The failed flush has left a part of the lines in the file, or none;
  // the stream has let go of the rest. A device or a FIFO cannot be cut.
  const int fd = DescriptorOf(stream_);
  if (!IsRegularFile(fd)) return;
  int64_t keep = wholeLinesEnd_;
#ifndef _WIN32
  // The lines of the batch that reached the file whole are kept: the
  // file's position tells how far the writes came.
  const off_t reached = lseek(fd, 0, SEEK_CUR);
  for (int i = 0;
       i < pendingLines_ && reached != -1 &&
       wholeLinesEnd_ + lineEnds_[i] <= static_cast<int64_t>(reached);
       ++i) {
    keep = wholeLinesEnd_ + lineEnds_[i];
  }
  pendingLines_ = 0;
#endif
  SetFileLength(fd, keep);
}

bool NewEntriesFile::Close() {
  if (stream_ == nullptr) return !failed_;
  if (!failed_) SendLines();
  // A network share or a FUSE file system may report a lost write only
  // when the file is closed.
  if (std::fclose(stream_) != 0) failed_ = true;
  stream_ = nullptr;
  return !failed_;
}

void NewEntriesFile::Release() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
#ifndef _WIN32
  pendingLines_ = 0;
#endif
  failed_ = false;
  wholeLinesEnd_ = 0;
}
