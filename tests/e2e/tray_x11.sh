#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The notification-area icon and its menu with a real tray host, driven as a user would:
# on the current X display (start it under xvfb-run, with a private session bus) it starts a
# window manager and the tray host trayer, starts the real zaft in a private home whose
# database exists already (so its window stays hidden), and then checks:
#   - the icon is embedded in the tray and shows a tooltip when the pointer rests on it;
#   - a single left click does not show the hidden window, a right click opens the menu
#     while the window stays hidden, and a click elsewhere closes the menu;
#   - a double click shows the settings window; its Cancel hides it and rebuilds the icon,
#     which comes back into the tray;
#   - the menu's first item (Settings) shows the window, minimising hides it, a double click
#     brings it back; the fourth item (About) opens the about window, and the third (Exit)
#     ends Zaft with exit code 0, leaving no -wal file behind.
# With SHOT given, the tray with its open menu and the settings window is captured there,
# and the tooltip beside it (SHOT with "-tooltip" before ".png").
#
#   tray_x11.sh ZAFT_EXECUTABLE [SHOT.png]
set -eu
. "$(dirname "$0")/../util/x11.sh"
# Zaft here runs no bridge of its own (the script starts what it needs).
export ZAFT_BRIDGE=off
zaft=$1
shot=${2:-}
work=$(mktemp -d)
wm_pid=
icon=
tray_pid=
zaft_pid=
trap end_script EXIT
[ -z "$shot" ] || mkdir -p "$(dirname "$shot")"

logs="$work/zaft.err $work/dialogs.log"

# Zaft's mapped windows other than the icon, one id per line, of a kind: "menu" (a pop-up:
# override-redirect, not a tooltip), "tooltip", or "window TITLE" (managed by the window
# manager, with exactly that title).
zaft_windows() {
    for w in $(xdotool search --onlyvisible --pid "$zaft_pid" 2>/dev/null); do
        [ "$w" != "$icon" ] || continue
        info=$(xwininfo -wm -id "$w" 2>/dev/null; xwininfo -all -id "$w" 2>/dev/null | grep Override)
        type=$(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)
        popup=no
        case "$info" in *"Override Redirect State: yes"*) popup=yes ;; esac
        case "$1" in
        tooltip) case "$type" in *TOOLTIP*) ;; *) continue ;; esac ;;
        menu) [ "$popup" = yes ] || continue
            case "$type" in *TOOLTIP*) continue ;; esac ;;
        window) [ "$popup" = no ] && [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$2" ] ||
            continue ;;
        esac
        echo "$w"
    done
}
shown() { [ -n "$(zaft_windows "$@")" ]; }
hidden() { ! shown "$@"; }

# "x y width height" of a window on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                              /  Width:/ {w=$2} /  Height:/ {h=$2} END {print x, y, w, h}'
}

start_wm "$work/wm.log" || fail "the window manager did not start"

plain_desktop "$work"

start_tray --SetPartialStrut true --tint 0x2b3440
wait_for 100 tray_ready || fail "the tray host did not start"

# A private home whose database exists already: a later start, so the window stays hidden.
mkdir -p "$work/data/Zaft" "$work/run"
chmod 700 "$work/run"
cp "$(dirname "$zaft")/data77.mdb" "$work/data/Zaft/data77.mdb"
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" ZAFT_DIALOG_LOG="$work/dialogs.log" \
    QT_QPA_PLATFORM=xcb "$zaft" >"$work/zaft.out" 2>"$work/zaft.err" &
zaft_pid=$!

# Sets the pointer's target for the icon from its place in the tray.
aim_at_icon() {
    set -- $(geometry "$icon")
    icon_x=$(($1 + $3 / 2))
    icon_y=$(($2 + $4 / 2))
    echo "icon embedded at $1,$2 size ${3}x$4"
}
wait_for 300 embedded || fail "the icon was not embedded in the tray"
aim_at_icon
hidden window Zaft || fail "a later start showed a window"

# The tooltip appears when the pointer rests on the icon. Its text cannot be read back from
# the screen here; the unit test of the settings window checks the text the icon carries,
# and the capture shows it.
xdotool mousemove "$icon_x" "$icon_y"
wait_for 100 shown tooltip || fail "no tooltip over the icon"
tip=$(zaft_windows tooltip | head -n 1)
echo "tooltip shown: $(geometry "$tip")"
if [ -n "$shot" ]; then
    set -- $(geometry "$tip")
    import -window root -crop "$(($3 + 8))x$(($4 + 8))+$(($1 - 4))+$(($2 - 4))" +repage \
        "${shot%.png}-tooltip.png"
