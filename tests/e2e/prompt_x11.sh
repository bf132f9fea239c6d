#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The exclude list's Add prompt of the stay-on-top settings window, under a real window
# manager: on the current X display (start it under xvfb-run, with a private session bus) it
# starts openbox and the real zaft in a private home without a database, so the first start
# shows the settings window, clicks Add and checks that the prompt
#   - is transient for the settings window and stacked above it,
#   - can be seen: the screen shows the prompt where it stands, not the settings window,
#   - opens over the settings window (its middle inside the window),
#   - takes what is typed: the address and Return add it to the list, and Save in the
#     settings window then writes it to the database.
# Zaft then ends on SIGTERM with exit code 0. With SHOT given, the settings window with the
# prompt above it is captured there.
#
#   prompt_x11.sh ZAFT_EXECUTABLE [SHOT.png]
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

logs="$work/zaft.err"

start_wm "$work/wm.log" || fail "the window manager did not start"
plain_desktop "$work"

mkdir -p "$work/data" "$work/run"
chmod 700 "$work/run"
# English, whatever the machine speaks; the real boxes, not the test log.
LANG=C.UTF-8 LANGUAGE= LC_ALL= \
    XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
    QT_QPA_PLATFORM=xcb "$zaft" >"$work/zaft.out" 2>"$work/zaft.err" &
zaft_pid=$!

# The visible window of zaft with exactly that title.
window_named() {
    for w in $(xdotool search --onlyvisible --pid "$zaft_pid" --name . 2>/dev/null); do
        if [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ]; then
            echo "$w"
            return
        fi
    done
}
settings_window() { window_named Zaft; }
shown() { [ -n "$(settings_window)" ]; }
wait_for 300 shown || fail "the first start showed no settings window"
win=$(settings_window)

# "x y width height" of a window on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                              /  Width:/ {w=$2} /  Height:/ {h=$2} END {print x, y, w, h}'
}
# Painted: the window shows more than a couple of colours.
painted() {
    set -- "$1" $(geometry "$1")
    import -window root -crop "${4}x${5}+${2}+${3}" +repage "$work/painted.png"
    [ "$(identify -format '%k' "$work/painted.png")" -gt 20 ]
}
wait_for 50 painted "$win" || fail "the settings window was not painted"

# Add sits at 352, 288 in the window, 72 by 22.
set -- $(geometry "$win")
wx=$1 wy=$2 ww=$3 wh=$4
xdotool mousemove $((wx + 388)) $((wy + 299)) click 1

prompt_window() { window_named Add; }
prompt_shown() { [ -n "$(prompt_window)" ]; }
wait_for 100 prompt_shown || fail "Add opened no prompt"
prompt=$(prompt_window)
wait_for 50 painted "$prompt" || fail "the prompt was not painted"

# Transient for the settings window.
owner=$(xprop -id "$prompt" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
[ -n "$owner" ] && [ $((owner)) -eq $((win)) ] ||
    fail "the prompt is transient for '${owner:-nothing}', not the settings window ($win)"

# Above it in the window manager's stacking order (bottom to top).
position() {
    n=0
    for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr -d ','); do
        n=$((n + 1))
        if [ $((id)) -eq $(($1)) ]; then
            echo "$n"
            return
        fi
    done
    echo 0
}
above() { [ "$(position "$prompt")" -gt "$(position "$win")" ]; }
wait_for 20 above || fail "the prompt is stacked below the settings window:
$(xprop -root _NET_CLIENT_LIST_STACKING)"

# Seen: what the screen shows where the prompt stands is the prompt itself.
set -- $(geometry "$prompt")
px=$1 py=$2 pw=$3 ph=$4
seen() {
    import -window "$prompt" "$work/prompt-own.png"
    import -window root -crop "${pw}x${ph}+${px}+${py}" +repage "$work/prompt-screen.png"
    [ "$(compare -metric AE "$work/prompt-own.png" "$work/prompt-screen.png" null: 2>&1 || true)" = 0 ]
}
wait_for 30 seen || fail "the screen does not show the prompt where it stands"

# Near: its middle lies within the settings window.
cx=$((px + pw / 2))
cy=$((py + ph / 2))
[ "$cx" -ge "$wx" ] && [ "$cx" -lt $((wx + ww)) ] && [ "$cy" -ge "$wy" ] && [ "$cy" -lt $((wy + wh)) ] ||
    fail "the prompt ($px,$py ${pw}x$ph) is not over the settings window ($wx,$wy ${ww}x$wh)"

if [ -n "$shot" ]; then
    left=$((wx < px ? wx : px))
    top=$((wy < py ? wy : py))
    right=$((wx + ww > px + pw ? wx + ww : px + pw))
    bottom=$((wy + wh > py + ph ? wy + wh : py + ph))
    import -window root -crop "$((right - left + 48))x$((bottom - top + 48))+$((left - 24))+$((top - 24))" \
        +repage "$shot"
    echo "screenshot: $shot"
fi

# It takes the keyboard: type the address, Return adds it.
prompt_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$prompt" ]; }
wait_for 50 prompt_focused || fail "the prompt did not get the keyboard focus"
xdotool type --delay 30 'boss@example.com'
xdotool key Return
prompt_gone() { ! prompt_shown; }
wait_for 50 prompt_gone || fail "Return did not close the prompt"

# Back in the settings window (Add keeps the focus), a click on Save (at 264, 35 above the
# window's bottom edge, 72 by 22)
# saves; the address is in the database.
settings_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ]; }
wait_for 50 settings_focused || fail "the settings window did not get the focus back"
xdotool mousemove $((wx + 300)) $((wy + wh - 24)) click 1
db="$work/data/Zaft/data77.mdb"
stored() { [ "$(sqlite3 "$db" 'SELECT email FROM EXCLUDE' 2>/dev/null)" = 'boss@example.com' ]; }
wait_for 50 stored || fail "the exclude list holds '$(sqlite3 "$db" 'SELECT email FROM EXCLUDE')'"

kill -TERM "$zaft_pid"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "Zaft ended with exit code $status"
echo "PASS: the Add prompt stood above the settings window, over it and transient for it, and its address was saved"
