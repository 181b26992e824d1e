#!/usr/bin/env bash
# Runs the demo: a host and a companion joined by the library, with a timeline of what crosses
# between them. Installs what is missing, builds the default preset's demo targets, then runs
# the demo host, which starts the companion through the library. --help tells the options.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/demo.sh [--user-objects] [--frames N] [--fps N] [--turn-limit-ms MS]
                      [--companion-wait S]

Builds the demo (build/default) and runs it: the demo host starts the demo companion through
the library, hands it frames, taps and positions, serves its requests, and both print what
crossed between them and whether the other side kept the protocol (both are zemcom-sim, see
docs/sim.md).

Options:
  --frames N          frames to draw, 30 or more (150 unless given)
  --fps N             frames per second, 1 to 1000 (30 unless given)
  --turn-limit-ms MS  a companion turn longer than this breaks a rule (1000 unless given; a
                      machine busy with other work may need more)
  --companion-wait S  seconds to wait for the companion to take part (10 unless given)
  --user-objects      run in your own objects directory (where every host and companion of
                      yours meets: ~/.zemcom, or $ZEMCOM_OBJECTS_DIR when you set it) instead
                      of one of the demo's own, so that zemcom-inspect --watch sees the demo;
                      the demo then refuses to start while another host of yours runs
  --version           print the version of the demo's host and exit (after building it)
  -h, --help          print this help and exit, building nothing

Exit status: that of the demo host (build/default/tools/demo/demo_host --help lists it):
  0 the demo crossed and both sides kept the protocol, 1 the build failed, 3 the library is
  inert, 64 the command line is not valid, 69 no companion took part, 72 a part of the demo is
  missing, 75 another host runs in that objects directory, 76 a side broke a rule.
EOF
}

own_objects=false
host_arguments=()
for argument in "$@"; do
  case "$argument" in
    -h | --help)
      usage
      exit 0
      ;;
    --user-objects) own_objects=true ;;
    *) host_arguments+=("$argument") ;;
  esac
done

cd "$(dirname "$0")/.."
scripts/install-deps.sh

log=$(mktemp)
objects=$(mktemp -d)
trap 'rm -rf "$log" "$objects"' EXIT

targets=(demo_host)
"$own_objects" && targets+=(zemcom-inspect)
echo "Building the demo (build/default) ..."
if ! { cmake --preset default && cmake --build --preset default --target "${targets[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

if "$own_objects"; then
  echo "Watch it from another terminal: build/default/tools/inspect/zemcom-inspect --watch"
  echo "(--frames 900 lets the demo run for 30 s)"
else
  # An objects directory of its own (in a folder that only you may write), so that the demo
  # meets no other host or companion of yours.
  export ZEMCOM_OBJECTS_DIR="$objects/zemcom"
fi
# The companion inherits the host's output; the pipe through cat keeps this script until the
# companion, too, has printed its last line and ended.
build/default/tools/demo/demo_host ${host_arguments[@]+"${host_arguments[@]}"} | cat
