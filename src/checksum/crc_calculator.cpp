#include "checksum/crc_calculator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define NEF_HAVE_FOLDING 1
#include <immintrin.h>
#endif

namespace {

// One image is read whole into this buffer, so checksumming allocates
// nothing per image. It is static rather than on the stack because half a
// megabyte is too much for the 1 MB default stack of a Windows program. The
// one byte beyond the largest image lets the read tell an image that
// holds more than its measured size.
unsigned char imageBuffer[CrcCalculator::MAX_IMAGE_SIZE + 1];

// What tells one version of a file from another, as the open file reports
// it: its size and the times of its last change.
struct FileVersion {
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds (on Windows 100-nanosecond units)
  int64_t changed = 0;   // nanoseconds; not kept on Windows
  bool operator==(const FileVersion& other) const {
    return size == other.size && modified == other.modified &&
           changed == other.changed;
  }
};

// The version of the image open as `fd`, when it is a regular file; false
// for anything else. Only a regular file is ever read: a device opened
// under an image's name (on Windows GAMES\CON.BIN is the console,
// GAMES\COM1.BIN a serial port) would wait for input for ever, and a folder
// or a FIFO holds no image. Decided on the open file, before any read.
bool RegularFileVersion(int fd, FileVersion* version) {
#ifdef _WIN32
  const intptr_t handle = _get_osfhandle(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == -1 ||
      GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  version->size =
      (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  version->modified = static_cast<int64_t>(
      (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
#else
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  version->size = static_cast<uint64_t>(status.st_size);
  version->modified =
      int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  version->changed =
      int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
#endif
  return true;
}

// One read call of up to `length` bytes, retried when a signal cut it off
// before anything was read. Returns the number of bytes read (0 at the end
// of the file), or -1 after an error.
long long ReadSome(int fd, unsigned char* buffer, size_t length) {
  long long got;
  do {
#ifdef _WIN32
    got = _read(fd, buffer, static_cast<unsigned>(length));
#else
    got = read(fd, buffer, length);
#endif
  } while (got == -1 && errno == EINTR);
  return got;
}

// Reads an image of `size` bytes into `buffer` (room for `size` + 1). A
// read may deliver fewer bytes than asked before the end (network shares,
// FUSE file systems, a signal), so reading goes on until the size is
// reached or the file ends. Each read asks for one byte past the size: a file
// that grew meanwhile shows that byte wherever a read returns all there is (as
// every local disk does), and the read that completes the image also tells its
// end, so a whole image costs one read there, not two.
CrcCalculator::ImageResult ReadWholeImage(int fd, unsigned char* buffer,
                                          size_t size) {
  using Result = CrcCalculator::ImageResult;
  // At least one read, even for an empty image: a pseudo-file whose size
  // reads 0 must really end there.
  size_t total = 0;
  do {
    const long long got = ReadSome(fd, buffer + total, size + 1 - total);
    if (got < 0) return Result::READ_ERROR;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  } while (total < size);
  return total == size ? Result::OK : Result::NOT_WHOLE;
}

// Reads the image open as `fd` into imageBuffer when it is a regular file
// of at most MAX_IMAGE_SIZE bytes; `*size` is then its size. An image that
// ends sooner than its size (it shrank meanwhile, or a read error) or goes
// on past it (it grew, or it is a pseudo-file whose size reads 0) would
// checksum something other than the whole image, so it is a failure
// instead. So is one overwritten while it was read in pieces (a new version
// copied over it, of the same size): its bytes would be of neither
// version. The file is asked again after the read (unless `check` says
// not to): a card or share may deliver one read call in several requests,
// and an overwrite can fall between them.
CrcCalculator::ImageResult ReadImage(int fd, size_t* size,
                                     CrcCalculator::ChangeCheck check) {
  FileVersion before;
  if (!RegularFileVersion(fd, &before)) {
    return CrcCalculator::ImageResult::NOT_REGULAR;
  }
  if (before.size > CrcCalculator::MAX_IMAGE_SIZE) {
    return CrcCalculator::ImageResult::TOO_LARGE;
  }
  *size = static_cast<size_t>(before.size);
  const CrcCalculator::ImageResult result =
      ReadWholeImage(fd, imageBuffer, *size);
  FileVersion after;
  if (result == CrcCalculator::ImageResult::OK &&
      check == CrcCalculator::ChangeCheck::AFTER_READ &&
      !(RegularFileVersion(fd, &after) && after == before)) {
    return CrcCalculator::ImageResult::NOT_WHOLE;
  }
  return result;
}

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
    if (remainder >> 32) remainder ^= modulus;
  }
  return static_cast<uint64_t>(ReverseBits(static_cast<uint32_t>(remainder)))
         << 1;
}

#ifdef NEF_HAVE_FOLDING
#define NEF_FOLDING_TARGET __attribute__((target("pclmul,sse2")))

// Multiplies the two halves of `x` by the two multipliers in `k` and adds
// the 128 bits of message that follow them.
NEF_FOLDING_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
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
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x0 = Fold(x0, across512, Load(p));
    x1 = Fold(x1, across512, Load(p + 16));
    x2 = Fold(x2, across512, Load(p + 32));
    x3 = Fold(x3, across512, Load(p + 48));
  }
  x0 = Fold(x0, across128, x1);
  x0 = Fold(x0, across128, x2);
  x0 = Fold(x0, across128, x3);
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
    crc = Sliced(0, folded, sizeof(folded));
  }
#endif
  return Sliced(crc, data, length);
}

