#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Real mail programs send through the stand-in's mail submission bridge.

Python's smtplib, swaks, msmtp and neomutt (SMTP, and through zaft-sendmail) submit to
`Outlook.exe --serve` on a private session bus. Without Zaft a mail goes straight through
the transport queue into Sent Items; with Zaft running every mail is held (a balloon, a queue
row), then delivered once into Sent Items with its bytes intact (attachments, 8-bit and
UTF-8 headers, Bcc kept out of the headers but in the envelope). Another user is refused.

Usage: bridge_clients.py BIN_DIR (run under dbus-run-session).
"""
import email
import email.policy
import os
import shutil
import smtplib
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from email.message import EmailMessage
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "util"))
from checks import check, failures, wait  # noqa: E402  (tests/util)

BIN = os.path.abspath(sys.argv[1])
HOLD = 25
TMP = tempfile.mkdtemp(prefix="bridge-")
os.chmod(TMP, 0o755)  # another user's client must reach nothing but the socket
STORE = os.path.join(TMP, "store")
ENV = dict(os.environ)
# Zaft here runs no bridge of its own: the test starts the stand-in's bridge itself.
ENV["ZAFT_BRIDGE"] = "off"
ENV.update(
    XDG_DATA_HOME=os.path.join(TMP, "data"),
    XDG_RUNTIME_DIR=os.path.join(TMP, "run"),
    XDG_CONFIG_HOME=os.path.join(TMP, "cfg"),
    HOME=os.path.join(TMP, "home"),
    QT_QPA_PLATFORM="offscreen",
    ZAFT_OUTLOOK_STORE=STORE,
)
for d in ("data", "run", "cfg", "home"):
    os.makedirs(os.path.join(TMP, d), exist_ok=True)
os.chmod(ENV["XDG_RUNTIME_DIR"], 0o700)
SOCKET = os.path.join(ENV["XDG_RUNTIME_DIR"], "OutlookStandin", "submit")
DB = os.path.join(ENV["XDG_DATA_HOME"], "Zaft", "data77.mdb")
procs = []




def folder_files(folder):
    d = os.path.join(STORE, "." + folder if folder else "transport", "cur")
    if not os.path.isdir(d):
        return []
    return [open(os.path.join(d, f), "rb").read() for f in sorted(os.listdir(d))]


def split_store_block(data):
    """(the store's own lines, the message as a mail server gets it)"""
    own = []
    lines = data.split(b"\n")
    i = 0
    while i < len(lines) and lines[i].lower().startswith(b"x-zaft-"):
        own.append(lines[i].rstrip(b"\r"))
        i += 1
        if own[-1].lower().startswith(b"x-zaft-raw:"):
            break
    return own, b"\n".join(lines[i:])


def sent_with(marker):
    return [f for f in folder_files("Sent Items") if marker in f]


def queued_subjects():
    try:
        con = sqlite3.connect("file:%s?mode=ro" % DB, uri=True, timeout=5)
        rows = [r[0] for r in con.execute("SELECT SUBJ FROM MSGQUEUE")]
        con.close()
        return rows
    except sqlite3.Error:
        return []


def run(cmd, user_input=None, **kw):
    return subprocess.run(cmd, input=user_input, env=ENV, capture_output=True, timeout=60, **kw)


# ---------------------------------------------------------------- the stand-in as a service
standin = subprocess.Popen([BIN + "/Outlook.exe", "--serve", "--smtp-port", "0", "--smtps-port", "0"],
                           env=ENV,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
procs.append(standin)
first = standin.stdout.readline().decode()
print("stand-in:", first.strip())
PORT = int(first.split(" port ")[1].split()[0])
FINGERPRINT = first.split("SHA-256 fingerprint ")[1].split()[0]
CERT = first.split("STARTTLS with the certificate ")[1].split(",")[0]
SMTPS = int(first.split("TLS from the first byte on port ")[1].split(")")[0])
r = subprocess.run([BIN + "/Outlook.exe", "--bridge-fingerprint"], env=ENV, capture_output=True,
                   timeout=60)
check(r.stdout.decode().split() == [FINGERPRINT, CERT],
      "--bridge-fingerprint names the certificate the bridge offers (%r)" % r.stdout)
check(os.stat(os.path.join(os.path.dirname(CERT), "bridge-key.pem")).st_mode & 0o777 == 0o600,
      "the bridge's key is the user's only (0600)")
# It keeps account passwords in memory: a crash writes no core file with them.
core = [l.split()[4:6] for l in open("/proc/%d/limits" % standin.pid) if l.startswith("Max core")]
check(core == [["0", "0"]], "the stand-in writes no core file (%r)" % core)


def smtplib_mail(marker, bcc=True):
    """A multipart mail with an attachment, UTF-8 display names and an encoded subject."""
    m = EmailMessage(policy=email.policy.SMTP)
    m["From"] = "Zoë Ünal <zoe@example.org>"
    m["To"] = "Åsa <asa@example.org>"
    m["Subject"] = "Grüße %s" % marker
    m["Message-ID"] = "<%s@example.org>" % marker
    m.set_content("Ça va? 8-bit body\n.a line starting with a dot\n", cte="8bit")
    m.add_attachment(bytes(range(256)) * 4, maintype="application", subtype="octet-stream",
                     filename="blob.bin")
    data = m.as_bytes()
    rcpt = ["asa@example.org"] + (["hidden@example.org"] if bcc else [])
    with smtplib.SMTP("127.0.0.1", PORT, timeout=60) as s:
        s.sendmail("zoe@example.org", rcpt, data)
    return data


def check_delivered(marker, sent_bytes, what, bcc=b"hidden@example.org"):
    files = sent_with(marker.encode())
    check(len(files) == 1, "%s: delivered once into Sent Items (%d)" % (what, len(files)))
    if not files:
        return
    own, wire = split_store_block(files[0])
    if sent_bytes is not None:
        check(wire == sent_bytes, "%s: its bytes are intact" % what)
    if bcc:
        check(any(bcc in line for line in own if line.lower().startswith(b"x-zaft-envelope-to")),
              "%s: the Bcc recipient is in the envelope" % what)
        check(bcc not in wire, "%s: the Bcc recipient is in no header" % what)


# ---------------------------------------------------------------- without Zaft
data = smtplib_mail("alone")
wait(lambda: sent_with(b"alone"), 10)
check_delivered("alone", data, "smtplib without Zaft")

# zaft-sendmail without Zaft: recipients from the headers, Bcc taken out, missing From,
# Date and Message-ID added; a mail with no header at all; sendmail's exit codes.
SENDMAIL = BIN + "/zaft-sendmail"
r = run([SENDMAIL, "-t", "-i", "-F", "Zoë Ünal", "-f", "zoe@example.org"],
        user_input=b"To: ann@example.org\nBcc: hidden@example.org\nSubject: sendmail -t\n\n"
                   b"line\n.\nafter a lone dot\n")
check(r.returncode == 0, "zaft-sendmail -t: exit 0 (%s)" % r.stderr.decode().strip())
wait(lambda: sent_with(b"sendmail -t"), 10)
check_delivered("sendmail -t", None, "zaft-sendmail -t")
files = sent_with(b"sendmail -t")
if files:
    m = email.message_from_bytes(split_store_block(files[0])[1], policy=email.policy.default)
    check(m["From"] == "Zoë Ünal <zoe@example.org>" and m["Date"] and m["Message-ID"],
          "zaft-sendmail: From (with -F), Date and Message-ID added")
    check(b"after a lone dot" in files[0], "zaft-sendmail -i: a lone dot is text")
r = run([SENDMAIL, "bob@example.org"], user_input=b"only a body\n.\nnot sent\n")
check(r.returncode == 0 and wait(lambda: sent_with(b"only a body"), 10),
      "zaft-sendmail: a message without headers gets them")
check(not sent_with(b"not sent"), "zaft-sendmail without -i: a lone dot ends the message")
r = run([SENDMAIL], user_input=b"Subject: x\n\nx\n")
check(r.returncode == 64, "zaft-sendmail without recipients: exit 64 (%d)" % r.returncode)
r = subprocess.run([SENDMAIL, "ann@example.org"], input=b"Subject: x\n\nx\n", capture_output=True,
                   env=dict(ENV, ZAFT_SUBMIT_SOCKET=os.path.join(TMP, "none")), timeout=60)
check(r.returncode == 75, "zaft-sendmail with no stand-in taking mail: exit 75 (%d)" % r.returncode)
check(b"nothing listens there" in r.stderr and b"Outlook.exe --serve" in r.stderr,
      "zaft-sendmail with no stand-in says how to start it: %r" % r.stderr)

# ---------------------------------------------------------------- with Zaft
os.makedirs(os.path.dirname(DB), exist_ok=True)
shutil.copy(BIN + "/data77.mdb", DB)
os.chmod(DB, 0o600)
con = sqlite3.connect(DB)
con.execute("UPDATE SETTINGS SET holdTime = ?", (HOLD,))
con.commit()
con.close()
zaft_log = open(os.path.join(TMP, "zaft.log"), "w+")
zaft = subprocess.Popen([BIN + "/zaft"], env=ENV,
                        stdout=zaft_log, stderr=subprocess.STDOUT)
procs.append(zaft)


def zaft_says(text):
    zaft_log.flush()
    return text in open(zaft_log.name).read()


# The front end counts as the client's main window: Zaft attaches in normal use (state 6).
check(wait(lambda: zaft_says("-> 6"), 30), "Zaft attaches to the serving stand-in (normal use)")

def held(what, marker):
    """Right after a client's send: a queue row and a balloon for it, not yet delivered."""
    held.count += 1
    check(wait(lambda: len(queued_subjects()) >= held.count, 15)
          and any(marker in s for s in queued_subjects()),
          "%s: Zaft's hold queue has it" % what)
    check(wait(lambda: open(zaft_log.name).read().count("holding ") >= held.count, 15),
          "%s: a balloon holds it" % what)
    check(not sent_with(marker.encode()), "%s: not delivered at once" % what)


held.count = 0
sent = {}
sent["python"] = smtplib_mail("python")
held("smtplib", "python")

# UTF-8 headers as they are (SMTPUTF8), through swaks.
swaks_msg = ("From: Zoë <zoe@example.org>\r\nTo: ann@example.org\r\nSubject: swaks ünïcödé\r\n"
             "Message-ID: <swaks@example.org>\r\nMIME-Version: 1.0\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
             "\r\nHéllo from swaks").encode()
swaks_file = os.path.join(TMP, "swaks.eml")
open(swaks_file, "wb").write(swaks_msg)
r = run(["swaks", "--server", "127.0.0.1", "--port", str(PORT), "--from", "zoe@example.org",
         "--to", "ann@example.org,hidden@example.org", "--data", swaks_file])
check(r.returncode == 0, "swaks: accepted (%s)" % r.stdout.decode()[-200:].replace("\n", " | "))
# An SMTP client ends the data with a line break before the final dot.
sent["swaks"] = swaks_msg + b"\r\n"
held("swaks", "swaks")

# msmtp reads the recipients from the headers and leaves the Bcc line out.
msmtprc = os.path.join(TMP, "msmtprc")
open(msmtprc, "w").write("defaults\nauth off\ntls off\n\naccount bridge\nhost 127.0.0.1\n"
                         "port %d\nfrom zoe@example.org\n\naccount default : bridge\n" % PORT)
os.chmod(msmtprc, 0o600)
msmtp_msg = (b"From: zoe@example.org\nTo: ann@example.org\nBcc: hidden@example.org\n"
             b"Subject: msmtp mail\nMessage-ID: <msmtp@example.org>\n\nfrom msmtp\n")
r = run(["msmtp", "-C", msmtprc, "-t"], user_input=msmtp_msg)
check(r.returncode == 0, "msmtp: accepted (%s)" % r.stderr.decode().strip())
held("msmtp", "msmtp mail")

# neomutt in batch mode, once over SMTP and once through zaft-sendmail.
attach = os.path.join(TMP, "report.pdf")
open(attach, "wb").write(b"%PDF-1.4 " + bytes(range(256)))
for how, setting in (("smtp", 'set smtp_url="smtp://127.0.0.1:%d/"' % PORT),
                     ("sendmail", 'set sendmail="%s/zaft-sendmail -oi"' % BIN)):
    muttrc = os.path.join(TMP, "muttrc-" + how)
    open(muttrc, "w").write(setting + '\nset from="Zoë <zoe@example.org>"\nset use_from=yes\n'
                            'set record=""\nset copy=no\nset charset="utf-8"\n'
                            'set send_charset="utf-8"\nset ssl_starttls=no\nset ssl_force_tls=no\n')
    r = run(["neomutt", "-n", "-F", muttrc, "-s", "neomutt %s" % how, "-b", "hidden@example.org",
             "-a", attach, "--", "ann@example.org"], user_input=b"Hi from neomutt\n")
    check(r.returncode == 0, "neomutt (%s): accepted (%s)" % (how, r.stderr.decode().strip()))
    held("neomutt " + how, "neomutt " + how)

# ---------------------------------------------------------------- TLS, pinned
# The secure set-up of docs/mail-clients.md: STARTTLS, the bridge's certificate trusted as
# the mail program's CA file (smtplib, swaks) or its fingerprint pinned (msmtp).
def tls_mail(marker):
    return ("From: zoe@example.org\r\nTo: ann@example.org\r\nSubject: %s\r\n"
            "Message-ID: <%s@example.org>\r\n\r\nover TLS\r\n" % (marker, marker)).encode()


def smtplib_tls(port, marker):
    ctx = ssl.create_default_context(cafile=CERT)
    with smtplib.SMTP("localhost", port, timeout=30) as s:
        s.starttls(context=ctx)
        s.sendmail("zoe@example.org", ["ann@example.org"], tls_mail(marker))


def msmtp_tls(port, marker):
    rc = os.path.join(TMP, "msmtprc-tls")
    open(rc, "w").write("account bridge\nhost localhost\nport %d\nfrom zoe@example.org\n"
                        "auth off\ntls on\ntls_starttls on\ntls_fingerprint %s\n"
                        "account default : bridge\n" % (port, FINGERPRINT))
    os.chmod(rc, 0o600)
    return run(["msmtp", "-C", rc, "-t"], user_input=tls_mail(marker))


def swaks_tls(port, marker):
    return run(["swaks", "--server", "localhost", "--port", str(port), "--tls", "--tls-verify",
                "--tls-ca-path", CERT, "--from", "zoe@example.org", "--to", "ann@example.org",
                "--header", "Subject: %s" % marker, "--header", "X-Mailer: pinned"])


def git_send_email(port, marker):
    patch = os.path.join(TMP, "0001-%s.patch" % marker)
    open(patch, "w").write("From 0000000000000000000000000000000000000000 Mon Sep 17 00:00:00 2001\n"
                           "From: Zoe <zoe@example.org>\nDate: Mon, 1 Jan 2024 00:00:00 +0000\n"
                           "Subject: [PATCH] %s\n\n---\n a | 1 +\n\n"
                           "diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -0,0 +1 @@\n+x\n"
                           "-- \n2.39.0\n" % marker)
    return run(["git", "-c", "user.name=Zoe", "-c", "user.email=zoe@example.org",
                "-c", "sendemail.smtpServer=localhost", "-c",
                "sendemail.smtpServerPort=%d" % port, "-c", "sendemail.smtpEncryption=tls",
                "-c", "sendemail.smtpSSLCertPath=" + CERT, "send-email", "--confirm=never",
                "--suppress-cc=all", "--from=zoe@example.org", "--to=ann@example.org", patch],
               cwd=TMP)


smtplib_tls(PORT, "pinned-one")
held("smtplib over STARTTLS", "pinned-one")
r = msmtp_tls(PORT, "pinned-two")
check(r.returncode == 0, "msmtp with tls_fingerprint: accepted (%s)" % r.stderr.decode().strip())
held("msmtp over STARTTLS", "pinned-two")
r = swaks_tls(PORT, "pinned-three")
check(r.returncode == 0, "swaks --tls-verify: accepted (%s)"
      % r.stdout.decode()[-300:].replace("\n", " | "))
held("swaks over STARTTLS", "pinned-three")
r = git_send_email(PORT, "pinned-four")
check(r.returncode == 0, "git send-email with the certificate as its CA file: accepted (%s)"
      % r.stderr.decode().strip()[-300:])
held("git send-email over STARTTLS", "pinned-four")

# The same bridge with TLS from the first byte (--smtps-port), for mail programs that offer
# only that: the same certificate, pinned the same ways.
r = run(["swaks", "--server", "localhost", "--port", str(SMTPS), "--tls-on-connect",
         "--tls-verify", "--tls-ca-path", CERT, "--from", "zoe@example.org",
         "--to", "ann@example.org", "--header", "Subject: pinned-five",
         "--header", "X-Mailer: pinned"])
check(r.returncode == 0 and b"STARTTLS" not in r.stdout,
      "swaks --tls-on-connect --tls-verify: accepted, no STARTTLS offered (%s)"
      % r.stdout.decode()[-300:].replace("\n", " | "))
held("swaks with implicit TLS", "pinned-five")
rc = os.path.join(TMP, "msmtprc-smtps")
open(rc, "w").write("account bridge\nhost localhost\nport %d\nfrom zoe@example.org\n"
                    "auth off\ntls on\ntls_starttls off\ntls_fingerprint %s\n"
                    "account default : bridge\n" % (SMTPS, FINGERPRINT))
os.chmod(rc, 0o600)
r = run(["msmtp", "-C", rc, "-t"], user_input=tls_mail("pinned-six"))
check(r.returncode == 0, "msmtp with implicit TLS and tls_fingerprint: accepted (%s)"
      % r.stderr.decode().strip())
held("msmtp with implicit TLS", "pinned-six")
# Clear text on that port gets no greeting: the connection ends in the failed handshake.
with socket.create_connection(("127.0.0.1", SMTPS), timeout=30) as plain:
    plain.sendall(b"EHLO clear\r\n")
    got = b""
    while True:
        chunk = plain.recv(4096)
        if not chunk:
            break
        got += chunk
check(b"220" not in got, "clear text on the implicit TLS port: no greeting (%r)" % got[:80])

# An impostor on another port: an SMTP server that offers STARTTLS with a certificate of its
# own, and records any mail it is given. Every pinned client refuses it.
impostor_dir = os.path.join(TMP, "impostor")
os.makedirs(impostor_dir)
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-days", "2", "-subj", "/CN=localhost",
                "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                "-keyout", impostor_dir + "/key.pem", "-out", impostor_dir + "/cert.pem"],
               check=True, capture_output=True)
impostor_got = []
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
IMPOSTOR = listener.getsockname()[1]


def impostor():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(impostor_dir + "/cert.pem", impostor_dir + "/key.pem")
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        try:
            f = conn.makefile("rwb")
            f.write(b"220 localhost ESMTP\r\n"); f.flush()
            tls = None
            while True:
                line = f.readline()
                if not line:
                    break
                impostor_got.append(line)
                verb = line[:4].upper()
                if verb == b"EHLO":
                    f.write(b"250-localhost\r\n250-AUTH PLAIN LOGIN\r\n250 STARTTLS\r\n")
                elif verb == b"STAR":
                    f.write(b"220 go ahead\r\n"); f.flush()
                    tls = ctx.wrap_socket(conn, server_side=True)
                    f = tls.makefile("rwb")
                    continue
                elif verb == b"QUIT":
                    f.write(b"221 bye\r\n"); f.flush()
                    break
                else:
                    f.write(b"250 ok\r\n")
                f.flush()
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


threading.Thread(target=impostor, daemon=True).start()
try:
    smtplib_tls(IMPOSTOR, "impostor smtplib")
    check(False, "smtplib pinned to the bridge's certificate refuses the impostor")
except ssl.SSLCertVerificationError:
    check(True, "smtplib pinned to the bridge's certificate refuses the impostor")
r = msmtp_tls(IMPOSTOR, "impostor msmtp")
check(r.returncode != 0, "msmtp with the bridge's tls_fingerprint refuses the impostor (%s)"
      % r.stderr.decode().strip())
r = swaks_tls(IMPOSTOR, "impostor swaks")
check(r.returncode != 0, "swaks --tls-verify with the bridge's certificate refuses the impostor")
r = git_send_email(IMPOSTOR, "impostor-git")
check(r.returncode != 0, "git send-email with the bridge's certificate refuses the impostor")
check(not any(l.upper().startswith((b"MAIL", b"DATA", b"AUTH")) for l in impostor_got),
      "the impostor got neither a mail nor a login (%r)" % impostor_got)
listener.close()

markers = {"python": "python", "swaks": "swaks", "msmtp": "msmtp mail",
           "neomutt smtp": "neomutt smtp", "neomutt sendmail": "neomutt sendmail",
           "pinned-one": "pinned-one", "pinned-two": "pinned-two", "pinned-three": "pinned-three", "pinned-four": "pinned-four"}

# Released when the hold delay has run out.
check(wait(lambda: all(sent_with(m.encode()) for m in markers.values()), HOLD + 40),
      "every held mail reached Sent Items")
time.sleep(1)
check_delivered("python", sent["python"], "smtplib")
check_delivered("swaks", sent["swaks"], "swaks")
check_delivered("msmtp mail", None, "msmtp")
for how in ("smtp", "sendmail"):
    check_delivered("neomutt " + how, None, "neomutt " + how)
    files = sent_with(("neomutt " + how).encode())
    if files:
        msg = email.message_from_bytes(split_store_block(files[0])[1], policy=email.policy.default)
        parts = [p.get_filename() for p in msg.iter_attachments()]
        check("report.pdf" in parts, "neomutt %s: the attachment is there" % how)
msmtp_files = sent_with(b"msmtp mail")
if msmtp_files:
    wire = split_store_block(msmtp_files[0])[1]
    # msmtp leaves the Bcc line out and puts a Date line on top.
    lines = wire.replace(b"\r\n", b"\n").split(b"\n", 1)
    check(lines[0].startswith(b"Date: ") and
          lines[1] == msmtp_msg.replace(b"Bcc: hidden@example.org\n", b""),
          "msmtp: its bytes are intact (as msmtp sent them)")
check(wait(lambda: queued_subjects() == [], 10), "Zaft's hold queue is empty again")

# ---------------------------------------------------------------- another user
before = sorted(os.listdir(os.path.join(STORE, ".Sent Items", "cur")))
nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
probe = ("import smtplib,sys\n"
         "s=smtplib.SMTP('127.0.0.1',%d,timeout=30)\n"
         "try:\n s.sendmail('x@example.org',['ann@example.org'],b'Subject: intruder\\r\\n\\r\\nx')\n"
         "except smtplib.SMTPSenderRefused as e: print(e.smtp_code); sys.exit(3)\n" % PORT)
r = subprocess.run(nobody + ["python3", "-c", probe], capture_output=True, timeout=60, cwd="/")
check(r.returncode == 3 and r.stdout.strip() == b"530",
      "another user over SMTP: refused with 530 (%s %s)" % (r.stdout.strip(), r.stderr.strip()[-200:]))
r = subprocess.run(nobody + ["env", "ZAFT_SUBMIT_SOCKET=" + SOCKET, BIN + "/zaft-sendmail",
                             "ann@example.org"], input=b"Subject: intruder\n\nx\n",
                   capture_output=True, timeout=60, cwd="/")
check(r.returncode in (75, 77) and r.returncode != 0,
      "another user through zaft-sendmail: refused (exit %d)" % r.returncode)
check(sorted(os.listdir(os.path.join(STORE, ".Sent Items", "cur"))) == before
      and not folder_files("") and not folder_files("Drafts"),
      "the store is unchanged by them")

# ---------------------------------------------------------------- the end
# Stopping the service (as systemd does) is the user quitting: Zaft lets go, the stand-in
# ends, Zaft stays.
standin.terminate()
check(wait(lambda: standin.poll() is not None, 40),
      "the service stopped with SIGTERM ends once Zaft has let go")
check(zaft.poll() is None, "Zaft goes on running")
r = run([SENDMAIL, "ann@example.org"], user_input=b"Subject: x\n\nx\n")
check(r.returncode == 75, "zaft-sendmail once the service has stopped: exit 75 (%d)" % r.returncode)
zaft.terminate()
zaft.wait(15)
for p in procs:
    if p.poll() is None:
        p.kill()
if failures:
    print("zaft log:\n" + open(zaft_log.name).read()[-3000:])
    print("%d failed" % len(failures))
    sys.exit(1)
shutil.rmtree(TMP, ignore_errors=True)
print("all passed")
