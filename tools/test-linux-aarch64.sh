#!/usr/bin/env bash
# Cross-builds the Linux program and its tests for 64-bit Arm (aarch64:
# Raspberry Pi OS 64-bit and other Arm boards) with Debian's cross compiler,
# and runs the unit and end-to-end suites on it through qemu-aarch64-static
# (cmake/toolchains/aarch64-linux-gnu.cmake): the checksum, with the portable
# kernel the Arm program takes, checked against its definition and the
# suite's own.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-aarch64-linux-gnu qemu-user-static googletest fuse3 \
  python3-fusepy strace fusefat exfat-fuse ntfs-3g dosfstools exfatprogs
cmake -S . -B build-linux-aarch64 -G Ninja -DBUILD_TESTING=ON \
  -DNEF_WINDOWS_PROGRAMS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake > /dev/null
cmake --build build-linux-aarch64
ctest --test-dir build-linux-aarch64 --output-on-failure -j "$(nproc)"