int CrcCalculator::OpenImage(const char* path) {
#ifdef _WIN32
  return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
  return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

void CrcCalculator::CloseImage(int fd) {
  if (fd == NO_IMAGE) return;
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

uint32_t CrcCalculator::FileCrc(const char* path) const {
  return FileCrc(OpenImage(path), path);
}

CrcCalculator::ImageResult CrcCalculator::ImageCrc(int fd, uint32_t* crc,
                                                   ChangeCheck check) const {
  if (fd == NO_IMAGE) return ImageResult::NOT_OPENED;
  size_t size = 0;
  const ImageResult result = ReadImage(fd, &size, check);
  const int error = errno;
  CloseImage(fd);
  errno = error;
  if (result == ImageResult::OK) *crc = BufferCrc(imageBuffer, size);
  return result;
}

CrcCalculator::ImageResult CrcCalculator::StreamCrc(int fd,
                                                    uint32_t* crc) const {
  // One byte past the largest image tells a stream that is too long.
  size_t total = 0;
  for (;;) {
    const long long got =
        ReadSome(fd, imageBuffer + total, sizeof(imageBuffer) - total);
    if (got < 0) return ImageResult::READ_ERROR;
    if (got == 0) break;
    total += static_cast<size_t>(got);
    if (total > MAX_IMAGE_SIZE) return ImageResult::TOO_LARGE;
  }
  *crc = BufferCrc(imageBuffer, total);
  return ImageResult::OK;
}

uint32_t CrcCalculator::FileCrc(int fd, const char* shownPath,
                                ChangeCheck check) const {
  uint32_t crc = CRC_FAILURE;
  switch (ImageCrc(fd, &crc, check)) {
    case ImageResult::OK:
      return crc;
    case ImageResult::NOT_OPENED:
      std::printf("ERROR: unable to open .bin file %s\n", shownPath);
      break;
    case ImageResult::TOO_LARGE:
      std::printf("Error:  File %s is too large, skipping.\n", shownPath);
      break;
    case ImageResult::NOT_REGULAR:
    case ImageResult::READ_ERROR:
    case ImageResult::NOT_WHOLE:
      std::printf("ERROR: unable to read .bin file %s\n", shownPath);
      break;
  }
  return CRC_FAILURE;
}
