#!/usr/bin/env bash
# Builds every release file (tools/package-linux.sh, tools/package-windows.sh)
# and gathers them in build-release/ as one release: the .deb and the
# tarball for x86-64 and for 64-bit Arm, and the two Windows zips, with one SHA256SUMS naming every file (checked
# there, where they lie; users check a download against it: unsigned
# programs draw antivirus false alarms) and one RELEASE.txt
# (tools/release-notes.sh) naming the commit and every package that built
# them.
#   tools/package-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

tools/package-linux.sh
tools/package-windows.sh
rm -rf build-release
mkdir -p build-release
cp build-linux/newentryfinder*.deb build-linux/newentryfinder-*-linux-*.tar.gz \
  build-windows/newentryfinder-*-windows-*.zip build-release/
tools/release-notes.sh build-release g++-12 libstdc++-12-dev libc6-dev binutils \
  dpkg-dev tar gzip g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 \
  mingw-w64-i686-dev mingw-w64-x86-64-dev binutils-mingw-w64-i686 \
  binutils-mingw-w64-x86-64 g++-12-aarch64-linux-gnu libc6-dev-arm64-cross \
  libstdc++-12-dev-arm64-cross binutils-aarch64-linux-gnu cmake ninja-build \
  strip-nondeterminism
cd build-release
sha256sum newentryfinder* > SHA256SUMS
sha256sum --check --quiet SHA256SUMS
ls -l
cat SHA256SUMS
