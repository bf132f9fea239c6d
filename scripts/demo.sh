#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A short demonstration on a virtual display and a private session bus: Zaft's first start
# (data folder made, settings window shown, a clean stop), then the mail-client stand-in and
# Zaft run together, a mail is sent from the stand-in and Zaft catches and holds it; once
# the hold delay has run out its balloon sends it and the script checks that it reached
# Sent Items. Screenshots show each stage (02-held shows the balloon counting down, 03 the
# mail in the client's Sent Items); a tray host shows Zaft's icon in each. Then the stand-in
# runs as a service taking mail from other mail programs, and a mail sent with swaks over
# SMTP is held (04-swaks-held), released and delivered to a local mail server (aiosmtpd).
#
# Each stage is a block below that starts with 'echo "demo: ..."'; a new stage goes before
# the last one ("Zaft stops").
set -euo pipefail
# Zaft here runs no bridge of its own (the script starts what it needs).
export ZAFT_BRIDGE=off
BUILD_DIR="$(cd "${1:-build}" && pwd)"
BIN="$BUILD_DIR/bin"
DEMO="$BUILD_DIR/demo"
HOLD_SECONDS=${ZAFT_DEMO_HOLD:-20}

if [ -z "${ZAFT_DEMO_INNER:-}" ]; then
    rm -rf "$DEMO"
    mkdir -p "$DEMO/data" "$DEMO/run" "$DEMO/shots" "$DEMO/store"
    chmod 700 "$DEMO/run"
    # Re-run this script inside a virtual display and a private session bus.
    export ZAFT_DEMO_INNER=1
    # The private bus's daemon may not raise its file limit as it would like to; that is of
    # no interest here.
    exec xvfb-run -a -s "-screen 0 1280x800x24" \
        dbus-run-session --config-file="$BUILD_DIR/test-session.conf" -- "$0" "$BUILD_DIR" \
        2> >(grep -v 'Failed to set fd limit' >&2)
fi

export XDG_DATA_HOME="$DEMO/data" XDG_CONFIG_HOME="$DEMO/config" XDG_RUNTIME_DIR="$DEMO/run" QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
WM=$!
PIDS=($WM)
trap 'kill "${PIDS[@]}" 2>/dev/null || true' EXIT

wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}
shot() { import -window root "$DEMO/shots/$1.png"; echo "demo: screenshot $DEMO/shots/$1.png"; }
outlook() { "$BIN/Outlook.exe" --store "$DEMO/store" "$@"; }
# A folder's mails as a person reads them: subject and recipients, not the entry ids.
show_folder() { outlook --list "$1" | cut -f2,3 | sed 's/\t/  to: /; s/^/    /'; }

# A notification area at the bottom right, as on a desktop, so the pictures show Zaft's icon.
wait_for 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" || true
trayer --edge bottom --align right --widthtype request --height 26 --SetDockType true \
    --SetPartialStrut true --transparent false --tint 0x2b3440 >/dev/null 2>&1 &
PIDS+=($!)
wait_for 10 bash -c '[ -n "$(xdotool search --onlyvisible --class trayer 2>/dev/null)" ]' ||
    echo "demo: (no tray host; Zaft runs without its icon)"

stop_zaft() { # pid: a requested exit, as at logout; leaves the exit code in $code
    kill -TERM "$1"
    code=0
    wait "$1" || code=$?
}

echo "demo: Zaft's first start: it makes its data folder and shows its settings window"
"$BIN/zaft" >"$DEMO/zaft-first.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
wait_for 20 grep -q "running; data folder" "$DEMO/zaft-first.log" || { echo "demo: Zaft did not come up"; cat "$DEMO/zaft-first.log"; exit 1; }
wait_for 10 bash -c "xwininfo -root -tree | grep -q '\"Zaft'" || true
echo "demo: its data folder is $XDG_DATA_HOME/Zaft/:"; ls -l "$XDG_DATA_HOME/Zaft/" | sed 's/^/    /'
shot 00-first-start
stop_zaft $FIRST
echo "demo: Zaft stopped with code $code"
[ "$code" = 0 ] || exit 1

# The user shortens the hold delay so the demonstration is quick.
sqlite3 "$DEMO/data/Zaft/data77.mdb" "UPDATE SETTINGS SET holdTime = $HOLD_SECONDS WHERE ID = 1;"

