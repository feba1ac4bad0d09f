#!/usr/bin/env bash
# Runs zelcmd against the simulated controller and checks what it prints.
# Usage: check_zelcmd.sh ZELCMD GROUP [ZELSIM [SER2NET]]
#        (GROUP: multi-axis | single-axis | commands | zelsim | ser2net | discovery)
set -u
zelcmd=$1
group=$2
zelsim=${3:-}
ser2net=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"   # no command table (QUBRACOM.DAT) in the current directory
# zelcmd writes its temporary configuration here; it must be gone afterwards.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
export LC_ALL=C   # positions with a decimal point
unset ZELCOMM_INI
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME STATUS ARGS...: runs zelcmd with ARGS (standard input from $work/NAME.in
# when it exists), keeps its output in $work/NAME.out and .err, checks the exit status.
run() {
  local name=$1 status=$2
  shift 2
  local input=/dev/null
  [ -f "$work/$name.in" ] && input=$work/$name.in
  "$zelcmd" "$@" <"$input" >"$work/$name.out" 2>"$work/$name.err"
  local got=$?
  if [ "$got" -ne "$status" ]; then
    fail "$name: exit status $got, expected $status"
    sed 's/^/  stderr: /' "$work/$name.err"
  fi
}

# has NAME STREAM LINE: the stream (out or err) holds LINE as a whole line.
has() {
  grep -qxF -- "$3" "$work/$1.$2" || fail "$1: no line '$3' in standard ${2/err/error}"
}

# lacks NAME STREAM LINE
lacks() {
  ! grep -qxF -- "$3" "$work/$1.$2" || fail "$1: unexpected line '$3'"
}

# contains NAME STREAM TEXT: some line of the stream holds TEXT.
contains() {
  grep -qF -- "$3" "$work/$1.$2" || fail "$1: nothing like '$3' in standard ${2/err/error}: $(cat "$work/$1.$2")"
}

# follows NAME LINE NEXT [NTH]: the line after the NTH (default first) LINE is NEXT.
follows() {
  local nth=${4:-1}
  local got
  got=$(awk -v want="$2" -v nth="$nth" 'found { print; exit } $0 == want && ++n == nth { found = 1 }' \
        "$work/$1.out")
  [ "$got" = "$3" ] || fail "$1: after '$2' (#$nth) came '$got', expected '$3'"
}

# settles NAME MOVE POS: after MOVE, the wait for standstill ends with "Done"
# and the position read after it is POS.
settles() {
  local got
  got=$(awk -v move="$2" 'moved && $0 == "Done" { getline; print; exit } $0 == move { moved = 1 }' \
        "$work/$1.out")
  [ "$got" = "$3" ] || fail "$1: after '$2' and Done came '$got', expected '$3'"
}

count_is() {  # NAME LINE COUNT
  local got
  got=$(grep -cxF -- "$2" "$work/$1.out")
  [ "$got" -eq "$3" ] || fail "$1: '$2' appears $got times, expected $3"
}

case $group in
multi-axis)
  run multi 0 --demo --type default --axes 3 walkthrough
  follows multi "Processing Identify() ..." "Controller in demo mode"
  has multi out "Processing SetAxisMode(1,1,0,0) ..."
  follows multi "Processing GetAxisMode() ..." "1 1 0"
  follows multi "Processing GetVelocity() ..." "25.00000"
  follows multi "Processing GetJoystickVelocity() ..." "5.00000"
  settles multi "Processing MoveAbsolute(10,20,0) ..." "Pos. 10.00000 20.00000 0.00000 "
  settles multi "Processing MoveRelative(-5,-10,0) ..." "Pos. 5.00000 10.00000 0.00000 "
  follows multi "Processing MoveAbsoluteAutoReply(15,20,0) ..." "Pos. 15.00000 20.00000 0.00000 "
  follows multi "Processing MoveRelativeAutoReply(-5,-10,0) ..." "Pos. 10.00000 10.00000 0.00000 "
  follows multi "Processing GetPosAxis() ..." "10.00000"
  has multi out "Axis3: Min=0.00000 | Max=0.00000"
  lacks multi out "Axis4: Min=0.00000 | Max=0.00000"
  lacks multi out "Processing Calibrate ..."
  # The reply of the asynchronous query arrives as a message and ends the output.
  follows multi "Processing GetError in asynchronous mode ..." "0"
  [ "$(tail -n 1 "$work/multi.out")" = "0" ] || fail "multi: the asynchronous reply is not the last line"
  [ ! -s "$work/multi.err" ] || fail "multi: standard error not empty: $(cat "$work/multi.err")"
  ;;
