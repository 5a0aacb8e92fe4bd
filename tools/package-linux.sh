#!/usr/bin/env bash
# Builds the Linux program and packs it, by the install rules, as a .deb
# (CPack: /usr/bin, the manual page, the README, changes and copyright;
# linked against the system's C library, as Debian wants) and a .tar.gz of
# a statically linked build that holds one folder named after the release
# (newentryfinder-VERSION-linux-ARCH/, with bin/, share/man/ and
# share/doc/), in build-linux/; tools/package-release.sh gathers them with
# the Windows files under one SHA256SUMS. Both are reproducible: every time in them is the
# time of the last commit (SOURCE_DATE_EPOCH), members come in name order,
# owned by root, with the same modes whatever the umask.
set -euo pipefail
cd "$(dirname "$0")/.."
# Files are made with the same modes on every machine: archives keep them.
umask 022

tools/install-deps.sh dpkg-dev g++-aarch64-linux-gnu
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
rm -rf build-linux
cmake -S . -B build-linux -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr > /dev/null
cmake --build build-linux
(cd build-linux && cpack -G DEB > /dev/null)

# The tarball from the same install rules, with the program linked
# statically, so that it runs on any Linux of its processor whatever its C
# library; by tar's own settings for reproducible archives: one folder of
# its own, so that unpacking it touches no folder that is there already.
# Linked once more in the same folder: the static program differs only in
# its link, so no object is compiled again.
cmake -S . -B build-linux -DNEF_STATIC=ON > /dev/null
cmake --build build-linux
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-linux/CMakeCache.txt)
name="newentryfinder-$version-linux-$(uname -m)"
staging=build-linux/tarball
cmake --install build-linux --prefix "$staging/$name" --strip > /dev/null
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner --format=gnu -C "$staging" -cf - "$name" |
  gzip -9n > "build-linux/$name.tar.gz"


# The same for 64-bit Arm (Raspberry Pi OS 64-bit and other Arm boards),
# cross-built: an arm64 .deb, whose Depends names the C library version the
# program's symbols need, and a static aarch64 tarball.
arm=cmake/toolchains/aarch64-linux-gnu.cmake
rm -rf build-linux-arm64
cmake -S . -B build-linux-arm64 -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_TOOLCHAIN_FILE="$arm" > /dev/null
cmake --build build-linux-arm64
glibc=$(aarch64-linux-gnu-objdump -T build-linux-arm64/newentryfinder |
        grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
cmake -S . -B build-linux-arm64 -DNEF_DEBIAN_DEPENDS="libc6 (>= $glibc)" > /dev/null
(cd build-linux-arm64 && cpack -G DEB > /dev/null)
cmake -S . -B build-linux-arm64 -DNEF_STATIC=ON > /dev/null
cmake --build build-linux-arm64
arm_name="newentryfinder-$version-linux-aarch64"
cmake --install build-linux-arm64 --prefix "$staging/$arm_name" --strip > /dev/null
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner --format=gnu -C "$staging" -cf - "$arm_name" |
  gzip -9n > "build-linux/$arm_name.tar.gz"
cp build-linux-arm64/newentryfinder_*_arm64.deb build-linux/

ls -l build-linux/newentryfinder*.deb build-linux/newentryfinder-*.tar.gz
