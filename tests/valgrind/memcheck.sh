#!/usr/bin/env bash
# lofra under valgrind's memcheck, with its replies on a pipe: a complete run over two small
# files, and a run that fails on a missing file #1 (the way out through the failure report).
# Any memory error or leak fails; exit status 77 (skipped) where valgrind cannot run.
set -euo pipefail

binary=${1:?usage: memcheck.sh <lofra binary> [--sanitized]}
if [[ ${2:-} == --sanitized ]]; then
  echo "skipped: this build uses the sanitizers, which do not run under valgrind"
  exit 77
fi
if ! command -v valgrind >/dev/null 2>&1; then
  echo "skipped: valgrind is not installed (Debian: apt-get install valgrind)"
  exit 77
fi

binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Whether valgrind can run this binary at all: a program of another machine, or debug
# information that its reader does not know, stops valgrind itself, and that is no finding
# about lofra. The probe runs lofra without input, apart from the runs below.
mkdir probe
(cd probe && valgrind --quiet "$binary" </dev/null >/dev/null 2>../probe.log) || true
if grep -Eq "^valgrind: |^==[0-9]+== Valgrind: |I can't recover" probe.log; then
  echo "skipped: valgrind cannot run this build of lofra; it says:"
  grep -E "^valgrind: |^==[0-9]+== Valgrind: " probe.log | sed 's/^==[0-9]*== //' | head -n 8
  exit 77
fi
printf 'Apple\r\nBanana\r\n\r\nCherry pie\r\n' >one.txt
printf 'apple\r\nDate\r\nBANANA\r\n\r\nElderberry\r\n' >two.txt

# Runs lofra on the replies in $2 and checks its exit status against $1.
memcheck() {
  local expected=$1 replies=$2 status=0
  printf '%b' "$replies" |
    valgrind --quiet --error-exitcode=1 --leak-check=full --log-file=valgrind.log \
      "$binary" >stdout.txt 2>stderr.txt || status=$?
  if [[ -s valgrind.log ]] || ((status != expected)); then
    echo "lofra on replies '$replies': exit status $status, expected $expected"
    cat valgrind.log stderr.txt
    exit 1
  fi
}

# The replies, C to go on, and a key for the done screen.
memcheck 0 'one.txt\rtwo.txt\rc '
if [[ $(cat Lofra.lst) != $'date\r\nelderberry\r' ]]; then
  echo "wrong output:"
  od -c Lofra.lst
  exit 1
fi
if compgen -G '*.$$$' >/dev/null; then
  echo "bucket files left after a complete run"
  exit 1
fi

# 53, File not found: the report, every file closed, the bucket files left behind.
memcheck 53 'missing.txt\rtwo.txt\rc'
grep -q 'File not found in module LOFRA' stdout.txt
echo "memcheck: no errors, no leaks"
