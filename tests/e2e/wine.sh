#!/bin/sh
# Runs a Windows program under wine:  wine.sh [--64] PROGRAM.exe [ARG ...]
# (--64: a 64-bit program, started by wine64 where it is installed, which
# starts it faster than wine does once wine32 is installed too).
#
# The wine prefix is one of this project's, made on first use; its name
# tells whether wine32 was installed when it was made, because a prefix made
# before wine32 was installed fails every 32-bit start. The first call also
# starts a wine server that stays for a minute after its last client,
# together with wine's own background processes, all with nothing attached
# to the caller's pipes: later starts then take a tenth of a second instead
# of seconds, and a caller that reads the program's output does not wait for
# those processes to end.
export WINEDEBUG=-all
# wine keeps its prefix below HOME, which a bare environment may lack.
HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
export HOME
if [ -x /usr/lib/wine/wine ]; then bits=32; else bits=64; fi
export WINEPREFIX="${NEF_WINEPREFIX:-$HOME/.wine-newentryfinder-$bits}"
wine=wine
if [ "$1" = "--64" ]; then
  shift
  if command -v wine64 >/dev/null 2>&1; then
    wine=wine64
  elif [ -x /usr/lib/wine/wine64 ]; then
    # Debian's wine64 package puts it here, and `wine` would start it
    # through the 32-bit loader, which needs a kernel that runs 32-bit
    # programs.
    wine=/usr/lib/wine/wine64
  fi
fi
warm_up() { setarch -R "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1; }
[ -d "$WINEPREFIX" ] || warm_up
if wineserver -p60 </dev/null >/dev/null 2>&1; then warm_up; fi
exec setarch -R "$wine" "$@"