single-axis)
  run single 0 --demo --type wendalo --axes 2 walkthrough
  count_is single "Prusk test axis 1" 1
  count_is single "Prusk test axis 2" 1
  lacks single out "Prusk test axis 3"
  follows single "" "Prusk test axis 1"
  follows single "Processing SetAxisModeA(1,Axis) ..." "Done"
  follows single "Processing GetAxisModeA() ..." "1"
  follows single "Processing GetVelocityA() ..." "25.000000"
  settles single "Processing MoveAbsoluteA(20) ..." "Pos. 20.000000"
  settles single "Processing MoveRelativeA(-10) ..." "Pos. 10.000000"
  follows single "Processing MoveAbsoluteAutoReplyA(15) ..." "Pos. 15.000000" 2
  follows single "Processing MoveRelativeAutoReplyA(-10) ..." "Pos. 5.000000" 2
  count_is single "Processing GetErrorA() in asynchronous mode ..." 2
  follows single "Processing GetErrorA() in asynchronous mode ..." "0" 1
  follows single "Processing GetErrorA() in asynchronous mode ..." "0" 2
  [ ! -s "$work/single.err" ] || fail "single: standard error not empty: $(cat "$work/single.err")"
  ;;
commands)
  # Refusals by the library: the code is the exit status and is named on standard error.
  while IFS='|' read -r name status message args; do
    # shellcheck disable=SC2086
    run "$name" "$status" $args
    has "$name" err "$message"
  done <<'EOF'
port|4|zelcmd: InitController(1,3,9,0,1050884) failed: 4: port number above 8: ports are 1 to 8 (0 for the configured default)|--demo --port 9 send version
fistra-axes|7|zelcmd: InitController(8,2,0,0,1050884) failed: 7: this controller type has exactly one axis|--demo --type fistra --axes 2 send version
varne-baud|9|zelcmd: InitController(2,4,0,19200,1050884) failed: 9: the Varne-PC controller runs at 9600 baud only|--demo --type varne --baud 19200 send version
table|22|zelcmd: ExecuteCommand("version", -1) failed: 22: validation asked for (reply lines -1), but no command table is loaded: QUBRACOM.DAT is read from the current directory, else from the installed share/zelcomm/|--demo send --lines -1 version
bad-type|64|zelcmd: unknown controller type 'nine'|--demo --type nine send version
EOF

  run send 0 --demo send version
  has send out "0.00"

  # The shell goes on after a refused command; "N:" sets the reply lines of one command.
  printf 'version\n-1: version\n0: version\n:lines 1\nidentify\nquit\nversion\n' >"$work/shell.in"
  run shell 0 --demo shell
  has shell err 'zelcmd: ExecuteCommand("version", -1) failed: 22: validation asked for (reply lines -1), but no command table is loaded: QUBRACOM.DAT is read from the current directory, else from the installed share/zelcomm/'
  [ "$(cat "$work/shell.out")" = $'0.00\nController in demo mode' ] ||
    fail "shell: output was '$(cat "$work/shell.out")'"

  # --demo keeps the other settings of the configuration: its CMode selects a
  # single-axis controller, which answers "1 nversion".
  printf '[Startup]\nMode=COM\nCMode=Prusk\nTimeOut=300\n[Ports]\nCOM1=%s/none\nCOM2=%s/none\n' \
    "$work" "$work" >"$work/serial.ini"
  run config-demo 0 --config "$work/serial.ini" --demo send 1 nversion
  has config-demo out "0.00"

  # Only the first [Startup] section counts, as in the library: the CMode of
  # a repeated one selects nothing, and the default model answers "version".
  printf '[Startup]\nMode=DEMO\n[Ports]\n[startup]\nCMode=Prusk\n' >"$work/second.ini"
  run second-startup 0 --config "$work/second.ini" send version
  has second-startup out "0.00"

  # Without any configuration zelcmd simulates nothing: the library's
  # default port (COM2) is used, and whatever it finds there is no demo.
  "$zelcmd" send identify >"$work/no-config.out" 2>"$work/no-config.err" &&
    fail "no-config: succeeded without a controller: $(cat "$work/no-config.out")"
  lacks no-config out "Controller in demo mode"
  contains no-config err "name the port with --port"

  leftovers=$(ls -A "$TMPDIR")
  [ -z "$leftovers" ] || fail "temporary configuration files left behind: $leftovers"
  ;;
