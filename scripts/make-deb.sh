#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package from this source tree in one go: installs what is missing,
# configures, builds what the package holds (the programs, the plug-in, the database, the man
# pages; not the tests) and runs cpack.
#
#   scripts/make-deb.sh        makes build/zaft_<version>_<arch>.deb (ZAFT_BUILD_DIR: another folder)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR="${ZAFT_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target package_deb
