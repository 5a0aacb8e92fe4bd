// The checksum of an image as ImageFile reads it: the reading feeds the
// checksum's arithmetic (CrcCalculator), and these tell what became of it.
// They take the bytes from ImageFile's one static buffer: not thread-safe.
#ifndef NEWENTRYFINDER_IMAGE_IMAGE_CRC_H_
#define NEWENTRYFINDER_IMAGE_IMAGE_CRC_H_

#include <cstddef>
#include <cstdint>

#include "checksum/crc_calculator.h"
#include "image/image_file.h"

// Checksums the image open as `fd` (see ImageFile::Read, which reads it
// whole and closes it), printing nothing: `*crc` is set when the result is
// OK. errno is kept as the failure left it.
ImageFile::Result ImageCrc(
    const CrcCalculator& calculator, int fd, uint32_t* crc,
    ImageFile::ChangeCheck check = ImageFile::ChangeCheck::AFTER_READ);

// Checksums everything that can be read from `fd` until its end (see
// ImageFile::ReadStream); `*crc` is set when the result is OK.
ImageFile::Result StreamCrc(const CrcCalculator& calculator, int fd,
                            uint32_t* crc);

// The checksum of an image read with `result` into `size` bytes at `data`,
// or CrcCalculator::CRC_FAILURE after printing on standard output why the
// image named `shownPath` could not be checksummed (cannot be opened; not a
// regular file, such as a folder, a FIFO or a device; larger than
// ImageFile::MAX_SIZE; or not read whole: it delivers fewer or more bytes
// than its size, or changed while it was read). The message starts with
// `messageStart` (a line break that ends the progress text a console shows).
uint32_t ReportedCrc(const CrcCalculator& calculator, ImageFile::Result result,
                     const unsigned char* data, size_t size,
                     const char* shownPath, const char* messageStart = "");

// The checksum of the whole file at `path`, or CRC_FAILURE after printing
// why not, as ReportedCrc does.
uint32_t FileCrc(const CrcCalculator& calculator, const char* path);

#endif  // NEWENTRYFINDER_IMAGE_IMAGE_CRC_H_
