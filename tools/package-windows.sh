#!/usr/bin/env bash
# Builds the 32-bit and 64-bit Windows programs and zips each with the
# README, the licence and the changes (CR LF line ends):
# build-windows/newentryfinder-VERSION-windows-ARCH.zip, with their SHA-256
# sums beside them in build-windows/SHA256SUMS (checked there; users check a
# download against the published sums: unsigned programs draw antivirus
# false alarms) and the release notes in build-windows/RELEASE.txt. The
# zips are reproducible: the programs carry no link time, and
# strip-nondeterminism gives every member the time of the last commit
# (SOURCE_DATE_EPOCH, in UTC) and puts them in name order.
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
  zip=$(ls "build-windows-$arch"/newentryfinder-*-windows-"$arch".zip)
  TZ=UTC strip-nondeterminism --type zip --timestamp "$SOURCE_DATE_EPOCH" "$zip"
  mv "$zip" build-windows/
done

tools/release-notes.sh build-windows g++-mingw-w64-i686-win32 \
  g++-mingw-w64-x86-64-win32 mingw-w64-i686-dev mingw-w64-x86-64-dev \
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 cmake ninja-build \
  strip-nondeterminism
cd build-windows
sha256sum newentryfinder-*-windows-*.zip > SHA256SUMS
sha256sum --check --quiet SHA256SUMS
ls -l newentryfinder-*-windows-*.zip
cat SHA256SUMS
