/*
 * Computes a bit-reflected 32-bit CRC through kernels that hand their leftovers down: Folding
 * shrinks long input to 16 bytes and passes those, then the tail, to Sliced, which takes 8 bytes
 * at a time and leaves the last 0 to 7 to Bytewise. The running value is carried across these
 * handovers, so the kernels agree on the result. The constructor fills the tables and multipliers
 * they read, and the checksum methods are const and leave them unchanged.
 */
#include "checksum/crc_calculator.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define NEF_HAVE_FOLDING 1
#include <immintrin.h>
#endif

namespace {

// Mirrors the word, bit 0 going to bit 31: the reflected polynomial 0xA0000001 becomes 0x80000005.
uint32_t ReverseBits(uint32_t value) {
  uint32_t reversed = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((value >> bit) & 1u) reversed |= 1u << (31 - bit);
  }
  return reversed;
}

// x^n modulo the polynomial, bit-reflected and shifted left by one, as the
// reflected carry-less multiplication wants its multipliers.
uint64_t FoldConstant(unsigned n) {
  // The polynomial most significant bit first, with its x^32 term.
  const uint64_t modulus =
      (uint64_t{1} << 32) | ReverseBits(CrcCalculator::POLYNOMIAL);
  uint64_t remainder = 1;
  for (unsigned i = 0; i < n; ++i) {
    remainder <<= 1;
    // Reducing as soon as the x^32 term appears keeps the remainder within 32 bits before the next
    // shift.
    if (remainder >> 32) remainder ^= modulus;
  }
  // The final shift can set bit 32, hence the 64-bit result: n = 0 gives 0x100000000.
  return static_cast<uint64_t>(ReverseBits(static_cast<uint32_t>(remainder)))
         << 1;
}

#ifdef NEF_HAVE_FOLDING
// Lets the marked functions use these instructions whatever the rest of the file is compiled for.
// A processor without them cannot execute the code, so Supported must have said yes before a call
// gets here.
#define NEF_FOLDING_TARGET __attribute__((target("pclmul,sse2")))

// Multiplies the two halves of `x` by the two multipliers in `k` and adds
// the 128 bits of message that follow them.
NEF_FOLDING_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  // Selector 0x00 multiplies the low halves, 0x11 the high ones. The low half holds the earlier 8
  // message bytes, which lie 64 bits further from the end, so its multiplier has the exponent that
  // is larger by 64.
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

NEF_FOLDING_TARGET inline __m128i Load(const unsigned char* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// Folds a message of at least 64 bytes, 64 and then 16 bytes at a time,
// down to 16 bytes with the same checksum (from a running value of 0).
// Leaves `*data` and `*length` at what is left.
NEF_FOLDING_TARGET void FoldTo16Bytes(uint32_t crc, const unsigned char** data,
                                      size_t* length,
                                      const uint64_t constants[4],
                                      unsigned char folded[16]) {
  const unsigned char* p = *data;
  size_t n = *length;
  const __m128i across512 =
      _mm_set_epi64x(static_cast<long long>(constants[1]),
                     static_cast<long long>(constants[0]));
  const __m128i across128 =
      _mm_set_epi64x(static_cast<long long>(constants[3]),
                     static_cast<long long>(constants[2]));
  // A running value enters as if it were added to the first 4 bytes.
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  // `n` is unsigned: with fewer than 64 bytes the first subtraction would wrap, and the loop would
  // run past the data.
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x0 = Fold(x0, across512, Load(p));
    x1 = Fold(x1, across512, Load(p + 16));
    x2 = Fold(x2, across512, Load(p + 32));
    x3 = Fold(x3, across512, Load(p + 48));
  }
  // The four lanes hold adjacent 16-byte blocks, so they must be merged in message order, each
  // fold moving the sum 128 bits on.
  x0 = Fold(x0, across128, x1);
  x0 = Fold(x0, across128, x2);
  x0 = Fold(x0, across128, x3);
  // For 100 bytes, 64 are loaded above, two steps here take 32 more, and 4 are left for the
  // caller.
  for (; n >= 16; p += 16, n -= 16) x0 = Fold(x0, across128, Load(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x0);
  *data = p;
  *length = n;
}
#endif

}  // namespace

