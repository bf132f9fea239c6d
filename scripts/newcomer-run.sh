#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The newcomer's path, measured: from the installed package to the first mail of Thunderbird
# held by Zaft and then delivered through the user's provider, done as a new user does it,
# with clicks and keys (xdotool) on a virtual display.
#
#   scripts/newcomer-run.sh [DEB]        (as root; DEB: default, scripts/make-deb.sh makes it)
#
# What it sets up first, as the machine and the user have it before they meet Zaft:
#   - the package, unpacked and laid over /usr in a private mount namespace (nothing of the
#     machine changes);
#   - "their provider": an aiosmtpd on loopback with STARTTLS, AUTH and a self-signed
#     certificate (tests/transport/smtp_sink.py);
#   - a new user (useradd; removed at the end) whose Thunderbird profile already sends
#     through that provider, as Thunderbird leaves a profile it has been used with.
# Then, as that user, on Xvfb with openbox, the steps of docs/mail-clients.md ("From the
# package to the first held mail"), each counted and timed. It prints every step, the
# number of steps, the time to the held mail and to its delivery, and leaves screenshots
# in $ZAFT_NEWCOMER_SHOTS (default /tmp/zaft-newcomer-shots).
#
# Needs: thunderbird, xvfb, openbox, xdotool, imagemagick, python3-aiosmtpd, openssl.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
user=zaftnewcomer
password=provider-secret

[ "$(id -u)" = 0 ] || { echo "newcomer-run: run it as root (useradd, a private mount)"; exit 77; }
for tool in thunderbird xvfb-run openbox xdotool import openssl unshare runuser; do
    command -v "$tool" >/dev/null || { echo "newcomer-run: $tool is missing"; exit 77; }
done

deb=${1:-}
if [ -z "$deb" ]; then
    "$here/scripts/make-deb.sh"
    deb=$(ls -t "$here"/build/zaft_*.deb | head -n 1)
fi
shots=${ZAFT_NEWCOMER_SHOTS:-/tmp/zaft-newcomer-shots}
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d /tmp/zaft-newcomer.XXXXXX)
chmod 755 "$work"
sink_pid=
cleanup() {
    [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
    userdel -r "$user" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "newcomer-run: the package $(basename "$deb"), laid over /usr in a private mount"
dpkg -x "$deb" "$work/root"

echo "newcomer-run: the provider (aiosmtpd, STARTTLS, AUTH, a self-signed certificate)"
mkdir -p "$work/provider"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=mail.provider.test" \
    -keyout "$work/provider/key.pem" -out "$work/provider/cert.pem" 2>/dev/null
/usr/bin/python3 "$here/tests/transport/smtp_sink.py" --record "$work/provider/record.jsonl" \
    --auth "$user:$password" --tls "$work/provider/cert.pem" "$work/provider/key.pem" \
    >"$work/provider/out" 2>"$work/provider/err" &
sink_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/provider/out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$work/provider/out")
[ -n "$port" ] || { cat "$work/provider/err"; echo "newcomer-run: the provider did not start"; exit 1; }
echo "    listening on localhost:$port"

echo "newcomer-run: a new user, $user, with Thunderbird set up for the provider"
userdel -r "$user" 2>/dev/null || true
useradd -m -s /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
profile="$home/.thunderbird/abcd1234.default-release"
mkdir -p "$profile"
cat >"$home/.thunderbird/profiles.ini" <<EOF
[Profile0]
Name=default-release
IsRelative=1
Path=abcd1234.default-release
Default=1

[General]
StartWithLastProfile=1
Version=2
EOF
cp "$home/.thunderbird/profiles.ini" "$home/.thunderbird/installs.ini"
sed -i '1,/^$/!d' "$home/.thunderbird/installs.ini"
# A profile in use for a while: one POP account (its mail is not fetched here), Local
# Folders, the provider's outgoing server with the user's login, and the first-run notices
# answered long ago.
cat >"$profile/prefs.js" <<EOF
// Mozilla User Preferences
user_pref("app.donation.eoy.version.viewed", 999);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionPolicyBypassNotification", true);
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.account2.server", "server2");
user_pref("mail.accountmanager.accounts", "account1,account2");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.accountmanager.localfoldersserver", "server2");
user_pref("mail.identity.id1.fullName", "New Comer");
user_pref("mail.identity.id1.smtpServer", "smtp1");
user_pref("mail.identity.id1.useremail", "$user@provider.test");
user_pref("mail.identity.id1.valid", true);
user_pref("mail.inappnotifications.enabled", false);
user_pref("mail.rights.version", 1);
user_pref("mail.server.server1.check_new_mail", false);
user_pref("mail.server.server1.hostname", "localhost");
user_pref("mail.server.server1.login_at_startup", false);
user_pref("mail.server.server1.name", "$user@provider.test");
user_pref("mail.server.server1.port", 1110);
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.userName", "$user");
user_pref("mail.server.server2.hostname", "Local Folders");
user_pref("mail.server.server2.name", "Local Folders");
user_pref("mail.server.server2.type", "none");
user_pref("mail.server.server2.userName", "nobody");
user_pref("mail.shell.checkDefaultClient", false);
user_pref("mail.smtp.defaultserver", "smtp1");
user_pref("mail.smtpserver.smtp1.authMethod", 3);
user_pref("mail.smtpserver.smtp1.hostname", "localhost");
user_pref("mail.smtpserver.smtp1.port", $port);
user_pref("mail.smtpserver.smtp1.try_ssl", 2);
user_pref("mail.smtpserver.smtp1.username", "$user");
user_pref("mail.smtpservers", "smtp1");
user_pref("mail.warn_on_send_accel_key", false);
user_pref("mailnews.start_page.enabled", false);
user_pref("mailnews.start_page_override.mstone", "ignore");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
EOF
# Last run by this very Thunderbird: no "what's new" on its start.
tb_version=$(sed -n 's/^Version=//p' /usr/lib/thunderbird/application.ini)
tb_build=$(sed -n 's/^BuildID=//p' /usr/lib/thunderbird/application.ini)
cat >"$profile/compatibility.ini" <<EOF
[Compatibility]
LastVersion=${tb_version}_$tb_build/$tb_build
LastOSABI=Linux_x86_64-gcc3
LastPlatformDir=/usr/lib/thunderbird
LastAppDir=/usr/lib/thunderbird
EOF
chown -R "$user:" "$home/.thunderbird"
run="$work/run"
mkdir -p "$run"
chmod 700 "$run"
chown "$user:" "$run" "$shots"

echo "newcomer-run: the steps, as $user"
code=0
# A PID namespace of its own: whatever the user's session leaves running ends with it.
unshare --mount --propagation private --pid --fork --mount-proc \
    bash -c 'mount -t overlay zaft-newcomer -o "lowerdir=$1/root/usr:/usr" /usr && shift && exec "$@"' \
    _ "$work" runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$run" \
    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
    bash "$here/tests/e2e/newcomer_steps.sh" "$shots" "$work/provider/record.jsonl" "$password" ||
    code=$?
exit "$code"
