#!/usr/bin/env bash
# Builds the 32-bit and 64-bit Windows programs, stripped, and zips each
# with README.txt, LICENSE.txt and CHANGELOG.txt (CR LF line ends) in one
# folder named after the zip: build-windows/newentryfinder-VERSION-windows-
# KIND.zip, KIND x86 (32-bit) or x64 (64-bit). tools/package-release.sh
# gathers them with the Linux files under one SHA256SUMS. The zips are
# reproducible: the programs carry no link time, and strip-nondeterminism
# gives every member the time of the last commit (SOURCE_DATE_EPOCH, in
# UTC) and puts them in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
# Files are made with the same modes on every machine: archives keep them.
umask 022

tools/install-deps.sh g++-mingw-w64-i686 g++-mingw-w64-x86-64 strip-nondeterminism
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
rm -rf build-windows
mkdir -p build-windows
for arch in i686 x86_64; do
  rm -rf "build-windows-$arch"
  cmake -S . -B "build-windows-$arch" -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-w64-mingw32.cmake" > /dev/null
  cmake --build "build-windows-$arch" --target package
  # Zip times are local times: the same zone for every build.
  zip=$(ls "build-windows-$arch"/newentryfinder-*-windows-*.zip)
  TZ=UTC strip-nondeterminism --type zip --timestamp "$SOURCE_DATE_EPOCH" "$zip"
  mv "$zip" build-windows/
done

ls -l build-windows/newentryfinder-*-windows-*.zip
