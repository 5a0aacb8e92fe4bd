#!/usr/bin/env bash
# Builds newentryfinder with its tests and runs every test. When Debian's
# mingw-w64 compilers and wine are installed, that includes building the
# Windows programs and running the end-to-end suite on both, the 32-bit one
# first (reported as skipped, with the reason, where wine32 is missing or
# the machine cannot run 32-bit programs).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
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
grep -h "^SKIPPED: " build/Testing/Temporary/LastTest.log 2>/dev/null |
  sed 's/^SKIPPED: /Skipped, the 32-bit Windows suite: /' || true
exit "$status"
