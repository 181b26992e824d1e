#!/usr/bin/env bash
# Installs what is missing, builds the library and runs every test: the RelWithDebInfo build,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the instance-level tests
# under ThreadSanitizer, a short run of the libFuzzer targets, and ZEMCOM.dll cross-built with
# mingw-w64 for 64-bit and for 32-bit Windows, with its tests under wine64 and 32-bit wine, and
# the library cross-built for 32-bit ARM Linux, with its instance-level, ABI and process tests
# under qemu-user.
#   scripts/test.sh           all of that, as CI runs it
#   scripts/test.sh --quick   the RelWithDebInfo build only
#   scripts/test.sh --long    also the reliability suite on 32-bit ARM and every test on 64-bit
#                             ARM, under qemu-user (about 5 minutes more on two CPUs), and the
#                             larger configurations of the exchange's model (about 40 minutes
#                             more on two CPUs, up to 12 GB of memory for each of the two at once),
#                             and scripts/install.sh for Linux and Windows as an integrator runs it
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
[ "${1:-}" = "--long" ] || exit 0
cmake --workflow --preset linux-armhf-all
cmake --workflow --preset linux-aarch64-all
ctest --test-dir build/default -C long -L 'model-long|package' -j 2 --output-on-failure
ctest --test-dir build/windows -C long -L package --output-on-failure
