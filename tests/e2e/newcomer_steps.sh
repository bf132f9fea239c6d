#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The newcomer's steps themselves, run by scripts/newcomer-run.sh as the new user on its own
# X display and session bus, with the package installed: each step is what the user does
# (a click, keys), and the script waits for what the user would wait for (a window, a
# button) before the next. Prints each step with the time since Zaft was started, then the
# count and the times to the held mail and to its delivery.
#
#   newcomer_steps.sh SHOTS_DIR PROVIDER_RECORD PASSWORD
set -eu
shots=$1
record=$2
password=$3
. "$(dirname "$0")/../util/x11.sh"
# shellcheck disable=SC2034 # read by fail() of x11.sh
logs="$HOME/zaft.err $HOME/thunderbird.err"

start_wm "$HOME/wm.log" || fail "the window manager did not start"
plain_desktop "$HOME"

t0=$(date +%s.%N)
steps=0
elapsed() { echo "$(date +%s.%N) - $t0" | bc | xargs printf '%.1f'; }
step() {
    steps=$((steps + 1))
    echo "step $steps ($(elapsed) s): $*"
}
shot() { import -window root "$shots/$1.png" 2>/dev/null || true; }
click_in() { # window x y
    xdotool mousemove --window "$1" "$2" "$3" sleep 0.1 click 1
}
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(find_window "$1")" ]; }
zaft_windows() { xdotool search --onlyvisible --pid "$zaft_pid" --name '^Zaft$' 2>/dev/null | wc -l; }

# 1. Zaft from the desktop's menu (its entry runs "zaft"). The first start shows its window,
# and, as Thunderbird has an outgoing server and the mail client no account yet, the Accounts
# window in front of it, filled in from Thunderbird's profile, the focus in its password.
step "start Zaft (Applications → Zaft)"
zaft >"$HOME/zaft.out" 2>"$HOME/zaft.err" &
zaft_pid=$!
wait_for 300 has_window '^Zaft$' || fail "Zaft showed no window"
# The bridge is up once the settings window names its certificate's fingerprint; the
# stand-in writes the certificate when it starts serving.
bridge_up() { [ -s "$HOME/.config/OutlookStandin/bridge-cert.pem" ]; }
wait_for 300 bridge_up || fail "the bridge did not start"
offered() { grep -q 'offering the import of "Thunderbird"' "$HOME/zaft.err" 2>/dev/null; }
wait_for 300 offered || { shot 01-no-offer; fail "the Accounts window did not open by itself"; }
wait_for 100 has_window '^Mail accounts$' || fail "no Accounts window"
accounts=$(find_window '^Mail accounts$')
# Where the window manager put the focus: the password field of the window in front.
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$accounts" ]; }
wait_for 100 active || { shot 01-not-in-front; fail "the Accounts window is not in front"; }
shot 01-offered

# 2. The password (the focus is in its field) and Test, which saves the account first.
step "type the provider's password, click Test"
xdotool type --delay 30 "$password"
click_in "$accounts" 497 353
# The window logs each test's outcome as it shows it.
tested() { grep -c "account test of .* $1" "$HOME/zaft.err" 2>/dev/null | grep -qx "$2"; }
wait_for 300 tested failed 1 || { shot 02-no-trust; fail "Test did not end in an untrusted certificate"; }
shot 02-untrusted

# 3. Trust: the provider's self-signed key is pinned and the test runs again.
step "click Trust this server"
click_in "$accounts" 54 510
trusted() { grep -q trustedKey "$HOME/.config/OutlookStandin/accounts.json" 2>/dev/null; }
wait_for 300 trusted || fail "Trust did not pin the key"
wait_for 300 tested passed 1 || { shot 03-not-passed; fail "the test after Trust did not pass"; }
shot 03-trusted

# 4. Set up Thunderbird.
step "click Set up Thunderbird to send through Zaft"
click_in "$accounts" 54 510
backup() { [ -s "$HOME/.config/Zaft/setup-backup-thunderbird.json" ]; }
wait_for 100 backup || { shot 04-no-setup; fail "Thunderbird was not set up"; }
shot 04-setup

# Zaft's own windows (settings, Accounts) stay open; a balloon is one more.
zaft_before=$(zaft_windows)

# 5. Thunderbird: write a mail and send it.
step "start Thunderbird, write a mail, send it (Ctrl+Return)"
thunderbird -compose "to='friend@example.org',subject='Hello from a newcomer',body='Held first, then sent.'" \
    >"$HOME/thunderbird.out" 2>"$HOME/thunderbird.err" &
wait_for 900 has_window '^Write: ' || { shot 05-no-compose; fail "no compose window"; }
compose=$(find_window '^Write: ')
xdotool windowactivate --sync "$compose" 2>/dev/null || true
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$compose" ]; }
wait_for 100 focused || true
shot 05-compose
xdotool key --window "$compose" ctrl+Return

