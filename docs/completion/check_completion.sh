#!/usr/bin/env bash
# Drives the completion functions as bash does (COMP_WORDS, COMP_CWORD) and
# checks what they offer.
#   check_completion.sh COMPLETION_SCRIPT ZELCMD ZELSIM
set -u
script=$1
zelcmd=$2
zelsim=$3
# The completion runs the programs by the name typed: put the built ones first.
PATH="$(dirname "$zelcmd"):$(dirname "$zelsim"):$PATH"
# shellcheck source=/dev/null
source "$script" || { echo "FAIL: cannot source $script" >&2; exit 1; }

failures=0
# complete LINE: the words of LINE, the last one (possibly empty) completed.
complete_line() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local function=_${COMP_WORDS[0]}
    "$function"
}

# Each case: the line typed | words that must be offered | words that must not.
cases=(
  "zelcmd |send shell walkthrough ports find|--port"
  "zelcmd sh|shell|send"
  "zelcmd --|--port --type --demo --json --standstill-timeout --help|send"
  "zelcmd --type |default varne-pc varne prusk fistra wendalo jovek ulmeta|Varne-PC"
  "zelcmd -t w|wendalo|prusk"
  "zelcmd --baud 1|115200 19200 1200|9600"
  "zelcmd --type prusk --port /dev/ttyS0 |send shell|"
  "zelcmd --lines 1 send ||send"
  "zelcmd --port |tcp:// rfc2217://|"
  "zelcmd --port rfc|rfc2217://|tcp://"
  "zelcmd --axes ||send"
  "zelsim --|--link --listen --model --faults --fault-delay|"
  "zelsim --model |Default Varne-PC Varne Prusk Fistra Wendalo Jovek Ulmeta|prusk"
  "zelsim --model P|Prusk|Fistra"
  "zelsim --listen |tcp: rfc2217:|"
  "zelsim --delay ||--link"
)

for case in "${cases[@]}"; do
    IFS='|' read -r line wanted unwanted <<<"$case"
    complete_line "$line"
    offered=" ${COMPREPLY[*]} "
    for word in $wanted; do
        [[ $offered == *" $word "* ]] || { echo "FAIL: '$line' does not offer $word (offered:$offered)" >&2; failures=$((failures + 1)); }
    done
    for word in $unwanted; do
        [[ $offered == *" $word "* ]] && { echo "FAIL: '$line' offers $word (offered:$offered)" >&2; failures=$((failures + 1)); }
    done
    [[ -z $wanted && ${#COMPREPLY[@]} -ne 0 ]] && { echo "FAIL: '$line' offers$offered where nothing is due" >&2; failures=$((failures + 1)); }
done

# --port offers the serial devices this machine has, and only those.
shopt -s nullglob
devices=(/dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*)
shopt -u nullglob
complete_line "zelcmd --port /dev/"
for device in "${devices[@]}"; do
    [[ " ${COMPREPLY[*]} " == *" $device "* ]] || { echo "FAIL: --port does not offer $device" >&2; failures=$((failures + 1)); }
done
for word in "${COMPREPLY[@]}"; do
    [[ -e $word ]] || { echo "FAIL: --port offers $word, which does not exist" >&2; failures=$((failures + 1)); }
done
[[ ${#COMPREPLY[@]} -eq ${#devices[@]} ]] || { echo "FAIL: --port /dev/ offers ${COMPREPLY[*]}; the serial devices are ${devices[*]}" >&2; failures=$((failures + 1)); }

if ((failures > 0)); then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "ok: completion of zelcmd and zelsim (${#devices[@]} serial device(s) here)"
