#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the chrome demonstration on the current X display (start it under xvfb-run):
# starts a window manager, shows the demo with the pointer over "Send Now", optionally
# captures the screen around the window into SHOT, drags the window by its title band, then
# clicks the close picture and checks that the demo ends by its Quit with exit code 0.
#
#   demo_x11.sh DEMO_EXECUTABLE [SHOT.png]
set -eu
demo=$1
shot=${2:-}
work=$(mktemp -d)
wm_pid=
demo_pid=
cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../util/x11.sh"

start_wm "$work/wm.log" || { echo "FAIL: the window manager did not start"; exit 1; }

# A plain desktop colour, so the window's rounded outline shows in the capture.
plain_desktop "$work"

"$demo" --ready >"$work/out" 2>"$work/err" &
demo_pid=$!
demo_ready() { grep -qE '^(ready|nohover) ' "$work/out" 2>/dev/null; }
wait_for 300 demo_ready || { echo "FAIL: the demo did not come up"; cat "$work/err"; exit 1; }
set -- $(grep -E '^(ready|nohover) ' "$work/out")
if [ "$1" != ready ]; then
    echo "FAIL: the hover face of Send Now did not reach the screen"
    exit 1
fi
x=$2 y=$3 w=$4 h=$5 close_x=$6 close_y=$7 wid=$8
echo "window at $x,$y size ${w}x$h, close picture at $close_x,$close_y"

if [ -n "$shot" ]; then
    m=24
    import -window root -crop "$((w + 2 * m))x$((h + 2 * m))+$((x - m))+$((y - m))" +repage "$shot"
    echo "screenshot: $shot"
fi

# Drag the window by its title band: the press starts a move by the window manager; the
# window follows the pointer until the button is released.
position() { xdotool getwindowgeometry "$wid" | sed -n 's/ *Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
moved() { [ "$(position)" != "$x $y" ]; }
# Within 4 pixels of the point: the move starts from wherever the pointer is when the window
# manager takes it over, which the nudges below may have shifted by a pixel either way.
near() {
    set -- "$1" "$2" $(position)
    [ $(($3 - $1)) -le 4 ] && [ $(($1 - $3)) -le 4 ] && [ $(($4 - $2)) -le 4 ] && [ $(($2 - $4)) -le 4 ]
}
press_x=$((x + 330))
press_y=$((y + 12))
d=40
xdotool mousemove "$press_x" "$press_y" mousedown 1
# A window move starts only once the pointer has dragged past Qt's drag distance (10 pixels),
# from there on. The window manager takes the pointer over asynchronously: nudge the pointer
# past that distance until the window starts to follow, then move it the whole way.
start=12
follows() {
    xdotool mousemove "$((press_x + start + 1))" "$((press_y + start + 1))"
    xdotool mousemove "$((press_x + start))" "$((press_y + start))"
    moved
}
wait_for 100 follows || { xdotool mouseup 1; echo "FAIL: the window does not follow a drag"; exit 1; }
xdotool mousemove "$((press_x + d))" "$((press_y + d))"
# Near the target and no longer moving (the same position at two polls in a row).
last=
settled_near() {
    now=$(position)
    [ "$now" = "$last" ] && near "$1" "$2" && return 0
    last=$now
    return 1
}
wait_for 50 settled_near "$((x + d - start))" "$((y + d - start))" || { echo "FAIL: dragged to $(position)"; exit 1; }
xdotool mouseup 1
set -- $(position)
echo "dragged by $(($1 - x)),$(($2 - y))"
close_x=$((close_x + $1 - x))
close_y=$((close_y + $2 - y))

# A real click on the close picture must end the demo through the designer's Quit.
xdotool mousemove "$close_x" "$close_y" click 1
demo_gone() { ! kill -0 "$demo_pid" 2>/dev/null; }
wait_for 100 demo_gone || { echo "FAIL: the close picture did not close the window"; exit 1; }
status=0
wait "$demo_pid" || status=$?
demo_pid=
if [ "$status" -ne 0 ] || ! grep -qx quit "$work/out"; then
    echo "FAIL: exit code $status, output:"
    cat "$work/out" "$work/err"
    exit 1
fi
echo "PASS: hover face shown, window dragged, close picture closed the window"
