#!/usr/bin/env bash
# The committed format (.clang-format) on every C++ file, then cppcheck and
# clang-tidy (checks in .clang-tidy) over the program's sources; fails on any
# finding.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh cppcheck clang-tidy clang-format
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "clang-format: clean"
cmake -S . -B build-static -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
# The header the build writes (the commit), which the sources include.
cmake --build build-static --target build_info > /dev/null

cppcheck --enable=warning,style,performance,portability --std=c++17 \
  --error-exitcode=1 --inline-suppr --quiet -I src src
echo "cppcheck: clean"
clang-tidy --quiet -p build-static src/*/*.cpp 2> /dev/null
echo "clang-tidy: clean"
