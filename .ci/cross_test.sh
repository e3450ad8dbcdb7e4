#!/usr/bin/env bash
# The suite on another machine: a sysroot of that Debian architecture (.ci/cross.sh), a build
# with its cross compiler and warnings as errors (cmake/toolchain-ARCH.cmake), and ctest, whose
# runs go through qemu-user (arm64, s390x) or the sysroot's loader on this kernel (i386). Every
# skipped test is listed with its reason.
# Usage: .ci/cross_test.sh ARCH [JOBS]    (build tree build-ARCH, sysroots in build-sysroots)
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:?usage: cross_test.sh ARCH [JOBS]}
jobs=${2:-$(nproc)}
build="build-$arch"
.ci/cross.sh "$arch" build-sysroots
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja --toolchain "cmake/toolchain-$arch.cmake" \
  -DLOFRA_SYSROOT="$PWD/build-sysroots/$arch" -DLOFRA_WERROR=ON ${LOFRA_CROSS_CMAKE_ARGS:-} \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
file "$build/lofra"
status=0
# Emulated, three suites at once on a loaded machine, a test that fails is run once more and
# fails only if it fails again; ctest names each test that needed the second run.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --output-junit junit.xml \
  --repeat until-pass:2 || status=$?
python3 .ci/skipped.py "$build/junit.xml" "$arch: "
exit "$status"
