/*
 * Checks the fast ways of computing the checksum against a slow one built from ByteCrc. BitwiseCrc
 * gives the expected value, and Kernels lists what this processor can run, so a kernel it lacks is
 * left out and does not fail. One test covers short lengths at many alignments, the other large
 * buffers.
 */
#include "checksum/crc_calculator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The largest image a run checksums.
constexpr size_t LARGEST_IMAGE = 0x80000;

// The checksum by its bitwise definition, one ByteCrc per byte.
uint32_t BitwiseCrc(const CrcCalculator& calculator, const std::string& data) {
  // Starts at 0 and is returned as it stands, with no final inversion, so empty data gives 0.
  uint32_t crc = 0;
  // Taken as unsigned char, so a byte above 0x7F does not turn negative.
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
  // 0x1FF and 0xFF differ only in bit 8, which must not reach the result.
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

TEST(CrcCalculatorTest,
     KernelsAgreeWithTheDefinitionAtEveryShortLengthAndAlignment) {
  const CrcCalculator calculator;
  // The furthest read starts at offset 63 and takes 600 bytes, ending at 663 of the 664.
  const std::string bytes = RandomBytes(600 + 64, 7);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (auto kernel : Kernels()) {
    for (size_t offset = 0; offset < 64; ++offset) {
      for (size_t length = 0; length <= 600; ++length) {
        // Stops at the first mismatch; each kernel goes through 64 times 601 combinations.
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
  // 32,773 and 100,003 are odd, so a kernel that works in blocks has bytes left over at the end.
  for (size_t length :
       {size_t{4096}, size_t{32768} + 5, size_t{100003}, LARGEST_IMAGE}) {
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

}  // namespace
