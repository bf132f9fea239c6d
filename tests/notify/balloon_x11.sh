#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A held mail's balloon under a real window manager, with a real pointer and keyboard (start
# it under xvfb-run): it starts openbox and balloon_probe, and then checks
#   - a quick click (xdotool click 1) on the balloon's body, not on a control, does not
#     leave the balloon stuck to the pointer: the pointer moves on, the balloon stays;
#   - a real drag of the body still moves it with the pointer;
#   - with the keyboard in another window, Show All gives the balloon the keyboard, and
#     Escape hides it and gives the keyboard back to that window, not to an older balloon
#     beside it; Show All again starts on Hold, Shift+Tab and Tab take its focus away and
#     back, which shows on the screen, and Space parks the mail.
# With SHOT given, the balloon with the focus on Hold is captured there.
#
#   balloon_x11.sh PROBE_EXECUTABLE [SHOT.png]
set -eu
probe=$1
shot=${2:-}
work=$(mktemp -d)
wm_pid=
probe_pid=
cleanup() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    exec 3>&- 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
[ -z "$shot" ] || mkdir -p "$(dirname "$shot")"

logs="$work/out $work/err"

. "$(dirname "$0")/../util/x11.sh"

start_wm "$work/wm.log" || fail "the window manager did not start"
plain_desktop "$work"

mkfifo "$work/in"
LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE= "$probe" <"$work/in" >"$work/out" 2>"$work/err" &
probe_pid=$!
exec 3>"$work/in"
said() { grep -qx "$1" "$work/out" 2>/dev/null; }
ready() { grep -q '^ready ' "$work/out" 2>/dev/null; }
wait_for 300 ready || fail "the balloon did not come up"
set -- $(grep '^ready ' "$work/out")
wid=$2 x=$3 y=$4 w=$5 h=$6
echo "balloon $wid at $x,$y size ${w}x$h"

position() { xdotool getwindowgeometry "$wid" | sed -n 's/ *Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
start=$(position)
# The same position at five polls in a row.
last=
same=0
stays_at() {
    now=$(position)
    if [ "$now" = "$1 $2" ] && [ "$now" = "$last" ]; then
        same=$((same + 1))
    else
        same=0
    fi
    last=$now
    [ "$same" -ge 5 ]
}

# 1. A quick click on the body, right of the countdown, then the pointer goes on its way.
body_x=$((x + w - 30))
body_y=$((y + 50))
xdotool mousemove "$body_x" "$body_y" click 1
wait_for 50 said "released 1" || fail "the balloon did not see the release of the click (a window move took the pointer)"
i=1
while [ "$i" -le 8 ]; do
    xdotool mousemove "$((body_x - 10 * i))" "$((body_y - 8 * i))"
    i=$((i + 1))
done
set -- $start
wait_for 50 stays_at "$1" "$2" || fail "after a quick click the balloon followed the pointer to $(position)"
# A click elsewhere would end a move that the window manager had begun: still in place.
xdotool mousemove 20 20 click 1
same=0
wait_for 50 stays_at "$1" "$2" || fail "after a quick click the balloon was moved to $(position)"
echo "a quick click left the balloon in place"

# 2. A real drag by the body still moves it.
xdotool mousemove "$body_x" "$body_y" mousedown 1
moved() { [ "$(position)" != "$start" ]; }
step=0
drags() {
    step=$((step + 1))
    xdotool mousemove "$((body_x - 10 - step))" "$((body_y - 10 - step))"
    moved
}
wait_for 100 drags || { xdotool mouseup 1; fail "a drag does not move the balloon"; }
xdotool mouseup 1
echo "a drag moved the balloon to $(position)"

# 3. The keyboard: another window has it; Show All hands it to the balloon.
other=$(xdotool search --onlyvisible --name '^Probe other$' | head -n 1)
[ -n "$other" ] || fail "no other window"
xdotool windowactivate --sync "$other" || true
focused_on() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
wait_for 50 focused_on "$other" || fail "the other window did not take the keyboard"
older=$(sed -n 's/^older //p' "$work/out")
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
shows=0
show_all() {
    shows=$((shows + 1))
    echo showall >&3
    shown() { [ "$(grep -c '^shown ' "$work/out" 2>/dev/null)" -ge "$shows" ]; }
    wait_for 50 shown || fail "Show All did not answer"
    set -- $(grep '^shown ' "$work/out" | tail -n 1)
    wid=$2
    wait_for 50 focused_on "$wid" || fail "Show All did not give the balloon the keyboard"
}
show_all
# Escape hides the balloon the user went to; the keyboard goes back to the window the user
# came from, never to the older balloon beside it.
xdotool key Escape
wait_for 50 focused_on "$other" ||
    fail "after Escape the keyboard went to $(xdotool getwindowfocus), not back to the other window (older balloon $older)"
active_is "$other" || fail "after Escape the active window is $(xdotool getactivewindow), not the other window"
echo "Escape gave the keyboard back to the other window"
show_all

geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                              /  Width:/ {w=$2} /  Height:/ {h=$2} END {print x, y, w, h}'
}
# Hold's face (right of Send Now, from 86, 102 in the window; about 65 by 19): captured
# before and after Tab, it must change as the focus frame appears.
crop_hold() {
    set -- "$1" $(geometry "$wid")
    import -window root -crop "90x19+$(($2 + 86))+$(($3 + 102))" +repage "$1"
}
# The balloon starts on Hold, so that a stray Return never sends: Shift+Tab takes the focus
# frame off Hold's face (to Send Now), Tab brings it back.
hold_changed() {
    crop_hold "$work/hold-now.png"
    [ "$(compare -metric AE "$1" "$work/hold-now.png" null: 2>&1 || true)" != 0 ]
}
crop_hold "$work/hold-start.png"
xdotool key shift+Tab
wait_for 50 hold_changed "$work/hold-start.png" || fail "Shift+Tab did not take the focus off Hold"
crop_hold "$work/hold-idle.png"
xdotool key Tab
wait_for 50 hold_changed "$work/hold-idle.png" || fail "Tab did not show the focus on Hold"
if [ -n "$shot" ]; then
    set -- $(geometry "$wid")
    import -window root -crop "$(($3 + 24))x$(($4 + 24))+$(($1 - 12))+$(($2 - 12))" +repage "$shot"
    echo "screenshot: $shot"
fi
xdotool key space
wait_for 100 said "parked Probe" || fail "Space on Hold did not park the mail"

echo quit >&3
status=0
wait "$probe_pid" || status=$?
probe_pid=
[ "$status" -eq 0 ] || fail "the probe ended with exit code $status"
echo "PASS: a quick click left the balloon in place, a drag moved it, and Show All, Shift+Tab, Tab and Space parked the mail"
