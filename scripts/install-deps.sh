#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package that building, running and testing Zaft needs.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
    # build
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    # libxcb: the balloons' windows are kept out of the window manager's focus order
    libxcb1-dev
    # run: SQLite driver for Qt SQL, the pristine database is made with the sqlite3 shell
    libqt6sql6-sqlite sqlite3 libqt6svg6 qt6-qpa-plugins
    # Qt's own texts (message box buttons, context menus) in the display language
    qt6-translations-l10n
    # D-Bus: the stand-in talks to Zaft over the session bus; tests run a private bus
    dbus dbus-bin
    # virtual display, window manager and tray host for end-to-end runs and screenshots
    xvfb xauth x11-utils xdotool imagemagick openbox trayer fonts-dejavu-core
    # a real notification server draws the notices for their screenshots
    xfce4-notifyd
    # accessibility: the balloon as a screen reader reads it (AT-SPI bus and Python bindings)
    at-spi2-core python3-pyatspi
    # Wayland alone: a headless compositor and Qt's Wayland platform for the notification test
    weston qt6-wayland
    # tests read the stand-in's Maildir with Python's standard mailbox module
    python3
    # mail submission bridge: GMime reads submitted mail; real mail clients test it and a
    # bare SMTP server is the benchmark's yardstick
    libgmime-3.0-dev swaks msmtp neomutt python3-aiosmtpd git-email
    # stand-in delivery: libcurl's SMTP, OpenSSL (key pins), QtKeychain (passwords); its
    # tests make certificates with openssl
    libcurl4-openssl-dev libssl-dev qtkeychain-qt6-dev openssl
    # QtKeychain reaches the Secret Service through libsecret; the tests' locked keyring is a
    # fake Secret Service in Python (dbus-python on GLib's main loop)
    libsecret-1-0 python3-dbus python3-gi
    # the network coming back is shown in a network namespace of its own (unshare)
    util-linux
    # "edit in my own mail program": a real IMAP server takes the held mail into Drafts
    dovecot-imapd
    # packaging: cpack's .deb (dpkg-shlibdeps, file) and the validators of what it installs
    dpkg-dev file desktop-file-utils appstream
    # the Debian policy check of the package (lintian) and of its systemd user unit
    lintian systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
