#!/usr/bin/env bash
# Writes the release notes of the release files in FOLDER to
# FOLDER/RELEASE.txt, beside their SHA256SUMS: the version and the commit
# they were built from (marked when the checkout had changes not
# committed), the system and the versions of the Debian packages that
# built them (the programs carry the compiler's code, so the sums hold for
# that toolchain), and what changed in this version, from CHANGELOG.md.
# Run by the packaging scripts.
#   tools/release-notes.sh FOLDER PACKAGE...
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
shift

version=$(sed -n 's/^project(newentryfinder VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
commit=$(git rev-parse HEAD 2>/dev/null || echo "unknown (not built in a git checkout)")
changes=""
[ -n "$(git status --porcelain 2>/dev/null)" ] && changes=", with changes not committed"
{
  echo "newentryfinder $version"
  echo
  echo "Built from commit $commit$changes"
  echo "(newentryfinder --version names its first 12 digits)."
  echo "Built on $(. /etc/os-release && echo "$PRETTY_NAME") ($(uname -m)) with:"
  for package in "$@"; do
    dpkg-query -W -f='${db:Status-Status} ${Package} ${Version}\n' "$package" \
      2>/dev/null | sed -n 's/^installed /  /p'
  done
  echo "The same commit built with the same package versions gives the same"
  echo "files, byte for byte: SHA256SUMS lists them."
  echo
  echo "Changes in this version:"
  echo
  # The newest section of CHANGELOG.md, without its heading.
  awk '/^## /{n++; next} n==1' CHANGELOG.md | sed '/./,$!d'
} > "$folder/RELEASE.txt"
