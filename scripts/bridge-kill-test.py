#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Kill test of the submission bridge with Zaft holding: every mail once, nothing stuck.

A mail program (a raw SMTP client here) submits mail after mail to `Outlook.exe --serve`
while Zaft runs and holds it. For each kill point the client sends a mail's end of data and,
a chosen moment later, the stand-in or Zaft is killed (SIGKILL): before the mail is stored,
between the store and Zaft's queue row, between the row and the "250", or after it. As a
real mail program does, a client that heard no 250 sends the same mail again (same
envelope, same bytes) once the bridge takes mail again; the killed program is started
again as its user would. The kill moments spread over the time an answer takes, measured
first on mails that are not killed.

When every mail has been answered, things settle (the hold delay is short) and each mail is
classified by its copies in Sent Items (the stand-in has no account here, so a released
mail lands there):
    delivered   one copy in Sent Items
    doubled     more than one
    stuck       still in Drafts, the Outbox or the transport queue (or held in MailOnHold)
    lost        nowhere, although the client heard 250
Goal: 0 doubled, 0 stuck, 0 lost.

Usage: scripts/bridge-kill-test.py [--kills N] [BUILD_DIR]   (default 100 kills; runs
itself on a private session bus)
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HOLD = 2  # seconds: mails are released while the next ones are submitted


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=100)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("build", nargs="?", default="build")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if not os.environ.get("ZAFT_KILL_INNER"):
        os.environ["ZAFT_KILL_INNER"] = "1"
        conf = os.path.join(build, "test-session.conf")
        os.execvp("dbus-run-session", ["dbus-run-session", "--config-file=" + conf, "--",
                                       sys.executable] + sys.argv)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rnd = random.Random(seed)
    binary = os.path.join(build, "bin")

    work = tempfile.mkdtemp(prefix="zaft-bridge-kill-")
    store = os.path.join(work, "store")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ZAFT_BRIDGE="off",
               XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_RUNTIME_DIR=os.path.join(work, "run"),
               XDG_CONFIG_HOME=os.path.join(work, "cfg"),
               HOME=os.path.join(work, "home"), ZAFT_OUTLOOK_STORE=store)
    for d in ("data", "run", "cfg", "home"):
        os.makedirs(os.path.join(work, d), mode=0o700, exist_ok=True)
    # A stand-in the bus starts for Zaft must find the same store and folders.
    subprocess.run(["dbus-update-activation-environment"] +
                   ["%s=%s" % (k, env[k]) for k in ("XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                                                    "XDG_CONFIG_HOME", "HOME",
                                                    "ZAFT_OUTLOOK_STORE", "QT_QPA_PLATFORM",
                                                    "ZAFT_BRIDGE")], check=True)
    db = os.path.join(work, "data", "Zaft", "data77.mdb")
    os.makedirs(os.path.dirname(db), mode=0o700)
    shutil.copy(os.path.join(binary, "data77.mdb"), db)
    os.chmod(db, 0o600)
    con = sqlite3.connect(db)
    con.execute("UPDATE SETTINGS SET holdTime = ?", (HOLD,))
    con.commit()
    con.close()

    zaft_log_path = os.path.join(work, "zaft.log")
    zaft_log = open(zaft_log_path, "a")
    state = {"zaft": None, "serve": None, "port": None}

    def log_text():
        zaft_log.flush()
        with open(zaft_log_path, errors="replace") as f:
            return f.read()

    def wait(cond, seconds):
        end = time.time() + seconds
        while time.time() < end:
            if cond():
                return True
            time.sleep(0.02)
        return cond()

    def standin_pid():
        r = subprocess.run(["busctl", "--user", "status", "org.zaft.Outlook"],
                           capture_output=True, text=True)
        m = re.search(r"^PID=(\d+)", r.stdout, re.M)
        return int(m.group(1)) if r.returncode == 0 and m else None

    def start_serve():
        """Starts the bridge and returns once it names its port (a --serve that finds an
        instance running asks it to serve, says so and stays as its watcher). Like Zaft's
        supervision of the bridge, it tries again when a start fails: an instance found
        running may be one that is ending."""
        for attempt in range(20):
            why = try_serve()
            if not why:
                return
            failed_starts.append(why)
            time.sleep(0.25)
        raise RuntimeError("the bridge did not start: " + why)

    failed_starts = []

    def try_serve():
        p = subprocess.Popen([os.path.join(binary, "Outlook.exe"), "--serve", "--smtp-port", "0"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        while True:
            line = p.stdout.readline()
            if not line:
                p.wait()
                return p.stderr.read().strip() or "exit code %d" % p.returncode
            m = re.search(r"port (\d+)", line)
            if m:
                state["port"] = int(m.group(1))
                break
        state["serve"] = p
        return None

    def attached_count():
        return log_text().count("-> 6")

    def start_zaft():
        before = attached_count()
        state["zaft"] = subprocess.Popen([os.path.join(binary, "zaft")], env=env,
                                         stdout=zaft_log, stderr=subprocess.STDOUT)
        if not wait(lambda: attached_count() > before, 30):
            raise RuntimeError("Zaft did not attach:\n" + log_text()[-3000:])

    def restart_serve():
        """The bridge again, and Zaft attached to it again, as after a user's restart. The
        bus may have started the stand-in for Zaft meanwhile: --serve then asks it to serve."""
        before = attached_count()
        running = standin_pid() is not None
        start_serve()
        if not running and not wait(lambda: attached_count() > before, 30):
            raise RuntimeError("Zaft did not attach again:\n" + log_text()[-3000:])

    def bridge_up():
        try:
            socket.create_connection(("127.0.0.1", state["port"]), timeout=5).close()
            return True
        except OSError:
            return False

    def kill_standin(pid=None):
        pid = pid or standin_pid()
        if pid:
            os.kill(pid, signal.SIGKILL)
        if state["serve"]:
            state["serve"].kill()
            state["serve"].wait()
            state["serve"] = None
        wait(lambda: standin_pid() is None, 10)

    def kill_zaft():
        state["zaft"].kill()
        state["zaft"].wait()

    def mail(n):
        return ("From: Ann <ann@example.org>\r\nTo: bob@example.org\r\n"
                "Subject: bridge kill %d\r\nMessage-ID: <bridge-kill-%d@test>\r\n\r\n"
                "Mail number %d.\r\n" % (n, n, n)).encode()

    def submit(n, kill_after=None, kill=None):
        """One SMTP transaction; kill_after seconds after the end of data, kill() runs.
        Returns (reply code or None, seconds from the end of data to the reply)."""
        s = socket.create_connection(("127.0.0.1", state["port"]), timeout=30)
        f = s.makefile("rb")

        def reply():
            code = None
            while True:
                line = f.readline()
                if not line:
                    return None
                code = int(line[:3])
                if line[3:4] != b"-":
                    return code

        try:
            if reply() != 220:
                return None, 0
            for cmd in (b"EHLO client.test", b"MAIL FROM:<ann@example.org>",
                        b"RCPT TO:<bob@example.org>", b"DATA"):
                s.sendall(cmd + b"\r\n")
                if reply() is None:
                    return None, 0
            s.sendall(mail(n) + b".\r\n")
            sent_at = time.monotonic()
            if kill is not None:
                time.sleep(kill_after)  # the kill point itself: a deliberate moment
                kill()
            code = reply()
            return code, time.monotonic() - sent_at
        except (OSError, ValueError):
            return None, 0
        finally:
            s.close()

    def until_answered(n):
        """As a mail program: the same mail again until the bridge answers it."""
        for _ in range(20):
            if state["zaft"].poll() is not None:
                start_zaft()
            if standin_pid() is None or not bridge_up():
                restart_serve()
            code, _ = submit(n)
            if code is not None:
                return code
            time.sleep(0.2)
        return None

    start_serve()
    start_zaft()

    # The answer's time without kills.
    answers = []
    number = 0
    codes = {}
    for _ in range(10):
        number += 1
        code, took = submit(number)
        codes[number] = code
        answers.append(took)
    answers.sort()
    span = answers[-1] * 1.5
    print("answer without kills: median %.1f ms, max %.1f ms; kills from 0 to %.1f ms after "
          "the end of data (seed %d)" % (statistics.median(answers) * 1e3, answers[-1] * 1e3,
                                          span * 1e3, seed), flush=True)

    unanswered_at_kill = 0
    kill_points = {}  # mail number -> what happened at its kill
    for k in range(args.kills):
        number += 1
        victim = "stand-in" if k % 2 == 0 else "Zaft"
        at = rnd.uniform(0, span)
        if victim == "stand-in":
            # Looked up before the mail goes: asking the bus takes longer than the answer, and
            # the kill would never land before the 250.
            pid = standin_pid()
            kill = lambda: kill_standin(pid)
        else:
            kill = kill_zaft
        code, took = submit(number, at, kill)
        first = code
        if code is None:
            unanswered_at_kill += 1
            code = until_answered(number)
        else:
            # The client heard its answer; the killed program comes back for the next mail.
            if state["zaft"].poll() is not None:
                start_zaft()
            if standin_pid() is None or not bridge_up():
                restart_serve()
        codes[number] = code
        kill_points[number] = "kill %d: %s %.1f ms after the end of data: %s" % (
            k + 1, victim, at * 1e3,
            "answered %s %.1f ms after the end of data, %s the kill" % (
                first, took * 1e3, "before" if took < at else "after")
            if first is not None else "no answer, sent again: %s" % code)
        print(kill_points[number], flush=True)

    # Settle: everything answered 250 is released after the hold and lands in Sent Items.
    def folder(name):
        out = {}
        for sub in ("cur", "new"):
            d = os.path.join(store, name, sub)
            if os.path.isdir(d):
                for fn in os.listdir(d):
                    try:
                        data = open(os.path.join(d, fn), "rb").read()
                    except FileNotFoundError:
                        continue
                    m = re.search(rb"Message-ID: <bridge-kill-(\d+)@test>", data)
                    if m:
                        out.setdefault(int(m.group(1)), []).append(fn)
        return out

    waiting_places = (".Drafts", ".Outbox", "transport", ".Outbox.MailOnHold")

    def settled():
        return not any(folder(p) for p in waiting_places)

    wait(settled, 120)
    sent = folder(".Sent Items")
    left = {p: folder(p) for p in waiting_places}
    accepted = [n for n, c in codes.items() if c == 250]
    refused = [n for n, c in codes.items() if c != 250]
    doubled = [n for n in accepted if len(sent.get(n, [])) > 1]
    stuck = sorted({n for p in left.values() for n in p})
    lost = [n for n in accepted if n not in sent and n not in stuck]
    print("bridge kill test: %d kill points (%d with no answer, sent again), %d mails, "
          "%d answered 250" % (args.kills, unanswered_at_kill, number, len(accepted)))
    print("  delivered once: %d; doubled: %d %s; stuck: %d %s; lost: %d %s; never accepted: %d %s"
          % (sum(1 for n in accepted if len(sent.get(n, [])) == 1), len(doubled), doubled,
             len(stuck), stuck, len(lost), lost, len(refused), refused))
    for n in sorted(set(doubled + stuck + lost)):
        print("  mail %d: %s" % (n, kill_points.get(n, "no kill (an answer's time measured)")))
    if failed_starts:
        print("  bridge starts that failed and were tried again: %d (%s)"
              % (len(failed_starts), "; ".join(sorted(set(failed_starts)))))
    for victim in (state["zaft"], state["serve"]):
        if victim and victim.poll() is None:
            victim.terminate()
    pid = standin_pid()
    if pid:
        os.kill(pid, signal.SIGTERM)
    ok = not doubled and not stuck and not lost and not refused
    if not ok:
        print(log_text()[-4000:])
    else:
        shutil.rmtree(work, ignore_errors=True)
    print("bridge kill test:", "PASSED" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
