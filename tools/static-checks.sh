#!/usr/bin/env bash
# The committed format (.clang-format) on every C++ file, then cppcheck and
# clang-tidy (checks in .clang-tidy) over the program's sources; fails on any
# finding.
#   static-checks.sh [--portable | --windows]
# --portable: all but clang-tidy on the Windows source file, which needs the
# mingw-w64 headers; --windows: that alone. Both by default.
set -euo pipefail
cd "$(dirname "$0")/.."

portable_checks() {
  tools/install-deps.sh cppcheck clang-tidy clang-format
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
  echo "clang-format: clean"
  cmake -S . -B build-static -G Ninja -DBUILD_TESTING=OFF \
    -DNEF_UNITY_BUILD=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
  # The header the build writes (the commit), which the sources include.
  cmake --build build-static --target build_info > /dev/null

  cppcheck --enable=warning,style,performance,portability --std=c++17 \
    --error-exitcode=1 --inline-suppr --quiet -I src src
  echo "cppcheck: clean"
  # Each system's source file with its own system's compile commands.
  # Two at a time, one per core; xargs fails when any of them does.
  ls src/*/*.cpp | grep -v _windows.cpp |
    xargs -P 2 -n 4 clang-tidy --quiet -p build-static 2> /dev/null
  echo "clang-tidy: clean (all but the Windows source file)"
}

# The Windows source file as the 64-bit Windows program is cross-built, with
# the C++ headers of the cross compiler.
windows_checks() {
  tools/install-deps.sh clang-tidy g++-mingw-w64-x86-64
  cmake -S . -B build-static-windows -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/x86_64-w64-mingw32.cmake" \
    -DNEF_UNITY_BUILD=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null
  cmake --build build-static-windows --target build_info > /dev/null
  headers=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++ | head -n 1)
  clang-tidy --quiet -p build-static-windows --extra-arg=-isystem"$headers" \
    --extra-arg=-isystem"$headers/x86_64-w64-mingw32" src/*/*_windows.cpp \
    2> /dev/null
  echo "clang-tidy: clean (the Windows source file)"
}

case "${1:-}" in
  --portable) portable_checks ;;
  --windows) windows_checks ;;
  "") portable_checks; windows_checks ;;
  *) echo "usage: tools/static-checks.sh [--portable | --windows]" >&2; exit 2 ;;
esac
