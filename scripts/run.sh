#!/usr/bin/env bash
# Sets up, builds and starts Morvil. With no arguments it runs on the
# simulated board; pass --port-backend NAME (or other options) for hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building and running the program needs; the tests' tools and
# the Windows build come with scripts/test.sh.
scripts/setup.sh --run
scripts/build.sh run
args=("$@")
if [ ${#args[@]} -eq 0 ]; then args=(--simulate); fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; starting on Qt's offscreen platform (messages go to standard error)" >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec build/run/bin/morvil "${args[@]}"