fi

# A single left click brings the window forward but does not show a hidden one. The right
# click after it opens the menu; events arrive in order, so once the menu is there the left
# click has been handled, and the window must still be hidden.
xdotool click 1
xdotool click 3
wait_for 100 shown menu || fail "a right click on the icon did not open the menu"
hidden window Zaft || fail "a single click or the right click showed the hidden window"
menu=$(zaft_windows menu | head -n 1)
set -- $(geometry "$menu")
echo "menu at $1,$2 size ${3}x$4, pointer at $icon_x,$icon_y"
# The menu opens at the pointer.
[ "$icon_x" -ge "$1" ] && [ "$icon_x" -le $(($1 + $3)) ] || fail "the menu is not at the pointer"

# A click elsewhere closes the menu; the window stays hidden.
xdotool mousemove 200 200 click 1
wait_for 100 hidden menu || fail "a click elsewhere did not close the menu"
hidden window Zaft || fail "closing the menu showed the window"

# Clicks a menu item (1 = first) of the menu that is open now.
choose() {
    m=$(zaft_windows menu | head -n 1)
    [ -n "$m" ] || fail "no menu to choose from"
    set -- "$1" $(geometry "$m")
    # Four items of equal height inside a frame of a few pixels.
    xdotool mousemove "$(($2 + $4 / 2))" "$(($3 + ($5 * (2 * $1 - 1)) / 8))" click 1
}
open_menu() {
    xdotool mousemove "$icon_x" "$icon_y" click 3
    wait_for 100 shown menu || fail "the menu did not open"
}

# A double click shows the settings window.
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
wait_for 100 shown window Zaft || fail "a double click did not show the settings window"
settings=$(zaft_windows window Zaft | head -n 1)
echo "settings window shown by a double click: $(geometry "$settings")"

# Cancel hides the window and reloads the settings, which rebuilds the icon: a new icon
# must take the old one's place in the tray.
set -- $(geometry "$settings")
old_icon=$icon
xdotool mousemove "$(($1 + 388))" "$(($2 + $4 - 24))" click 1
wait_for 100 hidden window Zaft || fail "Cancel did not hide the settings window"
reembedded() { embedded && [ "$icon" != "$old_icon" ]; }
wait_for 100 reembedded || fail "the rebuilt icon did not come back into the tray"
aim_at_icon

# The menu's Settings shows the window; minimising only hides it; a double click shows it.
open_menu
choose 1
wait_for 100 shown window Zaft || fail "the menu's Settings did not show the window"
settings=$(zaft_windows window Zaft | head -n 1)
xdotool windowminimize "$settings"
wait_for 100 hidden window Zaft || fail "minimising did not hide the settings window"
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
wait_for 100 shown window Zaft || fail "a double click did not show the minimised window again"
settings=$(zaft_windows window Zaft | head -n 1)

# The menu over the tray, beside the settings window it came back from.
open_menu
if [ -n "$shot" ]; then
    menu=$(zaft_windows menu | head -n 1)
    # Wait until the menu's items are painted: its pixels no longer all the same.
    painted() {
        set -- $(geometry "$menu")
        [ "$(import -window root -crop "${3}x$4+$1+$2" -format '%k' info:)" -gt 2 ]
    }
    wait_for 50 painted || fail "the menu was not painted"
    set -- $(geometry "$settings")
    left=$(($1 - 24))
    top=$(($2 - 24))
    width=$(xdpyinfo | sed -n 's/ *dimensions: *\([0-9]*\)x\([0-9]*\) .*/\1 \2/p')
    set -- $width
    import -window root -crop "$(($1 - left))x$(($2 - top))+$left+$top" +repage "$shot"
    echo "screenshot: $shot"
fi

# About opens the about window.
choose 4
wait_for 100 shown window "About Zaft" ||
    fail "the menu's About did not open the about window"
echo "about window shown: $(geometry "$(zaft_windows window "About Zaft" | head -n 1)")"

# Exit ends Zaft with exit code 0 and leaves the database checkpointed.
open_menu
choose 3
zaft_gone() { ! kill -0 "$zaft_pid" 2>/dev/null; }
wait_for 150 zaft_gone || fail "the menu's Exit did not end Zaft"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "Zaft ended with exit code $status"
if ls "$work/data/Zaft/"*-wal >/dev/null 2>&1; then
    fail "a -wal file was left: $(ls "$work/data/Zaft")"
fi
[ ! -s "$work/dialogs.log" ] || fail "Zaft showed a message"
echo "PASS: icon embedded with a tooltip, clicks and menu behave, About shown, Exit ended with 0"