echo "demo: the user starts the mail client"
outlook >"$DEMO/outlook.log" 2>&1 &
PIDS+=($!)
wait_for 20 outlook --list Inbox >/dev/null 2>&1 || { echo "demo: the stand-in did not come up"; exit 1; }

echo "demo: Zaft starts again (hold delay $HOLD_SECONDS s), this time only in the notification area"
"$BIN/zaft" >"$DEMO/zaft.log" 2>&1 &
ZAFT=$!
PIDS+=($ZAFT)
wait_for 20 grep -q "running; data folder" "$DEMO/zaft.log" || { echo "demo: Zaft did not come up"; cat "$DEMO/zaft.log"; exit 1; }
# Zaft attaches to the client on its next ticks; its log names the state of normal use (6).
wait_for 20 grep -q "state .* -> 6" "$DEMO/zaft.log" || { echo "demo: Zaft did not attach to the client"; cat "$DEMO/zaft.log"; exit 1; }
shot 01-client-and-zaft

echo "demo: the user sends a mail"
# The stand-in answers "not sent" (exit code 3) when a client such as Zaft cancels the send.
sent=0
outlook --compose --to friend@example.org --subject "Lunch on Friday?" \
    --body "Shall we meet at noon?" --send || sent=$?
if [ "$sent" = 3 ]; then
    echo "demo: (the mail client says \"not sent: a client cancelled the send\": that is Zaft"
    echo "demo:  taking the mail into its hold, as it should)"
fi
sleep 1
if outlook --list "Sent Items" | grep -q 'Lunch on Friday'; then
    echo "demo: FAILED: the mail went out at once; Zaft did not hold it"
    exit 1
fi
echo "demo: Zaft holds the mail; until it is sent it waits in the client's Drafts:"
show_folder Drafts
sqlite3 "$DEMO/data/Zaft/data77.mdb" "SELECT 'demo: in Zaft''s hold queue: \"' || SUBJ || '\"' FROM MSGQUEUE;"
sleep 1
shot 02-held

echo "demo: waiting for the hold delay to run out (the balloon counts down)"
if wait_for $((HOLD_SECONDS + 15)) bash -c "'$BIN/Outlook.exe' --store '$DEMO/store' --list 'Sent Items' | grep -q 'Lunch on Friday'"; then
    echo "demo: the balloon released the mail; Sent Items holds:"
    show_folder "Sent Items"
    if wait_for 5 bash -c "[ -z \"\$(sqlite3 '$DEMO/data/Zaft/data77.mdb' 'SELECT MSGID FROM MSGQUEUE;')\" ]"; then
        echo "demo: and Zaft's hold queue is empty again"
    else
        echo "demo: FAILED: the mail was sent but its queue row is still there"
        exit 1
    fi
else
    echo "demo: FAILED: the mail is still held after the delay"
    shot 03-after-delay
    exit 1
fi
# The client's main window, showing Sent Items: a click into its folder list, then the
# folder's name typed (the list finds an entry by its first letters).
explorer=$(xdotool search --onlyvisible --name 'Outlook stand-in' 2>/dev/null | head -1 || true)
if [ -n "$explorer" ]; then
    xdotool windowactivate --sync "$explorer" 2>/dev/null || true
    eval "$(xdotool getwindowgeometry --shell "$explorer")"
    xdotool mousemove $((X + 60)) $((Y + HEIGHT - 60)) click 1
    xdotool type --delay 80 "Sent"
    sleep 1
fi
shot 03-sent

echo "demo: the user quits the mail client and starts it as a service that takes mail from any mail program"
outlook --quit >/dev/null 2>&1 || true
standin_on_bus() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.zaft.Outlook 2>/dev/null | grep -q 'boolean true'
}
wait_for 60 bash -c "$(declare -f standin_on_bus); ! standin_on_bus" || { echo "demo: FAILED: the mail client did not end"; exit 1; }
# ---- Real delivery: the service sends released mail on through a mail server (here a
# local aiosmtpd on a free loopback port, which records what it receives)
SINK_RECORD="$DEMO/smtp-received.jsonl"
/usr/bin/python3 "$(cd "$(dirname "$0")/.." && pwd)/tests/transport/smtp_sink.py" \
    --record "$SINK_RECORD" >"$DEMO/smtp-sink.out" 2>&1 &
