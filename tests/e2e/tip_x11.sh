#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Message Info tip of a held mail's balloon after the settings window has been used: the
# real zaft and the real stand-in under a real window manager (openbox, trayer as the
# notification area), a real pointer (xdotool). The settings window is opened (a double click
# on the icon), then closed with Cancel, then opened again and closed with its close picture; after
# each, resting the pointer on the balloon's Message Info shows the tip (an X window of
# Zaft's of type tooltip), without a click on the balloon first.
#
#   tip_x11.sh ZAFT_EXECUTABLE OUTLOOK_EXECUTABLE
set -eu
. "$(dirname "$0")/../util/x11.sh"
in_own_pid_namespace "$0" "$@"
zaft=$1
outlook=$2
work=$(mktemp -d)
wm_pid=
tray_pid=
zaft_pid=
ol_pid=
trap end_script EXIT

logs="$work/zaft.err $work/outlook.log $work/dialogs.log"

start_wm "$work/wm.log" || fail "the window manager did not start"
start_tray --SetPartialStrut true --tint 0x2b3440
wait_for 100 tray_ready || fail "the tray host did not start"

start_held_home

type_of() { xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null; }
zaft_windows() { xdotool search --onlyvisible --pid "$zaft_pid" 2>/dev/null || true; }
width_of() { xdotool getwindowgeometry "$1" | sed -n 's/ *Geometry: \([0-9]*\)x.*/\1/p'; }
height_of() { xdotool getwindowgeometry "$1" | sed -n 's/ *Geometry: [0-9]*x\([0-9]*\).*/\1/p'; }
origin_of() { xdotool getwindowgeometry "$1" | sed -n 's/ *Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
tip_shown() {
    for w in $(zaft_windows); do
        type_of "$w" | grep -q TOOLTIP && return 0
    done
    return 1
}
tip_hidden() { ! tip_shown; }
# Zaft's settings window: its one visible window wider than a balloon that is no tip.
settings_window() {
    for w in $(zaft_windows); do
        type_of "$w" | grep -q TOOLTIP && continue
        [ "$(width_of "$w")" -gt 400 ] && { echo "$w"; return 0; }
    done
    return 1
}
settings_shown() { settings_window >/dev/null; }
settings_hidden() { ! settings_shown; }

ol --compose --to "Ann Example <ann@example.org>" --subject "Tip after settings" --send >/dev/null 2>&1 || true
# A balloon is 4440 twips wide (296 pixels); the tray icon is a window of Zaft's too.
balloons() {
    for w in $(zaft_windows); do
        [ "$(width_of "$w")" = 296 ] && echo "$w"
    done
    return 0
}
balloon_shown() { [ -n "$(balloons)" ]; }
wait_for 100 balloon_shown || fail "no balloon appeared"
balloon=$(balloons | head -n 1)
# The balloon slides in: its place is read once it stays.
last=
settled() {
    now=$(origin_of "$balloon")
    [ "$now" = "$last" ] && return 0
    last=$now
    return 1
}
wait_for 100 settled || fail "the balloon did not come to rest"
set -- $(origin_of "$balloon")
bx=$1 by=$2
echo "balloon $balloon at $bx,$by"

# Message Info lies at 620,990 twips in the balloon (41,66 pixels); the pointer rests on it.
rest_on_info() {
    xdotool mousemove "$((bx + 150))" "$((by - 40))" # away first: a new rest, a new tip
    wait_for 50 tip_hidden || fail "$1: the tip did not go when the pointer left"
    xdotool mousemove "$((bx + 55))" "$((by + 73))"
    xdotool mousemove "$((bx + 60))" "$((by + 73))"
    wait_for 50 tip_shown
}
# The fault this guards is lasting (no tip at all until the balloon is clicked): a second rest
# is allowed, for a pointer motion a loaded machine may merge away, never a third.
hover_info() {
    rest_on_info "$1" || rest_on_info "$1" || fail "$1: resting on Message Info showed no tip"
    echo "$1: the tip shows"
}
hover_info "before the settings window"

# round: how the settings window is closed
for how in Cancel close-picture; do
    # A double click on the notification-area icon opens the settings window.
    icon=
    for w in $(zaft_windows); do
        [ "$(width_of "$w")" -lt 64 ] && icon=$w
    done
    [ -n "$icon" ] || fail "no icon in the notification area"
    set -- $(origin_of "$icon")
    xdotool mousemove "$(($1 + 8))" "$(($2 + 8))" click --repeat 2 --delay 80 1
    wait_for 100 settings_shown || fail "a double click on the icon did not show the settings window"
    s=$(settings_window)
    set -- $(origin_of "$s")
    sx=$1 sy=$2
    sw=$(width_of "$s")
    if [ "$how" = Cancel ]; then
        # Cancel: at 5280 twips from the left, 525 above the bottom edge, 1080 by 330 (352
        # pixels, 35 above the bottom; 72 by 22).
        xdotool mousemove "$((sx + 388))" "$((sy + $(height_of "$s") - 24))" click 1
    else
        xdotool mousemove "$((sx + sw - 14))" "$((sy + 14))" click 1
    fi
    wait_for 50 settings_hidden || fail "$how did not close the settings window"
    hover_info "after the settings window closed with $how"
done

kill -TERM "$zaft_pid"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "zaft ended with exit code $status"
echo "PASS: the Message Info tip shows after the settings window was closed"
