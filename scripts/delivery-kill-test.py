#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Kill test of the stand-in's delivery: at-most-once, nothing lost.

Round after round, a few mails are put into the transport queue, the stand-in is started
with an account towards a real SMTP server (aiosmtpd, tests/transport/smtp_sink.py, on a
random loopback port) and killed (SIGKILL) at a random moment while it delivers them. At
each kill the script looks at the store: a mail the server has accepted but the store has
not yet recorded as delivered (the queued file's Maildir flag "P", its "X-Zaft-Delivered"
line, or Sent Items) was
inside the at-most-once window, and only such a mail may arrive twice. At the end one last
run delivers what is left.

Prints: kill points, mails, repeats (and how many fell outside the window: goal 0), lost
mails (goal 0), and the window (server's acceptance to the stand-in's durable record, from
the runs that were not killed, and from the kills that landed inside it).

With --slow-server S the server answers each end of data S seconds late, longer than the
stand-in's command timeout: a mail whose data went out is waited for (or, its reply never
heard, in doubt), never sent again at once, so a repeat outside the window shows that fault.

Usage: scripts/delivery-kill-test.py [--kills N] [--mails-per-round M] [--slow-server S]
       [BUILD_DIR]
(runs itself on a private session bus)
"""
import argparse
import base64
import json
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SINK = os.path.join(HERE, "..", "tests", "transport", "smtp_sink.py")


def maildir_files(d):
    out = []
    for sub in ("cur", "new"):
        p = os.path.join(d, sub)
        if os.path.isdir(p):
            out += [os.path.join(p, f) for f in os.listdir(p)]
    return out


def message_id(data):
    m = re.search(rb"^Message-ID:\s*<([^>]+)>", data, re.M | re.I)
    return m.group(1).decode() if m else None


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:  # moved meanwhile
        return b""


def arrivals(record):
    out = []
    if os.path.exists(record):
        with open(record) as f:
            for line in f:
                if line.strip():
                    d = json.loads(line)
                    out.append((message_id(base64.b64decode(d["data"])), d["t"]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=120)
    ap.add_argument("--mails-per-round", type=int, default=4)
    ap.add_argument("--max-delay", type=float, default=0.6, help="latest kill, seconds after start")
    ap.add_argument("--slow-server", type=float, default=0, metavar="SECONDS",
                    help="the server answers every end of data this late, longer than the "
                         "stand-in's command timeout (1 s then): the stand-in must wait for it")
    ap.add_argument("build", nargs="?", default="build")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if not os.environ.get("ZAFT_KILL_INNER"):
        os.environ["ZAFT_KILL_INNER"] = "1"
        conf = os.path.join(build, "test-session.conf")
        os.execvp("dbus-run-session", ["dbus-run-session", "--config-file=" + conf, "--",
                                       sys.executable] + sys.argv)

    outlook = os.path.join(build, "bin", "Outlook.exe")
    work = tempfile.mkdtemp(prefix="zaft-kill-")
    store = os.path.join(work, "store")
    accounts = os.path.join(work, "config", "accounts.json")
    record = os.path.join(work, "record.jsonl")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               QT_LOGGING_RULES="zaft.standin.delivery.debug=true")

    slow = ["--stall-first", "1000000", "--stall-seconds", str(args.slow_server)] \
        if args.slow_server else []
    sink = subprocess.Popen(["/usr/bin/python3", SINK, "--record", record] + slow,
                            stdout=subprocess.PIPE, text=True)
    port = int(sink.stdout.readline().split()[1])
    subprocess.run([outlook, "--accounts", accounts, "--account-add", "sink", "--server",
                    "127.0.0.1", "--port", str(port), "--security", "none"],
                   env=env, check=True, capture_output=True)
    subprocess.run([outlook, "--store", store, "--list", "Inbox"], env=env, check=True,
                   capture_output=True)
    queue = os.path.join(store, "transport")
    sent = os.path.join(store, ".Sent Items")

    submitted = []
    key_mid = {}                # queue key -> Message-ID
    in_window = set()           # accepted by the server, not recorded, at a kill
    kill_windows = []           # kill time - server acceptance, for those
    record_lines = []           # (key, monotonic ns of the record, ns after the 250 was read)
    in_doubt = [0]              # mails whose end was sent and whose reply never came
    counter = 0

    def put_mails(n):
        nonlocal counter
        for _ in range(n):
            counter += 1
            mid = "kill-%d@test" % counter
            body = ("From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: mail %d\n"
                    "Message-ID: <%s>\n\nMail number %d.\n" % (counter, mid, counter))
            key = "%d.M%dP%dQ%d.kill" % (int(time.time()), counter, os.getpid(), counter)
            tmp = os.path.join(queue, "tmp", key)
            with open(tmp, "w") as f:
                f.write(body)
                f.flush()
                os.fsync(f.fileno())
            os.rename(tmp, os.path.join(queue, "cur", key + ":2,S"))
            submitted.append(mid)
            key_mid[key] = mid

    def start():
        return subprocess.Popen([outlook, "--store", store, "--accounts", accounts,
                                 "--smtp-timeout", "1" if args.slow_server else "2",
                                 "--retry-schedule", "1s"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)

    def collect_log(p):
        for line in p.stderr.read().splitlines():
            if " is in doubt: " in line:
                in_doubt[0] += 1
            m = re.search(r"recorded (\S+) at (\d+) ns, (\d+) ns after", line)
            if m:
                record_lines.append((m.group(1), int(m.group(2)), int(m.group(3))))

    def recorded_ids():
        ids = set()
        for path in maildir_files(sent):
            ids.add(message_id(read(path)))
        for path in maildir_files(queue):
            data = read(path)
            flags = path.rsplit(":2,", 1)[1] if ":2," in path else ""
            if "P" in flags or data.startswith(b"X-Zaft-Delivered:"):
                ids.add(message_id(data))
        return ids

    for k in range(args.kills):
        put_mails(args.mails_per_round)
        p = start()
        time.sleep(random.uniform(0.05, args.max_delay))
        kill_t = time.monotonic()
        p.send_signal(signal.SIGKILL)
        p.wait()
        collect_log(p)
        done = recorded_ids()
        for mid, t in arrivals(record):
            if mid not in done and mid not in in_window:
                in_window.add(mid)
                kill_windows.append(kill_t - t)
        # The bus lets go of the dead instance's name before the next start.
        for _ in range(100):
            if subprocess.run(["busctl", "--user", "status", "org.zaft.Outlook"],
                              capture_output=True).returncode != 0:
                break
            time.sleep(0.02)

    # One last run, not killed, delivers everything that is left.
    p = start()
    deadline = time.time() + 60 + args.slow_server * len(submitted)
    while time.time() < deadline and maildir_files(queue):
        time.sleep(0.1)
    subprocess.run([outlook, "--quit"], env=env, capture_output=True)
    try:
        p.wait(timeout=15)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    collect_log(p)
    sink.terminate()

    got = {}
    accept_t = {}
    for mid, t in arrivals(record):
        got[mid] = got.get(mid, 0) + 1
        accept_t.setdefault(mid, t)
    repeats = [m for m, n in got.items() if n > 1]
    outside = [m for m in repeats if m not in in_window]
    lost = [m for m in submitted if m not in got]
    sent_ids = [message_id(read(p)) for p in maildir_files(sent)]
    sent_twice = len(sent_ids) - len(set(sent_ids))
    left = maildir_files(queue)

    # The window: from the server's acceptance (its record is written just before its
    # "250") to the stand-in's durable record, for each delivery whose record was logged.
    full_ms = sorted((mono_ns / 1e9 - accept_t[key_mid[key]]) * 1e3
                     for key, mono_ns, _ in record_lines
                     if key in key_mid and key_mid[key] in accept_t)
    curl_ms = sorted(ns / 1e6 for _, _, ns in record_lines)

    def figures(values):
        return "median %.2f ms, p99 %.2f ms, max %.2f ms" % (
            statistics.median(values), values[max(0, int(len(values) * 0.99) - 1)], values[-1])

    print("delivery kill test: %d kill points, %d mails, %d accepted by the server"
          % (args.kills, len(submitted), sum(got.values())))
    print("  repeats: %d (outside the at-most-once window: %d)" % (len(repeats), len(outside)))
    print("  lost: %d; twice in Sent Items: %d; left in the queue: %d"
          % (len(lost), sent_twice, len(left)))
    print("  kills that landed inside the window: %d; mails in doubt (sent, no reply): %d"
          % (len(in_window), in_doubt[0]))
    if kill_windows:
        print("    for those, the kill came %.1f to %.1f ms after the server took the mail "
              "(negative: the mail's end was sent, the server's 250 not yet read)"
              % (min(kill_windows) * 1e3, max(kill_windows) * 1e3))
    if full_ms:
        print("  at-most-once window, server's acceptance to the durable record (%d deliveries): %s"
              % (len(full_ms), figures(full_ms)))
        print("    of which the client's reading of the 250 to the record: %s" % figures(curl_ms))
    ok = not outside and not lost and not sent_twice and not left
    print("delivery kill test:", "PASSED" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
