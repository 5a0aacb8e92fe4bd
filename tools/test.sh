#!/usr/bin/env bash
# Builds newentryfinder with its tests and runs every test: the unit and
# end-to-end suites of the Linux program (once more under valgrind), both
# Windows programs under wine, the 32-bit one first, the 32-bit Linux
# program, and the 64-bit Arm program (through qemu). Installs what they need. The 32-bit programs run natively where
# the kernel runs 32-bit programs, and otherwise through qemu
# (tools/run-32-bit.py); a 32-bit suite that can run neither way is
# reported as skipped, with the reason, and fails the whole when
# NEF_32_BIT_REQUIRED=1 (as in CI, which installs all it needs).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine \
  wine32:i386 qemu-user-static g++-multilib valgrind fuse3 python3-fusepy \
  strace fusefat exfat-fuse ntfs-3g dosfstools exfatprogs
cmake -S . -B build -G Ninja -DBUILD_TESTING=ON > /dev/null
cmake --build build
if ! grep -q "NEF_WINDOWS_TESTS:INTERNAL=ON" build/CMakeCache.txt; then
  echo "Note: the Windows programs are not built or tested here; install" \
       "g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine64 and wine32:i386 for them."
fi
status=0
ctest --test-dir build --output-on-failure || status=$?
# A suite that could not run here says why; ctest's summary only lists it
# as skipped.
skipped=$(grep -h "^SKIPPED: " build/Testing/Temporary/LastTest.log 2>/dev/null |
          sed 's/^SKIPPED: /Skipped, the 32-bit Windows suite: /' || true)
if [ -n "$skipped" ]; then
  echo "$skipped"
  [ "${NEF_32_BIT_REQUIRED:-0}" = 1 ] && status=1
fi
tools/test-linux-32bit.sh || status=$?
# Debian's g++-multilib and its cross compilers exclude each other: the Arm
# suite, last, installs its compiler in place of g++-multilib.
tools/test-linux-aarch64.sh || status=$?
exit "$status"
