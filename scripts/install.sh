#!/usr/bin/env bash
# Builds the package without the tests and installs it, for a host or a companion that builds
# against it: the headers, the libraries, the CMake and pkg-config packages, the documentation
# with the examples, and on Linux zemcom-inspect and zemcom-sim with their manual pages.
# Installs the Debian packages the build needs first. --help tells the options.
set -euo pipefail

usage() {
  cat <<'HELP'
Usage: scripts/install.sh [--windows | --windows32] [--build-dir DIR] PREFIX

Builds the package (Release, no tests, no benchmarks) in a build folder of its own and installs
it into PREFIX, for example /opt/zemcom or $HOME/.local.

Options:
  --windows          the 64-bit Windows package (ZEMCOM.dll), cross-built with mingw-w64
  --windows32        the 32-bit Windows package
  --build-dir DIR    build there (build/package, build/package-windows or
                     build/package-windows32 unless given)
  -h, --help         print this help and exit

A build tree of the other presets (build/default after scripts/test.sh) installs as well:
cmake --install build/default --prefix PREFIX. After scripts/demo.sh it does not: the demo
builds only what it runs.

Exit status: 0 installed, 1 the build or the install failed, 64 the command line is not valid.
HELP
}

preset=package
deps=--package
build_dir=
prefix=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --windows) preset=package-windows deps=--package-windows ;;
    --windows32) preset=package-windows32 deps=--package-windows32 ;;
    --build-dir)
      [ $# -ge 2 ] || { echo "install.sh: --build-dir needs a folder" >&2; exit 64; }
      build_dir=$2
      shift
      ;;
    -*)
      echo "install.sh: unknown option $1 (--help tells the options)" >&2
      exit 64
      ;;
    *)
      [ -z "$prefix" ] || { echo "install.sh: one PREFIX only" >&2; exit 64; }
      prefix=$1
      ;;
  esac
  shift
done
if [ -z "$prefix" ]; then
  echo "install.sh: no PREFIX given (--help tells the options)" >&2
  exit 64
fi
# Relative to where the script was started, as the user meant it.
case "$prefix" in /*) ;; *) prefix=$PWD/$prefix ;; esac
case "$build_dir" in "" | /*) ;; *) build_dir=$PWD/$build_dir ;; esac

cd "$(dirname "$0")/.."
scripts/install-deps.sh "$deps"
# As many compiler jobs as processors, unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
configure=(cmake --preset "$preset")
build=(cmake --build --preset "$preset")
[ -n "$build_dir" ] && configure+=(-B "$build_dir")
[ -n "$build_dir" ] || build_dir=build/$preset
# The build preset builds in its preset's folder; a folder of one's own is built directly.
[ "$build_dir" = "build/$preset" ] || build=(cmake --build "$build_dir")
"${configure[@]}"
"${build[@]}"
cmake --install "$build_dir" --prefix "$prefix"
echo "zemcom installed in $prefix"
