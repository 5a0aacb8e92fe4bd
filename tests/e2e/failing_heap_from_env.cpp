// Linked into a test build of the program together with the heap seam:
// when NEF_FAIL_CALLOC_AT is set to N, the N-th calloc of the run fails;
// when NEF_FAIL_NEW is set, every operator new of the run throws
// std::bad_alloc, as it does when the address space runs out.
#include <cstdlib>
#include <new>

#include "support/alloc_seam.h"

namespace {

const bool callocArmed = [] {
  const char* failAt = std::getenv("NEF_FAIL_CALLOC_AT");
  if (failAt == nullptr) return false;
  alloc_seam::Arm(std::atol(failAt));
  return true;
}();

const bool newFails = std::getenv("NEF_FAIL_NEW") != nullptr;

}  // namespace

void* operator new(std::size_t size) {
  void* block = newFails ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
