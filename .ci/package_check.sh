#!/bin/sh
# Builds the Debian package from a configured build tree and checks it as a user would get it:
# its control data, its contents, lintian's verdict, that cmake --install puts the same program in
# place, and the installed program comparing two small files.
# A cross build's package (cmake/cross.cmake) is checked the same way, its program run through
# the emulator or loader of the build.
# Usage: .ci/package_check.sh [BUILD_DIR]   (default: build)
# Needs cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file; groff for the manual page check,
# lintian for its own and readelf (binutils) for the hardening, each skipped when not installed.
set -eu

build=$(cd "${1:-build}" && pwd)
[ -f "$build/CPackConfig.cmake" ] || { echo "no CPackConfig.cmake in $build" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lofra-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

fail() {
  echo "package check: $*" >&2
  exit 1
}

# The package, built apart from the build tree so that no earlier .deb can be mistaken for it.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
config() { sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "$build/CPackConfig.cmake"; }
arch=$(config CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
[ -n "$arch" ] || arch=$(dpkg --print-architecture)
runner=$(config CPACK_LOFRA_RUNNER | tr ';' ' ')
deb="$scratch/out/lofra_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$scratch/out" >&2; fail "no lofra_${version}_${arch}.deb"; }
echo "built $(basename "$deb")"

# Control data: name, version, maintainer, and the library dependencies found by dpkg-shlibdeps.
dpkg-deb -I "$deb" >"$scratch/info"
field() { sed -n "s/^ $1: //p" "$scratch/info"; }
[ "$(field Package)" = lofra ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
case "$(field Maintainer)" in
  *' <'*@*'>') ;;
  *) fail "Maintainer is '$(field Maintainer)', not a name and an address" ;;
esac
[ -n "$(field Description)" ] || fail "no Description"
case "$(field Depends)" in
  *libc6*libstdc++6* | *libstdc++6*libc6*) ;;
  *) fail "Depends lacks libc6 or libstdc++6: '$(field Depends)'" ;;
esac

# The package installs on this system as it stands (a dry run: nothing is changed); a package of
# another architecture would need that architecture's libraries installed here.
if command -v apt-get >/dev/null 2>&1 && [ "$arch" = "$(dpkg --print-architecture)" ]; then
  apt-get install --simulate "$deb" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the package"; }
fi

# Contents: the program, its manual page, the copyright file and the changelog under /usr, owned
# by root.
dpkg-deb -c "$deb" >"$scratch/contents"
grep -q ' root/root .* \./usr/bin/lofra$' "$scratch/contents" || fail "no ./usr/bin/lofra owned by root"
grep -q '\./usr/share/man/man1/lofra\.1\(\.gz\)\?$' "$scratch/contents" || fail "no manual page"
grep -q ' \./usr/share/doc/lofra/copyright$' "$scratch/contents" || fail "no copyright file"
grep -q ' \./usr/share/doc/lofra/changelog\.gz$' "$scratch/contents" || fail "no changelog.gz"

# Debian's own checks: no error and no warning, and no hardening tag at any level (the other
# informational tags are shown, not failed).
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian found errors or warnings"; }
  grep -v 'running with root privileges' "$scratch/lintian.log" || true
  if grep -q 'hardening-' "$scratch/lintian.log"; then fail "lintian finds the hardening missing"; fi
  echo "lintian: no errors, no warnings, no hardening tags"
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
file -L "$root/usr/bin/lofra" | grep -q 'ELF.*executable' || fail "usr/bin/lofra is no executable"

# The hardening as the loader and the C library see it: a position-independent executable, its
# relocations read-only once loaded (RELRO with BIND_NOW), the stack protector and the fortified
# calls in use.
if command -v readelf >/dev/null 2>&1; then
  program="$root/usr/bin/lofra"
  readelf -h "$program" | grep -q 'Type:.*DYN' || fail "lofra is not position-independent"
  readelf -l "$program" | grep -q 'GNU_RELRO' || fail "lofra has no RELRO segment"
  readelf -d "$program" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "lofra is not linked with -z now"
  readelf --dyn-syms -W "$program" >"$scratch/symbols"
  grep -q ' __stack_chk_fail@' "$scratch/symbols" || fail "lofra has no stack protector"
  grep -Eq ' __[a-z0-9_]+_chk@' "$scratch/symbols" || fail "lofra calls no fortified function"
  echo "hardening: PIE, full RELRO, stack protector, fortified calls"
fi

# cmake --install (and make install) put the very program of the package in place, stripped, with
# the same manual page and documents beside it.
cmake --install "$build" --prefix "$scratch/installed" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
for part in bin/lofra share/man/man1/lofra.1.gz share/doc/lofra/copyright \
  share/doc/lofra/changelog.gz; do
  cmp -s "$root/usr/$part" "$scratch/installed/$part" || fail "cmake --install gives another $part"
done
file "$scratch/installed/bin/lofra" | grep -q ', stripped' || fail "the installed lofra is not stripped"
echo "installed program: $(wc -c <"$scratch/installed/bin/lofra") bytes, stripped"
if command -v groff >/dev/null 2>&1; then
  for page in "$root"/usr/share/man/man1/lofra.1*; do
    case "$page" in *.gz) gzip -dc "$page" ;; *) cat "$page" ;; esac >"$scratch/lofra.1"
  done
  warnings=$(groff -man -ww -z -Tutf8 "$scratch/lofra.1" 2>&1)
  [ -z "$warnings" ] || fail "the installed manual page warns: $warnings"
fi

# A stream run of the installed program: names, C to continue, a key for the done screen.
work="$scratch/work"
mkdir "$work"
printf 'Apple\r\nbanana\r\n123\r\n\r\ncherry\r\n' >"$work/f1"
printf 'APPLE\r\nDate\r\nbanana split\r\n123\r\n42\r\ndATE\r\n\r\nCherry\r\n' >"$work/f2"
printf 'date\r\nbanana split\r\n42\r\ndate\r\n' >"$scratch/expected"
status=0
# shellcheck disable=SC2086
(cd "$work" && printf 'f1\rf2\rcx' | timeout 60 $runner "$root/usr/bin/lofra" >"$scratch/screens") ||
  status=$?
[ "$status" -eq 0 ] || { cat -v "$scratch/screens" >&2; fail "lofra exited with $status"; }
grep -q 'Done\.\.\.\.\.output file if not aborted = LOFRA\.LST' "$scratch/screens" ||
  { cat -v "$scratch/screens" >&2; fail "no closing screen in the output"; }
[ -f "$work/Lofra.lst" ] || { ls -a "$work" >&2; fail "no Lofra.lst"; }
cmp "$scratch/expected" "$work/Lofra.lst" ||
  { cat -v "$work/Lofra.lst" >&2; fail "Lofra.lst differs from the expected lines"; }
for entry in "$work"/* "$work"/.[!.]*; do
  [ -e "$entry" ] || continue
  case "${entry##*/}" in
    f1 | f2 | Lofra.lst) ;;
    *) fail "left behind after the run: ${entry##*/}" ;;
  esac
done

echo "package check passed: $(basename "$deb")"
