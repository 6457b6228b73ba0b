#!/usr/bin/env bash
# Builds Tidewell and starts the window (or, without a display, says so).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target tidewell
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tidewell: no display (DISPLAY is not set); the window cannot open here." >&2
  exit 1
fi
exec build/dev/app/qt/tidewell "$@"
