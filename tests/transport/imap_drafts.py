#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A held mail put back into the user's own Drafts over IMAP, against a real IMAP server.

Dovecot (Debian's dovecot-imapd) runs on a loopback port with a throw-away configuration.
The stand-in's account names it as its IMAP server; `Outlook.exe --to-imap-drafts ID` (run
alone, then forwarded to a running instance) puts a MIME mail from the store's Drafts there:
byte for byte, flagged \\Draft, in the mailbox the server marks as Drafts; the copy in the
store goes to Deleted Items. A refused password or an account without IMAP leaves the mail
where it was and says why.

Usage: imap_drafts.py BIN_DIR   (run under dbus-run-session)
"""
import imaplib
import os
import shutil
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
TMP = tempfile.mkdtemp(prefix="imap-drafts-")
os.chmod(TMP, 0o755)
STORE = os.path.join(TMP, "store")
ACCOUNTS = os.path.join(TMP, "cfg", "accounts.json")
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=os.path.join(TMP, "home"),
           XDG_CONFIG_HOME=os.path.join(TMP, "cfg"), XDG_RUNTIME_DIR=os.path.join(TMP, "run"),
           ZAFT_OUTLOOK_STORE=STORE, ZAFT_STANDIN_NO_KEYRING="1")
for d in ("home", "cfg", "run"):
    os.makedirs(os.path.join(TMP, d), mode=0o700, exist_ok=True)
procs = []



def outlook(*args, stdin=None):
    return subprocess.run([BIN + "/Outlook.exe", "--accounts", ACCOUNTS] + list(args),
                          input=stdin, env=ENV, capture_output=True, text=True, timeout=120)


# ------------------------------------------------------------------ dovecot on loopback
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot_imap  # noqa: E402  (beside this file)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "util"))
from checks import check, failures  # noqa: E402  (tests/util)

DOVE = os.path.join(TMP, "dovecot")
try:
    dovecot, PORT = dovecot_imap.start(DOVE)
except RuntimeError as e:
    print(e)
    sys.exit(1)
procs.append(dovecot)


def server_drafts():
    """(flags, bytes) of every message in the server's Drafts."""
    m = imaplib.IMAP4("127.0.0.1", PORT)
    m.login("ann", "secret")
    m.select("Drafts", readonly=True)
    out = []
    typ, data = m.uid("SEARCH", None, "ALL")
    for uid in data[0].split():
        typ, got = m.uid("FETCH", uid, "(FLAGS BODY.PEEK[])")
        out.append((got[0][0].decode(), got[0][1]))
    m.logout()
    return out


# ------------------------------------------------------------------ the stand-in's side
r = outlook("--account-add", "main", "--server", "127.0.0.1", "--port", "2525",
            "--security", "none", "--user", "ann", "--password-stdin", "--address",
            "ann@example.org", "--imap-server", "127.0.0.1", "--imap-port", str(PORT),
            "--imap-security", "none", stdin="secret\n")
check(r.returncode == 0, "an account with an IMAP server is added (%s)" % r.stderr.strip())
check("imap 127.0.0.1:%d none" % PORT in outlook("--account-list").stdout,
      "the account list names its IMAP server")
check(outlook("--account-add", "x", "--server", "smtp.example.org", "--imap-port", "993")
      .returncode != 0, "IMAP settings without --imap-server are refused")

MAIL = (b"From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: to edit\r\n"
        b"Message-ID: <edit-1@example.org>\r\nMIME-Version: 1.0\r\n"
        b"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        b"--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
        b"Content-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9fe.\r\n"
        b"--b\r\nContent-Type: application/octet-stream\r\n"
        b"Content-Disposition: attachment; filename=\"x.bin\"\r\n"
        b"Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--b--\r\n")


def put_in_store_drafts(mail):
    """A kept mail from another program, as the bridge stores it, in the store's Drafts."""
    outlook("--store", STORE, "--list", "Drafts")  # makes the store
    before = set(os.listdir(os.path.join(STORE, ".Drafts", "cur")))
    key = "%d.M%dP%d.imaptest" % (int(time.time()), len(before), os.getpid())
    with open(os.path.join(STORE, ".Drafts", "cur", key + ":2,S"), "wb") as f:
        f.write(b"X-Zaft-Envelope-From: <ann@example.org>\r\n"
                b"X-Zaft-Envelope-To: <bob@example.org>\r\nX-Zaft-Raw: kept\r\n" + mail)
    rows = outlook("--store", STORE, "--list", "Drafts").stdout.splitlines()
    ids = [line.split("\t")[0] for line in rows if "to edit" in line or "second" in line]
    return ids[-1] if ids else None


