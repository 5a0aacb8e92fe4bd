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
# Where the kernel runs no 32-bit programs the suite runs through qemu-user,
# where a process with several threads calling the system at once falls
# over: there it runs a build of the same sources without helper threads,
# and says so (tests/e2e/support.py).
without_helpers=()
if ! "$program" --version > /dev/null 2>&1 ||
   [ "${NEF_32_BIT_BY_QEMU:-0}" = 1 ]; then
  cmake -S . -B build-linux-i386-no-helpers -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS=-m32 -DNEF_HELPER_THREADS=OFF > /dev/null
  cmake --build build-linux-i386-no-helpers
  without_helpers=(--program-without-helpers
                   build-linux-i386-no-helpers/newentryfinder)
fi
# The topics of the suite, two at a time and the longest first (their
# weights in cmake/EndToEndTopics.cmake), since much of their time is spent
# waiting; each one's output is kept and shown once it has ended. All of
# them fail or are skipped alike where this machine cannot run the program.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run_topic() {
  local status=0
  python3 tools/run-32-bit.py "$program" --version -- \
    python3 "tests/e2e/test_$1.py" --program "$program" \
    "${without_helpers[@]}" > "$logs/$1.log" 2>&1 || status=$?
  echo "$status" > "$logs/$1.status"
}
topics=$(sed -n '/^set(NEF_E2E_TOPICS/,/)/p' cmake/EndToEndTopics.cmake |
         grep -o '[a-z_]*:[0-9][0-9]*' | sort -t: -k2 -rn | cut -d: -f1)
for topic in $topics; do
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
  run_topic "$topic" &
done
wait
failed=0
for topic in $topics; do
  cat "$logs/$topic.log"
  status=$(cat "$logs/$topic.status")
  if [ "$status" -eq 77 ]; then
    echo "Skipped, the 32-bit Linux suite (see SKIPPED above)."
    [ "${NEF_32_BIT_REQUIRED:-0}" = 1 ] && exit 1
    exit 0
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAILED: tests/e2e/test_$topic.py on the 32-bit program (status $status)"
    failed=1
  fi
done
exit "$failed"
