#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quarn. Without a display it runs the
# headless self-test in a new temporary folder and prints its report.
# Arguments are passed to the program (for example an archive to open).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh build >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  dir="$(mktemp -d)/self-test"
  echo "No display: running the self-test in $dir"
  build/bin/quarn --self-test "$dir"
  cat "$dir/result.json"
  echo
  exit 0
fi
exec build/bin/quarn "$@"
