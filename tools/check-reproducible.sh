#!/usr/bin/env bash
# Builds the release files twice, from two fresh clones of the last commit
# in two folders of different names, one after the other, and fails when
# any of their SHA-256 sums differ.
#   tools/check-reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
for clone in first second-clone; do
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
