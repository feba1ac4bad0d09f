#!/usr/bin/env bash
# Builds the C example of a rendered man page (the text between its
# EXAMPLE and FILES headings, as a reader sees it) against the library and
# runs it with the simulated controller: the example must compile without
# a warning and succeed.
#   check_example.sh PAGE INCLUDE_DIR LIBRARY
set -u
page=$1
include_dir=$2
library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -bx |
    sed -n '/^EXAMPLE$/,/^FILES$/p' | sed '1d;$d' > "$work/example.c"
if ! grep -q 'int main' "$work/example.c"; then
  echo "FAIL: no C example (int main) under EXAMPLE in $page" >&2
  exit 1
fi
if ! cc -std=c99 -Wall -Wextra -Werror -I"$include_dir" "$work/example.c" "$library" \
       -Wl,-rpath,"$(dirname "$library")" -o "$work/example" 2>"$work/cc.txt"; then
  echo "FAIL: the example of $page does not compile:" >&2
  cat "$work/cc.txt" "$work/example.c" >&2
  exit 1
fi
printf '[Startup]\nMode=DEMO\n' > "$work/ZELCOMM.INI"
if ! output=$(cd "$work" && ZELCOMM_INI="$work/ZELCOMM.INI" ZELCOMM_PROTOCOL_DIR="$work" ./example 2>&1); then
  echo "FAIL: the example of $page fails with the simulated controller: $output" >&2
  exit 1
fi
if [ -z "$output" ]; then
  echo "FAIL: the example of $page printed no reply" >&2
  exit 1
fi
echo "ok: the example of $page builds and prints: $output"
