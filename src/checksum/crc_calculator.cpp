#include "checksum/crc_calculator.h"

#include <cstdio>

namespace {

// The running value of the checksum in progress; reset at the start of
// every FileCrc call.
uint32_t runningCrc = 0;

// One image is read whole into this buffer, so checksumming allocates
// nothing per image. It is static rather than on the stack because half a
// megabyte is too much for the 1 MB default stack of a Windows program.
unsigned char imageBuffer[CrcCalculator::MAX_IMAGE_SIZE];

// Reports an image that was opened but could not be read whole.
uint32_t ReadFailure(const char* path, FILE* file) {
  std::printf("ERROR: unable to read .bin file %s\n", path);
  std::fclose(file);
  return CrcCalculator::CRC_FAILURE;
}

}  // namespace

CrcCalculator::CrcCalculator() {
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = ByteCrc(i, POLYNOMIAL, 0);
  }
}

uint32_t CrcCalculator::ByteCrc(uint32_t byteValue, uint32_t polynomial,
                                uint32_t crc) const {
  for (int bit = 0; bit < 8; ++bit) {
    const bool differs = ((byteValue >> bit) & 1u) != (crc & 1u);
    crc >>= 1;
    if (differs) crc ^= polynomial;
  }
  return crc;
}

uint32_t CrcCalculator::FileCrc(const char* path, const char* shownPath) const {
  if (shownPath == nullptr) shownPath = path;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::printf("ERROR: unable to open .bin file %s\n", shownPath);
    return CRC_FAILURE;
  }

  // A size that cannot be determined is a read failure: the single read
  // below must never be asked for more than the buffer holds.
  if (std::fseek(file, 0, SEEK_END) != 0) return ReadFailure(shownPath, file);
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    return ReadFailure(shownPath, file);
  }
  if (static_cast<unsigned long>(size) > MAX_IMAGE_SIZE) {
    std::printf("Error:  File %s is too large, skipping.\n", shownPath);
    std::fclose(file);
    return CRC_FAILURE;
  }

  // A read that delivers less than the size found by seeking (the file
  // shrank meanwhile, or a read error) would checksum only part of the
  // image and so give a wrong result: it is a failure instead.
  const size_t length = static_cast<size_t>(size);
  if (std::fread(imageBuffer, 1, length, file) != length) {
    return ReadFailure(shownPath, file);
  }
  std::fclose(file);

  runningCrc = 0;
  for (size_t i = 0; i < length; ++i) {
    runningCrc = (runningCrc >> 8) ^ table[(runningCrc ^ imageBuffer[i]) & 0xFFu];
  }
  return runningCrc;
}
