#!/usr/bin/env bash
# Installs what is missing, builds, and runs Zaft. On a desktop (DISPLAY set) Zaft starts in
# the notification area; without a display a short demonstration runs on a virtual display.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
BUILD_DIR="${ZAFT_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

if [ -n "${DISPLAY:-}" ] && [ -z "${ZAFT_DEMO:-}" ]; then
    BIN="$BUILD_DIR/bin"
    if [ -x "$BIN/Outlook.exe" ] && ! pgrep -x Outlook.exe >/dev/null; then
        "$BIN/Outlook.exe" &
    fi
    exec "$BIN/zaft"
fi
exec scripts/demo.sh "$BUILD_DIR"
