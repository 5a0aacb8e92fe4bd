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

tools/install-deps.sh dpkg-dev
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
rm -rf build-linux-static
cmake -S . -B build-linux-static -G Ninja -DBUILD_TESTING=OFF -DNEF_STATIC=ON \
  -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-linux-static
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-linux/CMakeCache.txt)
name="newentryfinder-$version-linux-$(uname -m)"
staging=build-linux/tarball
cmake --install build-linux-static --prefix "$staging/$name" --strip > /dev/null
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
  --numeric-owner --format=gnu -C "$staging" -cf - "$name" |
  gzip -9n > "build-linux/$name.tar.gz"

ls -l build-linux/newentryfinder*.deb "build-linux/$name.tar.gz"
