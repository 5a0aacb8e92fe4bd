#!/bin/sh
# Runs a Windows program under wine. The first call makes the wine prefix if
# there is none, and starts a wine server that stays for a minute after its
# last client, together with wine's own background processes, all with
# nothing attached to the caller's pipes. Later starts then take a tenth of
# a second instead of seconds, and a caller that reads the program's output
# does not wait for those processes to end.
export WINEDEBUG=-all
# wine keeps its prefix below HOME, which a bare environment may lack.
HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
export HOME
warm_up() { setarch -R wine cmd.exe /c exit </dev/null >/dev/null 2>&1; }
[ -d "${WINEPREFIX:-$HOME/.wine}" ] || warm_up
if wineserver -p60 </dev/null >/dev/null 2>&1; then warm_up; fi
exec setarch -R wine "$@"
