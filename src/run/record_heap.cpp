#include "run/record_heap.h"

#if defined(__linux__) && defined(__GLIBC__)

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// A database line of typical length (40 to 60 characters) becomes a record
// and an index entry that take 2 to 3 times its bytes.
constexpr uint64_t RECORD_BYTES_PER_FILE_BYTE = 3;
// Records that fill half a huge page save hundreds of faults for one.
constexpr uint64_t MIN_RECORD_BYTES = HUGE_PAGE_SIZE / 2;
// Room reserved at most. Blocks up to this size plus a huge page must come
// from the heap itself (not from a mapping of their own), which the C
// library allows up to 4 MB times the size of a long; larger databases have
// their first records in huge pages and the rest in ordinary ones.
constexpr uint64_t MAX_ROOM =
    (uint64_t{4} << 20) * sizeof(long) - (uint64_t{4} << 20);

// The block that keeps the records off the unaligned start of the room. It
// is never touched beyond its header, so it takes no memory of its own.
void* alignmentSpacer = nullptr;

constexpr uintptr_t HUGE_PAGE_MASK = static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1);

uintptr_t AlignUp(uintptr_t address) {
  return (address + HUGE_PAGE_MASK) & ~HUGE_PAGE_MASK;
}

uintptr_t AlignDown(uintptr_t address) { return address & ~HUGE_PAGE_MASK; }

}  // namespace

bool ReserveRecordHeap(FILE* database) {
  struct stat status;
  if (fstat(fileno(database), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  const uint64_t recordBytes =
      static_cast<uint64_t>(status.st_size) * RECORD_BYTES_PER_FILE_BYTE;
  if (recordBytes < MIN_RECORD_BYTES || alignmentSpacer != nullptr)
    return false;
  // One huge page more at each end: the start of the room is aligned up to
  // a boundary and its end down.
  const uint64_t room64 = recordBytes + 2 * HUGE_PAGE_SIZE;
  const size_t room =
      static_cast<size_t>(room64 < MAX_ROOM ? room64 : MAX_ROOM);

  // A block of `room` bytes is taken from the heap (not given a mapping of
  // its own) and, once freed, stays with the heap (is not trimmed off).
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(room + HUGE_PAGE_SIZE)) == 0 ||
      mallopt(M_TRIM_THRESHOLD, static_cast<int>(room + HUGE_PAGE_SIZE)) == 0) {
    return false;
  }
  char* const block = static_cast<char*>(std::malloc(room));
  if (block == nullptr) return false;

  // Only a block inside the program's break is part of the heap that the
  // following small blocks come from; a replaced allocator (a memory
  // checker's) hands out memory elsewhere.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t end = start + room;
  const uintptr_t first = AlignUp(start);
  const uintptr_t last = AlignDown(end);
  const bool inHeap = end <= reinterpret_cast<uintptr_t>(sbrk(0));
  const bool advised =
      inHeap && last > first &&
      madvise(block + (first - start), last - first, MADV_HUGEPAGE) == 0;
  std::free(block);
  if (!advised) return false;

  // The freed room is the top of the heap again, and blocks are carved
  // from its start: the spacer takes the part before the first huge page.
  alignmentSpacer = std::malloc(first - start);
  return alignmentSpacer != nullptr;
}

#else

bool ReserveRecordHeap(FILE* /*database*/) { return false; }

#endif
