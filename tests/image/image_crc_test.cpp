/*
 * Checks the checksum FileCrc gives for an image file. Most tests put something under a scratch
 * directory, pass its path to FileCrc, and compare both the returned value and the text printed on
 * standard output. Good contents must give the right checksum; an image that is too large, missing
 * or not fully readable must give CRC_FAILURE and one exact message that quotes the path.
 */
#include "image/image_crc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The checksum by its bitwise definition, one ByteCrc per byte.
uint32_t BitwiseCrc(const CrcCalculator& calculator, const std::string& data) {
  // The running value starts at 0, so leading zero bytes leave it at 0; that is why 1000 zero
  // bytes and an empty file are both expected to give 0.
  uint32_t crc = 0;
  // Taken as unsigned char, a byte above 127 arrives as 128 to 255 and not as a negative number
  // where char is signed.
  for (unsigned char byte : data) {
    crc = calculator.ByteCrc(byte, CrcCalculator::POLYNOMIAL, crc);
  }
  return crc;
}

struct FileCase {
  const char* label;
  std::string contents;
  uint32_t expected;
};

TEST(ImageCrcTest, FileCrcOfKnownContents) {
  const FileCase cases[] = {
      {"empty", "", 0},
      {"zero bytes only", std::string(1000, '\0'), 0},
      {"abc", "abc", 0x2969a8c0u},
      {"digits", "123456789", 0x00b059a9u},
  };
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const CrcCalculator calculator;
  for (const FileCase& c : cases) {
    CaptureStdout();
    EXPECT_EQ(FileCrc(calculator, dir.Write("image.bin", c.contents).c_str()),
              c.expected)
        << c.label;
    EXPECT_EQ(GetCapturedStdout(), "") << c.label;
  }
}

TEST(ImageCrcTest, FileCrcMatchesTheBitwiseDefinitionAtTheSizeLimit) {
  const std::string contents = RandomBytes(ImageFile::MAX_SIZE, 12345);
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const CrcCalculator calculator;
  const uint32_t crc =
      FileCrc(calculator, dir.Write("full.bin", contents).c_str());
  EXPECT_EQ(crc, BitwiseCrc(calculator, contents));
  // The failure value has the same type as a real checksum, so this rules out that the match above
  // was two failure values.
  EXPECT_NE(crc, CrcCalculator::CRC_FAILURE);
}

TEST(ImageCrcTest, FileCrcRefusesAnImageOneByteTooLarge) {
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path =
      dir.Write("big.bin", std::string(ImageFile::MAX_SIZE + 1, 'x'));
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(FileCrc(calculator, path.c_str()), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            "Error:  File " + path + " is too large, skipping.\n");
}

TEST(ImageCrcTest, FileCrcReportsAMissingImage) {
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("missing.bin");
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(FileCrc(calculator, path.c_str()), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            "ERROR: unable to open .bin file " + path + "\n");
}

// Reading fewer bytes than the size the file reports must not checksum a
// part of the image as if it were the whole.
TEST(ImageCrcTest, FileCrcReportsAShortRead) {
  // sysfs files claim 4096 bytes and deliver only their short text.
  const char* path = "/sys/devices/system/cpu/online";
  // The skip leaves the test at once, so it must come before the capture starts.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing";
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(FileCrc(calculator, path), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            std::string("ERROR: unable to read .bin file ") + path + "\n");
}

TEST(ImageCrcTest, FileCrcReportsAnImageWhoseSizeIsUnknown) {
  // On tmpfs a directory opens for reading but cannot be seeked to its end.
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP();
  const ScratchDir dir("/dev/shm");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("folder.bin");
  // A directory can be opened, so the message expected is the one for reading, not the one for
  // opening.
  std::filesystem::create_directory(path);
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(FileCrc(calculator, path.c_str()), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            "ERROR: unable to read .bin file " + path + "\n");
}

}  // namespace
