#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user gets it: cpack makes it; its file list, desktop entries,
# metainfo, systemd unit and man pages are checked, and lintian must find no error and no
# warning in it; its programs must be stripped and hardened; its computed dependencies are compared with what dpkg-shlibdeps says
# the programs need and must be installable here (apt-get, simulated); then the package is
# unpacked and laid over /usr in a private mount and PID namespace, so that the programs run
# from their installed paths (/usr/bin/zaft, /usr/libexec/zaft/Outlook.exe, the plug-in and
# the pristine database under /usr) without touching the machine, and the installed zaft
# holds a mail sent from the installed stand-in and sends it when its delay has run out.
#
#   deb_install.sh BUILD_DIR        (as root: namespaces and the overlay mount need it)
set -euo pipefail
# Zaft here runs no bridge of its own (the script starts what it needs).
export ZAFT_BRIDGE=off

if [ "${1:-}" = --inside ]; then
    inside=1
    work=$2
else
    inside=
    BUILD_DIR=$(cd "$1" && pwd)
fi

say() { echo "deb_install: $*"; }
fail() { echo "deb_install: FAILED: $*" >&2; exit 1; }
wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}

if [ -z "$inside" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "deb_install: skipped: needs root for a private mount namespace"
        exit 77
    fi
    work=$(mktemp -d /tmp/zaft-deb.XXXXXX)
    trap 'rm -rf "$work"' EXIT

    say "making the package"
    cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; fail "cpack"; }
    deb=$(ls "$work"/pkg/zaft_*.deb)
    say "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
    dpkg-deb -f "$deb" Package Version Architecture Section Installed-Size | sed 's/^/    /'

    say "what it installs"
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
    sed 's/^/    /' "$work/files"
    for f in /usr/bin/zaft /usr/bin/zaft-sendmail /usr/libexec/zaft/Outlook.exe \
        /usr/share/zaft/data77.mdb \
        /usr/share/applications/org.zaft.Zaft.desktop \
        /usr/share/applications/org.zaft.Outlook.desktop \
        /usr/share/metainfo/org.zaft.Zaft.metainfo.xml \
        /usr/share/icons/hicolor/scalable/apps/org.zaft.Zaft.svg \
        /usr/share/icons/hicolor/symbolic/apps/org.zaft.Zaft-symbolic.svg \
        /usr/share/dbus-1/services/org.zaft.Outlook.service \
        /usr/share/man/man1/zaft.1.gz /usr/share/man/man1/Outlook.exe.1.gz \
        /usr/share/man/man1/zaft-sendmail.1.gz \
        /usr/share/zaft/zaft-bridge.desktop /usr/lib/systemd/user/zaft-bridge.service \
        /usr/share/doc/zaft/mail-clients.md /usr/share/doc/zaft/delivery.md \
        /usr/share/doc/zaft/standin.md /usr/share/doc/zaft/standin-explorer.png \
        /usr/share/doc/zaft/standin-compose.png /usr/share/doc/zaft/README.md \
        /usr/share/doc/zaft/copyright /usr/share/doc/zaft/changelog.gz \
        /usr/share/lintian/overrides/zaft; do
        grep -qx "$f" "$work/files" || fail "the package lacks $f"
    done
    grep -Eq '^/usr/lib/([^/]+/)?zaft/libSafeExt\.so$' "$work/files" || fail "no plug-in"
    # Nothing of the build or the tests leaks into the package.
    if grep -Ev '^/usr/(bin/zaft|libexec/zaft/|lib/([^/]+/)?zaft/|lib/systemd/user/zaft-|share/)' \
        "$work/files"; then
        fail "unexpected files above"
    fi

    say "lintian"
    # Errors and warnings fail; informational tags are shown. Hardening, which lintian only
    # reports as information, is checked below.
    code=0
    lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.raw" 2>&1 || code=$?
    grep -v 'running with root privileges is not recommended' "$work/lintian.raw" \
        >"$work/lintian.log" || true
    [ "$code" = 0 ] || { cat "$work/lintian.log"; fail "lintian (exit code $code)"; }
    if [ -s "$work/lintian.log" ]; then sed 's/^/    /' "$work/lintian.log"; else say "    nothing to say"; fi

    root="$work/root"
    dpkg -x "$deb" "$root"
    say "validators"
    for entry in org.zaft.Zaft org.zaft.Outlook; do
        desktop-file-validate "$root/usr/share/applications/$entry.desktop" ||
            fail "desktop-file-validate $entry.desktop"
    done
    grep -qx 'Exec=/usr/libexec/zaft/Outlook.exe' "$root/usr/share/applications/org.zaft.Outlook.desktop" ||
        fail "the stand-in's desktop entry does not name the installed stand-in"
    appstreamcli validate --no-net "$root/usr/share/metainfo/org.zaft.Zaft.metainfo.xml" ||
        fail "appstreamcli validate"
    grep -qx 'Exec=/usr/libexec/zaft/Outlook.exe --automation' \
        "$root/usr/share/dbus-1/services/org.zaft.Outlook.service" ||
        fail "the D-Bus service file does not name the installed stand-in"
    desktop-file-validate "$root/usr/share/zaft/zaft-bridge.desktop" ||
        fail "desktop-file-validate zaft-bridge.desktop"
    grep -qx 'Exec=/usr/libexec/zaft/Outlook.exe --serve' "$root/usr/share/zaft/zaft-bridge.desktop" ||
        fail "the bridge's autostart entry does not run the installed stand-in's --serve"
    unit="$root/usr/lib/systemd/user/zaft-bridge.service"
    grep -qx 'ExecStart=/usr/libexec/zaft/Outlook.exe --serve' "$unit" ||
        fail "the bridge's unit does not run the installed stand-in's --serve"
    grep -q '@' "$root/usr/share/zaft/zaft-bridge.desktop" "$unit" \
        "$root/usr/share/applications/org.zaft.Outlook.desktop" && fail "a placeholder was left"

    say "stripped and hardened programs"
    while read -r f; do
        file -b "$root$f" | grep -q '^ELF' || continue
        elf="$root$f"
        file -b "$elf" | grep -q ', stripped' || fail "$f is not stripped"
        readelf -SW "$elf" | grep -Eq ' \.(comment|debug_[a-z]+|note) ' && fail "$f keeps a .comment, .note or debug section"
        readelf -lW "$elf" | grep -q 'GNU_RELRO' || fail "$f has no read-only relocations (relro)"
        readelf -dW "$elf" | grep -Eq 'FLAGS.*\bNOW\b' || fail "$f is not bound at load (-z now)"
        readelf --dyn-syms -W "$elf" >"$work/syms"
        chk=$({ grep -Eo '__[a-z_]+_chk\b' "$work/syms" || true; } | sort -u | tr '\n' ' ')
        canary=
        grep -q '__stack_chk_fail' "$work/syms" && canary=", stack protector"
        case "$f" in
            # The programs format and copy strings; fortified they call the checked versions,
            # and some of their functions have arrays on the stack.
            /usr/bin/zaft | /usr/libexec/zaft/Outlook.exe)
                [ -n "$chk" ] || fail "$f uses no fortified function (_FORTIFY_SOURCE)"
                [ -n "$canary" ] || fail "$f has no stack protector" ;;
        esac
        echo "    $f: stripped, relro, now$canary${chk:+, fortified: $chk}"
    done <"$work/files"

    say "changelog"
    version=$(dpkg-deb -f "$deb" Version)
    top=$(zcat "$root/usr/share/doc/zaft/changelog.gz" | sed -n 1p)
    echo "    $top"
    case "$top" in "zaft ($version) "*) ;; *) fail "the changelog's newest entry is not $version" ;; esac

    say "dependencies"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "    Depends: $depends"
    mkdir -p "$work/shl/debian"
    printf 'Source: zaft\n\nPackage: zaft\nArchitecture: any\n' >"$work/shl/debian/control"
    elves=()
    while read -r f; do
        if file -b "$root$f" | grep -q '^ELF'; then elves+=(-e"$root$f"); fi
    done <"$work/files"
    [ ${#elves[@]} -ge 3 ] || fail "expected three programs/libraries, found ${#elves[@]}"
    needed=$(cd "$work/shl" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    echo "    dpkg-shlibdeps: $needed"
    [ -n "$needed" ] || fail "dpkg-shlibdeps found nothing"
    IFS=',' read -ra wanted <<<"$needed"
    for w in "${wanted[@]}"; do
        w=$(echo "$w" | sed 's/^ *//; s/ *$//')
        case ", $depends," in *", $w,"*) ;; *) fail "Depends lacks '$w'" ;; esac
    done
    for w in libqt6sql6-sqlite; do
        case "$depends" in *"$w"*) ;; *) fail "Depends lacks $w (loaded at run time)" ;; esac
    done
    apt-get install --simulate -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install --simulate"; }
    grep -q '^Inst zaft ' "$work/apt.log" || { cat "$work/apt.log"; fail "apt would not install zaft"; }
    say "apt-get would install it: $(grep '^Inst zaft ' "$work/apt.log")"

    say "running the installed programs (the package laid over /usr, private namespaces)"
    exec unshare --mount --propagation private --pid --fork --mount-proc \
        bash -c 'mount -t overlay zaft-deb -o "lowerdir=$1/root/usr:/usr" /usr && exec "$0" --inside "$1"' \
        "$0" "$work"
