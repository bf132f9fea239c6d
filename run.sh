#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the program (not the tests), and runs Zaft. On a desktop
# (DISPLAY set) Zaft starts in the notification area beside the mail-client stand-in; without
# a display (or with ZAFT_DEMO=1) a short demonstration runs on a virtual display.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
BUILD_DIR="${ZAFT_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program, its plug-in and database, and the stand-in; ./test.sh builds the rest.
cmake --build "$BUILD_DIR" -j"$(nproc)" --target zaft outlook_standin

if [ -n "${DISPLAY:-}" ] && [ -z "${ZAFT_DEMO:-}" ]; then
    BIN="$BUILD_DIR/bin"
    if [ -x "$BIN/Outlook.exe" ] && ! pgrep -x Outlook.exe >/dev/null; then
        "$BIN/Outlook.exe" &
    fi
    exec "$BIN/zaft"
fi
exec scripts/demo.sh "$BUILD_DIR"
