#!/usr/bin/env bash
# Builds the Linux program as a 32-bit program and runs the end-to-end suite
# on it: file offsets past 2 GB must work there as on 64-bit systems. The
# compiler is the system's g++ with -m32, from g++-12-multilib,
# gcc-12-multilib and the 32-bit kernel headers: unlike Debian's
# g++-multilib, they install beside the Arm cross compiler. Where the kernel
# refuses 32-bit programs the suite runs through qemu (tools/run-32-bit.py);
# where that is impossible too it says why and is skipped, which fails when
# NEF_32_BIT_REQUIRED=1 (CI installs all it needs).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-12-multilib gcc-12-multilib linux-libc-dev:i386 \
  qemu-user-static
cmake -S . -B build-linux-i386 -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS=-m32 > /dev/null
cmake --build build-linux-i386
program=build-linux-i386/newentryfinder

# The program's own code calls the file functions with 64-bit offsets only
# (fopen64, lseek64, ...): the ones without would fail past 2 GB.
narrow=$(nm -u build-linux-i386/libnef_core.a \
           build-linux-i386/CMakeFiles/newentryfinder.dir/src/app/main.cpp.o |
         awk '{print $2}' | sort -u |
         grep -xE "(fopen|freopen|open|openat|creat|fstat|stat|lstat|lseek|fseeko|ftello|ftruncate|truncate|posix_fadvise|preadv2|pread|readdir)" || true)
if [ -n "$narrow" ]; then
  echo "FAILED: the 32-bit program calls file functions with 32-bit offsets:" $narrow
  exit 1
fi
echo "The 32-bit program calls file functions with 64-bit offsets only."
# Each topic of the suite, one after the other; all of them fail or are
# skipped alike where this machine cannot run the program.
failed=0
for suite in tests/e2e/test_*.py; do
  status=0
  python3 tools/run-32-bit.py "$program" --version -- \
    python3 "$suite" --program "$program" || status=$?
  if [ "$status" -eq 77 ]; then
    echo "Skipped, the 32-bit Linux suite (see SKIPPED above)."
    [ "${NEF_32_BIT_REQUIRED:-0}" = 1 ] && exit 1
    exit 0
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $suite on the 32-bit program (status $status)"
    failed=1
  fi
done
exit "$failed"
