#!/usr/bin/env bash
# Builds newentryfinder and runs it in examples/, then shows what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF > /dev/null
cmake --build build

cd examples
status=0
../build/newentryfinder || status=$?
echo
echo "(exit status $status: the tool always ends with 1)"
echo "--- examples/NEWDBENTRIES.TXT ---"
cat NEWDBENTRIES.TXT
