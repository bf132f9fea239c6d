#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Balloons never take the keyboard from the user: the real zaft and the real stand-in under a
# real window manager (openbox, with trayer as the notification area), driven with real key
# presses (start it under xvfb-run, with a private session bus; best in a PID namespace of
# its own, so that Zaft's process watch sees this stand-in only). The hold delay is half an
# hour, so nothing may leave the hold while it runs. It checks:
#   - the main window in use, two compose windows C and D opened (D in front): Send in D
#     holds D and the keyboard goes back to C;
#   - C activated and sent: the keyboard goes back to the main window, not to D's balloon
#     (shown while C had the keyboard, so next to it in the window manager's focus order);
#   - keys typed in a new compose window E (Alt+U, a subject with spaces, Return) land in
#     E's subject, and nothing is sent;
#   - a burst of fifteen sends (fifteen balloons appearing and stacking): the keyboard is
#     back in E afterwards and what is typed lands there; nothing is sent;
#   - at no check is a balloon the active window or the one with the keyboard.
#
#   focus_x11.sh ZAFT_EXECUTABLE OUTLOOK_EXECUTABLE
set -eu
. "$(dirname "$0")/../util/x11.sh"
# Other stand-ins of this user (other sessions, other tests) would be found by Zaft's process
# watch: where a PID namespace can be had, the test runs in one of its own.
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
plain_desktop "$work"
start_tray --SetPartialStrut true --tint 0x2b3440
wait_for 100 tray_ready || fail "the tray host did not start"

start_held_home

# Zaft's mapped windows (balloons; its settings window stays hidden with a tray).
zaft_windows() { xdotool search --onlyvisible --pid "$zaft_pid" 2>/dev/null || true; }
queued() { sqlite3 "$db" "SELECT COUNT(*) FROM MSGQUEUE;"; }
sent_count() { ol --list "Sent Items" | grep -c . || true; }
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
# Whether such a window shows now (a command for wait_for, which runs it at every poll).
shows_window() { [ -n "$(window_named "$1")" ]; }
active() { xdotool getactivewindow 2>/dev/null || echo none; }
focus() { xdotool getwindowfocus 2>/dev/null || echo none; }

# Neither the active window nor the keyboard is one of Zaft's.
no_balloon_has_the_keyboard() {
    a=$(active)
    k=$(focus)
    for w in $(zaft_windows); do
        [ "$w" != "$a" ] || fail "$1: a balloon ($w) is the active window"
        [ "$w" != "$k" ] || fail "$1: a balloon ($w) has the keyboard"
    done
}
# The keyboard has settled on window $1: active and focused.
keyboard_in() { [ "$(active)" = "$1" ] && [ "$(focus)" = "$1" ]; }
balloons_at_least() { [ "$(zaft_windows | grep -c .)" -ge "$1" ]; }
queued_is() { [ "$(queued)" = "$1" ]; }
gone() { [ -z "$(window_named "$1")" ]; }

# The main window has the keyboard; then compose windows C and D open (D in front).
main=$(window_named "Outlook stand-in - $work/store")
[ -n "$main" ] || fail "no main window"
xdotool windowactivate --sync "$main" || true
wait_for 50 keyboard_in "$main" || fail "the main window did not take the keyboard"
ol --compose --to ann@example.org --subject "Draft C" >/dev/null
wait_for 100 shows_window 'Draft C - Message' || fail "compose window C did not open"
C=$(window_named 'Draft C - Message')
ol --compose --to ann@example.org --subject "Draft D" >/dev/null
wait_for 100 shows_window 'Draft D - Message' || fail "compose window D did not open"
D=$(window_named 'Draft D - Message')
xdotool windowactivate --sync "$D" || true
wait_for 50 keyboard_in "$D" || fail "D did not take the keyboard"

# 1. Send in D: held; its window closes; its balloon appears; the keyboard goes back to C.
code=0
ol --press-send >/dev/null 2>&1 || code=$?
[ "$code" = 3 ] || fail "Send in D was not taken into the hold (exit code $code)"
wait_for 100 queued_is 1 || fail "D has no queue row"
wait_for 100 gone 'Draft D - Message' || fail "D's compose window did not close"
wait_for 100 balloons_at_least 1 || fail "D's balloon did not appear"
wait_for 50 keyboard_in "$C" || { no_balloon_has_the_keyboard "after D was held"; fail "the keyboard did not go back to C (active $(active), focus $(focus))"; }
no_balloon_has_the_keyboard "after D was held"
echo "D held; the keyboard went back to C"

