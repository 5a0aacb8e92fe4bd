#!/usr/bin/env bash
# Tries the .deb as installed, as root: lintian passes it, dpkg installs it,
# /usr/bin/newentryfinder answers --version and runs the bundled example in
# a copy of examples/, `man -w` finds its manual page, and once the package
# is purged nothing of it is left. Run tools/package-linux.sh first.
#   tools/check-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh lintian man-db
deb=$(ls build-linux/newentryfinder_*.deb)
version=$(dpkg-deb -f "$deb" Version)

lintian --fail-on error,warning "$deb"
mandoc -T lint -W style man/newentryfinder.1 2>/dev/null ||
  groff -man -ww -z man/newentryfinder.1

fail() { echo "FAILED: $*"; exit 1; }
dpkg-query -W newentryfinder > /dev/null 2>&1 &&
  fail "newentryfinder is installed already; remove it first"
dpkg -i "$deb" > /dev/null
files=$(dpkg -L newentryfinder)
trap 'dpkg --purge newentryfinder > /dev/null 2>&1 || true' EXIT

[ "$(/usr/bin/newentryfinder --version)" = "newentryfinder $version" ] ||
  fail "--version of the installed program"
work=$(mktemp -d)
cp -r examples/. "$work"
rm -f "$work/NEWDBENTRIES.TXT"
status=0
(cd "$work" && /usr/bin/newentryfinder > stdout.txt) || status=$?
expected=$(printf 'Robot Tank\t\t\t\t\tROBOTANK\t-\t\t-\t\t92942585\r')
[ "$status" -eq 1 ] || fail "exit status $status of the example run"
[ "$(cat "$work/NEWDBENTRIES.TXT")" = "$expected" ] ||
  fail "the example's new entries"
grep -q "Total new Entries in NEWDBENTRIES.TXT are 1" "$work/stdout.txt" ||
  fail "the example's total"
rm -rf "$work"
[ "$(man -w newentryfinder)" = /usr/share/man/man1/newentryfinder.1.gz ] ||
  fail "man -w newentryfinder"

dpkg --purge newentryfinder > /dev/null
trap - EXIT
for file in $files; do
  # Folders the package shares with others (/usr, /usr/bin) stay.
  if [ -e "$file" ] && ! [ -d "$file" ]; then fail "left behind: $file"; fi
done
[ -e /usr/share/doc/newentryfinder ] && fail "left behind: /usr/share/doc/newentryfinder"
echo "The package passes lintian, installs, runs the example, has its manual page and purges clean."
