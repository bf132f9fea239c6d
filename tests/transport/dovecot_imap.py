#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A throw-away IMAP server for tests: Debian's dovecot on a loopback port, one user
ann/secret, a Drafts mailbox marked \\Drafts, mail kept as maildir (CRLF as received).

Usage: dovecot_imap.py DIR   (DIR's parents must be open to other users: dovecot's own
processes run as another user)
Prints "PORT n" once it listens, then runs until its standard input closes (or it is
terminated) and stops dovecot. The user's Drafts lie in DIR/mail/ann/.Drafts.
"""
import os
import pwd
import signal
import socket
import subprocess
import sys
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start(dove):
    """Starts dovecot under dove; returns (process, port). Raises when it does not listen."""
    port = free_port()
    os.makedirs(os.path.join(dove, "mail"), exist_ok=True)
    if os.getuid() == 0:
        mail_user = pwd.getpwnam("nobody")
        users = ""
    else:
        mail_user = pwd.getpwuid(os.getuid())
        users = ("default_internal_user = %s\ndefault_login_user = %s\n"
                 "service anvil {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\n"
                 % (mail_user.pw_name, mail_user.pw_name))
    os.chmod(dove, 0o755)
    os.chown(os.path.join(dove, "mail"), mail_user.pw_uid, mail_user.pw_gid)
    with open(os.path.join(dove, "passwd"), "w") as f:
        f.write("ann:{PLAIN}secret\n")
    conf = os.path.join(dove, "dovecot.conf")
    with open(conf, "w") as f:
        f.write("""protocols = imap
listen = 127.0.0.1
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:{d}/mail/%u
mail_save_crlf = yes
first_valid_uid = 1
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/mail/%u
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Drafts {{
    special_use = \\Drafts
    auto = create
  }}
}}
{users}""".format(d=dove, uid=mail_user.pw_uid, gid=mail_user.pw_gid, port=port, users=users))
    proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    end = time.time() + 30
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.1)
    proc.kill()
    log = os.path.join(dove, "dovecot.log")
    raise RuntimeError("dovecot did not start" +
                       (":\n" + open(log).read() if os.path.exists(log) else ""))


if __name__ == "__main__":
    dove = os.path.abspath(sys.argv[1])
    os.makedirs(dove, exist_ok=True)
    proc, port = start(dove)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        print("PORT %d" % port, flush=True)
        sys.stdin.read()
    finally:
        proc.terminate()
        proc.wait(timeout=15)
