# SPDX-License-Identifier: GPL-3.0-or-later
"""What the benchmark scripts share."""
import os
import sys


def on_private_bus(build):
    """Runs this script again, once, under a private session bus of the build's test
    configuration, so that the stand-in it starts is the only one it talks to."""
    if os.environ.get("ZAFT_BENCH_INNER"):
        return
    os.environ["ZAFT_BENCH_INNER"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--config-file=" +
                                   os.path.join(build, "test-session.conf"), "--",
                                   sys.executable] + sys.argv)
