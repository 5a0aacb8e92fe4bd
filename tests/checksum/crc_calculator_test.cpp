#include "checksum/crc_calculator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The checksum by its bitwise definition, one ByteCrc per byte.
uint32_t BitwiseCrc(const CrcCalculator& calculator, const std::string& data) {
  uint32_t crc = 0;
  for (unsigned char byte : data) {
    crc = calculator.ByteCrc(byte, CrcCalculator::POLYNOMIAL, crc);
  }
  return crc;
}

TEST(CrcCalculatorTest, TableHoldsPublishedEntries) {
  const CrcCalculator calculator;
  EXPECT_EQ(calculator.TableEntry(0), 0u);
  EXPECT_EQ(calculator.TableEntry(1), 0xC0C00001u);
  EXPECT_EQ(calculator.TableEntry(128), 0xA0000001u);
  EXPECT_EQ(calculator.TableEntry(255), 0x40400000u);
}

TEST(CrcCalculatorTest, ByteCrcUsesOnlyTheLowEightBitsOfTheByte) {
  const CrcCalculator calculator;
  EXPECT_EQ(calculator.ByteCrc(0x1FF, CrcCalculator::POLYNOMIAL, 0x12345678),
            calculator.ByteCrc(0xFF, CrcCalculator::POLYNOMIAL, 0x12345678));
}

// Every kernel this processor runs; the portable ones always.
std::vector<CrcCalculator::Kernel> Kernels() {
  std::vector<CrcCalculator::Kernel> kernels;
  for (auto kernel :
       {CrcCalculator::Kernel::BYTEWISE, CrcCalculator::Kernel::SLICED,
        CrcCalculator::Kernel::FOLDING}) {
    if (CrcCalculator::Supported(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

std::string RandomBytes(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

TEST(CrcCalculatorTest,
     KernelsAgreeWithTheDefinitionAtEveryShortLengthAndAlignment) {
  const CrcCalculator calculator;
  const std::string bytes = RandomBytes(600 + 64, 7);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (auto kernel : Kernels()) {
    for (size_t offset = 0; offset < 64; ++offset) {
      for (size_t length = 0; length <= 600; ++length) {
        ASSERT_EQ(calculator.BufferCrc(data + offset, length, kernel),
                  BitwiseCrc(calculator, bytes.substr(offset, length)))
            << "kernel " << static_cast<int>(kernel) << " offset " << offset
            << " length " << length;
      }
    }
  }
}

TEST(CrcCalculatorTest, KernelsAgreeOnLargeRandomBuffers) {
  const CrcCalculator calculator;
  for (size_t length : {size_t{4096}, size_t{32768} + 5, size_t{100003},
                        CrcCalculator::MAX_IMAGE_SIZE}) {
    const std::string bytes =
        RandomBytes(length, static_cast<uint32_t>(length));
    const uint32_t expected = BitwiseCrc(calculator, bytes);
    for (auto kernel : Kernels()) {
      EXPECT_EQ(calculator.BufferCrc(
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    length, kernel),
                expected)
          << "kernel " << static_cast<int>(kernel) << " length " << length;
    }
  }
}

struct FileCase {
  const char* label;
  std::string contents;
  uint32_t expected;
};

TEST(CrcCalculatorTest, FileCrcOfKnownContents) {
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
    EXPECT_EQ(calculator.FileCrc(dir.Write("image.bin", c.contents).c_str()),
              c.expected)
        << c.label;
    EXPECT_EQ(GetCapturedStdout(), "") << c.label;
  }
}

TEST(CrcCalculatorTest, FileCrcMatchesTheBitwiseDefinitionAtTheSizeLimit) {
  const std::string contents =
      RandomBytes(CrcCalculator::MAX_IMAGE_SIZE, 12345);
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const CrcCalculator calculator;
  const uint32_t crc =
      calculator.FileCrc(dir.Write("full.bin", contents).c_str());
  EXPECT_EQ(crc, BitwiseCrc(calculator, contents));
  EXPECT_NE(crc, CrcCalculator::CRC_FAILURE);
}

TEST(CrcCalculatorTest, FileCrcRefusesAnImageOneByteTooLarge) {
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path =
      dir.Write("big.bin", std::string(CrcCalculator::MAX_IMAGE_SIZE + 1, 'x'));
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(calculator.FileCrc(path.c_str()), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            "Error:  File " + path + " is too large, skipping.\n");
}

TEST(CrcCalculatorTest, FileCrcReportsAMissingImage) {
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("missing.bin");
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(calculator.FileCrc(path.c_str()), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            "ERROR: unable to open .bin file " + path + "\n");
}

// Reading fewer bytes than the size the file reports must not checksum a
// part of the image as if it were the whole.
TEST(CrcCalculatorTest, FileCrcReportsAShortRead) {
  // sysfs files claim 4096 bytes and deliver only their short text.
  const char* path = "/sys/devices/system/cpu/online";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing";
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(calculator.FileCrc(path), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            std::string("ERROR: unable to read .bin file ") + path + "\n");
}

TEST(CrcCalculatorTest, FileCrcReportsAnImageWhoseSizeIsUnknown) {
  // On tmpfs a directory opens for reading but cannot be seeked to its end.
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP();
  const ScratchDir dir("/dev/shm");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("folder.bin");
  std::filesystem::create_directory(path);
  const CrcCalculator calculator;
  CaptureStdout();
  EXPECT_EQ(calculator.FileCrc(path.c_str()), CrcCalculator::CRC_FAILURE);
  EXPECT_EQ(GetCapturedStdout(),
            "ERROR: unable to read .bin file " + path + "\n");
}

}  // namespace