PIDS+=($!)
wait_for 10 grep -q '^PORT' "$DEMO/smtp-sink.out" || { echo "demo: FAILED: the mail server did not start"; cat "$DEMO/smtp-sink.out"; exit 1; }
SINK_PORT=$(awk '/^PORT/ {print $2}' "$DEMO/smtp-sink.out")
XDG_CONFIG_HOME="$DEMO/config" "$BIN/Outlook.exe" --account-add demo --server 127.0.0.1 \
    --port "$SINK_PORT" --security none --address me@example.org | sed 's/^/demo: /'
echo "demo: the stand-in's account: mail goes out through the mail server on 127.0.0.1 port $SINK_PORT"
# ---- end of the real-delivery set-up

# Its secret for AUTH goes to this demonstration's own config folder.
XDG_CONFIG_HOME="$DEMO/config" "$BIN/Outlook.exe" --store "$DEMO/store" --serve --smtp-port 0 \
    >"$DEMO/serve.log" 2>&1 &
PIDS+=($!)
wait_for 20 grep -q "taking mail" "$DEMO/serve.log" || { echo "demo: FAILED: the service did not start"; cat "$DEMO/serve.log"; exit 1; }
sed 's/^/demo: /' "$DEMO/serve.log"
SMTP_PORT=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$DEMO/serve.log")
wait_for 60 bash -c "[ \$(grep -c 'state .* -> 6' '$DEMO/zaft.log') -ge 2 ]" || { echo "demo: FAILED: Zaft did not attach to the service"; exit 1; }
echo "demo: Zaft has attached to the service; swaks sends a mail to localhost port $SMTP_PORT"
swaks --server 127.0.0.1 --port "$SMTP_PORT" --from me@example.org --to friend@example.org \
    --header "Subject: Sent with swaks" --body "Any mail program can send through Zaft now." \
    >"$DEMO/swaks.log" 2>&1 || { echo "demo: FAILED: swaks could not send"; cat "$DEMO/swaks.log"; exit 1; }
grep '^<- *250 2.0.0' "$DEMO/swaks.log" | sed 's/^/demo: swaks was told: /'
if outlook --list "Sent Items" | grep -q 'Sent with swaks'; then
    echo "demo: FAILED: the mail from swaks went out at once; Zaft did not hold it"
    exit 1
fi
sqlite3 "$DEMO/data/Zaft/data77.mdb" "SELECT 'demo: in Zaft''s hold queue: ' || SUBJ FROM MSGQUEUE;"
sleep 2 # the balloon slides in
shot 04-swaks-held
if wait_for $((HOLD_SECONDS + 15)) bash -c "'$BIN/Outlook.exe' --store '$DEMO/store' --list 'Sent Items' | grep -q 'Sent with swaks'"; then
    echo "demo: the balloon released the mail from swaks; Sent Items holds:"
    show_folder "Sent Items"
else
    echo "demo: FAILED: the mail from swaks is still held after the delay"
    exit 1
fi
# ---- Real delivery: the mail server received it (Sent Items has it only after that)
if wait_for 10 grep -q 'Sent with swaks' <(base64 -d <<<"$(sed -n 's/.*"data": "\([^"]*\)".*/\1/p' "$SINK_RECORD")" 2>/dev/null); then
    echo "demo: the mail server on port $SINK_PORT received $(wc -l <"$SINK_RECORD") mail(s):"
    /usr/bin/python3 -c 'import sys, json, base64, email
for line in open(sys.argv[1]):
    d = json.loads(line); m = email.message_from_bytes(base64.b64decode(d["data"]))
    print("    from %s to %s: %s" % (d["from"], ", ".join(d["to"]), m["Subject"]))' "$SINK_RECORD"
else
    echo "demo: FAILED: the mail server did not receive the mail from swaks"
    exit 1
fi
# ---- end of the real-delivery demonstration

echo "demo: Zaft stops, as at logout"
stop_zaft $ZAFT
echo "demo: Zaft exited with code $code"
outlook --quit >/dev/null 2>&1 || true
echo "demo: screenshots are in $DEMO/shots/"
cat <<EOT
demo: to use Zaft on your own desktop (one with a notification area):
    $BIN/Outlook.exe &    # the mail client stand-in
    $BIN/zaft &           # Zaft, in the notification area (or just ./run.sh)
  send a mail from the stand-in and Zaft holds it; double-click its icon for the settings.
  Or install it: (cd $BUILD_DIR && cpack -G DEB) && sudo apt-get install $BUILD_DIR/zaft_*.deb
  then start "Zaft" from the applications menu; it starts by itself at every login.
EOT
exit "$code"