fi

# ---- inside the namespaces: /usr holds the package's files --------------------------------
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ "${ZAFT_DEB_BUS:-}" != 1 ]; then
    export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
    export XDG_RUNTIME_DIR="$work/home/run" QT_QPA_PLATFORM=offscreen
    export ZAFT_DIALOG_LOG="$work/home/dialogs.log" ZAFT_DEB_BUS=1
    mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    # The standard session bus, which finds services in /usr/share/dbus-1/services.
    exec dbus-run-session -- "$0" --inside "$work" 2> >(grep -v 'Failed to set fd limit' >&2)
fi

store="$work/home/store"
[ "$(command -v zaft)" = /usr/bin/zaft ] || fail "zaft is not /usr/bin/zaft on the PATH"
say "$(zaft --version)"

say "the user guides and the man pages"
for guide in mail-clients.md delivery.md standin.md; do
    [ -s "/usr/share/doc/zaft/$guide" ] || fail "no /usr/share/doc/zaft/$guide"
done
outlook=/usr/libexec/zaft/Outlook.exe
zaft --help >"$work/zaft-help.txt" || fail "zaft --help"
"$outlook" --help >"$work/outlook-help.txt" || fail "Outlook.exe --help"
for help in zaft-help outlook-help; do
    grep -q '/usr/share/doc/zaft' "$work/$help.txt" || { cat "$work/$help.txt"; fail "$help does not name /usr/share/doc/zaft"; }
