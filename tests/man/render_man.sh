#!/bin/sh
# Renders a manual page the way man does and fails on any warning of the formatter, and on a
# rendered line wider than an 80-column terminal (an example block that cannot be broken).
# Exits 77, counted as skipped, when groff is not installed.
set -u

page=${1:?usage: render_man.sh PAGE}
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed" >&2
  exit 77
fi
[ -r "$page" ] || { echo "cannot read $page" >&2; exit 1; }

status=0
for device in utf8 ascii; do
  # groff exits 0 after warnings, so its messages are the verdict.
  warnings=$(groff -man -ww -z -T"$device" "$page" 2>&1)
  if [ -n "$warnings" ]; then
    printf '%s: groff -T%s warns:\n%s\n' "$page" "$device" "$warnings" >&2
    status=1
  fi
done

# 78n is the line length man sets for an 80-column terminal.
wide=$(groff -man -Tascii -rLL=78n -P-c "$page" 2>/dev/null | sed 's/.\x08//g' |
  awk 'length($0) > 80 { printf "line %d: %d columns\n", NR, length($0) }')
if [ -n "$wide" ]; then
  printf '%s: rendered lines wider than 80 columns:\n%s\n' "$page" "$wide" >&2
  status=1
fi
exit $status
