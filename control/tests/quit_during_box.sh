#!/usr/bin/env bash
# quit_during_box.sh PROGRAM ARG...: starts a Qt program (offscreen) whose
# start-up opens a modal box nobody answers, sends SIGTERM once it catches
# the signal, and expects it to end with status 0 within 20 s.
set -u
QT_QPA_PLATFORM=offscreen "$@" &
program=$!
for _ in $(seq 400); do  # until SIGTERM (bit 15 of SigCgt) is caught
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$program/status" 2>/dev/null) || break
  [ -n "$mask" ] && (( 0x$mask & (1 << 14) )) && break
  sleep 0.05
done
sleep 1  # the session runs into its box
kill -TERM "$program"
for _ in $(seq 400); do kill -0 "$program" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$program" 2>/dev/null; then
  echo "quit_during_box: $1 still runs 20 s after SIGTERM (a modal box keeps it?)" >&2
  kill -KILL "$program"
  wait "$program" 2>/dev/null
  exit 1
fi
wait "$program"
status=$?
[ $status -eq 0 ] || echo "quit_during_box: $1 ended with status $status after SIGTERM, expected 0" >&2
exit $status
