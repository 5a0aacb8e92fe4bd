#!/usr/bin/env bash
# Builds newentryfinder and runs it on examples/, then shows what it wrote
# and what the example shows.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF > /dev/null
cmake --build build

status=0
build/newentryfinder examples || status=$?
echo
echo "(exit status $status: a run always ends with 1)"
echo "--- examples/NEWDBENTRIES.TXT ---"
cat examples/NEWDBENTRIES.TXT
cat <<'TEXT'
---
What the example shows:
- "Robot Tank" is new: its image's checksum is not in examples/QZ7ROMDB.TXT,
  so NEWDBENTRIES.TXT holds a line for it.
- "Space War" and "Maze Runner" are known: the database lists their images.
- "Lost Game" has no image, on purpose: GAMES/LOSTGAME.BIN is missing, which
  is reported, and the run goes on.
- Menu entry 3, "---- New this month ----", is a divider, not a game (its ROM
  name starts with "-"): it is passed over without a progress line.
In your own menu folder you would now check the new lines (the README's
"Filling in and appending" tells what to check) and append them to the
database, in that folder:
  newentryfinder --append
TEXT
