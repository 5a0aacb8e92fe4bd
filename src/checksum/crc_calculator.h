// The 32-bit checksum that keys every ROM database record: a table-driven
// cyclic redundancy check, least significant bit first, over a whole image.
//
// Parameters (they must match the stored checksums bit for bit):
//   polynomial 0xA0000001 (reflected form; 0x80000005 most-significant-bit
//   first), initial value 0, no final exclusive-or.
// Consequences worth knowing: an empty image and an image of zero bytes only
// both give 0, which the check run treats as "no checksum".
//
// Not thread-safe: FileCrc keeps its running value and its read buffer in
// static storage shared by every CrcCalculator.
#ifndef NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_
#define NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_

#include <cstddef>
#include <cstdint>

class CrcCalculator {
 public:
  static constexpr uint32_t POLYNOMIAL = 0xA0000001u;
  // Returned by FileCrc when the image could not be checksummed.
  static constexpr uint32_t CRC_FAILURE = 0xFFFFFFFFu;
  // Largest image accepted, in bytes; one byte more is refused.
  static constexpr size_t MAX_IMAGE_SIZE = 0x80000;

  // Builds the 256-entry lookup table from POLYNOMIAL.
  CrcCalculator();

  // Runs the 8 low bits of `byteValue` through the bitwise checksum with
  // `polynomial`, starting from `crc`, and returns the new running value.
  uint32_t ByteCrc(uint32_t byteValue, uint32_t polynomial,
                   uint32_t crc) const;

  // Returns the checksum of the whole file at `path`, or CRC_FAILURE after
  // printing on standard output why the file could not be checksummed
  // (cannot be opened, larger than MAX_IMAGE_SIZE, or not read whole).
  // Messages name the file as `shownPath`, or as `path` when that is null.
  uint32_t FileCrc(const char* path, const char* shownPath = nullptr) const;

  // Entry `index` of the lookup table: the checksum of that single byte.
  uint32_t TableEntry(uint8_t index) const { return table[index]; }

 private:
  uint32_t table[256];
};

#endif  // NEWENTRYFINDER_CHECKSUM_CRC_CALCULATOR_H_
