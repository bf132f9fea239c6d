# SPDX-License-Identifier: GPL-3.0-or-later
# Shell helpers for tests on an X display (sourced by the *_x11.sh scripts; POSIX sh).

# Polls (every 0.1 s, at most $1 tenths) until the command given after it succeeds.
wait_for() {
    limit=$1
    shift
    n=0
    until "$@"; do
        n=$((n + 1))
        if [ "$n" -ge "$limit" ]; then
            return 1
        fi
        sleep 0.1
    done
}

# Starts openbox (its log in $1), leaves its process id in wm_pid and waits until it manages
# the display; fails when it does not come up within ten seconds.
start_wm() {
    openbox --sm-disable >"$1" 2>&1 &
    wm_pid=$!
    wait_for 100 wm_running
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Prints FAIL with the reason, then every log named in $logs that is not empty, and ends the
# script.
fail() {
    echo "FAIL: $*"
    for f in $logs; do
        [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
    done
    exit 1
}

# A plain grey background (a picture made in $1), so that screenshots show the windows alone.
plain_desktop() {
    convert -size 16x16 xc:'#56677a' "$1/desktop.png"
    display -window root "$1/desktop.png" || true # sets the background; its exit code says nothing
}

# Runs the calling script again in a PID namespace of its own where one can be had, so that
# Zaft's process watch sees only the stand-in the script starts, not those of other sessions
# or tests. Call it as: in_own_pid_namespace "$0" "$@"
in_own_pid_namespace() {
    if [ -z "${ZAFT_X11_NS:-}" ] && unshare -p -f --mount-proc true 2>/dev/null; then
        ZAFT_X11_NS=1 exec unshare -p -f --mount-proc sh "$@"
    fi
}

# The exit trap of the scripts: ends what they started (the process ids they keep in
# zaft_pid, ol_pid, tray_pid and wm_pid) and removes their folder $work.
end_script() {
    for pid in "${zaft_pid:-}" "${ol_pid:-}" "${tray_pid:-}" "${wm_pid:-}"; do
        [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

# Starts trayer as the notification area (its id in tray_pid, its log in $work/trayer.log),
# the options after the common ones given as arguments. It does not wait: tray_ready says
# when its panel shows (once its tray has taken the system-tray selection).
start_tray() {
    trayer --edge bottom --align right --widthtype request --height 26 --SetDockType true \
        --transparent false "$@" >"$work/trayer.log" 2>&1 &
    tray_pid=$!
}
tray_ready() { [ -n "$(xdotool search --onlyvisible --class trayer 2>/dev/null)" ]; }

# Whether Zaft's icon is in the tray: a window of zaft_pid's that the tray host has taken in
# (its parent is not the root). The icon found is left in icon.
embedded() {
    root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
    for w in $(xdotool search --onlyvisible --pid "$zaft_pid" 2>/dev/null); do
        parent=$(xwininfo -tree -id "$w" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
        if [ -n "$parent" ] && [ "$parent" != "$root" ]; then
            icon=$w
            return 0
        fi
    done
    return 1
}

# Zaft and the stand-in in one private home under $work, holding mail for half an hour (so
# nothing leaves the hold while a script runs), in English, with no bridge of Zaft's own (it
# would listen on the user's real port). Sets db (Zaft's database), ol (the stand-in's
# command line on that store), ol_pid and zaft_pid; fails unless Zaft attaches to the
# stand-in. $outlook and $zaft name the programs.
start_held_home() {
    mkdir -p "$work/data/Zaft" "$work/run" "$work/store"
    chmod 700 "$work/run"
    db="$work/data/Zaft/data77.mdb"
    cp "$(dirname "$zaft")/data77.mdb" "$db"
    sqlite3 "$db" "UPDATE SETTINGS SET holdTime = 1800 WHERE ID = 1;"
    export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
    export ZAFT_OUTLOOK_STORE="$work/store" ZAFT_DIALOG_LOG="$work/dialogs.log" QT_QPA_PLATFORM=xcb
    export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE= ZAFT_BRIDGE=off
    ol >"$work/outlook.log" 2>&1 &
    ol_pid=$!
    wait_for 200 ol --list Inbox >/dev/null 2>&1 || fail "the stand-in did not come up"
    "$zaft" --verbose >"$work/zaft.out" 2>"$work/zaft.err" &
    zaft_pid=$!
    wait_for 300 attached || fail "Zaft did not attach to the stand-in"
}
ol() { "$outlook" --store "$work/store" "$@"; }
attached() { grep -q "state .* -> 6" "$work/zaft.err"; }
