#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A large mail through the real bridge (`Outlook.exe --serve`), the stand-in killed
(SIGKILL) the moment its 250 arrives, then started again over the same store.

The bridge keeps a submitted mail in its spool file and renames that file into Sent Items
before it answers 250, so after the kill the mail must be there once, its bytes exactly the
client's after the store's own block, that block naming the envelope and the submission
digest (and the spool head's size: no Bcc line, which the bridge could not have written
before the headers arrived), with no spool file left; and the same mail sent again to the
new stand-in is answered as taken already and not stored twice.

Usage: bridge_large_kill.py BIN_DIR   (runs itself on a private session bus)
"""
import hashlib
import os
import re
import signal
import smtplib
import subprocess
import sys
import tempfile
import time


def start(outlook, store, env, log):
    p = subprocess.Popen([outlook, "--store", store, "--serve", "--smtp-port", "0"], env=env,
                         stdout=open(log, "w"), stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        text = open(log).read()
        m = re.search(r"taking mail by SMTP on localhost port (\d+)", text)
        if m:
            return p, int(m.group(1))
        if p.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit("the bridge did not start:\n" + open(log).read())


def files(folder):
    out = []
    for sub in ("cur", "new"):
        d = os.path.join(folder, sub)
        out += [os.path.join(d, f) for f in sorted(os.listdir(d))]
    return out


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    if not os.environ.get("ZAFT_LARGE_KILL_INNER"):
        os.environ["ZAFT_LARGE_KILL_INNER"] = "1"
        conf = os.path.join(os.path.dirname(bin_dir), "test-session.conf")
        os.execvp("dbus-run-session", ["dbus-run-session", "--config-file=" + conf, "--",
                                       sys.executable] + sys.argv)
    outlook = os.path.join(bin_dir, "Outlook.exe")
    work = tempfile.mkdtemp(prefix="zaft-large-kill-")
    run = os.path.join(work, "run")
    os.makedirs(run, mode=0o700)
    store = os.path.join(work, "store")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "cfg"),
               XDG_RUNTIME_DIR=run, ZAFT_BRIDGE="off")

    sender, rcpts = "zoe@example.org", ["ann@example.org", "hidden@example.org"]
    lines = [b"From: Zoe <zoe@example.org>", b"To: ann@example.org", b"Subject: large",
             b"Message-ID: <large@example.org>", b""]
    # About 20 MiB, with lines that start with a dot (stuffed on the way, unstuffed here).
    for i in range(260000):
        lines.append((b"." if i % 9 == 0 else b"") + (b"%08d " % i) * 8)
    data = b"\r\n".join(lines) + b"\r\n"
    digest = hashlib.sha256(("%s\n%s\n" % (sender, ",".join(rcpts))).encode() + data).hexdigest()

    failures = []
    p, port = start(outlook, store, env, os.path.join(work, "first.log"))
    with smtplib.SMTP("127.0.0.1", port, timeout=120) as smtp:
        smtp.ehlo()
        smtp.mail(sender)
        for r in rcpts:
            smtp.rcpt(r)
        code, text = smtp.data(data)
        p.send_signal(signal.SIGKILL)  # at once: the 250 is all the client heard
        p.wait()
    if code != 250:
        raise SystemExit("DATA answered %d %s" % (code, text))

    sent = files(os.path.join(store, ".Sent Items"))
    if len(sent) != 1:
        failures.append("Sent Items holds %d files after the kill" % len(sent))
    else:
        stored = open(sent[0], "rb").read()
        block = ("X-Zaft-Envelope-From: <%s>\r\n" % sender +
                 "".join("X-Zaft-Envelope-To: <%s>\r\n" % r for r in rcpts) +
                 "X-Zaft-Property-ZaftSubmission: %s\r\n" % digest +
                 "X-Zaft-Raw: kept\r\n").encode()
        if not stored.startswith(block):
            failures.append("the stored block is not the spool head with the digest: %r"
                            % stored[:400])
        if stored[len(block):] != data:
            failures.append("the stored bytes differ from the client's (%d against %d bytes)"
                            % (len(stored) - len(block), len(data)))
    left = os.listdir(os.path.join(store, "tmp"))
    if left:
        failures.append("spool files left in the store's tmp/: %s" % left)

    p, port = start(outlook, store, env, os.path.join(work, "second.log"))
    try:
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as smtp:
            smtp.ehlo()
            smtp.mail(sender)
            for r in rcpts:
                smtp.rcpt(r)
            code, text = smtp.data(data)
        if code != 250 or b"taken already" not in text:
            failures.append("sent again: %d %s" % (code, text))
        if len(files(os.path.join(store, ".Sent Items"))) != 1:
            failures.append("sent again: stored twice")
    finally:
        subprocess.run([outlook, "--quit"], env=env, capture_output=True)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()

    for f in failures:
        print("FAIL:", f)
    print("large mail kill test:", "FAILED" if failures else "PASSED")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
