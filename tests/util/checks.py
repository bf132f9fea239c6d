# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Python test scripts share: a check that prints and remembers what failed, and a
wait that polls a condition (never a fixed sleep)."""
import time

# The checks that failed so far, in order; a script ends non-zero when it is not empty.
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait(cond, seconds):
    """Polls cond every 0.1 s for at most that long; returns its first true value, else its
    last answer."""
    end = time.time() + seconds
    while time.time() < end:
        value = cond()
        if value:
            return value
        time.sleep(0.1)
    return cond()