CrcCalculator::CrcCalculator() : table_(), sliceTable_(), foldConstants_() {
  for (uint32_t i = 0; i < 256; ++i) {
    table_[i] = ByteCrc(i, POLYNOMIAL, 0);
  }
  // Needs table_ complete, since a step may look up any entry. Each step runs one more zero byte
  // through the checksum, so the slices must be filled in ascending order.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = table_[i];
    for (auto& slice : sliceTable_) {
      crc = (crc >> 8) ^ table_[crc & 0xFFu];
      slice[i] = crc;
    }
  }
  foldConstants_[0] = FoldConstant(4 * 128 + 32);
  foldConstants_[1] = FoldConstant(4 * 128 - 32);
  foldConstants_[2] = FoldConstant(128 + 32);
  foldConstants_[3] = FoldConstant(128 - 32);
  fastestKernel_ =
      Supported(Kernel::FOLDING) ? Kernel::FOLDING : Kernel::SLICED;
}

uint32_t CrcCalculator::ByteCrc(uint32_t byteValue, uint32_t polynomial,
                                uint32_t crc) const {
  // Takes the message bits lowest first. For byte 0x80 from 0 only the last bit differs, so
  // table_[128] is the polynomial itself.
  for (int bit = 0; bit < 8; ++bit) {
    const bool differs = ((byteValue >> bit) & 1u) != (crc & 1u);
    crc >>= 1;
    if (differs) crc ^= polynomial;
  }
  return crc;
}

bool CrcCalculator::Supported(Kernel kernel) {
#ifdef NEF_HAVE_FOLDING
  if (kernel != Kernel::FOLDING) return true;
  return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("pclmul");
#else
  return kernel == Kernel::BYTEWISE || kernel == Kernel::SLICED;
#endif
}

uint32_t CrcCalculator::BufferCrc(const unsigned char* data, size_t length,
                                  Kernel kernel) const {
  switch (kernel) {
    case Kernel::BYTEWISE:
      return Bytewise(0, data, length);
    case Kernel::SLICED:
      return Sliced(0, data, length);
    case Kernel::FOLDING:
      return Folding(0, data, length);
  }
  // Reached only when `kernel` holds a value that is no enumerator.
  return Bytewise(0, data, length);
}

uint32_t CrcCalculator::Bytewise(uint32_t crc, const unsigned char* data,
                                 size_t length) const {
  for (size_t i = 0; i < length; ++i) {
    crc = (crc >> 8) ^ table_[(crc ^ data[i]) & 0xFFu];
  }
  return crc;
}

uint32_t CrcCalculator::Sliced(uint32_t crc, const unsigned char* data,
                               size_t length) const {
  for (; length >= 8; data += 8, length -= 8) {
    // Bytes in memory order, whatever the processor's byte order.
    const uint32_t low =
        crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
               uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    // A byte's table follows from how many bytes of the block come after it: data[0] has 7 and
    // takes sliceTable_[6], data[7] has none and takes table_.
    crc = sliceTable_[6][low & 0xFFu] ^ sliceTable_[5][(low >> 8) & 0xFFu] ^
          sliceTable_[4][(low >> 16) & 0xFFu] ^ sliceTable_[3][low >> 24] ^
          sliceTable_[2][data[4]] ^ sliceTable_[1][data[5]] ^
          sliceTable_[0][data[6]] ^ table_[data[7]];
  }
  return Bytewise(crc, data, length);
}

uint32_t CrcCalculator::Folding(uint32_t crc, const unsigned char* data,
                                size_t length) const {
#ifdef NEF_HAVE_FOLDING
  if (length >= 64) {
    unsigned char folded[16];
    FoldTo16Bytes(crc, &data, &length, foldConstants_, folded);
    // Starts from 0 because `crc` is already mixed into the folded bytes; the result then carries
    // on over the tail.
    crc = Sliced(0, folded, sizeof(folded));
  }
#endif
  return Sliced(crc, data, length);
}
