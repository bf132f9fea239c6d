#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mail submissions per second through the stand-in's SMTP bridge, against a bare SMTP server
# (aiosmtpd with its Sink handler, which throws mail away) on the same machine.
#
#   bench/bench_bridge_throughput.sh [BUILD_DIR] [MAILS]
#
# Two clients, each run against both servers: swaks started once per mail (the way a script
# sends), and Python's smtplib sending every mail over one connection (the way a mail program
# sends a batch). The bridge is measured twice: with Zaft running and holding every mail
# (ItemSend answered over D-Bus, the mail saved, a queue row and a balloon), and without Zaft
# (straight into the transport queue and Sent Items). Every write of the bridge is flushed to
# disk before its "250"; aiosmtpd keeps nothing.
set -euo pipefail
# Zaft here runs no bridge of its own (the script starts what it needs).
export ZAFT_BRIDGE=off
BUILD_DIR="$(cd "${1:-build}" && pwd)"
MAILS=${2:-100}
BIN="$BUILD_DIR/bin"

if [ -z "${ZAFT_BENCH_INNER:-}" ]; then
    export ZAFT_BENCH_INNER=1
    exec dbus-run-session --config-file="$BUILD_DIR/test-session.conf" -- "$0" "$BUILD_DIR" "$MAILS"
fi

TMP=$(mktemp -d)
mkdir -p "$TMP/data/Zaft" "$TMP/run" "$TMP/cfg"
chmod 700 "$TMP/run"
export XDG_DATA_HOME="$TMP/data" XDG_RUNTIME_DIR="$TMP/run" XDG_CONFIG_HOME="$TMP/cfg"
export QT_QPA_PLATFORM=offscreen ZAFT_OUTLOOK_STORE="$TMP/store"
PIDS=()
trap 'kill "${PIDS[@]}" 2>/dev/null || true; rm -rf "$TMP"' EXIT

wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}
now() { date +%s.%N; }
rate() { python3 -c "import sys; n=$1; t=$3-$2; print('%6.1f mails/s  (%d mails in %.2f s)' % (n/t, n, t))"; }

swaks_run() { # port
    for i in $(seq "$MAILS"); do
        swaks --server 127.0.0.1 --port "$1" --from me@example.org --to you@example.org \
            --header "Subject: bench $i" --body "mail $i" >/dev/null 2>&1 || { echo "swaks failed"; exit 1; }
    done
}
smtplib_run() { # port
    python3 - "$1" "$MAILS" <<'PY'
import smtplib, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
with smtplib.SMTP("127.0.0.1", port, timeout=120) as s:
    for i in range(n):
        s.sendmail("me@example.org", ["you@example.org"],
                   b"From: me@example.org\r\nTo: you@example.org\r\nSubject: batch %d\r\n\r\nmail\r\n" % i)
PY
}
measure() { # label, port
    local t0 t1
    t0=$(now); swaks_run "$2"; t1=$(now)
    printf '%-42s swaks:   %s\n' "$1" "$(rate "$MAILS" "$t0" "$t1")"
    t0=$(now); smtplib_run "$2"; t1=$(now)
    printf '%-42s smtplib: %s\n' "$1" "$(rate "$MAILS" "$t0" "$t1")"
}

# The yardstick (Debian's python3 has aiosmtpd, whichever python3 comes first in PATH).
AIO_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$AIO_PORT" -c aiosmtpd.handlers.Sink &
PIDS+=($!)
wait_for 10 python3 -c "import socket; socket.create_connection(('127.0.0.1',$AIO_PORT))" 2>/dev/null
measure "aiosmtpd (Sink), bare" "$AIO_PORT"

# The bridge without Zaft.
"$BIN/Outlook.exe" --serve --smtp-port 0 >"$TMP/serve.log" 2>&1 &
STANDIN=$!
PIDS+=($STANDIN)
wait_for 20 grep -q "taking mail" "$TMP/serve.log"
PORT=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$TMP/serve.log")
measure "bridge, no Zaft (to Sent Items)" "$PORT"

# The bridge with Zaft holding every mail (for an hour: nothing is released meanwhile).
cp "$BIN/data77.mdb" "$TMP/data/Zaft/data77.mdb"
sqlite3 "$TMP/data/Zaft/data77.mdb" "UPDATE SETTINGS SET holdTime = 3600;"
"$BIN/zaft" >"$TMP/zaft.log" 2>&1 &
PIDS+=($!)
wait_for 30 grep -q "state .* -> 6" "$TMP/zaft.log" || { echo "Zaft did not attach"; exit 1; }
measure "bridge, Zaft holding" "$PORT"
echo "held by Zaft: $(sqlite3 "$TMP/data/Zaft/data77.mdb" 'SELECT COUNT(*) FROM MSGQUEUE;') queue rows"