# 6. The bridge's certificate is new to Thunderbird: it says so, then offers the exception;
# the user compares the fingerprint with Zaft's and confirms, then sends again.
held() { [ "$(zaft_windows)" -gt "$zaft_before" ]; }
refused() { has_window '^Send Message Error$'; }
either() { held || refused; }
wait_for 600 either || { shot 08-nothing; fail "neither held nor told about the certificate"; }
if ! held; then
    shot 08-refused
    step "OK on \"The certificate is not trusted\""
    xdotool key --window "$(find_window '^Send Message Error$')" Return
    wait_for 300 has_window 'Security Exception' || { shot 08-no-dialog; fail "no exception dialog"; }
    dialog=$(find_window 'Security Exception')
    shot 08-exception
    step "Confirm Security Exception (its fingerprint is the one Zaft shows)"
    # The button is enabled once the certificate has been fetched.
    confirm() {
        has_window 'Security Exception' || return 0
        xdotool windowactivate --sync "$dialog" key alt+c 2>/dev/null
        ! has_window 'Security Exception'
    }
    wait_for 100 confirm || { shot 08-not-confirmed; fail "the exception was not confirmed"; }
    step "send again (Ctrl+Return in the mail still open)"
    xdotool windowactivate --sync "$compose" 2>/dev/null || true
    xdotool key --window "$compose" ctrl+Return
    wait_for 600 held || { shot 08-not-held; fail "the mail was not held"; }
fi
held_at=$(elapsed)
shot 09-held
echo "held: the balloon shows ($held_at s after Zaft was started)"
cp "$HOME/.thunderbird/abcd1234.default-release/cert_override.txt" "$shots/" 2>/dev/null || true

delivered() { [ -s "$record" ]; }
wait_for 3000 delivered || { shot 10-not-delivered; fail "the provider got no mail"; }
echo "delivered through the provider ($(elapsed) s after Zaft was started)"
/usr/bin/python3 - "$record" <<'EOF'
import base64, json, sys
mail = json.loads(open(sys.argv[1]).readline())
data = base64.b64decode(mail["data"]).decode("utf-8", "replace")
subject = [l for l in data.splitlines() if l.lower().startswith("subject:")]
print("    the provider's mail:", mail["from"], "->", ",".join(mail["to"]), subject[0] if subject else "",
      "(TLS)" if mail["tls"] else "(in clear)", "logged in as", mail["auth"])
EOF
echo "steps: $steps; to the held mail: $held_at s"

# Not part of the path: Undo against the real Thunderbird. While it runs, Undo is refused
# and nothing is touched; once it has ended (and written prefs.js its own way), Undo puts
# the provider's server back.
profile=$(dirname "$(ls "$HOME"/.thunderbird/*/prefs.js)")
lock=$(readlink "$profile/lock" || true)
echo "Thunderbird's profile lock: $lock"
case "$lock" in *:+[0-9]*) ;; *) fail "the profile lock is not \"address:+pid\"" ;; esac
click_in "$accounts" 54 510
# The window logs each Undo's outcome: 1 is "the program runs".
undo_said() { grep -q "undo \"Thunderbird\" $1" "$HOME/zaft.err"; }
wait_for 100 undo_said 1 || { shot 11-undo; fail "Undo was not refused while Thunderbird runs"; }
backup || fail "the backup went while Thunderbird runs"
shot 11-undo-refused
echo "Undo while Thunderbird runs: refused, nothing changed"
# Ended as the session ends it, by SIGTERM to the process its lock names (keys sent to
# its window from here did not reach it): Thunderbird shuts down and writes prefs.js.
kill -TERM "${lock##*+}"
unlocked() { [ ! -e "$profile/lock" ] && [ ! -L "$profile/lock" ]; }
wait_for 600 unlocked || { shot 11-still-running; fail "Thunderbird did not end"; }
click_in "$accounts" 54 510
wait_for 100 undo_said 0 || { shot 12-not-undone; fail "Undo did not give Thunderbird back"; }
backup && fail "the backup is still there after Undo"
grep -q "user_pref(\"mail.smtpserver.smtp1.hostname\", \"localhost\");" "$profile/prefs.js" &&
    grep -q "user_pref(\"mail.smtpserver.smtp1.authMethod\", 3);" "$profile/prefs.js" &&
    ! grep -q "localhost:2587:" "$profile/cert_override.txt" 2>/dev/null ||
    { cat "$profile/prefs.js"; fail "prefs.js is not as before"; }
grep -q "user_pref(\"mail.smtpserver.smtp1.port\", 2587);" "$profile/prefs.js" &&
    fail "the bridge's port is still Thunderbird's"
shot 12-undone
echo "Undo after Thunderbird ended: the provider's server is back"
kill "$zaft_pid" 2>/dev/null || true