# 2. C activated and sent: the keyboard goes back to the main window (D's balloon, shown
#    while C had the keyboard, lies right behind C in the window manager's focus order).
xdotool windowactivate --sync "$C" || true
wait_for 50 keyboard_in "$C" || fail "C did not take the keyboard"
code=0
ol --press-send >/dev/null 2>&1 || code=$?
[ "$code" = 3 ] || fail "Send in C was not taken into the hold (exit code $code)"
wait_for 100 queued_is 2 || fail "C has no queue row"
wait_for 100 gone 'Draft C - Message' || fail "C's compose window did not close"
wait_for 100 balloons_at_least 2 || fail "C's balloon did not appear"
wait_for 50 keyboard_in "$main" || { no_balloon_has_the_keyboard "after C was held"; fail "the keyboard did not go back to the main window (active $(active), focus $(focus))"; }
no_balloon_has_the_keyboard "after C was held"
echo "C held; the keyboard went back to the main window"

# 3. A new compose window E with balloons on the screen: what the user types lands in E
#    (Alt+U goes to its subject), Space and Return included; nothing is sent.
ol --compose --to ann@example.org >/dev/null
wait_for 100 shows_window 'Untitled - Message' || fail "compose window E did not open"
E=$(window_named 'Untitled - Message')
xdotool windowactivate --sync "$E" || true
wait_for 50 keyboard_in "$E" || fail "E did not take the keyboard"
no_balloon_has_the_keyboard "with E open"
xdotool key alt+u
xdotool type "Typed here"
xdotool key space Return
wait_for 100 shows_window 'Typed here  *- Message' ||
    fail "the typed subject did not reach E (windows: $(xdotool search --onlyvisible --name 'Message' getwindowname %@ 2>/dev/null | tr '\n' ';'))"
no_balloon_has_the_keyboard "after typing"
[ "$(queued)" = 2 ] || fail "a held mail left the hold while the user typed"
[ "$(sent_count)" = 0 ] || fail "a mail was sent while the user typed"
echo "typed keys landed in E; nothing was sent"

# 4. A burst of fifteen sends: fifteen balloons appear and stack.
i=1
while [ "$i" -le 15 ]; do
    code=0
    ol --compose --to bob@example.org --subject "Burst $i" --send >/dev/null 2>&1 || code=$?
    [ "$code" = 3 ] || fail "burst mail $i was not taken into the hold (exit code $code)"
    no_balloon_has_the_keyboard "during the burst (mail $i)"
    i=$((i + 1))
done
wait_for 200 queued_is 17 || fail "the burst was not held: $(queued) rows"
burst_closed() { [ -z "$(xdotool search --onlyvisible --name '^Burst [0-9]* - Message$' 2>/dev/null)" ]; }
wait_for 200 burst_closed || fail "the burst's compose windows did not close"
wait_for 100 keyboard_in "$E" || { no_balloon_has_the_keyboard "after the burst"; fail "the keyboard did not go back to E after the burst (active $(active), focus $(focus))"; }
no_balloon_has_the_keyboard "after the burst"
xdotool type "again"
xdotool key space Return
wait_for 100 shows_window 'Typed here *again *- Message' || fail "the keys typed after the burst did not reach E (windows: $(xdotool search --onlyvisible --name Message getwindowname %@ 2>/dev/null | tr "\n" ";"), active $(active), focus $(focus))"
no_balloon_has_the_keyboard "after typing again"
[ "$(queued)" = 17 ] || fail "a held mail left the hold"
[ "$(sent_count)" = 0 ] || fail "a mail was sent"
echo "after a burst of 15 the keyboard is still E's; nothing was sent"

kill -TERM "$zaft_pid"
status=0
wait "$zaft_pid" || status=$?
zaft_pid=
[ "$status" -eq 0 ] || fail "zaft ended with exit code $status"
echo "PASS: balloons appeared and stacked beside the user's windows without taking the keyboard"
