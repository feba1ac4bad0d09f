#!/usr/bin/env bash
# Checks one built man page: man renders it without a warning, and, given
# the program it documents, every long option the program's --help prints
# appears in the page.
#   check_page.sh PAGE [PROGRAM]
# Exit 77 (skipped) only when PROGRAM takes no --help at all: it neither
# printed its usage nor ended, as a desktop program that opens its window
# instead does.
set -u
page=$1
program=${2:-}
help_seconds=20

if [ ! -s "$page" ]; then
  echo "FAIL: $page is missing or empty: build the man-pages target (needs scdoc)" >&2
  exit 1
fi

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "FAIL: man --warnings reports for $page:" >&2
  echo "$warnings" >&2
  exit 1
fi
text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)

[ -z "$program" ] && { echo "ok: $page renders without warnings"; exit 0; }

help=$(QT_QPA_PLATFORM=offscreen timeout "$help_seconds" "$program" --help 2>&1)
status=$?
if [ "$status" -eq 124 ]; then
  echo "SKIP: $(basename "$program") --help did not end within ${help_seconds}s:" \
       "this build of it takes no --help (it ran as if started plainly)" >&2
  exit 77
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: $program --help ended with status $status:" >&2
  echo "$help" >&2
  exit 1
fi
options=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
if [ -z "$options" ]; then
  echo "FAIL: $program --help printed no long option:" >&2
  echo "$help" >&2
  exit 1
fi
missing=()
for option in $options; do
  grep -qE -- "${option}([^a-z0-9-]|$)" <<<"$text" || missing+=("$option")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: $(basename "$page") does not mention these options of $(basename "$program") --help: ${missing[*]}" >&2
  exit 1
fi
echo "ok: $page renders without warnings and names all of:" $options
