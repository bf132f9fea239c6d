#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Figures of the stand-in's delivery to a mail server (aiosmtpd on a loopback port).

- latency after release: a queued mail whose delivery time falls due, from that time to the
  server's acceptance (repeated, one mail at a time);
- a release burst: 200 mails falling due at the same second, from that second to the last
  acceptance (mails per second), each delivered once;
- the at-most-once window: the server's acceptance to the stand-in's durable record of it,
  over every delivery of the burst;
- the reference, in the same run against the same server: Python's smtplib sending the same
  number of mails over one reused connection, and over 4 (one thread each).

Usage: bench/bench_delivery.py [BUILD_DIR] [--burst N] [--singles N] (runs itself on a
private session bus).
"""
import argparse
import base64
import smtplib
import threading
import email.utils
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from benchutil import on_private_bus

HERE = os.path.dirname(os.path.abspath(__file__))
SINK = os.path.join(HERE, "..", "tests", "transport", "smtp_sink.py")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--burst", type=int, default=200)
    ap.add_argument("--singles", type=int, default=10)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    on_private_bus(build)
    outlook = os.path.join(build, "bin", "Outlook.exe")
    work = tempfile.mkdtemp(prefix="zaft-bench-delivery-")
    store = os.path.join(work, "store")
    accounts = os.path.join(work, "accounts.json")
    record = os.path.join(work, "record.jsonl")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               QT_LOGGING_RULES="zaft.standin.delivery.debug=true")
    sink = subprocess.Popen(["/usr/bin/python3", SINK, "--record", record],
                            stdout=subprocess.PIPE, text=True)
    port = int(sink.stdout.readline().split()[1])
    subprocess.run([outlook, "--accounts", accounts, "--account-add", "sink", "--server",
                    "127.0.0.1", "--port", str(port), "--security", "none"], env=env,
                   check=True, capture_output=True)
    subprocess.run([outlook, "--store", store, "--list", "Inbox"], env=env, check=True,
                   capture_output=True)
    queue = os.path.join(store, "transport")
    counter = [0]

    def queue_mails(n, due):
        """n mails in the queue whose delivery time is the whole second `due` (epoch)."""
        stamp = email.utils.formatdate(due, localtime=False)
        for _ in range(n):
            counter[0] += 1
            c = counter[0]
            text = ("From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: bench %d\n"
                    "Message-ID: <bench-%d@test>\nDeferred-Delivery: %s\n\n%s\n"
                    % (c, c, stamp, "A line of the mail's text.\n" * 40))
            key = "%d.M%dP%dQ%d.bench" % (int(time.time()), c, os.getpid(), c)
            with open(os.path.join(queue, "tmp", key), "w") as f:
                f.write(text)
            os.rename(os.path.join(queue, "tmp", key), os.path.join(queue, "cur", key + ":2,S"))

    def arrivals():
        if not os.path.exists(record):
            return []
        return [json.loads(l) for l in open(record) if l.strip()]

    def run_until(n_total, extra_args=()):
        p = subprocess.Popen([outlook, "--store", store, "--accounts", accounts] + list(extra_args),
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return p

    def stop(p):
        subprocess.run([outlook, "--quit"], env=env, capture_output=True)
        p.wait(timeout=30)
        return p.stderr.read()

    # ---- latency after release: one mail at a time
    latencies = []
    for i in range(args.singles):
        before = len(arrivals())
        due = int(time.time()) + 2
        queue_mails(1, due)
        p = run_until(before + 1)
        while len(arrivals()) < before + 1:
            time.sleep(0.01)
        latencies.append((arrivals()[-1]["w"] - due) * 1e3)
        stop(p)

    # ---- a release burst
    before = len(arrivals())
    due = int(time.time()) + 3
    queue_mails(args.burst, due)
    p = run_until(before + args.burst)
    deadline = time.time() + 300
    while len(arrivals()) < before + args.burst and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)
    log = stop(p)
    burst = arrivals()[before:]
    ids = [re.search(rb"Message-ID: <([^>]+)>", base64.b64decode(a["data"])).group(1) for a in burst]
    last = max(a["w"] for a in burst)
    span = last - due
    accept = {}
    for a, mid in zip(burst, ids):
        accept.setdefault(mid.decode(), a["t"])
    windows = []
    curl = []
    for m in re.finditer(r"recorded (\S+) at (\d+) ns, (\d+) ns after", log):
        key, mono, after = m.group(1), int(m.group(2)), int(m.group(3))
        c = re.search(r"Q(\d+)\.bench", key)
        mid = "bench-%s@test" % c.group(1) if c else None
        if mid in accept:
            windows.append((mono / 1e9 - accept[mid]) * 1e3)
            curl.append(after / 1e6)
    in_doubt = len(re.findall(r" is in doubt: ", log))

    # ---- the reference: smtplib, connections reused, the same mails to the same server
    def reference(connections):
        n = args.burst
        mails = [("From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: ref %d\r\n"
                  "Message-ID: <ref-%d-%d@test>\r\n\r\n%s" % (i, connections, i,
                                                          "A line of the mail's text.\r\n" * 40))
                 .encode() for i in range(n)]
        start_count = len(arrivals())

        def worker(part):
            with smtplib.SMTP("127.0.0.1", port, timeout=60) as c:
                for m in part:
                    c.sendmail("ann@example.org", ["bob@example.org"], m)

        t0 = time.time()
        threads = [threading.Thread(target=worker, args=(mails[k::connections],))
                   for k in range(connections)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        span = time.time() - t0
        assert len(arrivals()) - start_count == n
        return n / span

    ref1 = reference(1)
    ref4 = reference(4)
    sink.terminate()

    def fig(v):
        v = sorted(v)
        return "median %.2f ms, p99 %.2f ms, max %.2f ms (n=%d)" % (
            statistics.median(v), v[max(0, int(len(v) * 0.99) - 1)], v[-1], len(v))

    print("delivery latency after release (due time to the server's acceptance): " + fig(latencies))
    print("release burst of %d mails: the last accepted %.2f s after they fell due: %.0f mails/s; "
          "%d received, %d distinct; %d in doubt"
          % (args.burst, span, args.burst / span, len(burst), len(set(ids)), in_doubt))
    print("  reference, the same run and server: smtplib over one reused connection %.0f mails/s, "
          "over 4 connections %.0f mails/s" % (ref1, ref4))
    if windows:
        print("at-most-once window (server's acceptance to the durable record): " + fig(windows))
        print("  of which the client's reading of the 250 to the record: " + fig(curl))
    return 0 if len(set(ids)) == args.burst == len(burst) else 1


if __name__ == "__main__":
    sys.exit(main())
