#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Zaft on a desktop without a notification area, and a second start with and without one,
# driven as a user would: on the current X display (start it under xvfb-run, with a private
# session bus) it starts a window manager and the real zaft in a private home whose database
# exists already (a later start), and then checks:
#   without a tray host:
#   - the settings window shows at start;
#   - closing it (Alt+F4) asks, in a box owned by the window, whether to keep running;
#     Return (keep running) hides the window and Zaft runs on;
#   - a second zaft brings the window back, with the waiting mail window in front of it, and
#     ends at once with code 0, writing nothing (its own data folders stay empty, the shared
#     runtime folder unchanged);
#   with a tray host (trayer):
#   - a later start stays hidden in the tray; a second zaft shows the window; a close only
#     hides it, without a question;
#   - the tray host ends: a second zaft shows the window again, a close now asks, and Escape
#     (exit) ends Zaft with code 0.
#
#   notray_x11.sh ZAFT_EXECUTABLE
set -eu
. "$(dirname "$0")/../util/x11.sh"
# Zaft here runs no bridge of its own (the script starts what it needs).
export ZAFT_BRIDGE=off
# No wait for a notification area that may still come: this desktop has none.
export ZAFT_TRAY_WAIT=0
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

# Starts the first zaft in a private home named $1 whose database exists already.
start_zaft() {
    mkdir -p "$work/$1/data/Zaft"
    cp "$(dirname "$zaft")/data77.mdb" "$work/$1/data/Zaft/data77.mdb"
    LANG=C.UTF-8 LANGUAGE= LC_ALL= \
        XDG_DATA_HOME="$work/$1/data" XDG_CONFIG_HOME="$work/$1/config" XDG_RUNTIME_DIR="$work/run" \
        QT_QPA_PLATFORM=xcb "$zaft" >"$work/$1.out" 2>"$work/$1.err" &
    zaft_pid=$!
}

# Zaft's visible windows titled "Zaft" that the window manager manages (not the tray icon):
# the settings window (owned by no window) and a message box (transient for the settings
# window).
zaft_windows() {
    clients=$(xprop -root _NET_CLIENT_LIST | sed 's/.*# //; s/,//g')
    for w in $(xdotool search --onlyvisible --pid "$zaft_pid" --name '^Zaft$' 2>/dev/null); do
        managed=no
        for c in $clients; do
            [ "$(printf '%d' "$c")" = "$w" ] && managed=yes
        done
        [ "$managed" = yes ] || continue
        if xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id'; then
            [ "$1" = box ] && echo "$w"
        else
            [ "$1" = settings ] && echo "$w"
        fi
    done
    return 0
}
shown() { [ -n "$(zaft_windows "$1")" ]; }
# The managed window whose caption is that of the waiting mail window (English database).
waiting_window() {
    for c in $(xprop -root _NET_CLIENT_LIST | sed 's/.*# //; s/,//g'); do
        if xprop -id "$c" WM_NAME 2>/dev/null | grep -q '"Waiting mail"'; then
            printf '%d\n' "$c"
            return 0
        fi
    done
}
hidden() { ! shown "$1"; }
running() { kill -0 "$zaft_pid" 2>/dev/null; }
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# The settings window is the topmost of the managed windows.
on_top() {
    top=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*, //; s/.*# //')
    [ "$(printf '%d' "$top")" = "$(printf '%d' "$1")" ]
}

# Closes the settings window as the window manager's close does (Alt+F4 in openbox).
close_settings() {
    win=$(zaft_windows settings | head -n 1)
    [ -n "$win" ] || fail "no settings window to close"
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    wait_for 100 focused "$win" || fail "the settings window did not take the focus"
    xdotool key alt+F4
}

# Answers the keep-running box with a key: Return keeps running, Escape exits.
answer_box() {
    wait_for 100 shown box || fail "closing the window asked nothing"
    box=$(zaft_windows box | head -n 1)
    owner=$(xprop -id "$box" WM_TRANSIENT_FOR | sed 's/.*# //')
    [ "$(printf '%d' "$owner")" = "$(printf '%d' "$settings")" ] ||
        fail "the box is not owned by the settings window"
    wait_for 100 focused "$box" || fail "the box did not take the focus"
    xdotool key "$1"
}

# A second zaft for the same user: its own (empty) data and config folders, the shared
# runtime folder. It must end at once with code 0 and write nothing.
second_start() {
    mkdir -p "$work/second"
    before=$(cd "$work/run" && find . -printf '%p %s %T@\n' | sort)
    XDG_DATA_HOME="$work/second/data" XDG_CONFIG_HOME="$work/second/config" XDG_RUNTIME_DIR="$work/run" \
        ZAFT_DIALOG_LOG="$work/second/dialogs.log" QT_QPA_PLATFORM=xcb \
        timeout 20 "$zaft" >"$work/second.out" 2>"$work/second.err" || fail "the second start ended with $?"
    [ -z "$(ls -A "$work/second")" ] || fail "the second start wrote: $(ls -RA "$work/second")"
    [ "$before" = "$(cd "$work/run" && find . -printf '%p %s %T@\n' | sort)" ] ||
        fail "the second start changed the runtime folder"
    running || fail "the first zaft ended at the second start"
}

# Without a tray host.
start_zaft notray
wait_for 300 shown settings || fail "without a tray the start showed no settings window"
settings=$(zaft_windows settings | head -n 1)
echo "no tray: settings window shown at start"

close_settings
answer_box Return
wait_for 100 hidden settings || fail "keep running did not hide the window"
hidden box || fail "the box stayed"
running || fail "Zaft ended although it was to keep running"
echo "no tray: closing asked; keep running hid the window"

second_start
wait_for 100 shown settings || fail "a second start did not show the window"
has_waiting() { [ -n "$(waiting_window)" ]; }
wait_for 100 has_waiting || fail "without a tray a second start did not open the waiting mail"
waiting=$(waiting_window)
wait_for 100 on_top "$waiting" || fail "the waiting mail window is not in front"
wait_for 100 focused "$waiting" || fail "the waiting mail window did not get the focus"
echo "no tray: a second start showed the window and the waiting mail in front, and ended with 0"

kill "$zaft_pid"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "Zaft ended on SIGTERM with $status"

# With a tray host.
start_tray
wait_for 100 tray_ready || fail "the tray host did not start"

start_zaft tray
wait_for 300 embedded || fail "the icon was not embedded in the tray"
hidden settings || fail "with a tray a later start showed the window"

second_start
wait_for 100 shown settings || fail "with a tray a second start did not show the window"
settings=$(zaft_windows settings | head -n 1)
wait_for 100 on_top "$settings" || fail "the shown window is not in front"
echo "tray: a second start showed the window and ended with 0"

close_settings
wait_for 100 hidden settings || fail "with a tray a close did not hide the window"
hidden box || fail "with a tray a close asked"
running || fail "with a tray a close ended Zaft"
echo "tray: a close only hid the window"

# The tray goes away while Zaft runs: the window becomes the way in again.
kill "$tray_pid"
wait "$tray_pid" 2>/dev/null || true
tray_pid=
second_start
wait_for 100 shown settings || fail "after the tray went away a second start did not show the window"
settings=$(zaft_windows settings | head -n 1)
close_settings
answer_box Escape
zaft_gone() { ! running; }
wait_for 150 zaft_gone || fail "choosing exit did not end Zaft"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "Zaft ended with exit code $status"
echo "tray gone: closing asked; exit ended Zaft with 0"
echo "PASS: without a tray the window shows and a close asks; a second start shows the window"
