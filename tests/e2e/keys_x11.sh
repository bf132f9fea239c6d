#!/bin/sh
# The settings window driven by the keyboard alone, as a user without a mouse does: on the
# current X display (start it under xvfb-run, with a private session bus) it starts a window
# manager and the real zaft in a private home without a database, so the first start shows
# the settings window, and then, with keys only:
#   - the window starts with the focus in the days field; Tab Tab reaches the minutes field,
#     Ctrl+A and "7" replace its text;
#   - Tab goes on through the seconds, the language list, the exclude list, Add, Edit and
#     Remove to Save, which shows its focus frame;
#   - Return there saves: the window hides and the database holds 7 minutes (420 seconds).
# Zaft then ends on SIGTERM with exit code 0. With SHOT given, the window with the focus on
# Save is captured there.
#
#   keys_x11.sh ZAFT_EXECUTABLE [SHOT.png]
set -eu
zaft=$1
shot=${2:-}
work=$(mktemp -d)
wm_pid=
zaft_pid=
cleanup() {
    [ -n "$zaft_pid" ] && kill "$zaft_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
[ -z "$shot" ] || mkdir -p "$(dirname "$shot")"

fail() {
    echo "FAIL: $*"
    for f in "$work/zaft.err" "$work/dialogs.log"; do
        [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
    done
    exit 1
}

. "$(dirname "$0")/../util/x11.sh"

start_wm "$work/wm.log" || fail "the window manager did not start"
convert -size 16x16 xc:'#56677a' "$work/desktop.png"
display -window root "$work/desktop.png" || true # sets the background; its exit code says nothing

mkdir -p "$work/data" "$work/run"
chmod 700 "$work/run"
XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" ZAFT_DIALOG_LOG="$work/dialogs.log" \
    QT_QPA_PLATFORM=xcb "$zaft" >"$work/zaft.out" 2>"$work/zaft.err" &
zaft_pid=$!

settings_window() { xdotool search --onlyvisible --pid "$zaft_pid" --name '^Zaft$' 2>/dev/null | head -n 1; }
shown() { [ -n "$(settings_window)" ]; }
wait_for 300 shown || fail "the first start showed no settings window"
win=$(settings_window)
# The window manager gives the new window the keyboard focus.
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ]; }
wait_for 100 focused || fail "the settings window did not get the keyboard focus"

# "x y width height" of a window on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                              /  Width:/ {w=$2} /  Height:/ {h=$2} END {print x, y, w, h}'
}
# A capture of the window.
snap() {
    set -- "$1" $(geometry "$win")
    import -window root -crop "${4}x$5+$2+$3" +repage "$1"
}
differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != "0" ]; }

# Days field, hours field, minutes field: replace the 2 minutes of the first start by 7.
xdotool key --delay 80 Tab Tab ctrl+a 7
snap "$work/before-tabs.png"
# Seconds, languages, exclude list, Add, Edit, Remove, Save.
xdotool key --delay 80 Tab Tab Tab Tab Tab Tab Tab
# The focus frame on Save reaches the screen.
settled() {
    snap "$work/on-save.png"
    differs "$work/before-tabs.png" "$work/on-save.png"
}
wait_for 50 settled || fail "moving the focus changed nothing on the screen"
if [ -n "$shot" ]; then
    set -- $(geometry "$win")
    import -window root -crop "$(($3 + 48))x$(($4 + 48))+$(($1 - 24))+$(($2 - 24))" +repage "$shot"
    echo "screenshot: $shot"
fi
# Nothing was saved yet.
db="$work/data/Zaft/data77.mdb"
[ "$(sqlite3 "$db" 'SELECT holdTime FROM SETTINGS')" = 120 ] || fail "the delay was saved early"

xdotool key Return
hidden() { ! shown; }
wait_for 100 hidden || fail "Return on Save did not hide the window"
stored() { [ "$(sqlite3 "$db" 'SELECT holdTime FROM SETTINGS' 2>/dev/null)" = 420 ]; }
wait_for 50 stored || fail "the database holds $(sqlite3 "$db" 'SELECT holdTime FROM SETTINGS'), not 420"

kill -TERM "$zaft_pid"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "Zaft ended with exit code $status"
[ ! -s "$work/dialogs.log" ] || fail "Zaft showed a message"
echo "PASS: with keys alone the minutes became 7, Tab reached Save and Return saved 420 seconds"
