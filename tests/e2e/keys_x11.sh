#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The settings window driven by the keyboard alone, as a user without a mouse does: on the
# current X display (start it under xvfb-run, with a private session bus) it starts a window
# manager and the real zaft in a private home without a database, so the first start shows
# the settings window, and then, with keys only:
#   - the window starts with the focus in the days field; Tab Tab reaches the minutes field,
#     Ctrl+A and "7" replace its text;
#   - Tab goes on through the seconds, the language list, the exclude list, Add, Edit and
#     Remove (and any control added among them) to Save, seen by its focus frame on the
#     screen;
#   - Return there saves: the window hides and the database holds 7 minutes (420 seconds).
# Zaft then ends on SIGTERM with exit code 0. With SHOT given, the window with the focus on
# Save is captured there.
#
#   keys_x11.sh ZAFT_EXECUTABLE [SHOT.png]
set -eu
. "$(dirname "$0")/../util/x11.sh"
# Zaft here runs no bridge of its own (the script starts what it needs).
export ZAFT_BRIDGE=off
zaft=$1
shot=${2:-}
work=$(mktemp -d)
wm_pid=
zaft_pid=
trap end_script EXIT
[ -z "$shot" ] || mkdir -p "$(dirname "$shot")"

logs="$work/zaft.err $work/dialogs.log"

start_wm "$work/wm.log" || fail "the window manager did not start"
plain_desktop "$work"

mkdir -p "$work/data" "$work/run"
chmod 700 "$work/run"
# English, whatever the machine speaks: the walk finds Save where the English layout has it.
LANG=C.UTF-8 LANGUAGE= LC_ALL= \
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

# Save's face on the screen (at 264 in the window, 35 above its bottom edge; 65 by 19).
crop_save() {
    set -- "$1" $(geometry "$win")
    import -window root -crop "65x19+$(($2 + 264))+$(($3 + $5 - 35))" +repage "$1"
}
differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != "0" ]; }
# Painted: the face shows its caption (more than a couple of colours).
save_painted() {
    crop_save "$work/save-idle.png"
    [ "$(identify -format '%k' "$work/save-idle.png")" -gt 2 ]
}
wait_for 50 save_painted || fail "the settings window was not painted"

# Days field, hours field, minutes field: replace the 2 minutes of the first start by 7.
xdotool key --delay 80 Tab Tab ctrl+a 7
# Tab on until Save shows the focus.
save_focused() {
    crop_save "$work/save-now.png"
    differs "$work/save-idle.png" "$work/save-now.png"
}
tabs=0
until save_focused; do
    [ "$tabs" -lt 20 ] || fail "Tab never reached Save"
    xdotool key Tab
    tabs=$((tabs + 1))
    wait_for 5 save_focused || true
done
echo "Save has the focus after $tabs more Tabs"
# Seconds, languages, exclude list, Add, Edit, Remove at least lie between.
[ "$tabs" -ge 7 ] || fail "Save took the focus after only $tabs Tabs"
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
