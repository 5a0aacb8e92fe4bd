#!/usr/bin/env bash
# Builds the Linux program and packs it with the README by CPack: a .deb
# (program in /usr/bin, README in /usr/share/doc/newentryfinder) and a
# .tar.gz (bin/ and share/doc/), in build-linux/, with their SHA-256 sums
# in build-linux/SHA256SUMS.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh dpkg-dev
cmake -S . -B build-linux -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr > /dev/null
cmake --build build-linux --target package
cd build-linux
sha256sum newentryfinder*.deb newentryfinder*.tar.gz > SHA256SUMS
ls -l newentryfinder*.deb newentryfinder*.tar.gz
cat SHA256SUMS
