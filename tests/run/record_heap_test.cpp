#include "run/record_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "romdb/romdb.h"
#include "test_support.h"

// Builds whose heap is the memory checker's, not the C library's.
#if defined(__SANITIZE_ADDRESS__)
#define NEF_HEAP_REPLACED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NEF_HEAP_REPLACED 1
#endif
#endif

namespace {

// A database file of `bytes` bytes (a hole: only its size matters here),
// opened for reading.
FILE* OpenSizedFile(const ScratchDir& dir, uint64_t bytes) {
  const std::string path = dir.Write("sized.txt", "");
  std::filesystem::resize_file(path, bytes);
  return std::fopen(path.c_str(), "r");
}

TEST(RecordHeapTest, SmallDatabasesAndNonFilesAreLeftToTheHeap) {
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const uint64_t bytes : {uint64_t{0}, uint64_t{4096}, uint64_t{300000}}) {
    FILE* file = OpenSizedFile(dir, bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(ReserveRecordHeap(file)) << bytes << " bytes";
    std::fclose(file);
  }
  FILE* pipe = popen("true", "r");
  ASSERT_NE(pipe, nullptr);
  EXPECT_FALSE(ReserveRecordHeap(pipe));
  pclose(pipe);
}

#if defined(__linux__) && defined(__GLIBC__) && !defined(NEF_HEAP_REPLACED)

// The mapping of the process's memory that holds an address.
struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  std::string flags;  // its VmFlags line
};

Mapping MappingOf(uintptr_t address) {
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  Mapping found;
  bool inMapping = false;
  while (std::getline(maps, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    if (line.find('-') < line.find(' ') &&
        std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inMapping = start <= address && address < end;
      if (inMapping) found = {start, end, ""};
    } else if (inMapping && line.rfind("VmFlags:", 0) == 0) {
      found.flags = line;
    }
  }
  return found;
}

TEST(RecordHeapTest, LargeDatabaseRecordsStartAtAHugePageAdvisedBoundary) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  const ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  FILE* file = OpenSizedFile(dir, uint64_t{1} << 20);
  ASSERT_NE(file, nullptr);
  std::vector<void*> records(10000);  // allocated before the room is made
  ASSERT_TRUE(ReserveRecordHeap(file));
  // The room is reserved once per program.
  EXPECT_FALSE(ReserveRecordHeap(file));
  std::fclose(file);

  // Records first reuse blocks that were freed before (this test program
  // has freed many); then they come from the room, one after the other.
  for (void*& record : records) record = std::calloc(1, sizeof(RomDbEntry));
  const Mapping room = MappingOf(reinterpret_cast<uintptr_t>(records.back()));
  EXPECT_NE(room.flags.find(" hg"), std::string::npos) << room.flags;
  uintptr_t lowest = UINTPTR_MAX;
  size_t firstInRoom = records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(records[i]);
    if (address < room.start || address >= room.end) continue;
    if (firstInRoom == records.size()) firstInRoom = i;
    if (address < lowest) lowest = address;
  }
  EXPECT_LT(firstInRoom, records.size() / 2);
  for (size_t i = firstInRoom; i < records.size(); ++i) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(records[i]);
    ASSERT_TRUE(address >= room.start && address < room.end) << i;
  }
  // Only blocks of a few bytes come between a huge page's boundary and the
  // records.
  EXPECT_LT(lowest % HUGE_PAGE_SIZE, 4096u) << std::hex << lowest;
  for (void* record : records) std::free(record);
}

#endif

}  // namespace
