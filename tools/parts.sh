# Runs the parts of a test command side by side, each timed, for bash
# scripts to source first, before they change folder (tools/test.sh,
# .ci/run):
#   start_part [--behind] NAME COMMAND [ARG ...]
#                                      starts COMMAND in the background, its
#                                      output in build-logs/NAME.log; with
#                                      --behind, at a lower priority (nice
#                                      10), so that it takes the processors
#                                      the parts started without it leave
#   run_part NAME COMMAND [ARG ...]    runs COMMAND here, timed, its output
#                                      shown as it comes
#   await_part NAME                    from within another part: waits
#                                      until part NAME has ended; fails when
#                                      it failed
#   wait_parts                         waits for every part started; prints
#                                      the whole log of each that failed;
#                                      fails when any did
# Each part that ends adds a line "NAME: N s (CPU: M s)" to
# build-logs/times.txt, the CPU time being its processes' user and system
# time; a part may add lines of its own, indented, without "(CPU:". The
# script that sourced this file first (the outermost) prints those lines at
# its end, with the sum of the parts' times beside its own wall time.
# Parts must not share a build folder or a wine prefix while they run, nor
# install packages: the outermost script installs them all, in a part of its
# own or before its parts start, and a part that needs them while that runs
# awaits it.

# The script starts over with the signal dispositions and the empty signal
# mask a terminal gives, whatever it was started with: a script's
# `tools/test.sh &` ignores SIGINT and SIGQUIT, which bash cannot undo and
# the programs under test rightly keep, and their stop tests would fail on
# that alone. (grep reads what a program started from here gets.)
if [ -z "${PARTS_SIGNALS_RESET:-}" ] && command -v python3 > /dev/null &&
   grep -Eq '^Sig(Ign|Blk):[[:space:]]*0*[1-9a-f]' /proc/self/status; then
  export PARTS_SIGNALS_RESET=1
  exec python3 -c 'import os, signal, sys
for sig in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
    try:
        signal.signal(sig, signal.SIG_DFL)
    except (OSError, ValueError):
        pass  # a signal the C library keeps for itself
signal.pthread_sigmask(signal.SIG_SETMASK, set())
os.execvp(sys.argv[1], sys.argv[1:])' bash "$0" "$@"
fi

PARTS_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PARTS_LOGS="$PARTS_ROOT/build-logs"
mkdir -p "$PARTS_LOGS"
if [ -z "${PARTS_TIMES:-}" ]; then
  export PARTS_TIMES="$PARTS_LOGS/times.txt"
  : > "$PARTS_TIMES"
  parts_began=$(date +%s)
  # Builds side by side: each takes as many jobs as there are cores, not
  # ninja's cores + 2.
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  rm -f "$PARTS_LOGS"/*.status
  trap parts_report EXIT
fi
parts_names=()
parts_pids=()

# Runs COMMAND with its output where the caller sends it, then adds its
# times to the list; ends with COMMAND's status. COMMAND (a function too)
# runs as a job of its own, so that `set -e` holds in it, and with SIGINT
# and SIGQUIT at their defaults, which bash ignores in a simple command it
# starts in the background.
parts_timed() {
  local name=$1 began status=0
  shift
  began=$(date +%s)
  (trap - INT QUIT; "$@") &
  wait "$!" || status=$?
  # `times` prints this shell's times, then its children's: "1m2.5s 0m3.1s";
  # run here, not in a pipe's subshell, which has no children of its own.
  local cpu
  times > "$PARTS_LOGS/$name.times"
  cpu=$(tail -n 1 "$PARTS_LOGS/$name.times" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + t[2] }
    printf "%d", total + 0.5 }')
  echo "$name: $(($(date +%s) - began)) s (CPU: $cpu s)" >> "$PARTS_TIMES"
  # Written whole, then renamed: await_part reads either none or all of it.
  echo "$status" > "$PARTS_LOGS/$name.status.new"
  mv "$PARTS_LOGS/$name.status.new" "$PARTS_LOGS/$name.status"
  return "$status"
}

await_part() {
  local name=$1
  echo "Waiting for the part $name"
  while [ ! -e "$PARTS_LOGS/$name.status" ]; do
    sleep 2
  done
  local status
  status=$(cat "$PARTS_LOGS/$name.status")
  if [ "$status" != 0 ]; then
    echo "FAILED: the part $name, which this part needs (status $status)"
    return 1
  fi
}

start_part() {
  local behind=0
  if [ "$1" = --behind ]; then
    behind=1
    shift
  fi
  local name=$1
  shift
  echo "Started: $name (its output: build-logs/$name.log)"
  (if [ "$behind" = 1 ]; then renice -n 10 -p "$BASHPID" > /dev/null; fi
   parts_timed "$name" "$@") > "$PARTS_LOGS/$name.log" 2>&1 &
  parts_names+=("$name")
  parts_pids+=("$!")
}

run_part() {
  (parts_timed "$@")
}

wait_parts() {
  local i failed=0
  for i in "${!parts_pids[@]}"; do
    if wait "${parts_pids[$i]}"; then
      echo "Passed: ${parts_names[$i]}"
    else
      failed=1
      echo "FAILED: ${parts_names[$i]}; its output:"
      cat "$PARTS_LOGS/${parts_names[$i]}.log"
      echo "(end of ${parts_names[$i]})"
    fi
  done
  parts_names=()
  parts_pids=()
  return "$failed"
}

parts_report() {
  local status=$?
  echo "Time of each part:"
  cat "$PARTS_TIMES"
  awk -v wall=$(($(date +%s) - parts_began)) '
    /\(CPU: / { sum += $2; cpu += $(NF - 1) }
    END { printf "Sum of the parts: %d s (CPU: %d s); wall time: %d s\n",
                 sum, cpu, wall }' "$PARTS_TIMES"
  return "$status"
}
