#!/bin/sh
# Builds a small tree in which every kind of include the check refuses stands once beside the
# kinds it allows, and expects exactly the refused ones, each with its file and line.
#   finds_each_fault.sh PYTHON CHECK_SCRIPT
set -eu
python="$1"
check="$2"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
cd "$tree"
mkdir -p src/base src/platform src/vt src/files src/console src/comparison src/ending src/testing \
  src/extra tests/e2e fuzz bench
for folder in base platform vt files console comparison ending testing extra; do
  : >"src/$folder/$folder.h"
done
: >src/top.h
: >tests/e2e/helper.h

line() { printf '#include "%s"\n' "$2" >>"$1"; }
# Allowed: the own folder, a lower one, a neighbour by its bare name, test code reaching anywhere.
line src/platform/ok.cpp base/base.h
line src/platform/ok.cpp platform.h
line src/vt/ok.cpp platform/platform.h
line src/console/ok.cpp vt/vt.h
line src/comparison/ok.cpp files/files.h
line src/comparison/ok.cpp console/console.h
line src/main.cpp ending/ending.h
line src/main.cpp top.h
line src/console/ok_test.cpp testing/testing.h
line src/console/ok_test.cpp comparison/comparison.h
line src/testing/helper.cpp top.h
line tests/e2e/run_test.cpp helper.h
line tests/e2e/run_test.cpp ending/ending.h
line fuzz/x_fuzz.cpp testing/testing.h
line bench/spawn.cpp top.h
# Refused, one of each kind.
printf '#include <vector>\n' >src/base/up.h
line src/base/up.h platform/platform.h
line src/files/side.cpp console/console.h
line src/platform/up.cpp vt/vt.h
line src/ending/side.cpp comparison/comparison.h
line src/console/up.cpp top.h
line src/platform/tests.cpp testing/testing.h
line src/files/outside.cpp ../tests/e2e/helper.h
line src/files/missing.cpp files/missing.h
line src/extra/new.cpp base/base.h

set +e
"$python" "$check" "$tree" >out.txt 2>err.txt
status=$?
set -e
cut -d: -f1,2 out.txt | sort >got.txt
sort >want.txt <<'WANT'
src/base/up.h:2
src/console/up.cpp:1
src/ending/side.cpp:1
src/extra/new.cpp:1
src/files/missing.cpp:1
src/files/outside.cpp:1
src/files/side.cpp:1
src/platform/tests.cpp:1
src/platform/up.cpp:1
WANT
if [ "$status" -ne 1 ] || ! cmp -s got.txt want.txt; then
  echo "status $status (1 wanted); the check printed:" >&2
  cat out.txt err.txt >&2
  echo "instead of faults at:" >&2
  cat want.txt >&2
  exit 1
fi
