#!/bin/sh
# The demo: lofra in a directory of its own, made for this run (mktemp, under $TMPDIR or /tmp),
# that holds the two sample files; its name is said before and after. Where standard input is a
# terminal, lofra starts once Enter is pressed after the hint, since its first screen wipes the
# terminal; otherwise at once, with the answers from standard input.
set -u
lofra=${1:?usage: demo.sh LOFRA}
case $lofra in /*) ;; *) lofra=$(pwd)/$lofra ;; esac
examples=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/lofra-demo.XXXXXXXX") || exit 1
cp "$examples/file1.txt" "$examples/file2.txt" "$dir/" || exit 1
echo "In $dir: answer file1.txt and file2.txt, then press C."
if [ -t 0 ]; then
  printf 'Press Enter to start lofra. '
  read -r _ || echo
fi
cd "$dir" && "$lofra"
status=$?
echo "lofra ended with status $status; the result is $dir/Lofra.lst"
exit $status
