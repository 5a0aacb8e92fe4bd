#include "romdb/romdb_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// The checksums of the records, sorted, in buckets by their top bits.
// `keys` holds one (checksum, list position, record) key per record, sorted
// by checksum and then by position, so the first key with a checksum names
// the first record in list order that carries it. `bucketStart[b]` is the first
// key whose checksum's top bits are b, and `bucketStart[b + 1]` the end of
// that bucket. There are at least as many buckets as records, so a bucket
// of checksums as they come (spread evenly) holds one or two keys and a
// lookup reads a bucket start and a key or two. However
// the checksums were chosen, building costs at most a sort and a lookup a
// binary search over one bucket: no database makes them quadratic.
//
// With 16-byte keys and 1 to 2 bucket starts of 4 bytes per record it costs
// 20 to 24 bytes per record on 64-bit systems.
struct RomDbIndex {
  struct Key {
    uint32_t crc;
    uint32_t position;
    const RomDbEntry* entry;

    bool operator<(const Key& other) const {
      return crc != other.crc ? crc < other.crc : position < other.position;
    }
  };

  unsigned shift;  // 32 - log2(number of buckets)
  uint32_t* bucketStart;
  Key* keys;
};

namespace {

using IndexKey = RomDbIndex::Key;

uint32_t BucketOf(const RomDbIndex* index, uint32_t crc) {
  return crc >> index->shift;
}

// Places the keys of the records into their buckets, in list order within
// each (a counting sort by bucket), then sorts each bucket.
void FillBuckets(RomDbIndex* index, RomDbEntry* head, uint32_t buckets) {
  // bucketStart[b + 1] counts bucket b; the running sum then makes
  // bucketStart[b] the start of bucket b.
  for (const RomDbEntry* e = head; e != nullptr; e = e->next) {
    ++index->bucketStart[BucketOf(index, e->crc) + 1];
  }
  for (uint32_t b = 0; b < buckets; ++b) {
    index->bucketStart[b + 1] += index->bucketStart[b];
  }
  // Each placement moves its bucket's start on by one, so that afterwards
  // bucketStart[b] holds the end of bucket b: the start of bucket b + 1.
  uint32_t position = 0;
  for (const RomDbEntry* e = head; e != nullptr; e = e->next, ++position) {
    index->keys[index->bucketStart[BucketOf(index, e->crc)]++] = {e->crc,
                                                                  position, e};
  }
  for (uint32_t b = buckets; b > 0; --b) {
    index->bucketStart[b] = index->bucketStart[b - 1];
  }
  index->bucketStart[0] = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    const uint32_t begin = index->bucketStart[b];
    const uint32_t end = index->bucketStart[b + 1];
    if (end - begin > 1) std::sort(index->keys + begin, index->keys + end);
  }
}

}  // namespace

RomDbIndex* RomDbIndexBuild(RomDbEntry* head, int32_t count32) {
  if (count32 <= 0) return nullptr;
  const uint64_t count = static_cast<uint64_t>(count32);
  unsigned bits = 1;
  while ((uint64_t{1} << bits) < count) ++bits;
  const uint64_t buckets = uint64_t{1} << bits;
  const uint64_t bytes = sizeof(RomDbIndex) + count * sizeof(IndexKey) +
                         (buckets + 1) * sizeof(uint32_t);
  if (bytes > SIZE_MAX) return nullptr;
  void* block = std::calloc(1, static_cast<size_t>(bytes));
  if (block == nullptr) return nullptr;

  RomDbIndex* index = static_cast<RomDbIndex*>(block);
  index->shift = 32 - bits;
  index->keys = reinterpret_cast<IndexKey*>(index + 1);
  index->bucketStart = reinterpret_cast<uint32_t*>(index->keys + count);
  FillBuckets(index, head, static_cast<uint32_t>(buckets));
  return index;
}

const RomDbEntry* RomDbIndexFind(const RomDbIndex* index, uint32_t crc) {
  const uint32_t bucket = BucketOf(index, crc);
  const IndexKey* const end = index->keys + index->bucketStart[bucket + 1];
  const IndexKey* key = index->keys + index->bucketStart[bucket];
  // Nearly every bucket holds a key or two: a walk. A crowded one is
  // searched by halves.
  if (end - key > 8) {
    key = std::lower_bound(key, end, IndexKey{crc, 0, nullptr});
  }
  while (key != end && key->crc < crc) ++key;
  return key != end && key->crc == crc ? key->entry : nullptr;
}

void RomDbIndexFree(RomDbIndex* index) { std::free(index); }
