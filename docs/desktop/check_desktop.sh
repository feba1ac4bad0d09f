#!/usr/bin/env bash
# Checks the desktop entries: desktop-file-validate reports nothing (no
# error, warning or hint), each entry's Exec names the program it belongs
# to and that program is built, and its Icon is the icon installed with it.
#   check_desktop.sh ICON_SVG ENTRY=PROGRAM...
set -u
icon=$1
shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[[ -s $icon ]] || fail "the icon $icon is missing"
icon_name=$(basename "$icon" .svg)
for pair in "$@"; do
    entry=${pair%%=*}
    program=${pair#*=}
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry"
    [[ -z $report ]] || fail "desktop-file-validate on $entry: $report"
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [[ ${exec_line%% *} == "$(basename "$program")" ]] ||
        fail "$entry runs '$exec_line', not the program $(basename "$program")"
    [[ -x $program ]] || fail "$program (of $entry) is not built"
    [[ $(sed -n 's/^Icon=//p' "$entry") == "$icon_name" ]] || fail "$entry does not name the icon $icon_name"
done
((failures == 0)) || exit 1
echo "ok: $# desktop entries valid, their programs and icon present"
