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
