#!/usr/bin/env bash
# Makes a sysroot for one foreign Debian architecture: the C and C++ run-time libraries and the
# libraries the build and the tests link (GoogleTest, libvterm, libtinfo with term.h), taken from
# the archive with apt-get download and unpacked with dpkg-deb -x. Nothing is installed on the
# machine and dpkg's own architectures are left alone: the package lists of that architecture are
# kept in a private apt state beside the sysroot, so the host's libc6 and the archive's libc6:ARCH
# never have to be of one version.
# Usage: .ci/cross.sh ARCH DIR    (ARCH: arm64, s390x or i386; the sysroot is DIR/ARCH)
set -euo pipefail

arch=${1:?usage: cross.sh ARCH DIR}
top=$(mkdir -p "${2:?usage: cross.sh ARCH DIR}" && cd "$2" && pwd)
root="$top/$arch"
state="$top/apt-$arch"
packages=(libc6 libstdc++6 libgcc-s1 libgtest-dev libvterm0 libvterm-dev libtinfo6
  libncurses6 libncursesw6 libncurses-dev)

if [ -f "$root/.complete" ]; then
  echo "sysroot for $arch: $root (already made)"
  exit 0
fi
rm -rf "$root" "$state"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$root"
: >"$state/status"
# The host's sources and keys, this architecture only, and a status of its own: apt sees no
# installed package, so it has nothing to reconcile with the host's.
apt_options=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
  -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" -o "Dir::State::Status=$state/status"
  -o "Dir::Cache=$state/cache" -o "Debug::NoLocking=1" -o "Acquire::Languages=none"
  -o "APT::Get::List-Cleanup=0")
apt-get "${apt_options[@]}" -q update >"$state/update.log" 2>&1 ||
  { cat "$state/update.log" >&2; echo "cross.sh: apt-get update for $arch failed" >&2; exit 1; }
(cd "$state/debs" && apt-get "${apt_options[@]}" -q download "${packages[@]/%/:$arch}") \
  >"$state/download.log" 2>&1 ||
  { cat "$state/download.log" >&2; echo "cross.sh: apt-get download for $arch failed" >&2; exit 1; }
# Beside the sysroot, a dpkg database of its own that lists these packages as installed there
# (their files under the sysroot's path, their symbols and shlibs files), so that dpkg-shlibdeps
# can tell a package built here which versions of them it needs.
admin="$root-dpkg"
rm -rf "$admin"
mkdir -p "$admin/info" "$admin/updates" "$state/control"
echo 1 >"$admin/info/format"
printf '%s\n' "$(dpkg --print-architecture)" "$arch" >"$admin/arch"
: >"$admin/status"
for deb in "$state"/debs/*.deb; do
  dpkg-deb -x "$deb" "$root"
  package=$(dpkg-deb -f "$deb" Package)
  rm -rf "$state/control" && dpkg-deb -e "$deb" "$state/control"
  for part in symbols shlibs; do
    if [ -f "$state/control/$part" ]; then cp "$state/control/$part" "$admin/info/$package:$arch.$part"; fi
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e "s|^\./|$root/|" -e 's|/$||' |
    grep -v "^\.\?$" >"$admin/info/$package:$arch.list"
  printf 'Package: %s\nStatus: install ok installed\nArchitecture: %s\nMulti-Arch: same\nVersion: %s\nMaintainer: -\nDescription: -\n\n' \
    "$package" "$arch" "$(dpkg-deb -f "$deb" Version)" >>"$admin/status"
done
# Debian's -dev links are absolute (libtinfo.so -> /lib/...); inside a sysroot they must point
# within it, or the linker finds the host's library: made relative, the sysroot can move.
find "$root" -type l -lname '/*' | while read -r link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done
rm -rf "$state/cache" "$state/lists"
touch "$root/.complete"
echo "sysroot for $arch: $root ($(cd "$state/debs" && ls | sed 's/_.*//' | tr '\n' ' '))"