def store_files(folder):
    d = os.path.join(STORE, folder, "cur")
    return sorted(os.listdir(d)) if os.path.isdir(d) else []


# A refused password: the mail stays, and the reason is said.
entry = put_in_store_drafts(MAIL)
check(entry is not None, "the mail is in the store's Drafts")
outlook("--account-add", "main", "--server", "127.0.0.1", "--port", "2525", "--security", "none",
        "--user", "ann", "--password-stdin", "--imap-server", "127.0.0.1", "--imap-port",
        str(PORT), "--imap-security", "none", stdin="wrong\n")
r = outlook("--store", STORE, "--to-imap-drafts", entry)
check(r.returncode == 1 and "refused" in r.stderr,
      "a refused password: exit 1 and says so (%s)" % r.stderr.strip())
check(len(store_files(".Drafts")) == 1 and not server_drafts(),
      "a refused password: the mail stays in the store's Drafts, none on the server")

# Alone (no instance running): the mail goes over, byte for byte, flagged \Draft.
outlook("--account-add", "main", "--server", "127.0.0.1", "--port", "2525", "--security", "none",
        "--user", "ann", "--password-stdin", "--imap-server", "127.0.0.1", "--imap-port",
        str(PORT), "--imap-security", "none", stdin="secret\n")
r = outlook("--store", STORE, "--to-imap-drafts", entry)
check(r.returncode == 0 and "Drafts" in r.stdout,
      "--to-imap-drafts: done (%d %s %s)" % (r.returncode, r.stdout.strip(), r.stderr.strip()))
on_server = server_drafts()
check(len(on_server) == 1 and on_server[0][1] == MAIL,
      "the server's Drafts has the mail byte for byte")
check(len(on_server) == 1 and "\\Draft" in on_server[0][0],
      "it carries the \\Draft flag (%s)" % (on_server[0][0] if on_server else "-"))
check(not store_files(".Drafts") and len(store_files(".Deleted Items")) == 1,
      "the store's copy went to Deleted Items")

# Forwarded to a running instance (as Zaft asks over the bus).
instance = subprocess.Popen([BIN + "/Outlook.exe", "--accounts", ACCOUNTS, "--automation"],
                            env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
procs.append(instance)
end = time.time() + 20
while time.time() < end and subprocess.run(["busctl", "--user", "status", "org.zaft.Outlook"],
                                           capture_output=True).returncode != 0:
    time.sleep(0.1)
second = MAIL.replace(b"to edit", b"second").replace(b"edit-1@", b"edit-2@")
entry = put_in_store_drafts(second)
r = outlook("--to-imap-drafts", entry)
check(r.returncode == 0, "the running instance does it (%s %s)" % (r.stdout.strip(),
                                                                     r.stderr.strip()))
on_server = server_drafts()
check(len(on_server) == 2 and on_server[1][1] == second and "\\Draft" in on_server[1][0],
      "the second mail is on the server, flagged \\Draft")

# An account without an IMAP server says so.
outlook("--account-add", "main", "--server", "127.0.0.1", "--port", "2525", "--security", "none")
entry = put_in_store_drafts(second.replace(b"edit-2@", b"edit-3@"))
r = outlook("--to-imap-drafts", entry)
check(r.returncode == 1 and "no IMAP server" in r.stderr,
      "an account without IMAP: exit 1 and says so (%s)" % r.stderr.strip())

outlook("--quit")
for p in procs:
    if p.poll() is None:
        p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
if failures:
    log = os.path.join(DOVE, "dovecot.log")
    if os.path.exists(log):
        print("dovecot log:\n" + open(log).read()[-3000:])
    print("FAILED: %d" % len(failures))
    sys.exit(1)
shutil.rmtree(TMP, ignore_errors=True)
print("PASS")
