#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs notice_shots (its path, then the output folder) beside a real notification server,
# xfce4-notifyd, on a virtual X display and a private bus. The server finds Zaft's icon in a
# theme folder made here, as it would in an installed tree.
set -eu
shots=$1
out=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x600x24" dbus-run-session -- "$0" "$@"
fi
# Any further arguments (languages) go to the program.
shift 2
notifyd=$(ls /usr/lib/*/xfce4/notifyd/xfce4-notifyd 2>/dev/null | head -n 1)
[ -x "$notifyd" ] || { echo "xfce4-notifyd is not installed" >&2; exit 1; }
data=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$data"' EXIT
mkdir -p "$data/icons/hicolor/scalable/apps"
cp "$source_dir/resources/chrome/zaft.svg" "$data/icons/hicolor/scalable/apps/org.zaft.Zaft.svg"
XDG_DATA_DIRS="$data:/usr/local/share:/usr/share" "$notifyd" &
server=$!
i=0
until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications | grep -q true; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "the notification server did not start" >&2; exit 1; }
    sleep 0.1
done
QT_QPA_PLATFORM=xcb ZAFT_BALLOONS=notifications LANG=C.UTF-8 LC_ALL=C.UTF-8 "$shots" "$out" "$@"
