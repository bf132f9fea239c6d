#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Layers look only down: each folder of src/ may include its own headers and those of the
# folders below it, never one above. Prints every include that breaks the rule and exits 1.
#
#   app      puts the program together (main, clsProgram) and may use everything
#   windows  settings, about, waiting mail and accounts windows
#   notify   balloons, their manager, the send-time picker, the desktop notices
#   chrome   the drawn window look and controls
#   outlook  holding engine, held mails, mail-client session, process watch
#   data     database, settings, languages
#   platform seams for the platform (object model, SafeExt, clock, dialogs)
#   base     process-wide helpers (data folder, paths, instance lock, autostart)
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"

declare -A allowed=(
    [base]="base"
    [platform]="platform base"
    [data]="data platform base"
    [outlook]="outlook data platform base"
    [chrome]="chrome platform base"
    [notify]="notify outlook data chrome platform base"
    [windows]="windows notify outlook data chrome platform base"
    [app]="app windows notify outlook data chrome platform base"
)

status=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    if [ -z "${allowed[$folder]+set}" ]; then
        echo "src/$folder: a folder the layer rule does not know; add it to $0"
        status=1
        continue
    fi
    while IFS=: read -r file line include; do
        target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$include")
        [ "$target" = "$include" ] && continue # a header of the same folder or a generated one
        if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
            echo "${file#"$src"/}:$line: $folder may not include $target ($include)"
            status=1
        fi
    done < <(grep -HnE '^#include "[^"]+/[^"]+"' -r "$dir" --include='*.h' --include='*.cpp' |
                 sed -E 's/^([^:]+):([0-9]+):/\1:\2:/')
done
[ "$status" -eq 0 ] && echo "layers: every include looks down"
exit "$status"
