#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A notification area that starts after Zaft, as a panel at login often does: on the current
# X display (start it under xvfb-run, with a private session bus) it starts openbox and the
# real zaft in a private home whose database exists already (a later start), then trayer
# as the notification area, and checks:
#   - the area comes within the wait: the settings window never shows, the icon docks;
#   - the area comes after the wait (shortened to 2 s with ZAFT_TRAY_WAIT): the settings
#     window shows in its stead, and once the area comes the icon docks and the window goes.
#
#   latetray_x11.sh ZAFT_EXECUTABLE
set -eu
. "$(dirname "$0")/../util/x11.sh"
export ZAFT_BRIDGE=off
zaft=$1
work=$(mktemp -d)
wm_pid=
tray_pid=
zaft_pid=
trap end_script EXIT

logs="$work/*.err"

start_wm "$work/wm.log" || fail "the window manager did not start"
mkdir -p "$work/run"
chmod 700 "$work/run"

# Starts zaft in a private home named $1 whose database exists already, waiting $2 seconds
# at most for a notification area.
start_zaft() {
    mkdir -p "$work/$1/data/Zaft"
    cp "$(dirname "$zaft")/data77.mdb" "$work/$1/data/Zaft/data77.mdb"
    LANG=C.UTF-8 LANGUAGE= LC_ALL= ZAFT_TRAY_WAIT=$2 \
        XDG_DATA_HOME="$work/$1/data" XDG_CONFIG_HOME="$work/$1/config" XDG_RUNTIME_DIR="$work/run" \
        QT_QPA_PLATFORM=xcb "$zaft" >"$work/$1.out" 2>"$work/$1.err" &
    zaft_pid=$!
}
stop() {
    kill "$zaft_pid" 2>/dev/null || true
    wait "$zaft_pid" 2>/dev/null || true
    zaft_pid=
    kill "$tray_pid" 2>/dev/null || true
    wait "$tray_pid" 2>/dev/null || true
    tray_pid=
}
width_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/ *Geometry: \([0-9]*\)x.*/\1/p'; }
# Zaft's visible settings window (wide) and its icon in the tray (small).
settings_shown() {
    for w in $(xdotool search --onlyvisible --pid "$zaft_pid" 2>/dev/null); do
        [ "$(width_of "$w")" -gt 200 ] && return 0
    done
    return 1
}
settings_hidden() { ! settings_shown; }
icon_docked() {
    for w in $(xdotool search --onlyvisible --pid "$zaft_pid" 2>/dev/null); do
        [ "$(width_of "$w")" -lt 64 ] && return 0
    done
    return 1
}
logged() { grep -q "$2" "$work/$1.err"; }

# 1. The area comes within the wait.
start_zaft within 30
wait_for 200 logged within "waiting up to 30 seconds" || fail "Zaft did not wait for a notification area"
settings_hidden || fail "the settings window showed while Zaft waited for a notification area"
start_tray --SetPartialStrut true --tint 0x2b3440
wait_for 200 logged within "a notification area appeared" || fail "Zaft did not see the notification area come"
wait_for 100 icon_docked || fail "the icon did not dock in the late notification area"
settings_hidden || fail "the settings window showed although a notification area came"
logged within "the settings window is the way" && fail "Zaft fell back to the settings window"
echo "a notification area that came within the wait took the icon; no window showed"
stop

# 2. The area comes after the wait.
start_zaft after 2
wait_for 200 settings_shown || fail "without a notification area the settings window did not show"
echo "no notification area within 2 s: the settings window showed"
start_tray --SetPartialStrut true --tint 0x2b3440
wait_for 200 settings_hidden || fail "the settings window stayed when the notification area came"
wait_for 100 icon_docked || fail "the icon did not dock in the late notification area"
echo "the late notification area took the icon and the window went"
kill -TERM "$zaft_pid"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "zaft ended with exit code $status"
echo "PASS: a notification area that starts after Zaft takes its icon"