zelsim)
  # zelsim as it is, without options, on port 1: both command sets connect
  # and walk through (the simulated time of --fast keeps moves short).
  "$zelsim" --link "$work/line" --fast >"$work/zelsim.out" 2>&1 &
  sim=$!
  trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -e "$work/line" ] && break; sleep 0.05; done
  printf '[Ports]\nCOM1=%s/line\n' "$work" >"$work/zelsim.ini"
  run sim-multi 0 --config "$work/zelsim.ini" --port 1 walkthrough
  follows sim-multi "Processing Identify() ..." "ZelSim-Varne-PC-Ulmeta zelsim 224 1 5"
  follows sim-multi "Processing GetError in asynchronous mode ..." "0"
  [ ! -s "$work/sim-multi.err" ] || fail "sim-multi: standard error not empty: $(cat "$work/sim-multi.err")"
  run sim-single 0 --config "$work/zelsim.ini" --port 1 --type wendalo --axes 2 walkthrough
  settles sim-single "Processing MoveAbsoluteA(20) ..." "Pos. 20.000000"
  count_is sim-single "Processing GetErrorA() in asynchronous mode ..." 2
  [ ! -s "$work/sim-single.err" ] || fail "sim-single: standard error not empty: $(cat "$work/sim-single.err")"
  # and back to the multi-axis set for the next library
  run sim-again 0 --config "$work/zelsim.ini" --port 1 --type varne send identify
  has sim-again out "ZelSim-Varne-PC-Ulmeta zelsim 224 1 5"
  # Ctrl+C during a calibration (no time-out; 4 s in real time): zelcmd tells
  # the controller (CTRL+C on the line) before it exits with 130, and the
  # next command gets its own reply, not the interrupted one's.
  kill $sim; wait $sim 2>/dev/null
  "$zelsim" --link "$work/line" --verbose >"$work/zelsim.out" 2>&1 &
  sim=$!
  for _ in $(seq 100); do [ -e "$work/line" ] && break; sleep 0.05; done
  "$zelcmd" --config "$work/zelsim.ini" --port 1 send cal >"$work/sigint.out" 2>"$work/sigint.err" &
  cmd=$!
  # zelsim prints a line with its reply, which for a calibration comes after
  # 4 s: the last line before it shows the calibration has been sent, and
  # the signal then lands in the middle of the wait for its reply.
  for _ in $(seq 200); do grep -q "^< 3 setdim" "$work/zelsim.out" && break; sleep 0.05; done
  sleep 1.5
  kill -INT $cmd
  wait $cmd
  got=$?
  [ "$got" -eq 130 ] || fail "sigint: exit status $got, expected 130"
  has sigint err "zelcmd: interrupted; the controller was told to stop (AbortCommand)"
  ! grep -q "failed:" "$work/sigint.err" || fail "sigint: the interrupted call was reported as failed: $(cat "$work/sigint.err")"
  grep -qx "< ^C" "$work/zelsim.out" || fail "sigint: the controller got no CTRL+C: $(cat "$work/zelsim.out")"
  # The line is left unlocked (TIOCGEXCL): zelsim keeps it open, so a lock
  # left behind would keep every later user but root out of it.
  exclusive=$(/usr/bin/python3 -c 'import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
print(struct.unpack("i", fcntl.ioctl(fd, 0x80045440, struct.pack("i", 0)))[0])' "$work/line")
  [ "$exclusive" = 0 ] || fail "sigint: the line was left locked for exclusive use (TIOCEXCL)"
  run sigint-next 0 --config "$work/zelsim.ini" --port 1 send version
  has sigint-next out "0.00"
  "$zelsim" --help | grep -q "COM1=" || fail "zelsim --help does not say how to point the library at it"
  # as a device server's raw TCP port and its telnet port (RFC 2217), each
  # the only port of its configuration
  for kind in tcp rfc2217; do
    "$zelsim" --listen $kind:0 --fast >"$work/listen-$kind.out" 2>&1 &
    listener=$!
    for _ in $(seq 100); do [ -s "$work/listen-$kind.out" ] && break; sleep 0.05; done
    printf '[Ports]\nCOM3=%s\n' "$(head -n 1 "$work/listen-$kind.out")" >"$work/listen.ini"
    grep -q "^COM3=$kind://127.0.0.1:[0-9]*$" "$work/listen.ini" || fail "zelsim --listen $kind:0 printed no address"
    run sim-$kind 0 --config "$work/listen.ini" --port 3 --type wendalo --axes 2 walkthrough
    count_is sim-$kind "Processing GetErrorA() in asynchronous mode ..." 2
    kill $listener
  done
  ;;
ser2net)
  # zelsim behind ser2net on loopback: the walk-through over the raw TCP
  # port (COM1) and over the telnet port with RFC 2217 (COM2).
  [ -x "$ser2net" ] || { echo "ser2net not installed (scripts/setup): skipped"; exit 0; }
  free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
  raw=$(free_port)
  telnet=$(free_port)
  "$zelsim" --link "$work/line" --fast >"$work/zelsim.out" 2>&1 &
  sim=$!
  for _ in $(seq 100); do [ -e "$work/line" ] && break; sleep 0.05; done
  printf '%%YAML 1.1\n---\n' >"$work/ser2net.yaml"
  for accepter in "tcp,127.0.0.1,$raw" "telnet(rfc2217),tcp,127.0.0.1,$telnet"; do
    printf 'connection: &c%s\n  accepter: %s\n  connector: serialdev,%s/line,9600n81,local\n' \
      "${accepter##*,}" "$accepter" "$work" >>"$work/ser2net.yaml"
  done
  "$ser2net" -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.out" 2>&1 &
  server=$!
  trap 'kill $server $sim 2>/dev/null; wait $server $sim 2>/dev/null; rm -rf "$work"' EXIT
  listening() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q LISTEN; }
  for _ in $(seq 100); do listening "$raw" && listening "$telnet" && break; sleep 0.05; done
  printf '[Ports]\nCOM1=tcp://127.0.0.1:%s\nCOM2=rfc2217://127.0.0.1:%s\n' "$raw" "$telnet" >"$work/net.ini"
  for port in 1 2; do
    run "net$port" 0 --config "$work/net.ini" --port "$port" walkthrough
    follows "net$port" "Processing Identify() ..." "ZelSim-Varne-PC-Ulmeta zelsim 224 1 5"
    settles "net$port" "Processing MoveAbsolute(10,20,0) ..." "Pos. 10.00000 20.00000 0.00000 "
    follows "net$port" "Processing GetError in asynchronous mode ..." "0"
    [ ! -s "$work/net$port.err" ] || fail "net$port: standard error not empty: $(cat "$work/net$port.err")"
  done
  run net-single 0 --config "$work/net.ini" --port 2 --type prusk --axes 2 walkthrough
  count_is net-single "Processing GetErrorA() in asynchronous mode ..." 2
  ;;
