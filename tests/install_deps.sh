#!/bin/sh
# Installs the Debian packages the tests need when they are missing, if this user may (root, or
# sudo without a password); otherwise says what to install. Never fails the build by itself.
set -u

missing=""
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" || missing="$missing $1"; }
need libncurses-dev
need libgtest-dev
need libvterm-dev
need pkg-config
need strace
# Terminal types beyond ncurses-base's, whose key strings the tests send.
need ncurses-term
need kitty-terminfo
need foot-terminfo
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo="sudo -n"
else
  echo "The tests need:$missing (sudo apt-get install$missing); going on without them." >&2
  exit 0
fi
echo "Installing what the tests need:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
$sudo apt-get install -y -q $missing >/dev/null 2>&1 ||
  { $sudo apt-get update -q >/dev/null 2>&1 && $sudo apt-get install -y -q $missing >/dev/null 2>&1; } ||
  echo "Could not install$missing; going on without them." >&2
exit 0
