#!/usr/bin/env bash
# Tries the .deb as installed, as root: lintian passes it, dpkg installs it,
# /usr/bin/newentryfinder answers --version and runs the bundled example in
# a copy of examples/, `man -w` finds its manual page, and once the package
# is purged nothing of it is left. Then the tarball as a user installs it,
# by the README's commands, in a home whose ~/.local/share only its owner
# may enter: it leaves that folder as it was, and the program and its
# manual page are found, and its program runs in a chroot that holds no C
# library. Last, the Windows zips' layout. Run
# tools/package-release.sh first.
#   tools/check-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh lintian man-db qemu-user-static
deb=$(ls build-linux/newentryfinder_*_"$(dpkg --print-architecture)".deb)
version=$(dpkg-deb -f "$deb" Version)

for package in build-linux/newentryfinder_*.deb; do
  lintian --fail-on error,warning "$package"
done
mandoc -T lint -W style man/newentryfinder.1 2>/dev/null ||
  groff -man -ww -z man/newentryfinder.1

fail() { echo "FAILED: $*"; exit 1; }
# The description (dpkg -I) names the way the lines reach the database.
for package in build-linux/newentryfinder_*.deb; do
  description=$(dpkg-deb -f "$package" Description)
  [[ $description == *"newentryfinder --append"* ]] ||
    fail "$package: the description does not name --append"
done
dpkg-query -W newentryfinder > /dev/null 2>&1 &&
  fail "newentryfinder is installed already; remove it first"
dpkg -i "$deb" > /dev/null
files=$(dpkg -L newentryfinder)
trap 'dpkg --purge newentryfinder > /dev/null 2>&1 || true' EXIT

commit=$(git rev-parse --short=12 HEAD)
/usr/bin/newentryfinder --version | grep -Eqx "newentryfinder $version \(commit $commit(, with changes)?\)" ||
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

# The tarball, as a user who is not root, by the README's commands.
tarball=$(ls build-linux/newentryfinder-*-linux-"$(uname -m)".tar.gz)
top=$(basename "$tarball" .tar.gz)
tar -tzf "$tarball" | grep -v "^$top/" && fail "the tarball holds entries outside $top/"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share" "$home/.local/bin"
chmod 700 "$home/.local/share"
touch -d 2020-01-01 "$home/.local/share"
cp "$tarball" "$home/"
chown -R 65534:65534 "$home"
before=$(stat -c '%a %Y' "$home/.local/share")
setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$home" \
  PATH=/usr/bin:/bin sh -euc '
    cd "$HOME"
    mkdir -p ~/.local/opt
    tar -xzf '"$top"'.tar.gz -C ~/.local/opt
    export PATH="$HOME/.local/opt/'"$top"'/bin:$PATH"
    newentryfinder --version
    man -w newentryfinder
    # Unpacked over ~/.local itself, it touches no folder there either.
    tar -xzf '"$top"'.tar.gz -C ~/.local' > "$home/said.txt" ||
  fail "the tarball installed by the README's commands"
[ "$(stat -c '%a %Y' "$home/.local/share")" = "$before" ] ||
  fail "unpacking the tarball changed ~/.local/share"
grep -Eqx "newentryfinder $version \(commit $commit(, with changes)?\)" "$home/said.txt" ||
  fail "--version of the tarball's program"
grep -qx "$home/.local/opt/$top/share/man/man1/newentryfinder.1.gz" "$home/said.txt" ||
  fail "man -w newentryfinder with the tarball's bin on the PATH"
rm -rf "$home"
trap - EXIT

# The tarball's program where there is no C library at all: in a chroot
# that holds only it and a copy of the example, it gives what the package's
# program (linked against the system's C library) gives.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
tar -xzf "$tarball" -C "$root" "$top/bin/newentryfinder"
cp -r examples "$root/static"
cp -r examples "$root/dynamic"
rm -f "$root/static/NEWDBENTRIES.TXT" "$root/dynamic/NEWDBENTRIES.TXT"
status=0
chroot "$root" "/$top/bin/newentryfinder" /static > "$root/static.txt" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status of the tarball's program in an empty chroot"
status=0
build-linux/newentryfinder "$root/dynamic" > "$root/dynamic.txt" || status=$?
cmp "$root/static.txt" "$root/dynamic.txt" ||
  fail "the tarball's program in an empty chroot said something else"
cmp "$root/static/NEWDBENTRIES.TXT" "$root/dynamic/NEWDBENTRIES.TXT" ||
  fail "the tarball's program in an empty chroot wrote something else"
# The Arm tarball's program there too, through a static qemu.
arm_tarball=$(ls build-linux/newentryfinder-*-linux-aarch64.tar.gz)
arm_top=$(basename "$arm_tarball" .tar.gz)
tar -xzf "$arm_tarball" -C "$root" "$arm_top/bin/newentryfinder"
cp /usr/bin/qemu-aarch64-static "$root/"
cp -r examples "$root/arm"
rm -f "$root/arm/NEWDBENTRIES.TXT"
status=0
chroot "$root" /qemu-aarch64-static "/$arm_top/bin/newentryfinder" /arm > "$root/arm.txt" ||
  status=$?
[ "$status" -eq 1 ] || fail "exit status $status of the Arm tarball's program in an empty chroot"
cmp "$root/arm.txt" "$root/dynamic.txt" && cmp "$root/arm/NEWDBENTRIES.TXT" \
  "$root/dynamic/NEWDBENTRIES.TXT" ||
  fail "the Arm tarball's program in an empty chroot did something else"
rm -rf "$root"
trap - EXIT
echo "The tarballs' programs run where there is no C library, as the package's does."
dpkg-deb -f build-linux/newentryfinder_*_arm64.deb Depends | grep -Eqx 'libc6 \(>= 2\.[0-9]+\)' ||
  fail "the arm64 package's Depends"
echo "The arm64 package depends on the C library its program needs."


# The Windows zips: one folder named after each zip, holding the stripped
# program and the documents as .txt files with CR LF line ends.
for zip in build-windows/newentryfinder-*-windows-x86.zip \
           build-windows/newentryfinder-*-windows-x64.zip; do
  python3 - "$zip" <<'CHECK' || fail "the layout of $zip"
import os, subprocess, sys, tempfile, zipfile
path = sys.argv[1]
top = os.path.basename(path)[:-len(".zip")]
archive = zipfile.ZipFile(path)
names = sorted(archive.namelist())
expected = [top + "/" + name for name in
            ("CHANGELOG.txt", "LICENSE.txt", "README.txt", "newentryfinder.exe")]
if names != expected:
    sys.exit("%s holds %s, not %s" % (path, names, expected))
for name in expected[:3]:
    text = archive.read(name)
    if text.count(b"\n") != text.count(b"\r\n"):
        sys.exit("%s: %s has line ends other than CR LF" % (path, name))
with tempfile.TemporaryDirectory() as folder:
    program = archive.extract(expected[3], folder)
    objdump = ("i686" if path.endswith("x86.zip") else "x86_64") + \
        "-w64-mingw32-objdump"
    sections = subprocess.run([objdump, "-h", program], check=True,
                              capture_output=True, text=True).stdout
    if ".debug" in sections:
        sys.exit("%s: the program is not stripped" % path)
CHECK
done
echo "The Windows zips hold one folder each, with the stripped program and CR LF documents."
echo "The package passes lintian, installs, runs the example, has its manual page and purges clean;"
echo "the tarball unpacks into a folder of its own, and its program and manual page are found."
