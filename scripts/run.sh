#!/usr/bin/env bash
# Builds Tidewell and starts the window. Without a display it says so and
# starts the terminal front end instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset run >/dev/null
cmake --build --preset run
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tidewell: no display here, so the window cannot open; starting the terminal front end." >&2
  echo "tidewell: type commands such as 'connect wss://host/path', 'send text', 'quit' (tidewell-cli --help)." >&2
  exec build/run/cli/tidewell-cli "$@"
fi
exec build/run/app/qt/tidewell "$@"
