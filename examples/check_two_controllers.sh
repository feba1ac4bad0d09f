#!/usr/bin/env bash
# Runs the two-controller example against two zelsim processes on two
# pseudo-terminals, and checks that the second open of one line is refused.
# Usage: check_two_controllers.sh TWO_CONTROLLERS ZELSIM
set -u
example=$1
zelsim=$2
work=$(mktemp -d)
"$zelsim" --link "$work/a" --fast >/dev/null 2>&1 &
sim_a=$!
"$zelsim" --link "$work/b" --fast >/dev/null 2>&1 &
sim_b=$!
trap 'kill $sim_a $sim_b 2>/dev/null; wait $sim_a $sim_b 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -e "$work/a" ] && [ -e "$work/b" ] && break; sleep 0.05; done
printf '[Startup]\nPort=1\n' >"$work/ZELCOMM.INI"
export ZELCOMM_INI=$work/ZELCOMM.INI
status=0
out=$("$example" "$work/a" "$work/b" 20) || { echo "FAIL: exit status $?"; status=1; }
echo "$out"
echo "$out" | grep -q "^controller 1 on $work/a: 60 of 60 positions as commanded$" || { echo "FAIL: controller 1"; status=1; }
echo "$out" | grep -q "^controller 2 on $work/b: 60 of 60 positions as commanded$" || { echo "FAIL: controller 2"; status=1; }
err=$("$example" "$work/a" "$work/a" 1 2>&1 >/dev/null) && { echo "FAIL: one line opened twice"; status=1; }
echo "$err" | grep -q "already open by controller 1" || { echo "FAIL: refusal without its reason: $err"; status=1; }
[ $status -eq 0 ] && echo "two_controllers: both stages moved as commanded, a shared line refused"
exit $status
