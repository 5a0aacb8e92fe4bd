/*
 * Joins reading an image to checksumming it. ImageCrc and StreamCrc hand the outcome back
 * silently, while FileCrc sends its outcome through ReportedCrc, which turns a failure into a
 * printed message and CRC_FAILURE. The bytes stay in ImageFile's buffer, so each checksum has to
 * be taken before the next read.
 */
#include "image/image_crc.h"

#include <cstdio>

ImageFile::Result ImageCrc(const CrcCalculator& calculator, int fd,
                           uint32_t* crc, ImageFile::ChangeCheck check) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  const ImageFile::Result result = ImageFile::Read(fd, check, &data, &size);
  // On failure `*crc` keeps the caller's old value, so the result must be looked at first.
  if (result == ImageFile::Result::OK) *crc = calculator.BufferCrc(data, size);
  return result;
}

ImageFile::Result StreamCrc(const CrcCalculator& calculator, int fd,
                            uint32_t* crc) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  const ImageFile::Result result = ImageFile::ReadStream(fd, &data, &size);
  if (result == ImageFile::Result::OK) *crc = calculator.BufferCrc(data, size);
  return result;
}

uint32_t ReportedCrc(const CrcCalculator& calculator, ImageFile::Result result,
                     const unsigned char* data, size_t size,
                     const char* shownPath, const char* messageStart) {
  using Result = ImageFile::Result;
  switch (result) {
    // The one case that touches `data`, which may still be null after a failure such as
    // NOT_OPENED.
    case Result::OK:
      return calculator.BufferCrc(data, size);
    case Result::NOT_OPENED:
      std::printf("%sERROR: unable to open .bin file %s\n", messageStart,
                  shownPath);
      break;
    case Result::TOO_LARGE:
      std::printf("%sError:  File %s is too large, skipping.\n", messageStart,
                  shownPath);
      break;
    case Result::NOT_REGULAR:
    case Result::READ_ERROR:
    case Result::NOT_WHOLE:
      std::printf("%sERROR: unable to read .bin file %s\n", messageStart,
                  shownPath);
      break;
  }
  return CrcCalculator::CRC_FAILURE;
}

uint32_t FileCrc(const CrcCalculator& calculator, const char* path) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  // An unopenable path needs no check here: Open gives NO_IMAGE, Read turns it into NOT_OPENED,
  // and ReportedCrc prints the message.
  const ImageFile::Result result = ImageFile::Read(
      ImageFile::Open(path), ImageFile::ChangeCheck::AFTER_READ, &data, &size);
  return ReportedCrc(calculator, result, data, size, path);
}
