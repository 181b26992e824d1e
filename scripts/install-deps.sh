#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing. The 32-bit
# Windows leg runs under 32-bit wine, which Debian ships for the i386 architecture: that
# architecture is added to dpkg first. The trace viewer's test runs speedscope (from the npm
# registry, installed by the test from tests/viewer/package-lock.json) in headless Chromium.
#   scripts/install-deps.sh                      everything: every build and every test
#   scripts/install-deps.sh --package            what building the Linux package needs
#   scripts/install-deps.sh --package-windows    ... the 64-bit Windows package
#   scripts/install-deps.sh --package-windows32  ... the 32-bit Windows package
set -euo pipefail
package_linux=(cmake make g++ pkg-config libcli11-dev systemtap-sdt-dev)
package_windows=(cmake make g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64)
package_windows32=(cmake make g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686)
case "${1:-}" in
  --package) packages=("${package_linux[@]}") ;;
  --package-windows) packages=("${package_windows[@]}") ;;
  --package-windows32) packages=("${package_windows32[@]}") ;;
  "")
    packages=(
      cmake make g++ pkg-config groff-base
      libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev libseccomp-dev
      nlohmann-json3-dev spin libboost-dev
      systemtap-sdt-dev
      strace clang libclang-rt-14-dev clang-format clang-tidy
      g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 wine64 wine
      g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386
      g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
      chromium
    )
    ;;
  *)
    echo "install-deps.sh: unknown option $1" >&2
    exit 64
    ;;
esac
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
