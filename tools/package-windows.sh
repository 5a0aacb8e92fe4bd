#!/usr/bin/env bash
# Builds the 32-bit and 64-bit Windows programs and zips each with the
# README, the licence and the changes:
# build-windows-<arch>/newentryfinder-windows-<arch>.zip, and their SHA-256
# sums in build-windows/SHA256SUMS (users check a download against the
# published sums: unsigned programs draw antivirus false alarms). The zips
# are reproducible: the programs carry no link time, and strip-nondeterminism
# gives every member the time of the last commit (SOURCE_DATE_EPOCH) and
# puts them in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
# Files are made with the same modes on every machine: archives keep them.
umask 022

tools/install-deps.sh g++-mingw-w64-i686 g++-mingw-w64-x86-64 strip-nondeterminism
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
for arch in i686 x86_64; do
  rm -rf "build-windows-$arch"
  cmake -S . -B "build-windows-$arch" -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch-w64-mingw32.cmake" > /dev/null
  cmake --build "build-windows-$arch" --target package
  # Zip times are local times: the same zone for every build.
  TZ=UTC strip-nondeterminism --type zip \
    "build-windows-$arch/newentryfinder-windows-$arch.zip"
done
mkdir -p build-windows
for arch in i686 x86_64; do
  (cd "build-windows-$arch" && sha256sum "newentryfinder-windows-$arch.zip")
done > build-windows/SHA256SUMS
ls -l build-windows-*/newentryfinder-windows-*.zip
cat build-windows/SHA256SUMS
