#!/usr/bin/env bash
# Runs the asynchronous example against zelsim, whose replies come after
# 500 ms: with a time-out of 3 s the reply arrives, with 200 ms the example
# gives up on its own. The connect dialogue is skipped ("Skip"): OpenController
# only opens the line.
# Usage: check_async_reply.sh ASYNC_REPLY ZELSIM
set -u
example=$1
zelsim=$2
work=$(mktemp -d)
"$zelsim" --link "$work/line" --fast --delay 500 >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -e "$work/line" ] && break; sleep 0.05; done
printf '[Startup]\nPort=1\nUseDefaultConnectString=0\nConnectString=Skip\n[Ports]\nCOM1=%s/line\n' "$work" >"$work/ZELCOMM.INI"
export ZELCOMM_INI=$work/ZELCOMM.INI
status=0
got=$("$example" version 3000) || { echo "FAIL: exit status $? with a reply on its way"; status=1; }
[ "$got" = "0.00" ] || { echo "FAIL: printed '$got', expected the reply 0.00"; status=1; }
got=$("$example" version 200) && { echo "FAIL: exit status 0 without a reply"; status=1; }
[ "$got" = "no reply within 200 ms" ] || { echo "FAIL: printed '$got' at the time-out"; status=1; }
[ $status -eq 0 ] && echo "async_reply: reply and time-out as expected"
exit $status
