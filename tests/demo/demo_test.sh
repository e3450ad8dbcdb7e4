#!/bin/sh
# Two runs of the demo with their answers piped in: each says a directory of its own, made
# under TMPDIR, whose Lofra.lst holds the sample's result; the second leaves the first's
# directory as it was, and a directory of the old fixed name is neither used nor removed.
set -u
demo=${1:?usage: demo_test.sh DEMO LOFRA}
lofra=${2:?usage: demo_test.sh DEMO LOFRA}
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/lofra-demo" && echo mine > "$scratch/lofra-demo/keep.txt"
expected=$(printf 'henry ford\r\nivan@example.com\r\n99 high street\r\njudy hopper\r\n')
fail() {
  echo "demo_test: $*" >&2
  exit 1
}
run() {
  printf 'file1.txt\rfile2.txt\rcx' | TMPDIR=$scratch sh "$demo" "$lofra" > "$scratch/said" 2>&1 ||
    fail "the demo ended with status $?: $(cat "$scratch/said")"
  sed -n 's/^lofra ended with status 0; the result is \(.*\)\/Lofra\.lst$/\1/p' "$scratch/said"
}
first=$(run) || exit 1
second=$(run) || exit 1
{ [ -n "$first" ] && [ -n "$second" ]; } || fail "no result named: $(cat "$scratch/said")"
[ "$first" != "$second" ] || fail "both runs used $first"
for dir in "$first" "$second"; do
  case $dir in "$scratch"/lofra-demo.*) ;; *) fail "$dir is not a directory of its own under TMPDIR" ;; esac
  [ "$(cat "$dir/Lofra.lst")" = "$expected" ] || fail "$dir/Lofra.lst: $(cat "$dir/Lofra.lst")"
  [ "$(ls "$dir" | tr '\n' ' ')" = "Lofra.lst file1.txt file2.txt " ] || fail "$dir holds $(ls "$dir")"
done
[ "$(cat "$scratch/lofra-demo/keep.txt")" = mine ] || fail "the fixed name was used"
echo "demo runs in $first and $second"
