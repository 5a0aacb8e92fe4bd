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
// Pure arithmetic over bytes in memory: the reading of images is
// image/image_crc.h's.
#ifndef NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_
#define NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_

#include <cstddef>
#include <cstdint>

class CrcCalculator {
 public:
  static constexpr uint32_t POLYNOMIAL = 0xA0000001u;
  // The value that stands for "no checksum": an image that could not be
  // checksummed.
  static constexpr uint32_t CRC_FAILURE = 0xFFFFFFFFu;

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
