// Linked into a test build of the program together with the heap seam:
// when NEF_FAIL_CALLOC_AT is set to N, the N-th calloc of the run fails.
#include <cstdlib>

#include "support/alloc_seam.h"

namespace {

const bool armed = [] {
  const char* failAt = std::getenv("NEF_FAIL_CALLOC_AT");
  if (failAt == nullptr) return false;
  alloc_seam::Arm(std::atol(failAt));
  return true;
}();

}  // namespace
