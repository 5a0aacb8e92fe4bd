// The lookup index of the database module: finds the first record in file
// order that carries a checksum, in about the same time whatever the size
// of the database, and bounded whatever checksums a database was made of.
// Private to the module; RomDb holds one and RomDbFree releases it.
#ifndef NEWENTRYFINDER_ROMDB_ROMDB_INDEX_H_
#define NEWENTRYFINDER_ROMDB_ROMDB_INDEX_H_

#include <cstdint>

#include "romdb/romdb.h"

// Builds the index of the `count` records of the list that starts at
// `head`, in one heap block. Returns null when that block cannot be had or
// the list is empty. The records must stay in place while the index is in
// use.
RomDbIndex* RomDbIndexBuild(RomDbEntry* head, int32_t count);

// The first record, in list order, whose crc equals `crc`, or null.
const RomDbEntry* RomDbIndexFind(const RomDbIndex* index, uint32_t crc);

// Releases `index`; null is allowed.
void RomDbIndexFree(RomDbIndex* index);

#endif  // NEWENTRYFINDER_ROMDB_ROMDB_INDEX_H_
