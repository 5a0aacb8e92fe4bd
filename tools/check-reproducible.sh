#!/usr/bin/env bash
# Builds the release files twice, from two fresh clones of the last commit
# in two folders of different names, one after the other, and fails when
# any of their SHA-256 sums differ. Given FOLDER, the release files that
# tools/package-release.sh built there from this commit, with no changes
# (as its RELEASE.txt says), stand for the first build: CI builds them
# anyway, and this folder's name differs from the clone's.
#   tools/check-reproducible.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
clones=(first second-clone)
if [ $# -gt 0 ]; then
  grep -sqx "Built from commit $(git rev-parse HEAD)" "$1/RELEASE.txt" || {
    echo "FAILED: $1 holds no release built from commit $(git rev-parse HEAD) with no changes"
    exit 1
  }
  cp "$1/SHA256SUMS" "$top/first.sums"
  clones=(second-clone)
fi
for clone in "${clones[@]}"; do
  git clone -q "$PWD" "$top/$clone"
  git -C "$top/$clone" checkout -q "$(git rev-parse HEAD)"
  # Fresh files, a second later: times of the checkout must not matter.
  sleep 1
  (cd "$top/$clone" && tools/package-release.sh > /dev/null)
  cp "$top/$clone/build-release/SHA256SUMS" "$top/$clone.sums"
done
cat "$top/first.sums"
if ! diff "$top/first.sums" "$top/second-clone.sums"; then
  echo "FAILED: two builds of the same commit differ"
  exit 1
fi
echo "Reproducible: both builds give the same release files."
