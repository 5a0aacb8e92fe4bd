/*
 * While armed, the wrapped calloc counts calls and keeps each block it hands out in a set until
 * the wrapped free removes it.
 */
#include "support/alloc_seam.h"

#include <cstddef>
#include <cstdlib>
#include <unordered_set>

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void __real_free(void* block);

namespace {

bool armed = false;
long failAt = 0;
long calls = 0;
// Allocated with operator new, which does not come back through the
// wrapped calloc.
std::unordered_set<void*>& LiveBlocks() {
  // Never deleted, so a free during program exit can still use it.
  static auto* blocks = new std::unordered_set<void*>;
  return *blocks;
}

}  // namespace

namespace alloc_seam {

void Arm(long failAtCall) {
  armed = true;
  failAt = failAtCall;
  calls = 0;
  LiveBlocks().clear();
}

void Disarm() { armed = false; }

long Calls() { return calls; }

long Live() { return static_cast<long>(LiveBlocks().size()); }

}  // namespace alloc_seam

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (!armed) return __real_calloc(count, size);
  // With failAt 2, calls 1 and 3 go through and call 2 returns null.
  if (++calls == failAt) return nullptr;
  void* block = __real_calloc(count, size);
  if (block != nullptr) LiveBlocks().insert(block);
  return block;
}

extern "C" void __wrap_free(void* block) {
  // Null, or a block from before Arm, is not in the set and changes nothing.
  if (armed) LiveBlocks().erase(block);
  __real_free(block);
}
