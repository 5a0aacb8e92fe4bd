// A test-only seam over the heap: executables linked with
//   -Wl,--wrap=calloc -Wl,--wrap=free
// send every calloc and free of their own code (the database module
// included) through here, so a test can make one chosen calloc fail and
// check that every block it handed out came back.
#ifndef NEWENTRYFINDER_TESTS_SUPPORT_ALLOC_SEAM_H_
#define NEWENTRYFINDER_TESTS_SUPPORT_ALLOC_SEAM_H_

namespace alloc_seam {

// Starts counting callocs afresh; the `failAt`-th one from now (1-based)
// returns null. 0 fails none.
void Arm(long failAt);
// Stops failing and counting.
void Disarm();
// The callocs seen since Arm, the failed one included.
long Calls();
// Blocks handed out since Arm and not freed yet.
long Live();

}  // namespace alloc_seam

#endif  // NEWENTRYFINDER_TESTS_SUPPORT_ALLOC_SEAM_H_
