#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a while; fails if any of them
# finds a crash, a leak or undefined behaviour (the input that did it lands in the artifacts).
#
#   fuzz/run.sh [seconds per target, default 30] [target ...]
#
# FUZZ_BUILD_DIR (default build-fuzz/) holds the build, the grown corpora and the artifacts;
# the seed corpora under fuzz/corpus/ are only read. FUZZ_CXX names the compiler (clang++), JOBS
# the parallel compiles.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
cxx="${FUZZ_CXX:-clang++}"

# A build directory once made from fuzz/ alone is made again from the whole project; the grown
# corpora and the artifacts in it stay.
if grep -qs "^CMAKE_HOME_DIRECTORY:INTERNAL=$root/fuzz\$" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DLOFRA_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

# A target that dies leaves its scratch files here rather than in /tmp.
export TMPDIR="$build/tmp"
mkdir -p "$TMPDIR"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/artifacts"
  echo "== $target: ${seconds} s"
  # New inputs go to the first corpus directory, so the tracked seeds stay as they are.
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$root/fuzz/corpus/$target" 2>"$build/$target.log"; then
    tail -n 40 "$build/$target.log"
    failed+=("$target")
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$build/$target.log" || true
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found a fault in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "all fuzz targets ran ${seconds} s without a fault"
