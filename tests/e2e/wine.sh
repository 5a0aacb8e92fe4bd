#!/bin/sh
# Runs a Windows program under wine:  wine.sh [--64] PROGRAM.exe [ARG ...]
# (--64: a 64-bit program, started by wine64; otherwise a 32-bit one, started
# by wine32's loader, which needs a kernel, or a namespace set up by
# tools/run-32-bit.py, that runs 32-bit programs).
#
# Each kind of program has a wine prefix of this project's own, made on
# first use and marked ready only once a program of that kind has run in
# it: a prefix made where such programs could not start (wine32 missing, or
# a kernel that refuses 32-bit programs) holds next to nothing and fails
# every later start, so one without the mark is made anew. The first call
# also starts a wine server that stays for a minute after its last client,
# together with wine's own background processes, all with nothing attached
# to the caller's pipes: later starts then take a tenth of a second instead
# of seconds, and a caller that reads the program's output does not wait for
# those processes to end.
export WINEDEBUG=-all
# wine keeps its prefix below HOME, which a bare environment may lack.
HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
export HOME
bits=32
wine=wine
if [ "$1" = "--64" ]; then
  shift
  bits=64
  if command -v wine64 >/dev/null 2>&1; then
    wine=wine64
  else
    # Debian's wine64 package puts it here, and `wine` would start it
    # through the 32-bit loader.
    wine=/usr/lib/wine/wine64
  fi
elif [ -x /usr/lib/wine/wine ]; then
  wine=/usr/lib/wine/wine
fi
export WINEPREFIX="${NEF_WINEPREFIX:-$HOME/.wine-newentryfinder-$bits}"
ready="$WINEPREFIX/.newentryfinder-ready"
warm_up() {
  setarch -R "$wine" cmd.exe /c echo ready </dev/null 2>/dev/null | grep -q ready
}
# The folder in which wine's clients look for the prefix's server: Debian's
# wine names it in the prefix, upstream's keeps one per user.
server_folder() {
  if [ -f "$WINEPREFIX/wineserver" ]; then
    echo "/tmp/$(cat "$WINEPREFIX/wineserver")"
  else
    echo "/tmp/.wine-$(id -u)"
  fi
}
# The suite's topics run side by side, each with this prefix: one makes it
# while the others wait (flock, on a file beside it; wine and its server
# do not get the lock's descriptor, or the lock would last as long as the
# server).
#
# A topic run through qemu in a namespace of its own (tools/run-32-bit.py
# sets NEF_WINE_SERVER_PER_NAMESPACE) needs a server of its own: the server
# opens the programs' files itself, and sees only the mounts of the
# namespace it was started in. The server folder is made this namespace's
# own (a tmpfs over it, seen only here) before a server starts here, and
# the server that made the prefix is ended, so that none is left in the
# folder the namespaces share.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -e "$ready" ]; then
  wineserver -k >/dev/null 2>&1 9>&-
  rm -rf "$WINEPREFIX"
  warm_up 9>&- && touch "$ready"
  if [ -n "${NEF_WINE_SERVER_PER_NAMESPACE:-}" ]; then
    wineserver -k >/dev/null 2>&1 9>&-
  fi
fi
if [ -n "${NEF_WINE_SERVER_PER_NAMESPACE:-}" ]; then
  folder=$(server_folder)
  if ! mountpoint -q "$folder"; then
    mkdir -p -m 700 "$folder"
    mount -t tmpfs -o mode=700 tmpfs "$folder"
  fi
fi
exec 9>&-
if wineserver -p60 </dev/null >/dev/null 2>&1; then warm_up; fi
exec setarch -R "$wine" "$@"