done
# Every option a program lists in --help is in its man page (as \-\-name, or \-name for
# zaft's -platform).
for pair in zaft-help:zaft.1.gz outlook-help:Outlook.exe.1.gz; do
    python3 - "$work/${pair%%:*}.txt" "/usr/share/man/man1/${pair#*:}" <<'PY' || fail "options missing from ${pair#*:}"
import gzip, re, sys
names = set()
for line in open(sys.argv[1]):
    m = re.match(r"^ +(?:-[A-Za-z?], )?--([a-z0-9][a-z0-9-]*)", line)
    if m:
        names.add(m.group(1))
page = gzip.open(sys.argv[2], "rt").read()
missing = [n for n in sorted(names)
           if not re.search(r"\\-(?:\\-)?" + re.escape(n.replace("-", "\\-")) + r"(?![a-z0-9]|\\-)", page)]
print("    %s: %d options, %s" % (sys.argv[2].split("/")[-1], len(names),
                                  "all in the man page" if not missing else "missing: --" + ", --".join(missing)))
sys.exit(1 if missing or not names else 0)
PY
done
if command -v systemd-analyze >/dev/null; then
    # Also checks that ExecStart's program and the Documentation pages are there.
    verify=$(systemd-analyze --user verify /usr/lib/systemd/user/zaft-bridge.service 2>&1) ||
        { echo "$verify"; fail "systemd-analyze verify zaft-bridge.service"; }
    [ -z "$verify" ] || { echo "$verify"; fail "systemd-analyze verify has something to say"; }
    say "    systemd-analyze --user verify zaft-bridge.service: no complaint"
