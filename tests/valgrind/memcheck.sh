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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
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
