// Heap room for the database's records.
//
// The database holds one small heap block per line, and a large database
// fills megabytes of fresh heap. Each 4 KB page of it costs a page fault at
// its first touch, and on virtual machines a fault costs microseconds: for
// a database of 20,000 lines that is most of the time its load takes. Where
// the system offers transparent huge pages, one fault brings in 2 MB.
#ifndef NEWENTRYFINDER_RUN_RECORD_HEAP_H_
#define NEWENTRYFINDER_RUN_RECORD_HEAP_H_

#include <cstdint>
#include <cstdio>

// The size of the pages that ReserveRecordHeap asks for.
constexpr uint64_t HUGE_PAGE_SIZE = uint64_t{2} << 20;

// Readies the heap for the records of the database file open as `database`
// (which it does not read from or move in): grows the heap by room for them
// at once, asks the system to back that room with huge pages, and makes the
// blocks allocated next start at a huge page's boundary. Does nothing, and
// returns false, where that is not possible (any system but Linux with the GNU
// C library, or a heap that some tool has replaced) or not worth it (a database
// whose records would not fill half a huge page). Only the pages touched count
// towards the program's memory: at most one huge page more than the records
// use.
bool ReserveRecordHeap(FILE* database);

#endif  // NEWENTRYFINDER_RUN_RECORD_HEAP_H_
