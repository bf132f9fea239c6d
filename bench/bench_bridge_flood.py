#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The stand-in's memory under two floods of its submission bridge (`Outlook.exe --serve`).

- ehlo: CONNS connections pipeline "EHLO a" as fast as the bridge takes them and never read a
  reply, until each has sent EHLO_MB megabytes or the bridge has taken nothing more from any
  of them for three seconds (it stopped reading them);
- data: MAILS connections each send one mail of MAIL_MIB MiB at once (EHLO, MAIL, RCPT and DATA
  pipelined, the body as fast as the bridge takes it), reading their replies.

Prints, for each flood, the stand-in's VmHWM (peak resident memory, /proc/PID/status) after
start-up and after the flood, how much the clients got in, and the replies to DATA.
The clients are the user's own (trusted, each gets a full session: the worse case); with
--outsiders they run as another uid (nobody; needs root), as an attacker on the machine would,
and get the bridge's small share of slots for outsiders (the EHLO flood only: the mails
need a login).

Usage: bench/bench_bridge_flood.py [BUILD_DIR] [--outlook PATH] [--conns 64] [--ehlo-mb 8]
       [--mails 64] [--mail-mib 24.5] [--only ehlo|data] [--outsiders]
(runs itself on a private session bus)
"""
import argparse
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time
from benchutil import on_private_bus


def vm(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0  # MiB
    return 0.0


def start_bridge(outlook, work, env):
    store = tempfile.mkdtemp(dir=work, prefix="store-")
    log = os.path.join(work, "serve-%s.log" % os.path.basename(store))
    p = subprocess.Popen([outlook, "--store", store, "--serve", "--smtp-port", "0"],
                         env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    for _ in range(600):
        text = open(log).read()
        m = re.search(r"port (\d+) ", text)
        if "taking mail" in text and m:
            return p, int(m.group(1)), log
        if p.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("the bridge did not start: " + open(log).read())


def stop(p, env, outlook):
    subprocess.run([outlook, "--quit"], env=env, capture_output=True)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def ehlo_flood(port, conns, limit):
    """Returns the bytes each connection got in (sent without reading)."""
    chunk = b"EHLO a\r\n" * 8192
    socks = []
    for _ in range(conns):
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        socks.append(s)
    time.sleep(0.2)  # the greeting first: commands before it close the session
    sent = {s: 0 for s in socks}
    last = time.monotonic()
    while time.monotonic() - last < 3.0:
        live = [s for s in socks if sent[s] < limit]
        if not live:
            break
        _, writable, _ = select.select([], live, [], 0.5)
        for s in writable:
            try:
                n = s.send(chunk[: limit - sent[s]])
            except (BlockingIOError, ConnectionError):
                n = 0
            if n > 0:
                sent[s] += n
                last = time.monotonic()
    return socks, sent


def data_flood(port, mails, size):
    head = (b"EHLO a\r\nMAIL FROM:<me@example.org>\r\nRCPT TO:<you@example.org>\r\nDATA\r\n"
            b"From: me@example.org\r\nTo: you@example.org\r\nSubject: big\r\n\r\n")
    line = b"0123456789" * 7 + b"\r\n"
    body = line * (size // len(line))
    tail = b".\r\nQUIT\r\n"
    conns = []
    for i in range(mails):
        s = socket.create_connection(("127.0.0.1", port))
        conns.append(s)
    time.sleep(0.2)
    state = {}
    for i, s in enumerate(conns):
        s.setblocking(False)
        # each mail differs (its Message-ID), so none is taken for another sent again
        first = head.replace(b"Subject: big", b"Subject: big\r\nMessage-ID: <%d@bench>" % i)
        state[s] = [memoryview(first + body + tail), 0, b""]
    open_ = set(conns)
    while open_:
        writing = [s for s in open_ if state[s][1] < len(state[s][0])]
        readable, writable, _ = select.select(list(open_), writing, [], 300)
        for s in readable:
            try:
                got = s.recv(65536)
            except ConnectionError:
                got = b""
            if not got:
                open_.discard(s)
                s.close()
            else:
                state[s][2] += got
        for s in writable:
            buf, off, _ = state[s]
            try:
                state[s][1] += s.send(buf[off:off + 262144])
            except (BlockingIOError, ConnectionError):
                pass
        if not readable and not writable:
            break
    replies = {}
    for s in conns:
        # the reply to DATA is the one after 354
        text = state[s][2]
        after = text.split(b"354 ", 1)[1] if b"354 " in text else b""
        code = after.split(b"\r\n", 1)[1][:3].decode() if b"\r\n" in after else "none"
        replies[code] = replies.get(code, 0) + 1
    return replies


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--outlook", help="the Outlook.exe to measure (default BUILD/bin/Outlook.exe)")
    ap.add_argument("--conns", type=int, default=64)
    ap.add_argument("--ehlo-mb", type=float, default=8)
    ap.add_argument("--mails", type=int, default=64)
    ap.add_argument("--mail-mib", type=float, default=24.5)
    ap.add_argument("--only", choices=["ehlo", "data"])
    ap.add_argument("--outsiders", action="store_true")
    ap.add_argument("--client", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.client:  # the flood itself, possibly as another user
        kind, port = args.client.split(":")
        if kind == "ehlo":
            socks, sent = ehlo_flood(int(port), args.conns, int(args.ehlo_mb * 1e6))
            print("SENT %d %d" % (sum(sent.values()), min(sent.values())), flush=True)
            sys.stdin.readline()  # held open until the figure is read
        else:
            print("REPLIES %r" % data_flood(int(port), args.mails,
                                            int(args.mail_mib * 1024 * 1024)), flush=True)
        return
    build = os.path.abspath(args.build)
    on_private_bus(build)
    outlook = os.path.abspath(args.outlook or os.path.join(build, "bin", "Outlook.exe"))
    work = tempfile.mkdtemp(prefix="zaft-bench-flood-")
    os.chmod(work, 0o755)
    run = os.path.join(work, "run")
    os.makedirs(run, mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "cfg"),
               XDG_RUNTIME_DIR=run, ZAFT_BRIDGE="off")
    wrap = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if args.outsiders else [])
    me = [sys.executable, os.path.abspath(__file__)]
    print("Outlook.exe: %s; clients: %s" % (outlook, "outsiders (uid 65534)" if args.outsiders
                                              else "the user's own"))
    for flood in (["ehlo", "data"] if not args.only else [args.only]):
        p, port, log = start_bridge(outlook, work, env)
        time.sleep(1)
        base = vm(p.pid, "VmHWM")
        t0 = time.monotonic()
        opts = ["--conns", str(args.conns), "--ehlo-mb", str(args.ehlo_mb), "--mails",
                str(args.mails), "--mail-mib", str(args.mail_mib)]
        # Outsiders cannot log in, so only the EHLO flood is theirs.
        c = subprocess.Popen((wrap if flood == "ehlo" else []) + me + ["--client", "%s:%d" % (flood, port)] + opts,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        out = c.stdout.readline().strip()
        peak = vm(p.pid, "VmHWM")
        rss = vm(p.pid, "VmRSS")
        try:
            c.stdin.write("\n")
            c.stdin.close()
        except BrokenPipeError:
            pass
        c.wait()
        took = time.monotonic() - t0
        if flood == "ehlo":
            parts = out.split()
            what = "%d connections took in %.1f MB of EHLO (least per connection %.2f MB)" % (
                args.conns, int(parts[1]) / 1e6, int(parts[2]) / 1e6)
        else:
            what = "%d mails of %.1f MiB; replies to DATA %s" % (args.mails, args.mail_mib,
                                                                 out[len("REPLIES "):])
        print("%-4s flood: VmHWM %.1f MiB after start-up, %.1f MiB after the flood "
              "(VmRSS then %.1f MiB); %s; %.1f s" % (flood, base, peak, rss, what, took),
              flush=True)
        stop(p, env, outlook)


if __name__ == "__main__":
    main()
