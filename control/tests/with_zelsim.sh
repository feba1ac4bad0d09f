#!/usr/bin/env bash
# with_zelsim.sh ZELSIM LINK COMMAND...: runs COMMAND while zelsim answers
# on a pseudo-terminal linked to LINK (replies come after a delay, so that
# commands wait for them); returns COMMAND's exit code.
set -u
zelsim=$1 link=$2
shift 2
rm -f "$link"
"$zelsim" --link "$link" --identify "Varne x 224 1 5" --fast --delay 300 &
sim=$!
for _ in $(seq 200); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || { echo "with_zelsim: zelsim did not link its line to $link" >&2; kill "$sim"; exit 1; }
"$@"
status=$?
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
exit $status