else
    say "    systemd-analyze is not installed: the unit is not verified"
fi
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

say "the session bus starts the installed stand-in for a client"
dbus-update-activation-environment ZAFT_OUTLOOK_STORE="$store"
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.StartServiceByName string:org.zaft.Outlook uint32:0 >/dev/null ||
    fail "D-Bus activation of org.zaft.Outlook"
pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.zaft.Outlook | awk '/uint32/ {print $2}')
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = /usr/libexec/zaft/Outlook.exe ] || fail "the activated stand-in is $exe"
say "    activated: pid $pid, $exe"
kill "$pid"
wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "the activated stand-in did not end"

start_zaft() { # log file
    zaft >"$1" 2>&1 &
    zaft_pid=$!
    pids+=("$zaft_pid")
    wait_for 20 grep -q "running; data folder" "$1" || { cat "$1"; fail "zaft did not come up"; }
    [ "$(readlink /proc/$zaft_pid/exe)" = /usr/bin/zaft ] || fail "not the installed zaft"
}
stop_zaft() {
    kill -TERM "$zaft_pid"
    code=0
    wait "$zaft_pid" || code=$?
    [ "$code" = 0 ] || fail "zaft ended with code $code"
}

say "first start: the data folder gets the installed pristine database"
start_zaft "$work/zaft-first.log"
db="$XDG_DATA_HOME/Zaft/data77.mdb"
[ -f "$db" ] || fail "no database at $db"
grep -qx 'Exec=/usr/bin/zaft' "$XDG_CONFIG_HOME/autostart/org.zaft.Zaft.desktop" ||
    fail "no autostart entry for /usr/bin/zaft"
stop_zaft
sqlite3 "$db" "UPDATE SETTINGS SET holdTime = 3 WHERE ID = 1;"

say "the user starts the installed mail client and zaft"
"$outlook" --store "$store" >"$work/outlook.log" 2>&1 &
pids+=($!)
wait_for 20 "$outlook" --store "$store" --list Inbox >/dev/null 2>&1 || fail "the stand-in did not come up"
start_zaft "$work/zaft.log"
wait_for 30 grep -q "state .* -> 6" "$work/zaft.log" || { cat "$work/zaft.log"; fail "zaft did not attach"; }

say "a mail is sent: zaft holds it"
sent=0
"$outlook" --store "$store" --compose --to friend@example.org --subject "Installed and held" \
    --body "Sent through the installed programs." --send || sent=$?
[ "$sent" = 3 ] || fail "the send was not held (stand-in exit code $sent)"
"$outlook" --store "$store" --list "Sent Items" | grep -q 'Installed and held' && fail "sent at once"
[ "$(sqlite3 "$db" 'SELECT SUBJ FROM MSGQUEUE;')" = "Installed and held" ] || fail "no queue row"
say "    held; waiting for the delay to run out"
wait_for 30 bash -c "'$outlook' --store '$store' --list 'Sent Items' | grep -q 'Installed and held'" ||
    { cat "$work/zaft.log"; fail "the mail was not sent after its delay"; }
wait_for 10 bash -c "[ -z \"\$(sqlite3 '$db' 'SELECT MSGID FROM MSGQUEUE;')\" ]" || fail "the queue row stayed"
say "    sent: $("$outlook" --store "$store" --list 'Sent Items' | cut -f2 | grep 'Installed and held')"
stop_zaft
"$outlook" --store "$store" --quit >/dev/null 2>&1 || true
[ ! -s "$ZAFT_DIALOG_LOG" ] || { cat "$ZAFT_DIALOG_LOG"; fail "zaft showed a message"; }
say "the installed zaft held a mail from the installed stand-in and sent it"
