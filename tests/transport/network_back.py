#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Waiting mail goes as soon as the network comes back, not at its next back-off time.

Runs in a network namespace of its own (`unshare -n`, which needs root), where the only link,
the loopback one, starts down. The mail server (aiosmtpd, smtp_sink.py) listens on 127.0.0.1
already (ip_nonlocal_bind, inside the namespace only); the stand-in, with a retry schedule of
one hour, fails to reach it ("Network is unreachable") and waits. Then the link comes up with
its address and route: the stand-in reads that on the kernel's routing socket and, after its
settle time, tries the mail at once. The mail must arrive within a minute, long before the
hour; nothing else was done to the stand-in meanwhile.

Usage: network_back.py BIN_DIR TEST_BUS_CONF
Exit 77 (skipped, with the reason) where it cannot run: not root, or no `unshare`.
"""
import base64
import fcntl
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


def skip(why):
    print("SKIP: " + why, flush=True)
    sys.exit(SKIP)


def outside():
    """Checks what the test needs and starts it again inside a namespace of its own."""
    if os.geteuid() != 0:
        skip("a network namespace of its own needs root (unshare -n); run as root (CI does)")
    unshare = shutil.which("unshare")
    if not unshare:
        skip("the program `unshare` (util-linux) is not installed")
    probe = subprocess.run([unshare, "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip("unshare -n is refused here (%s)" % probe.stderr.strip())
    os.execv(unshare, [unshare, "-n", "--", "dbus-run-session", "--config-file=" + sys.argv[2],
                       "--", sys.executable, os.path.abspath(__file__), sys.argv[1],
                       sys.argv[2], "--inside"])


SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1


def link_flags(name):
    """A link's flags in this namespace (/sys shows the namespace it was mounted in)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        req = struct.pack("16sh", name.encode(), 0)
        return struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, req))[1]


def set_up(name):
    """Brings a link up (SIOCSIFFLAGS), as `ip link set NAME up` does."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", name.encode(),
                                                 link_flags(name) | IFF_UP))


def inside():
    bin_dir = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="network-back-")
    store = os.path.join(tmp, "store")
    accounts = os.path.join(tmp, "cfg", "accounts.json")
    record = os.path.join(tmp, "arrived.jsonl")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=os.path.join(tmp, "home"),
               XDG_CONFIG_HOME=os.path.join(tmp, "cfg"), XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
               ZAFT_OUTLOOK_STORE=store, ZAFT_STANDIN_NO_KEYRING="1", ZAFT_BRIDGE="off",
               QT_LOGGING_RULES="standin.*=true;transport.*=true")
    for d in ("home", "cfg", "run"):
        os.makedirs(os.path.join(tmp, d), mode=0o700, exist_ok=True)
    failures = []
    procs = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)

    def outlook(*args):
        return subprocess.run([bin_dir + "/Outlook.exe", "--accounts", accounts] + list(args),
                              env=env, capture_output=True, text=True, timeout=120)

    def arrivals():
        if not os.path.exists(record):
            return []
        with open(record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    try:
        check(link_flags("lo") & IFF_UP == 0, "the namespace's loopback link starts down")
        # The server listens on an address the namespace does not have yet.
        with open("/proc/sys/net/ipv4/ip_nonlocal_bind", "w") as f:
            f.write("1")
        sink = subprocess.Popen([sys.executable, os.path.join(HERE, "smtp_sink.py"),
                                 "--record", record], stdout=subprocess.PIPE, text=True)
        procs.append(sink)
        port = int(sink.stdout.readline().split()[1])

        r = outlook("--account-add", "main", "--server", "127.0.0.1", "--port", str(port),
                    "--security", "none", "--address", "ann@example.org")
        check(r.returncode == 0, "an account for the server (%s)" % r.stderr.strip())
        log_path = os.path.join(tmp, "standin.log")
        log = open(log_path, "w")
        standin = subprocess.Popen([bin_dir + "/Outlook.exe", "--accounts", accounts,
                                    "--store", store, "--automation", "--retry-schedule", "1h"],
                                   env=env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(standin)
        end = time.time() + 30
        while time.time() < end and subprocess.run(
                ["busctl", "--user", "status", "org.zaft.Outlook"],
                capture_output=True).returncode != 0:
            time.sleep(0.1)

        r = outlook("--compose", "--to", "bob@example.org", "--subject", "After the outage",
                    "--body", "sent when the network is back", "--send")
        check(r.returncode == 0, "the mail is sent (%d %s)" % (r.returncode, r.stderr.strip()))

        def standin_log():
            with open(log_path, encoding="utf-8", errors="replace") as f:
                return f.read()

        end = time.time() + 30
        while time.time() < end and "not delivered (try 1)" not in standin_log():
            time.sleep(0.1)
        failed = [line for line in standin_log().splitlines() if "not delivered (try 1)" in line]
        check(len(failed) == 1 and "unreachable" in failed[0],
              "the first try finds no network (%s)" % (failed[0] if failed else "no try"))
        check(arrivals() == [], "nothing arrived while the network was down")

        came_up = time.monotonic()
        set_up("lo")
        end = time.time() + 60
        while time.time() < end and not arrivals():
            time.sleep(0.1)
        got = arrivals()
        check(len(got) == 1 and b"After the outage" in base64.b64decode(got[0]["data"]),
              "the mail arrived once after the link came up (%d)" % len(got))
        if got:
            took = got[0]["t"] - came_up
            print("     arrived %.1f s after the link came up" % took, flush=True)
        check("the network is back" in standin_log(),
              "the stand-in says it tried because the network came back")
        outlook("--quit")
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
    if failures:
        print("stand-in log:\n" + open(os.path.join(tmp, "standin.log")).read()[-4000:])
        print("FAILED: %d" % len(failures))
        sys.exit(1)
    shutil.rmtree(tmp, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    if "--inside" in sys.argv:
        inside()
    else:
        outside()
