#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for SECONDS
# (default 60) on a copy of its seed corpus, all at once. Fails on any
# finding; the input that found it is left in build-fuzz/artifacts/ (copy
# it to fuzz/regressions/<target>/ so that the test suite replays it).
#   tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

tools/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNEF_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz

# The targets side by side, each on a copy of its seed corpus.
mkdir -p build-fuzz/artifacts
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
targets=(romdb_load check_run check_folder append_plan rename_plan)
pids=()
for target in "${targets[@]}"; do
  mkdir "$top/$target"
  cp fuzz/corpus/$target/* "$top/$target"/
  echo "Fuzzing $target for $seconds s"
  # -close_fd_mask=1 silences the run's progress on standard output.
  build-fuzz/fuzz/${target}_fuzzer -max_total_time="$seconds" -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/$target- \
    "$top/$target" > "build-fuzz/artifacts/$target.log" 2>&1 &
  pids+=("$!")
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=build-fuzz/artifacts/$target.log
  status=0
  wait "${pids[$i]}" || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "FAILED: $target found a fault (exit status $status)"
    failed=1
    continue
  fi
  echo "$target:"
  grep -a -E "^stat::(number_of_executed_units|new_units_added)|^#[0-9]+[[:space:]]+DONE" "$log"
done
exit "$failed"
