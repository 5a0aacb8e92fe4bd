#!/usr/bin/env bash
# Builds the Linux program as a 32-bit program (Debian's multilib compilers)
# and runs the end-to-end suite on it: file offsets past 2 GB must work
# there as on 64-bit systems. Says so and succeeds without running the
# suite where this machine cannot run 32-bit programs.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-multilib
cmake -S . -B build-linux-i386 -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS=-m32 > /dev/null
cmake --build build-linux-i386
program=build-linux-i386/newentryfinder

# The program's own code calls the file functions with 64-bit offsets only
# (fopen64, lseek64, ...): the ones without would fail past 2 GB.
narrow=$(nm -u build-linux-i386/libnef_core.a \
           build-linux-i386/CMakeFiles/newentryfinder.dir/src/run/main.cpp.o |
         awk '{print $2}' | sort -u |
         grep -xE "(fopen|freopen|open|openat|creat|fstat|stat|lstat|lseek|fseeko|ftello|ftruncate|truncate|posix_fadvise|preadv2|pread|readdir)" || true)
if [ -n "$narrow" ]; then
  echo "FAILED: the 32-bit program calls file functions with 32-bit offsets:" $narrow
  exit 1
fi
echo "The 32-bit program calls file functions with 64-bit offsets only."
if ! reason=$("$program" --version 2>&1 > /dev/null); then
  echo "Skipped, the 32-bit Linux suite: this machine cannot run 32-bit" \
       "programs (${reason:-exit status $?})"
  exit 0
fi
python3 tests/e2e/test_e2e.py --program "$program"
