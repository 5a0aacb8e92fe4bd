#!/usr/bin/env bash
# Builds newentryfinder with its tests and runs every test: the unit and
# end-to-end suites of the Linux program (once more under valgrind), both
# Windows programs under wine, the 32-bit Linux program, and the 64-bit Arm
# program (through qemu). Installs what they need, once, at the start: every
# package installs beside the others, so a second run installs and removes
# nothing. The 32-bit programs run natively where the kernel runs 32-bit
# programs, and otherwise through qemu (tools/run-32-bit.py); a 32-bit suite
# that can run neither way is reported as skipped, with the reason, and
# fails the whole when NEF_32_BIT_REQUIRED=1 (as in CI, which installs all
# it needs).
#
# Three parts run side by side (tools/parts.sh), each in a build folder of
# its own: this build and its tests (ctest runs them side by side too), the
# 32-bit Linux suite and the Arm suite. Each part's output is in
# build-logs/, shown whole when the part fails; the times of the parts come
# last.
set -euo pipefail
source "$(dirname "$0")/parts.sh"
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine \
  wine32:i386 qemu-user-static g++-12-multilib gcc-12-multilib \
  linux-libc-dev:i386 g++-aarch64-linux-gnu valgrind fuse3 python3-fusepy \
  strace fusefat exfat-fuse ntfs-3g dosfstools exfatprogs

# The Linux program and its tests, and the Windows programs: built, then
# tested, the longest suites first (their COST), as many at once as there
# are cores and one more, since the suites under wine and qemu wait on
# those much of the time.
build_and_test() {
  cmake -S . -B build -G Ninja -DBUILD_TESTING=ON > /dev/null
  cmake --build build
  if ! grep -q "NEF_WINDOWS_TESTS:INTERNAL=ON" build/CMakeCache.txt; then
    echo "Note: the Windows programs are not built or tested here; install" \
         "g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine64 and wine32:i386 for them."
  fi
  local status=0
  ctest --test-dir build --output-on-failure -j "$(($(nproc) + 1))" |
    tee build/ctest.log || status=$?
  # What each suite's topic took (e2e_TOPIC, e2e_valgrind_TOPIC,
  # e2e_windows_i686_TOPIC, ...), beside the parts' times.
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \(e2e[a-z0-9_]*\) .* \([0-9]*\)\.[0-9]* sec$/  \1: \2 s (in ctest)/p' \
    build/ctest.log >> "$PARTS_TIMES"
  # A suite that could not run here says why (each of its topics, the same
  # reason); ctest's summary only lists the topics as skipped.
  local skipped
  skipped=$(grep -h "^SKIPPED: " build/Testing/Temporary/LastTest.log 2>/dev/null |
            sort -u | sed 's/^SKIPPED: /Skipped, the 32-bit Windows suite: /' || true)
  if [ -n "$skipped" ]; then
    echo "$skipped"
    [ "${NEF_32_BIT_REQUIRED:-0}" = 1 ] && status=1
  fi
  return "$status"
}

# The build and its suites are the longest chain (valgrind and the Windows
# suites wait on its build): it goes first, and the other parts take the
# processors it leaves.
start_part tests build_and_test
start_part --behind linux-32bit tools/test-linux-32bit.sh
start_part --behind linux-aarch64 tools/test-linux-aarch64.sh
wait_parts
