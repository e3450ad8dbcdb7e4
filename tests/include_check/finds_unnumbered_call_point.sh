#!/bin/sh
# Builds a small tree with a function whose call site is defaulted, and expects the call-point
# check to name exactly the file that calls it without a number of its own, not the ones that
# have a number, pass a site on, or call the system's function of the same name.
#   finds_unnumbered_call_point.sh PYTHON CHECK_SCRIPT
set -eu
python="$1"
check="$2"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/base" "$tree/src/files" "$tree/src/comparison" "$tree/src/testing"
cat >"$tree/src/base/run_end.h" <<'H'
void raiseRunTimeError(int number, const CallSite& at = CallSite::current());
void close(int number, const CallSite& at = CallSite::current());
H
printf 'void f() {\n  raiseRunTimeError(5);\n}\n' >"$tree/src/files/unnumbered.cpp"
printf 'void f(const CallSite& at) { raiseRunTimeError(5, at); ::close(3); h.close(); }\n' \
  >"$tree/src/files/passes_on.cpp"
printf 'static_assert(callFileOf(__FILE__) == CallFile::runFlow);\nvoid f() { close(1); }\n' \
  >"$tree/src/comparison/numbered.cpp"
printf 'void f() { raiseRunTimeError(5); }\n' >"$tree/src/testing/double.cpp"
printf 'void f() { raiseRunTimeError(5); }\n' >"$tree/src/files/some_test.cpp"

set +e
out="$("$python" "$check" "$tree")"
status=$?
set -e
if [ "$status" -ne 1 ] || [ "$(printf '%s\n' "$out" | cut -d: -f1,2)" != "src/files/unnumbered.cpp:2" ]; then
  echo "expected exactly src/files/unnumbered.cpp:2, status 1; got status $status:" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi
