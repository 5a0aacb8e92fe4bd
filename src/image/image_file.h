// A ROM image read whole: opened without ever waiting, taken only when it is
// a regular file of at most MAX_SIZE bytes, read until whole however the
// file system delivers it, and refused when it changes meanwhile. Read and
// ReadStream read every image into one static buffer, so reading allocates
// nothing per image, and are not thread-safe for the same reason; Measure
// and ReadMeasured, which read into the caller's memory, are.
#ifndef NEWENTRYFINDER_IMAGE_IMAGE_FILE_H_
#define NEWENTRYFINDER_IMAGE_IMAGE_FILE_H_

#include <cstddef>

#include "system/system.h"

class ImageFile {
 public:
  // Largest image accepted, in bytes; one byte more is refused.
  static constexpr size_t MAX_SIZE = 0x80000;

  // Returned by Open for an image that cannot be opened.
  static constexpr int NO_IMAGE = -1;

  // Opens the image at `path` for reading, as a file descriptor (of the C
  // run time on Windows) for binary reading, without ever waiting (a FIFO
  // opens at once, and then cannot be read). Returns NO_IMAGE when it
  // cannot be opened.
  static int Open(const char* path);
  // Closes an image that Open opened; NO_IMAGE is allowed.
  static void Close(int fd);

  // What became of an attempt to read one image.
  enum class Result {
    OK,
    NOT_OPENED,   // it could not be opened (errno tells why)
    NOT_REGULAR,  // a folder, a FIFO, a device: no image
    TOO_LARGE,    // larger than MAX_SIZE
    READ_ERROR,   // a read failed (errno tells why)
    NOT_WHOLE,    // fewer or more bytes than its size, or a new version
                  // written over it while it was read in pieces
  };

  // Whether an image is asked again after it was read, to tell a new
  // version written over it meanwhile (NOT_WHOLE). Images known to come
  // from the page cache, each in one read from memory, may skip the
  // question, which costs a system call per image.
  enum class ChangeCheck { AFTER_READ, NONE };

  // Reads the image open as `fd` (not read from yet; or NO_IMAGE when it
  // could not be opened) whole. On OK, `*data` and `*size` give its bytes,
  // valid until the next read. Takes ownership of `fd`: it is closed before
  // Read returns, and errno is kept as the failure left it.
  static Result Read(int fd, ChangeCheck check, const unsigned char** data,
                     size_t* size);

  // The two steps of Read, for a reader that keeps the bytes of its own:
  // Measure tells whether the image open as `fd` is a regular file of at
  // most MAX_SIZE bytes (OK, NOT_REGULAR or TOO_LARGE) and gives its
  // version; ReadMeasured then reads it whole into `buffer`, which has room
  // for version.size + 1 bytes (OK, READ_ERROR or NOT_WHOLE). Neither closes
  // `fd`.
  static Result Measure(int fd, sys::FileVersion* version);
  static Result ReadMeasured(int fd, const sys::FileVersion& version,
                             ChangeCheck check, unsigned char* buffer);

  // Reads everything that can be read from `fd` until its end, such as
  // standard input from a pipe: TOO_LARGE past MAX_SIZE bytes, READ_ERROR
  // when a read fails. Leaves `fd` open.
  static Result ReadStream(int fd, const unsigned char** data, size_t* size);
};

#endif  // NEWENTRYFINDER_IMAGE_IMAGE_FILE_H_
