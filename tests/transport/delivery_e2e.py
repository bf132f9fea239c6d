#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end: a real mail program (swaks) -> the stand-in's bridge -> Zaft holds the mail ->
the hold runs out, Zaft releases it -> the stand-in's transport delivers it to a real SMTP
server (aiosmtpd on a random loopback port), which receives it exactly once, with its bytes
and its envelope (the Bcc recipient in the envelope, in no header).

Usage: delivery_e2e.py BIN_DIR (run under dbus-run-session).
"""
import base64
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "util"))
from checks import check, failures, wait  # noqa: E402  (tests/util)

BIN = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
HOLD = 6
TMP = tempfile.mkdtemp(prefix="delivery-e2e-")
ENV = dict(os.environ)
# Zaft here runs no bridge of its own: the test starts the stand-in's bridge itself.
ENV["ZAFT_BRIDGE"] = "off"
ENV.update(XDG_DATA_HOME=os.path.join(TMP, "data"), XDG_RUNTIME_DIR=os.path.join(TMP, "run"),
           XDG_CONFIG_HOME=os.path.join(TMP, "cfg"), HOME=os.path.join(TMP, "home"),
           QT_QPA_PLATFORM="offscreen", ZAFT_OUTLOOK_STORE=os.path.join(TMP, "store"))
for d in ("data", "run", "cfg", "home"):
    os.makedirs(os.path.join(TMP, d))
os.chmod(ENV["XDG_RUNTIME_DIR"], 0o700)
RECORD = os.path.join(TMP, "record.jsonl")
DB = os.path.join(ENV["XDG_DATA_HOME"], "Zaft", "data77.mdb")
procs = []




def arrivals():
    if not os.path.exists(RECORD):
        return []
    return [json.loads(line) for line in open(RECORD) if line.strip()]


def queued_subjects():
    try:
        con = sqlite3.connect("file:%s?mode=ro" % DB, uri=True, timeout=5)
        rows = [r[0] for r in con.execute("SELECT SUBJ FROM MSGQUEUE")]
        con.close()
        return rows
    except sqlite3.Error:
        return []


try:
    sink = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "smtp_sink.py"),
                             "--record", RECORD], stdout=subprocess.PIPE, text=True)
    procs.append(sink)
    sink_port = int(sink.stdout.readline().split()[1])
    r = subprocess.run([BIN + "/Outlook.exe", "--account-add", "upstream", "--server", "127.0.0.1",
                        "--port", str(sink_port), "--security", "none", "--address",
                        "zoe@example.org"], env=ENV, capture_output=True, text=True)
    check(r.returncode == 0, "the account is set up (%s)" % r.stdout.strip())

    standin = subprocess.Popen([BIN + "/Outlook.exe", "--serve", "--smtp-port", "0"], env=ENV,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    procs.append(standin)
    first = standin.stdout.readline().decode()
    port = int(first.split(" port ")[1].split()[0])

    os.makedirs(os.path.dirname(DB))
    shutil.copy(BIN + "/data77.mdb", DB)
    os.chmod(DB, 0o600)
    con = sqlite3.connect(DB)
    con.execute("UPDATE SETTINGS SET holdTime = ?", (HOLD,))
    con.commit()
    con.close()
    zaft_log = os.path.join(TMP, "zaft.log")
    zaft = subprocess.Popen([BIN + "/zaft"], env=ENV, stdout=open(zaft_log, "w"),
                            stderr=subprocess.STDOUT)
    procs.append(zaft)
    check(wait(lambda: "-> 6" in open(zaft_log).read(), 30), "Zaft attaches to the stand-in")

    message = ("From: Zoë <zoe@example.org>\r\nTo: ann@example.org\r\nSubject: held then sent\r\n"
               "Message-ID: <e2e@example.org>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
               "\r\nGrüße through the whole road").encode()
    eml = os.path.join(TMP, "mail.eml")
    open(eml, "wb").write(message)
    r = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(port), "--from",
                        "zoe@example.org", "--to", "ann@example.org,hidden@example.org",
                        "--data", eml], env=ENV, capture_output=True, timeout=60)
    check(r.returncode == 0, "swaks hands the mail to the bridge")
    released_after = time.time()
    check(wait(lambda: any("held then sent" in s for s in queued_subjects()), 15),
          "Zaft holds it (a queue row)")
    check(not arrivals(), "nothing reaches the mail server while it is held")

    check(wait(lambda: len(arrivals()) >= 1, HOLD + 60), "the mail server receives it")
    waited = time.time() - released_after
    time.sleep(2)  # a second copy would come by now
    got = arrivals()
    check(len(got) == 1, "exactly once (%d)" % len(got))
    if got:
        data = base64.b64decode(got[0]["data"])
        # An SMTP client ends the data with a line break before the final dot.
        check(data == message + b"\r\n", "its bytes are the ones swaks sent")
        check(got[0]["from"] == "zoe@example.org", "envelope sender kept")
        check(sorted(got[0]["to"]) == ["ann@example.org", "hidden@example.org"],
              "envelope recipients kept, the Bcc one included (%s)" % got[0]["to"])
        check(b"hidden@example.org" not in data, "the Bcc recipient is in no header")
        print("  sent to received: %.1f s with a hold of %d s" % (waited, HOLD))
    sent = os.path.join(ENV["ZAFT_OUTLOOK_STORE"], ".Sent Items", "cur")
    check(wait(lambda: len(os.listdir(sent)) == 1, 10), "one copy in Sent Items")
finally:
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()

print("delivery end to end:", "FAILED: " + "; ".join(failures) if failures else "passed")
sys.exit(1 if failures else 0)
