#include "image/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// One image is read whole into this buffer, so reading allocates nothing
// per image. It is static rather than on the stack because half a
// megabyte is too much for the 1 MB default stack of a Windows program. The
// one byte beyond the largest image lets the read tell an image that
// holds more than its measured size.
unsigned char imageBuffer[ImageFile::MAX_SIZE + 1];

// What tells one version of a file from another, as the open file reports
// it: its size and the times of its last change.
struct FileVersion {
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds (on Windows 100-nanosecond units)
  int64_t changed = 0;   // nanoseconds; not kept on Windows
  bool operator==(const FileVersion& other) const {
    return size == other.size && modified == other.modified &&
           changed == other.changed;
  }
};

// The version of the image open as `fd`, when it is a regular file; false
// for anything else. Only a regular file is ever read: a device opened
// under an image's name (on Windows GAMES\CON.BIN is the console,
// GAMES\COM1.BIN a serial port) would wait for input for ever, and a folder
// or a FIFO holds no image. Decided on the open file, before any read.
bool RegularFileVersion(int fd, FileVersion* version) {
#ifdef _WIN32
  // Two questions the file system answers from the open file (asking for
  // its whole information would ask for its volume too, which costs far
  // more on some systems).
  const intptr_t handle = _get_osfhandle(fd);
  LARGE_INTEGER size;
  FILETIME lastWrite;
  if (handle == -1 ||
      GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_DISK ||
      !GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size) ||
      !GetFileTime(reinterpret_cast<HANDLE>(handle), nullptr, nullptr,
                   &lastWrite)) {
    return false;
  }
  version->size = static_cast<uint64_t>(size.QuadPart);
  version->modified = static_cast<int64_t>(
      (static_cast<uint64_t>(lastWrite.dwHighDateTime) << 32) |
      lastWrite.dwLowDateTime);
#else
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  version->size = static_cast<uint64_t>(status.st_size);
  version->modified =
      int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  version->changed =
      int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
#endif
  return true;
}

// One read call of up to `length` bytes, retried when a signal cut it off
// before anything was read. Returns the number of bytes read (0 at the end
// of the file), or -1 after an error.
long long ReadSome(int fd, unsigned char* buffer, size_t length) {
  long long got;
  do {
#ifdef _WIN32
    got = _read(fd, buffer, static_cast<unsigned>(length));
#else
    got = read(fd, buffer, length);
#endif
  } while (got == -1 && errno == EINTR);
  return got;
}

// Reads an image of `size` bytes into `buffer` (room for `size` + 1). A
// read may deliver fewer bytes than asked before the end (network shares,
// FUSE file systems, a signal), so reading goes on until the size is
// reached or the file ends. Each read asks for one byte past the size: a file
// that grew meanwhile shows that byte wherever a read returns all there is (as
// every local disk does), and the read that completes the image also tells its
// end, so a whole image costs one read there, not two.
ImageFile::Result ReadWholeImage(int fd, unsigned char* buffer, size_t size) {
  // At least one read, even for an empty image: a pseudo-file whose size
  // reads 0 must really end there.
  size_t total = 0;
  do {
    const long long got = ReadSome(fd, buffer + total, size + 1 - total);
    if (got < 0) return ImageFile::Result::READ_ERROR;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  } while (total < size);
  return total == size ? ImageFile::Result::OK : ImageFile::Result::NOT_WHOLE;
}

// Reads the image open as `fd` into imageBuffer when it is a regular file
// of at most ImageFile::MAX_SIZE bytes; `*size` is then its size. An image that
// ends sooner than its size (it shrank meanwhile, or a read error) or goes
// on past it (it grew, or it is a pseudo-file whose size reads 0) would
// checksum something other than the whole image, so it is a failure
// instead. So is one overwritten while it was read in pieces (a new version
// copied over it, of the same size): its bytes would be of neither
// version. The file is asked again after the read (unless `check` says
// not to): a card or share may deliver one read call in several requests,
// and an overwrite can fall between them.
ImageFile::Result ReadImage(int fd, size_t* size,
                            ImageFile::ChangeCheck check) {
  FileVersion before;
  if (!RegularFileVersion(fd, &before)) {
    return ImageFile::Result::NOT_REGULAR;
  }
  if (before.size > ImageFile::MAX_SIZE) {
    return ImageFile::Result::TOO_LARGE;
  }
  *size = static_cast<size_t>(before.size);
  const ImageFile::Result result = ReadWholeImage(fd, imageBuffer, *size);
  FileVersion after;
  if (result == ImageFile::Result::OK &&
      check == ImageFile::ChangeCheck::AFTER_READ &&
      !(RegularFileVersion(fd, &after) && after == before)) {
    return ImageFile::Result::NOT_WHOLE;
  }
  return result;
}

}  // namespace

int ImageFile::Open(const char* path) {
#ifdef _WIN32
  return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
  return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

void ImageFile::Close(int fd) {
  if (fd == NO_IMAGE) return;
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

ImageFile::Result ImageFile::Read(int fd, ChangeCheck check,
                                  const unsigned char** data, size_t* size) {
  if (fd == NO_IMAGE) return Result::NOT_OPENED;
  const Result result = ReadImage(fd, size, check);
  const int error = errno;
  Close(fd);
  errno = error;
  *data = imageBuffer;
  return result;
}

ImageFile::Result ImageFile::ReadStream(int fd, const unsigned char** data,
                                        size_t* size) {
  // One byte past the largest image tells a stream that is too long.
  size_t total = 0;
  for (;;) {
    const long long got =
        ReadSome(fd, imageBuffer + total, sizeof(imageBuffer) - total);
    if (got < 0) return Result::READ_ERROR;
    if (got == 0) break;
    total += static_cast<size_t>(got);
    if (total > MAX_SIZE) return Result::TOO_LARGE;
  }
  *data = imageBuffer;
  *size = total;
  return Result::OK;
}
