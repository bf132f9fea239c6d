#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader gets of a held mail's balloon, read through AT-SPI (pyatspi) from a
# real balloon on an X display (run under xvfb-run and dbus-run-session): the accessibility
# bus is started, balloon_probe shows its balloons with Qt's AT-SPI bridge on, and the tree
# is read as Orca would read it. Checks:
#   - each balloon is a notification named by its mail's subject and countdown (not an
#     unnamed "filler" called "Zaft");
#   - its children come in the order they are read on the screen: Send Now before Hold, the
#     countdown before Message Info; no unnamed separator (the divider) among them;
#   - after a change of the display language (Hebrew) the name, the description and the
#     buttons' names are in the new language.
#
#   balloon_atspi.py PROBE_EXECUTABLE
import os
import subprocess
import sys
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "util"))
from checks import check, failures, wait  # noqa: E402  (tests/util)

probe_path = sys.argv[1]




launcher = None
for path in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"):
    if os.path.exists(path):
        launcher = subprocess.Popen([path, "--launch-immediately"])
        break
if launcher is None:
    print("FAIL no at-spi-bus-launcher (package at-spi2-core)")
    sys.exit(1)

env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
           LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="")
probe = subprocess.Popen([probe_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                         text=True, bufsize=1)


def said(prefix, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        line = probe.stdout.readline()
        if not line:
            return None
        if line.startswith(prefix):
            return line.strip()
    return None


try:
    check(said("ready") is not None, "the probe's balloon came up")
    import pyatspi  # after the bus is up: it connects when imported

    def app():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == os.path.basename(probe_path):
                return a
        return None

    def balloons():
        a = app()
        if a is None:
            return []
        found = []
        for i in range(a.childCount):
            w = a.getChildAtIndex(i)
            if w is not None and "Probe" in (w.name or "") and w.getRoleName() != "frame":
                found.append(w)
        return found

    def children(w):
        return [(c.getRoleName(), c.name) for c in (w.getChildAtIndex(i) for i in range(w.childCount))]

    shown = wait(lambda: [b for b in balloons() if b.name.startswith("Probe, ")], 30) or []
    check(len(shown) >= 1, "a balloon is found on the accessibility bus by its mail: %s"
          % [(b.getRoleName(), b.name) for b in balloons()])
    if shown:
        b = shown[0]
        check(b.getRoleName() == "notification", "its role is notification (%s)" % b.getRoleName())
        check("Sending in" in b.name, "its name says the countdown: %r" % b.name)
        check("ann@example.org" in (b.description or ""), "its description names the recipient: %r"
              % b.description)
        kids = children(b)
        names = [n for _, n in kids]
        print("     children:", kids)
        check("Send Now" in names and "Hold" in names and
              names.index("Send Now") < names.index("Hold"), "Send Now is read before Hold")
        check(any(n.startswith("Sending in") for n in names) and
              [i for i, n in enumerate(names) if n.startswith("Sending in")][0] <
              names.index("Message Info"), "the countdown is read before Message Info")
        check(not [k for k in kids if k[0] == "separator" and not k[1]],
              "no unnamed separator (the divider) among the children")

        probe.stdin.write("lang 2\n")
        probe.stdin.flush()
        check(said("lang 2") is not None, "the probe changed the language")
        hebrew = wait(lambda: [x for x in balloons() if x.name.startswith("Probe, ") and
                               "נשלח בעוד" in x.name], 30)
        check(bool(hebrew), "after the change to Hebrew the name is in Hebrew: %r"
              % [x.name for x in balloons()])
        if hebrew:
            h = hebrew[0]
            check((h.description or "").startswith("אל:"),
                  "the description is in Hebrew: %r" % h.description)
            names = [n for _, n in children(h)]
            check("שלח עכשיו" in names and "עצור" in names and
                  names.index("שלח עכשיו") < names.index("עצור"),
                  "the buttons are named in Hebrew, Send Now first: %s" % names)
finally:
    try:
        probe.stdin.write("quit\n")
        probe.stdin.flush()
        probe.wait(10)
    except Exception:
        probe.kill()
    launcher.terminate()

if failures:
    print("FAIL: %d check(s) failed" % len(failures))
    sys.exit(1)
print("PASS: the balloon reads as a notification of its mail, in visual order, in the new language")
