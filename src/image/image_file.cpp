#include "image/image_file.h"

#include <cerrno>
#include <cstdint>

#include "system/system.h"

namespace {

// One image is read whole into this buffer, so reading allocates nothing
// per image. It is static rather than on the stack because half a
// megabyte is too much for the 1 MB default stack of a Windows program. The
// one byte beyond the largest image lets the read tell an image that
// holds more than its measured size.
unsigned char imageBuffer[ImageFile::MAX_SIZE + 1];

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
    const int64_t got = sys::ReadSome(fd, buffer + total, size + 1 - total);
    if (got < 0) return ImageFile::Result::READ_ERROR;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  } while (total < size);
  return total == size ? ImageFile::Result::OK : ImageFile::Result::NOT_WHOLE;
}

}  // namespace

int ImageFile::Open(const char* path) { return sys::OpenWithoutWaiting(path); }

void ImageFile::Close(int fd) {
  if (fd != NO_IMAGE) sys::Close(fd);
}

// Only a regular file is ever read, decided on the open file before any
// read: a device opened under an image's name would wait for input for
// ever, and a folder or a FIFO holds no image.
ImageFile::Result ImageFile::Measure(int fd, sys::FileVersion* version) {
  if (!sys::RegularFileVersion(fd, version)) return Result::NOT_REGULAR;
  return version->size > MAX_SIZE ? Result::TOO_LARGE : Result::OK;
}

// An image that ends sooner than its size (it shrank meanwhile, or a read
// error) or goes on past it (it grew, or it is a pseudo-file whose size
// reads 0) would checksum something other than the whole image, so it is a
// failure instead. So is one overwritten while it was read in pieces (a new
// version copied over it, of the same size): its bytes would be of neither
// version. The file is asked again after the read (unless `check` says not
// to): a card or share may deliver one read call in several requests, and
// an overwrite can fall between them.
ImageFile::Result ImageFile::ReadMeasured(int fd,
                                          const sys::FileVersion& version,
                                          ChangeCheck check,
                                          unsigned char* buffer) {
  const Result result =
      ReadWholeImage(fd, buffer, static_cast<size_t>(version.size));
  sys::FileVersion after;
  if (result == Result::OK && check == ChangeCheck::AFTER_READ &&
      !(sys::RegularFileVersion(fd, &after) && after == version)) {
    return Result::NOT_WHOLE;
  }
  return result;
}

ImageFile::Result ImageFile::Read(int fd, ChangeCheck check,
                                  const unsigned char** data, size_t* size) {
  if (fd == NO_IMAGE) return Result::NOT_OPENED;
  sys::FileVersion version;
  Result result = Measure(fd, &version);
  if (result == Result::OK) {
    *size = static_cast<size_t>(version.size);
    result = ReadMeasured(fd, version, check, imageBuffer);
  }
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
    const int64_t got =
        sys::ReadSome(fd, imageBuffer + total, sizeof(imageBuffer) - total);
    if (got < 0) return Result::READ_ERROR;
    if (got == 0) break;
    total += static_cast<size_t>(got);
    if (total > MAX_SIZE) return Result::TOO_LARGE;
  }
  *data = imageBuffer;
  *size = total;
  return Result::OK;
}
