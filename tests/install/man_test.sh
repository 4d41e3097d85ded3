#!/usr/bin/env bash
# The manual page shows every command and option of the program's --help.
# Usage: man_test.sh PROGRAM MANUAL_PAGE
set -uo pipefail
program=$1
page=$2
help=$("$program" --help) || { echo "FAIL: $program --help" >&2; exit 1; }
# Wide lines, no hyphenation breaks inside options, plain ASCII.
shown=$(LC_ALL=C MANWIDTH=1000 man -l "$page" 2>&1) || { echo "FAIL: man -l $page: $shown" >&2; exit 1; }
shown=" $(tr -s ' \t\n' ' ' <<<"$shown") "
missing=0
words=$(
  awk '/^  zandrel [a-z]/ { print $2 }' <<<"$help"
  grep -oE -- '(^|[ [(])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" | tr -d ' [('
)
count=0
for w in $(sort -u <<<"$words"); do
  count=$((count + 1))
  if ! grep -qE -- "(^|[^A-Za-z0-9-])$w([^A-Za-z0-9-]|$)" <<<"$shown"; then
    echo "FAIL: '$w' of --help is not in the manual page"
    missing=$((missing + 1))
  fi
done
[ "$count" -gt 5 ] || { echo "FAIL: only $count words read from --help" >&2; exit 1; }
[ "$missing" -eq 0 ] && echo "the manual page shows all $count commands and options of --help"
exit $((missing > 0))