discovery)
  # Ports by name and zelcmd find, with no settings file anywhere: zelsims
  # of both command sets and several models on pseudo-terminals and on
  # network ports, a line nobody answers and one that answers garbage.
  pids=()
  trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
  "$zelsim" --link "$work/multi" --fast >/dev/null 2>&1 & pids+=($!)
  "$zelsim" --link "$work/prusk" --model Prusk --fast >/dev/null 2>&1 & pids+=($!)
  "$zelsim" --link "$work/fistra" --model Fistra --axes 1 --fast >/dev/null 2>&1 & pids+=($!)
  "$zelsim" --listen rfc2217:0 --model Ulmeta --fast >"$work/rfc.addr" 2>&1 & pids+=($!)
  "$zelsim" --listen tcp:0 --single-axis --axes 2 --fast >"$work/tcp.addr" 2>&1 & pids+=($!)
  fake=$(dirname "$0")/fake_line.py
  /usr/bin/python3 "$fake" silent "$work/silent" >/dev/null & pids+=($!)
  /usr/bin/python3 "$fake" garbage "$work/garbage" >/dev/null & pids+=($!)
  for _ in $(seq 100); do
    [ -e "$work/multi" ] && [ -e "$work/prusk" ] && [ -e "$work/fistra" ] && [ -s "$work/rfc.addr" ] &&
      [ -s "$work/tcp.addr" ] && [ -e "$work/silent" ] && [ -e "$work/garbage" ] && break
    sleep 0.05
  done
  rfc=$(head -n 1 "$work/rfc.addr")
  tcp=$(head -n 1 "$work/tcp.addr")

  # A port by name: the README's Prusk example (four axes connect), a whole
  # walk-through, and the network forms.
  run path-prusk 0 --type prusk --port "$work/prusk" send 4 nversion
  has path-prusk out "0.00"
  run path-walk 0 --port "$work/multi" walkthrough
  follows path-walk "Processing Identify() ..." "ZelSim-Varne-PC-Ulmeta zelsim 224 1 5"
  follows path-walk "Processing GetError in asynchronous mode ..." "0"
  run path-rfc2217 0 --type ulmeta --port "$rfc" send identify
  has path-rfc2217 out "Ulmeta zelsim 224 1 5"

  # Names that lead nowhere: each says why, and which serial ports there are.
  echo plain >"$work/plain"
  while IFS='|' read -r name path reason; do
    run "$name" 3 --port "$path" send version
    contains "$name" err "cannot open $path: $reason"
    contains "$name" err "serial ports here: "
    lacks "$name" out "Controller in demo mode"
  done <<NAMES
