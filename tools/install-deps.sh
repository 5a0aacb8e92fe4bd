#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are
# missing. Extra package names may be given as arguments.
set -euo pipefail

packages=(g++ cmake ninja-build googletest libgtest-dev python3 "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
# Packages of the i386 architecture (wine32:i386) need it enabled.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
# On a machine made for one CI run and thrown away after it
# (NEF_THROWAWAY_MACHINE=1, as .ci/run sets it), the install leaves out what
# only a lasting machine needs, a large part of its time: dpkg's sync of
# every file it unpacks, and man-db's rebuild of the manual pages' index
# after each package (man still finds a page by its path).
apt_options=()
if [ "${NEF_THROWAWAY_MACHINE:-0}" = 1 ]; then
  echo "man-db man-db/auto-update boolean false" | $sudo debconf-set-selections
  apt_options=(-o Dpkg::Options::=--force-unsafe-io)
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
  --no-install-recommends "${apt_options[@]}" "${missing[@]}"
