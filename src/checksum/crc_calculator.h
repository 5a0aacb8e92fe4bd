// The 32-bit checksum that keys every ROM database record: a table-driven
// cyclic redundancy check, least significant bit first, over a whole image.
//
// Parameters (they must match the stored checksums bit for bit):
//   polynomial 0xA0000001 (reflected form; 0x80000005 most-significant-bit
//   first), initial value 0, no final exclusive-or.
// Consequences worth knowing: an empty image and an image of zero bytes only
// both give 0, which the check run treats as "no checksum".
//
// Three kernels compute the same checksum: the byte-at-a-time table loop
// (the definition), a portable loop that takes 8 bytes per step through 8
// tables, and on x86 processors with carry-less multiplication a loop that
// folds 64 bytes per step. All tables and folding constants are computed at
// construction from POLYNOMIAL; the constructor picks the fastest kernel the
// processor can run.
//
// The arithmetic is pure; FileCrc, ImageCrc and StreamCrc take the bytes
// from ImageFile, which reads an image whole into one static buffer: they
// are not thread-safe.
#ifndef NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_
#define NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/image_file.h"

class CrcCalculator {
 public:
  static constexpr uint32_t POLYNOMIAL = 0xA0000001u;
  // Returned by FileCrc when the image could not be checksummed.
  static constexpr uint32_t CRC_FAILURE = 0xFFFFFFFFu;
  // Largest image accepted, in bytes; one byte more is refused.
  static constexpr size_t MAX_IMAGE_SIZE = ImageFile::MAX_SIZE;

  enum class Kernel {
    BYTEWISE,  // one table lookup per byte
    SLICED,    // 8 bytes per step, any processor
    FOLDING,   // 64 bytes per step, x86 with carry-less multiplication
  };

  // Builds the lookup tables and folding constants from POLYNOMIAL and
  // picks the fastest kernel.
  CrcCalculator();

  // Runs the 8 low bits of `byteValue` through the bitwise checksum with
  // `polynomial`, starting from `crc`, and returns the new running value.
  uint32_t ByteCrc(uint32_t byteValue, uint32_t polynomial, uint32_t crc) const;

  // Checksums the image open as `fd` (see ImageFile::Read, which reads it
  // whole and closes it), printing nothing: `*crc` is set when the result
  // is OK. errno is kept as the failure left it.
  ImageFile::Result ImageCrc(
      int fd, uint32_t* crc,
      ImageFile::ChangeCheck check = ImageFile::ChangeCheck::AFTER_READ) const;

  // Checksums everything that can be read from `fd` until its end (see
  // ImageFile::ReadStream); `*crc` is set when the result is OK.
  ImageFile::Result StreamCrc(int fd, uint32_t* crc) const;

  // Returns the checksum of the whole file at `path`, or CRC_FAILURE after
  // printing on standard output why the file could not be checksummed
  // (cannot be opened; not a regular file, such as a folder, a FIFO or a
  // device; larger than MAX_IMAGE_SIZE; or not read whole: it delivers
  // fewer or more bytes than its size, or changed while it was read).
  uint32_t FileCrc(const char* path) const;
  // The same for an image opened by ImageFile::Open and not read from yet,
  // or ImageFile::NO_IMAGE when it could not be opened. Takes ownership of
  // `fd`: it is closed before FileCrc returns, whatever the result. Messages
  // name the image `shownPath`, and start with `messageStart` (a line break
  // that ends the progress text a console shows).
  uint32_t FileCrc(
      int fd, const char* shownPath,
      ImageFile::ChangeCheck check = ImageFile::ChangeCheck::AFTER_READ,
      const char* messageStart = "") const;

  // The checksum of `length` bytes at `data`, by the fastest kernel.
  uint32_t BufferCrc(const unsigned char* data, size_t length) const {
    return BufferCrc(data, length, fastestKernel_);
  }
  // The same by the given kernel, which must be Supported.
  uint32_t BufferCrc(const unsigned char* data, size_t length,
                     Kernel kernel) const;

  // Whether this processor runs `kernel`.
  static bool Supported(Kernel kernel);
  Kernel FastestKernel() const { return fastestKernel_; }

  // Entry `index` of the lookup table: the checksum of that single byte.
  uint32_t TableEntry(uint8_t index) const { return table_[index]; }

 private:
  uint32_t Bytewise(uint32_t crc, const unsigned char* data,
                    size_t length) const;
  uint32_t Sliced(uint32_t crc, const unsigned char* data, size_t length) const;
  uint32_t Folding(uint32_t crc, const unsigned char* data,
                   size_t length) const;

  uint32_t table_[256];
  // sliceTable_[k][i]: the checksum of byte i followed by k + 1 zero bytes.
  uint32_t sliceTable_[7][256];
  // Pairs of multipliers that fold 128 bits across 512 and 128 bits of
  // message.
  uint64_t foldConstants_[4];
  Kernel fastestKernel_;
};

#endif  // NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_
