#!/usr/bin/env bash
# Runs the demo: a host and a companion joined by the library, with a timeline of what crosses
# between them. Installs what is missing, builds the default preset's demo targets, then runs
# the demo host, which starts the companion through the library.
#   scripts/demo.sh                 150 frames at 30 frames/s (5 s)
#   scripts/demo.sh --frames 600    a longer run; --fps N sets the rate; --help for all options
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

log=$(mktemp)
runtime=$(mktemp -d)
trap 'rm -rf "$log" "$runtime"' EXIT

echo "Building the demo (build/default) ..."
if ! { cmake --preset default && cmake --build --preset default --target demo_host; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

# A runtime directory of its own, so that the demo meets no other host or companion of yours.
# The companion inherits the host's output; the pipe through cat keeps this script until the
# companion, too, has printed its last line and ended.
XDG_RUNTIME_DIR="$runtime" build/default/tools/demo/demo_host "$@" | cat
