#!/bin/sh
# Checks the manual-page skeleton a program writes with GETARGMANDOC set: mandoc may object only to the
# placeholder section and operating-system names that the skeleton carries for its reader to fill in.
# Usage: check_manual_page.sh PROGRAM [EMULATOR...]   (the emulator words go in front of the program)
set -eu
program=$1
shift
page=$(mktemp)
trap 'rm -f "$page"' EXIT
GETARGMANDOC=1 "$@" "$program" --help | tr -d '\r' >"$page"
grep -q '^\.Sh SYNOPSIS$' "$page" || { echo "no manual page written" >&2; exit 1; }
report=$(mandoc -Tlint "$page" 2>&1 || true)
unexpected=$(printf '%s\n' "$report" |
  grep -v -e 'unknown manual section: Dt \.\.\. SECTION' -e 'operating system explicitly specified: Os OPERATING_SYSTEM' |
  grep . || true)
if [ -n "$unexpected" ]; then
  printf '%s\n' "$unexpected" >&2
  exit 1
fi
