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

# Whether this user's mail client runs in this session: another user's, or one on another
# session bus, is not ours (the same rule as Zaft's own process watch).
client_running() {
    local pid bus
    for pid in $(pgrep -u "$(id -u)" -x Outlook.exe); do
        bus=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null |
            sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p')
        if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "$bus" ] ||
            [ "$bus" = "$DBUS_SESSION_BUS_ADDRESS" ]; then
            return 0
        fi
    done
    return 1
}

if [ -n "${DISPLAY:-}" ] && [ -z "${ZAFT_DEMO:-}" ]; then
    BIN="$BUILD_DIR/bin"
    if [ -x "$BIN/Outlook.exe" ] && ! client_running; then
        "$BIN/Outlook.exe" &
    fi
    exec "$BIN/zaft"
fi
exec scripts/demo.sh "$BUILD_DIR"
