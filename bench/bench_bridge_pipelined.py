#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Bridge submission, pipelined over one connection, beside aiosmtpd storing into a Maildir.

The client sends N mails over one SMTP connection with PIPELINING (RFC 2920): each mail's
MAIL, RCPT and DATA go out together, and the end of one mail goes out with the next one's
commands, so the client never waits for a reply it does not need yet. It is run against

- the reference: aiosmtpd whose handler writes each mail into a Maildir as a durable
  writer must (written in tmp/, the file flushed, renamed into new/, the folder flushed);
- the stand-in's bridge without Zaft and without an account (`Outlook.exe --serve`): each
  mail is stored in Sent Items before its 250.

Prints mails per second for both, in the same run. With --strace (strace installed), a
second, smaller pass runs each server under `strace -f -c` and prints its flushes (fsync,
fdatasync) and renames per mail.

Usage: bench/bench_bridge_pipelined.py [BUILD_DIR] [--mails N] [--strace] [--outlook PATH]
(runs itself on a private session bus)
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from benchutil import on_private_bus

REFERENCE = r'''
import asyncio, os, sys, time
from aiosmtpd.smtp import SMTP

class MaildirFsync:
    def __init__(self, root):
        self.root = root
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        self.n = 0
    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        name = "%d.M%dP%dQ%d.ref" % (time.time(), time.time_ns() // 1000 % 1000000, os.getpid(), self.n)
        tmp = os.path.join(self.root, "tmp", name)
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, envelope.original_content)
        os.fsync(fd)
        os.close(fd)
        os.rename(tmp, os.path.join(self.root, "new", name))
        dfd = os.open(os.path.join(self.root, "new"), os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(dfd)
        os.close(dfd)
        return "250 2.0.0 Ok: stored"

loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
handler = MaildirFsync(sys.argv[1])
server = loop.run_until_complete(loop.create_server(
    lambda: SMTP(handler, loop=loop, hostname="ref.localhost"), host="127.0.0.1", port=0))
print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
loop.run_forever()
'''


def replies(sock, buf, n):
    """Reads n complete SMTP replies; returns their codes and what is left over."""
    codes = []
    while len(codes) < n:
        while b"\r\n" not in buf:
            chunk = sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed")
            buf += chunk
        line, buf = buf.split(b"\r\n", 1)
        if len(line) >= 4 and line[3:4] == b"-":
            continue
        codes.append(int(line[:3]))
    return codes, buf


def pipelined(port, n):
    mails = [(b"From: me@example.org\r\nTo: you@example.org\r\nSubject: pipelined %d\r\n"
              b"Message-ID: <pipe-%d-%d@bench>\r\n\r\n" % (i, port, i)) + b"A line of text.\r\n" * 40
             for i in range(n)]
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf = b""
    _, buf = replies(s, buf, 1)
    s.sendall(b"EHLO bench.localhost\r\n")
    _, buf = replies(s, buf, 1)
    envelope = b"MAIL FROM:<me@example.org>\r\nRCPT TO:<you@example.org>\r\nDATA\r\n"
    t0 = time.time()
    pending = b""  # the previous mail's end, sent with the next mail's commands
    owed = 0       # replies to the previous mail's end not yet read
    for m in mails:
        s.sendall(pending + envelope)
        codes, buf = replies(s, buf, owed + 3)
        if codes[-3:] != [250, 250, 354] or any(c != 250 for c in codes[:owed]):
            raise RuntimeError("refused: %r" % codes)
        pending, owed = m + b".\r\n", 1
    s.sendall(pending)
    codes, buf = replies(s, buf, 1)
    if codes != [250]:
        raise RuntimeError("refused: %r" % codes)
    span = time.time() - t0
    s.sendall(b"QUIT\r\n")
    s.close()
    return n / span


def start_reference(work, wrap=()):
    maildir = tempfile.mkdtemp(dir=work, prefix="ref-")
    p = subprocess.Popen(list(wrap) + ["/usr/bin/python3", "-c", REFERENCE, maildir],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return p, int(p.stdout.readline().split()[1])


def start_bridge(outlook, work, env, wrap=()):
    store = tempfile.mkdtemp(dir=work, prefix="store-")
    log = os.path.join(work, "serve-%s.log" % os.path.basename(store))
    p = subprocess.Popen(list(wrap) + [outlook, "--store", store, "--serve", "--smtp-port", "0"],
                         env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    for _ in range(300):
        text = open(log).read()
        m = re.search(r"port (\d+) ", text)
        if "taking mail" in text and m:
            return p, int(m.group(1)), log, store
        time.sleep(0.05)
    raise RuntimeError("the bridge did not start: " + open(log).read())


def stop(p, env, outlook=None):
    if outlook:
        subprocess.run([outlook, "--quit"], env=env, capture_output=True)
        try:
            p.wait(timeout=20)
            return
        except subprocess.TimeoutExpired:
            pass
    p.terminate()
    p.wait()


def strace_counts(path, n):
    text = open(path).read()
    counts = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[-1] in ("fsync", "fdatasync", "rename", "renameat",
                                             "renameat2"):
            counts[parts[-1]] = int(parts[3])
    flushes = counts.get("fsync", 0) + counts.get("fdatasync", 0)
    renames = counts.get("rename", 0) + counts.get("renameat", 0) + counts.get("renameat2", 0)
    return flushes / n, renames / n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--mails", type=int, default=500)
    ap.add_argument("--strace", action="store_true")
    ap.add_argument("--outlook", help="another Outlook.exe (a build before a change)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    on_private_bus(build)
    outlook = os.path.abspath(args.outlook) if args.outlook else os.path.join(build, "bin",
                                                                             "Outlook.exe")
    work = tempfile.mkdtemp(prefix="zaft-bench-pipe-")
    run = os.path.join(work, "run")
    os.makedirs(run, mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "cfg"),
               XDG_RUNTIME_DIR=run)
    ref = bridge = None
    try:
        ref, port = start_reference(work)
        ref_rate = pipelined(port, args.mails)
        stop(ref, env)
        bridge, port, _, _ = start_bridge(outlook, work, env)
        bridge_rate = pipelined(port, args.mails)
        stop(bridge, env, outlook)
        print("pipelined submission over one connection, %d mails:" % args.mails)
        print("  aiosmtpd, Maildir with fsync (reference): %7.0f mails/s" % ref_rate)
        print("  stand-in bridge, no Zaft (Sent Items):    %7.0f mails/s  (%.2fx the reference)"
              % (bridge_rate, bridge_rate / ref_rate), flush=True)
        if args.strace and shutil.which("strace"):
            n = max(50, args.mails // 5)

            def traced(server_pid):
                out = os.path.join(work, "strace-%d" % server_pid)
                tracer = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(server_pid)],
                                          stderr=subprocess.DEVNULL)
                time.sleep(1)  # attached to every thread
                return tracer, out

            def untrace(tracer):
                tracer.send_signal(signal.SIGINT)  # detaches and writes the summary
                tracer.wait()

            ref, port = start_reference(work)
            tracer, out = traced(ref.pid)
            pipelined(port, n)
            untrace(tracer)
            stop(ref, env)
            bridge, port, _, _ = start_bridge(outlook, work, env)
            tracer, out2 = traced(bridge.pid)
            pipelined(port, n)
            untrace(tracer)
            stop(bridge, env, outlook)
            print("  per mail, under strace (%d mails): reference %.2f flushes, %.2f renames; "
                  "bridge %.2f flushes, %.2f renames" % ((n,) + strace_counts(out, n) +
                                                         strace_counts(out2, n)))
    finally:
        for p in (ref, bridge):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
