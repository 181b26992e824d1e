#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing. The 32-bit
# Windows leg runs under 32-bit wine, which Debian ships for the i386 architecture: that
# architecture is added to dpkg first. The trace viewer's test runs speedscope (from the npm
# registry, installed by the test from tests/viewer/package-lock.json) in headless Chromium.
set -euo pipefail
packages=(
  cmake make g++ pkg-config groff-base
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev libseccomp-dev
  nlohmann-json3-dev spin
  systemtap-sdt-dev
  strace clang libclang-rt-14-dev clang-format clang-tidy
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 wine64 wine
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386
  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
  chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm from Debian, unless the commands are there already (from another package of
# Node.js, which Debian's npm would conflict with).
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
