#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for SECONDS
# (default 60) on a copy of its seed corpus. Fails on any finding; the input
# that found it is left in build-fuzz/artifacts/ (copy it to
# fuzz/regressions/<target>/ so that the test suite replays it).
#   tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

tools/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNEF_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz

mkdir -p build-fuzz/artifacts
for target in romdb_load check_run append_plan; do
  corpus=$(mktemp -d)
  cp fuzz/corpus/$target/* "$corpus"/
  echo "Fuzzing $target for $seconds s"
  log=build-fuzz/artifacts/$target.log
  status=0
  # -close_fd_mask=1 silences the run's progress on standard output.
  build-fuzz/fuzz/${target}_fuzzer -max_total_time="$seconds" -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/$target- \
    "$corpus" > "$log" 2>&1 || status=$?
  rm -rf "$corpus"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "FAILED: $target found a fault (exit status $status)"
    exit 1
  fi
  grep -a -E "^stat::(number_of_executed_units|new_units_added)|^#[0-9]+[[:space:]]+DONE" "$log"
done
