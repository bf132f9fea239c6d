#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The long form of the crash test: zaft and the Outlook stand-in killed with SIGKILL at many
# moments of a held mail's life, each mail classified once things have settled. Prints one
# line per trial and the figures (trials, delivered, reported, lost, doubled, stuck).
#
#   scripts/crash-test.sh [BUILD_DIR] [TRIALS]     (defaults: build, 176)
#
# The short form (40 trials) runs with the tests: ctest -R tst_crash.
set -eu
BUILD_DIR=$(cd "${1:-build}" && pwd)
TRIALS=${2:-176}
export ZAFT_CRASH_TRIALS="$TRIALS"
export QT_QPA_PLATFORM=offscreen
# One trial takes a few seconds; the test function runs them all.
export QTEST_FUNCTION_TIMEOUT=7200000
exec dbus-run-session --config-file="$BUILD_DIR/test-session.conf" -- \
    "$BUILD_DIR/bin/tst_crash" -maxwarnings 0 2>&1 |
    grep -E "trial [0-9]+:|crash test:|^(PASS|FAIL)" | sed 's/^QINFO  : [^ ]* //'
