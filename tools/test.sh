#!/usr/bin/env bash
# Builds newentryfinder with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja -DBUILD_TESTING=ON > /dev/null
cmake --build build
ctest --test-dir build --output-on-failure
