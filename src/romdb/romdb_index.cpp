#include "romdb/romdb_index.h"

#include <cstdint>
#include <cstdlib>

// An open-addressing hash table with linear probing. Each slot holds a
// checksum and the list position (plus 1; 0 is an empty slot) of the first
// record that carries it; `entries` holds the records in list order. With
// 8-byte slots and 1.5 to 3 slots per record it costs 20 to 32 bytes per
// record on 64-bit systems, and a lookup rarely reads more than one or two
// slots.
namespace {

struct IndexSlot {
  uint32_t crc;
  uint32_t position;
};

}  // namespace

struct RomDbIndex {
  unsigned shift;  // 32 - log2(number of slots)
  uint32_t mask;   // number of slots - 1
  RomDbEntry** entries;
  IndexSlot* slots;
};

namespace {

// Multiplicative hashing takes the top bits of the product, so checksums
// that differ only in their high bits still spread over the table.
uint32_t SlotOf(const RomDbIndex* index, uint32_t crc) {
  return static_cast<uint32_t>((crc * 2654435769u) >> index->shift);
}

}  // namespace

RomDbIndex* RomDbIndexBuild(RomDbEntry* head, int32_t count32) {
  if (count32 <= 0) return nullptr;
  const uint64_t count = static_cast<uint64_t>(count32);
  unsigned bits = 1;
  while ((uint64_t{1} << bits) < count + count / 2 + 1) ++bits;
  if (bits > 31) return nullptr;
  const uint64_t slots = uint64_t{1} << bits;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of record pointers
  const uint64_t bytes = sizeof(RomDbIndex) + count * sizeof(RomDbEntry*) +
                         slots * sizeof(IndexSlot);
  if (bytes > SIZE_MAX) return nullptr;
  void* block = std::calloc(1, static_cast<size_t>(bytes));
  if (block == nullptr) return nullptr;

  RomDbIndex* index = static_cast<RomDbIndex*>(block);
  index->shift = 32 - bits;
  index->mask = static_cast<uint32_t>(slots - 1);
  index->entries = reinterpret_cast<RomDbEntry**>(index + 1);
  index->slots = reinterpret_cast<IndexSlot*>(index->entries + count);
  uint32_t position = 0;
  for (RomDbEntry* entry = head; entry != nullptr; entry = entry->next) {
    index->entries[position++] = entry;
    uint32_t slot = SlotOf(index, entry->crc);
    while (index->slots[slot].position != 0 &&
           index->slots[slot].crc != entry->crc) {
      slot = (slot + 1) & index->mask;
    }
    // A checksum already present keeps its earlier record.
    if (index->slots[slot].position == 0) {
      index->slots[slot] = {entry->crc, position};
    }
  }
  return index;
}

const RomDbEntry* RomDbIndexFind(const RomDbIndex* index, uint32_t crc) {
  for (uint32_t slot = SlotOf(index, crc); index->slots[slot].position != 0;
       slot = (slot + 1) & index->mask) {
    if (index->slots[slot].crc == crc) {
      return index->entries[index->slots[slot].position - 1];
    }
  }
  return nullptr;
}

void RomDbIndexFree(RomDbIndex* index) { std::free(index); }