absent|$work/absent|no such device
directory|$work|a directory, not a serial device
regular-file|$work/plain|not a serial device
NAMES
  # A device this user may not open: run as nobody when root.
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null &&
     setpriv --reuid=65534 --regid=65534 --clear-groups "$zelcmd" --help >/dev/null 2>&1; then
    pts=$(readlink "$work/multi")
    setpriv --reuid=65534 --regid=65534 --clear-groups "$zelcmd" --port "$pts" send version \
      >"$work/denied.out" 2>"$work/denied.err"
    [ $? -eq 3 ] || fail "denied: exit status not 3"
    contains denied err "cannot open $pts: permission denied: is the user in the dialout group?"
  fi

  # find: every controller, nothing on the silent and the garbage line,
  # within the time asked for.
  started=$(date +%s%N)
  run find 0 --timeout 3000 --port "$work/multi" --port "$work/prusk" --port "$work/fistra" --port "$rfc" \
    --port "$tcp" --port "$work/silent" --port "$work/garbage" find
  elapsed=$((($(date +%s%N) - started) / 1000000))
  [ "$elapsed" -lt 4500 ] || fail "find took $elapsed ms with --timeout 3000"
  has find out "$work/multi: Varne-PC (multi-axis command set), 3 axes, firmware 0.00, 9600 baud"
  # (the Prusk connect above made that zelsim's three axes four)
  has find out "$work/prusk: Prusk (single-axis command set), 4 axes, firmware 0.00, 9600 baud"
  has find out "$work/fistra: Fistra (single-axis command set), 1 axis, firmware 0.00, 9600 baud"
  has find out "$rfc: Ulmeta (multi-axis command set), 3 axes, firmware 0.00, 9600 baud"
  has find out "$tcp: Prusk (single-axis command set), 2 axes, firmware 0.00"
  ! grep -q -e "$work/silent" -e "$work/garbage" "$work/find.out" || fail "find: a controller on a dead line"
  # The probed controllers answer as before.
  run after-find 0 --type prusk --port "$work/prusk" send 1 nversion
  has after-find out "0.00"

  # A port another program holds is not probed.
  exec 9<>"$work/fistra"
  run find-held 0 --timeout 2000 --port "$work/fistra" --json find
  exec 9<&-
  contains find-held err "in use by"
  /usr/bin/python3 -c 'import json, sys; sys.exit(0 if json.load(open(sys.argv[1])) == [] else 1)' \
    "$work/find-held.out" || fail "find-held: $(cat "$work/find-held.out")"
  run find-json 0 --timeout 2000 --port "$work/fistra" --json find
  /usr/bin/python3 - "$work/find-json.out" "$work/fistra" <<'PY' || fail "find-json: $(cat "$work/find-json.out")"
import json, sys
found = [f for f in json.load(open(sys.argv[1])) if f["port"] == sys.argv[2]]
assert found and found[0]["model"] == "Fistra" and found[0]["command_set"] == "single-axis", found
assert found[0]["axes"] == 1 and found[0]["type"] == 8, found
PY

  # ports: this machine's serial ports, never a pseudo-terminal.
  run ports 0 ports
  run ports-json 0 --json ports
  /usr/bin/python3 - "$work/ports-json.out" <<'PY' || fail "ports-json: $(cat "$work/ports-json.out")"
import json, os, stat, sys
ports = json.load(open(sys.argv[1]))
for p in ports:
    assert stat.S_ISCHR(os.stat(p["device"]).st_mode), p
    assert not p["device"].startswith("/dev/pts/"), p
    assert p["accessible"] == os.access(p["device"], os.R_OK | os.W_OK), p
PY
  lacks ports out "/dev/ptmx"
  ;;
*)
  echo "unknown group $group" >&2
  exit 2
  ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "zelcmd $group: all checks passed"
