#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file names its licence in its first lines (after a #! line).
#   spdx_headers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if [ -d .git ] || [ -f .git ]; then
    files=$(git ls-files)
else
    files=$(find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')
fi
missing=0
checked=0
while read -r f; do
    case "$f" in
        *.cpp | *.h | *.sh | *.py | *.sql | CMakeLists.txt | */CMakeLists.txt | run.sh | test.sh | .ci/run) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later'; then
        echo "no SPDX-License-Identifier line at the top of $f"
        missing=$((missing + 1))
    fi
done <<<"$files"
echo "spdx_headers: $checked files checked, $missing without the licence line"
[ "$missing" = 0 ]
