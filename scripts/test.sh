#!/usr/bin/env bash
# Installs what is missing, builds the library and runs every test: the RelWithDebInfo build,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the instance-level tests
# under ThreadSanitizer, a short run of the libFuzzer targets, and ZEMCOM.dll cross-built with
# mingw-w64 for 64-bit and for 32-bit Windows, with its tests under wine64 and 32-bit wine, and
# the library cross-built for 32- and 64-bit ARM Linux, with its tests under qemu-user.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   the RelWithDebInfo build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset default
[ "${1:-}" = "--quick" ] && exit 0
cmake --workflow --preset asan
cmake --workflow --preset tsan
cmake --workflow --preset fuzz
cmake --workflow --preset windows
cmake --workflow --preset windows32
cmake --workflow --preset linux-armhf
cmake --workflow --preset linux-aarch64
