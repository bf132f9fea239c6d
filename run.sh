#!/usr/bin/env bash
# Installs what is missing, builds, and runs Zaft. On a desktop (DISPLAY set) Zaft starts in
# the notification area; without a display a short demonstration runs on a virtual display.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
BUILD_DIR="${ZAFT_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"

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
