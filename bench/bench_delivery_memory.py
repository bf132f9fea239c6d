#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Peak memory of the stand-in's delivery with large mails.

N mails of SIZE MiB each, kept as a mail program handed them to the bridge (the store's own
block, then the client's bytes), wait in the transport queue and fall due at the same
second; the stand-in delivers them to an SMTP server on a loopback port (aiosmtpd, which
keeps only each mail's size and SHA-256). Printed: the stand-in's VmHWM after start-up
(before the mails fall due) and after the last one was accepted, the time, and whether each
mail arrived once with its bytes intact (dot-stuffing and line ends undone by the server).

Usage: bench/bench_delivery_memory.py [BUILD_DIR] [--mails N] [--size MiB] [--outlook EXE]
(runs itself on a private session bus; --outlook: another Outlook.exe, e.g. a copy of an
earlier build, to compare)
"""
import argparse
import asyncio
import email.utils
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from benchutil import on_private_bus

# The server, started as this script with --server: prints its port, then one line per mail.
SERVER = r'''
import asyncio, hashlib, time
from aiosmtpd.smtp import SMTP

class Handler:
    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        print("MAIL %d %s %.6f" % (len(data), hashlib.sha256(data).hexdigest(), time.time()),
              flush=True)
        return "250 2.0.0 Ok"

loop = asyncio.new_event_loop()
asyncio.set_event_loop(loop)
server = loop.run_until_complete(loop.create_server(
    lambda: SMTP(Handler(), loop=loop, data_size_limit=None), host="127.0.0.1", port=0))
print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
loop.run_forever()
'''


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--mails", type=int, default=8)
    ap.add_argument("--size", type=float, default=25.0, help="MiB per mail")
    ap.add_argument("--outlook", default=None)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    on_private_bus(build)
    outlook = os.path.abspath(args.outlook) if args.outlook else os.path.join(build, "bin",
                                                                              "Outlook.exe")
    work = tempfile.mkdtemp(prefix="zaft-bench-delivery-memory-")
    store = os.path.join(work, "store")
    accounts = os.path.join(work, "accounts.json")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work,
               XDG_CONFIG_HOME=os.path.join(work, "cfg"), XDG_DATA_HOME=os.path.join(work, "data"),
               ZAFT_STANDIN_NO_KEYRING="1")
    server = subprocess.Popen(["/usr/bin/python3", "-c", SERVER], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    arrived = []

    def read_server():
        for line in server.stdout:
            if line.startswith("MAIL "):
                _, size, digest, t = line.split()
                arrived.append((int(size), digest, float(t)))

    threading.Thread(target=read_server, daemon=True).start()
    subprocess.run([outlook, "--accounts", accounts, "--account-add", "sink", "--server",
                    "127.0.0.1", "--port", str(port), "--security", "none"], env=env,
                   check=True, capture_output=True)
    subprocess.run([outlook, "--store", store, "--list", "Inbox"], env=env, check=True,
                   capture_output=True)

    # The mails: CRLF lines of 76 characters, every 50th beginning with a dot (stuffed on
    # the way, taken off by the server), as a mail program hands them to the bridge.
    due = int(time.time()) + 6
    stamp = email.utils.formatdate(due, localtime=False)
    line = b"a line of the mail's text, long enough to be like one in a real mail body.."
    dotted = b"." + line[1:]
    lines_per_mail = int(args.size * 1024 * 1024) // (len(line) + 2)
    queue = os.path.join(store, "transport")
    expected = []
    for n in range(args.mails):
        head = ("From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: large %d\r\n"
                "Message-ID: <large-%d@bench>\r\n\r\n" % (n, n)).encode()
        h = hashlib.sha256()
        key = "%d.M%dP%dQ%d.bench" % (int(time.time()), n, os.getpid(), n)
        tmp = os.path.join(queue, "tmp", key)
        with open(tmp, "wb") as f:
            f.write(("X-Zaft-Envelope-From: <ann@example.org>\r\n"
                     "X-Zaft-Envelope-To: <bob@example.org>\r\n"
                     "X-Zaft-Deferred-Delivery: %s\r\nX-Zaft-Raw: kept\r\n" % stamp).encode())
            f.write(head)
            h.update(head)
            block = b"".join((dotted if i % 50 == 0 else line) + b"\r\n" for i in range(1000))
            for _ in range(lines_per_mail // 1000):
                f.write(block)
                h.update(block)
        os.rename(tmp, os.path.join(queue, "cur", key + ":2,S"))
        size = len(head) + (lines_per_mail // 1000) * len(block)
        expected.append((size, h.hexdigest()))

    p = subprocess.Popen([outlook, "--store", store, "--accounts", accounts], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    while time.time() < due - 1:
        time.sleep(0.05)
    started = vm_hwm_kib(p.pid)
    deadline = time.time() + 600
    while len(arrived) < args.mails and time.time() < deadline and p.poll() is None:
        time.sleep(0.05)
    time.sleep(0.5)  # a mail too many would arrive now
    peak = vm_hwm_kib(p.pid) if p.poll() is None else 0
    subprocess.run([outlook, "--quit"], env=env, capture_output=True)
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
    server.terminate()
    server.wait(timeout=30)

    got = sorted((s, d) for s, d, _ in arrived)
    intact = got == sorted(expected)
    span = (max(t for _, _, t in arrived) - due) if arrived else 0
    mib = lambda kib: kib / 1024.0
    print("%d mails of %.1f MiB due at once: VmHWM %.1f MiB after start-up, %.1f MiB after "
          "delivery (%.1f MiB above start-up, %.2f times one mail); the last accepted %.1f s "
          "after they fell due" % (args.mails, expected[0][0] / 1048576.0, mib(started),
                                   mib(peak), mib(peak - started),
                                   (peak - started) * 1024.0 / expected[0][0], span))
    print("  %d arrived, %s" % (len(arrived), "each once, bytes intact" if intact
                                else "NOT as sent: %r" % [(s, d[:12]) for s, d in got]))
    shutil.rmtree(work, ignore_errors=True)
    return 0 if intact and peak else 1


if __name__ == "__main__":
    sys.exit(main())
