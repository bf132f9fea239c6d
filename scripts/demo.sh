#!/usr/bin/env bash
# A short demonstration on a virtual display: a fresh user starts Zaft, the first-run
# window comes up, screenshots are taken, and Zaft is asked to exit.
set -euo pipefail
BUILD_DIR="$(cd "${1:-build}" && pwd)"
BIN="$BUILD_DIR/bin"
DEMO="$BUILD_DIR/demo"
rm -rf "$DEMO"
mkdir -p "$DEMO/data" "$DEMO/run" "$DEMO/shots"
chmod 700 "$DEMO/run"
export XDG_DATA_HOME="$DEMO/data" XDG_RUNTIME_DIR="$DEMO/run"

if [ -z "${ZAFT_DEMO_INNER:-}" ]; then
    # Re-run this script inside a virtual display and a private session bus.
    export ZAFT_DEMO_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$BUILD_DIR"
fi

export QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
WM=$!
trap 'kill $WM 2>/dev/null || true' EXIT

wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}

echo "demo: starting Zaft for a new user"
"$BIN/zaft" >"$DEMO/zaft.log" 2>&1 &
ZAFT=$!
if ! wait_for 20 grep -q "running; data folder" "$DEMO/zaft.log"; then
    echo "demo: Zaft did not come up"; cat "$DEMO/zaft.log"; exit 1
fi
wait_for 10 xdotool search --name '^Zaft$' >/dev/null || true
sleep 0.5 # let the window manager draw the frame before the picture is taken
import -window root "$DEMO/shots/01-first-run.png"
echo "demo: Zaft is running; its data folder is $XDG_DATA_HOME/Zaft/"
ls -l "$XDG_DATA_HOME/Zaft/"

kill -TERM "$ZAFT"
wait "$ZAFT" && code=0 || code=$?
echo "demo: Zaft exited with code $code"
echo "demo: screenshots are in $DEMO/shots/"
exit "$code"
