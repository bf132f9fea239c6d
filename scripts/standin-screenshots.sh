#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Retakes the stand-in's screenshots in docs/ (its main window and a compose window) on a
# virtual display and a private session bus, with a store made up for the pictures.
# Usage: scripts/standin-screenshots.sh [build-dir]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="$(cd "${1:-$ROOT/build}" && pwd)"
BIN="$BUILD_DIR/bin"

if [ -z "${STANDIN_SHOTS_INNER:-}" ]; then
    export STANDIN_SHOTS_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" \
        dbus-run-session --config-file="$BUILD_DIR/test-session.conf" -- "$0" "$BUILD_DIR"
fi

WORK="$(mktemp -d)"
export ZAFT_OUTLOOK_STORE="$WORK/store" XDG_RUNTIME_DIR="$WORK" QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
PIDS=($!)
trap 'kill "${PIDS[@]}" 2>/dev/null || true; rm -rf "$WORK"' EXIT

wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}
outlook() { "$BIN/Outlook.exe" "$@"; }
window() { xdotool search --onlyvisible --name "$1" | head -1; }

# Two mails delivered, one waiting for its delivery time, and the subfolder Zaft holds mail in.
outlook --compose --to 'Ann Archer <ann@example.org>' --cc bob@example.org \
    --subject 'Quarterly figures' --body 'Ann, the figures are attached.' --send
outlook --compose --to 'Cy <cy@example.org>' --subject 'Lunch on Friday?' --body 'Shall we?' --send
outlook --compose --to team@example.org --subject 'Release notes' \
    --deferred 2030-01-06T09:00:00+01:00 --body 'Notes' --send

outlook 2>/dev/null &
PIDS+=($!)
wait_for 20 busctl --user status org.zaft.Outlook >/dev/null 2>&1
outbox=$(busctl --user call org.zaft.Outlook /org/zaft/Outlook/NameSpace \
    org.zaft.Outlook.NameSpace GetDefaultFolder i 4 | cut -d'"' -f2)
busctl --user call org.zaft.Outlook "${outbox/Folder/Folders}" org.zaft.Outlook.Folders \
    Add s MailOnHold >/dev/null
wait_for 20 window 'Outlook stand-in -' >/dev/null
explorer=$(window 'Outlook stand-in -')
# Into the folder tree (below its rows), then End: Sent Items, the last folder.
xdotool mousemove --window "$explorer" 60 300 click 1
xdotool key --window "$explorer" End
sleep 0.5 # let the window repaint
import -window "$explorer" -frame "$ROOT/docs/standin-explorer.png"

outlook --compose --to 'Dora <dora@example.org>' --cc 'Ed <ed@example.org>' \
    --subject 'Minutes of the meeting' \
    --body $'Hello Dora,\n\nthe minutes are below.\n\nRegards,\nFrank'
wait_for 20 window 'Minutes of the meeting' >/dev/null
sleep 0.5
import -window "$(window 'Minutes of the meeting')" -frame "$ROOT/docs/standin-compose.png"
outlook --quit
echo "screenshots: $ROOT/docs/standin-explorer.png $ROOT/docs/standin-compose.png"
