#!/usr/bin/env bash
# Runs the demo: a host and a companion joined by the library, with a timeline of what crosses
# between them. Installs what is missing, builds the default preset's demo targets, then runs
# the demo host, which starts the companion through the library. --help tells the options.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/demo.sh [--user-objects] [--trace FILE] [--build-dir DIR] [--frames N] [--fps N]
                      [--turn-limit-ms MS] [--companion-wait S] [--commands N]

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
  --commands N        after the last frame, serve until N of the companion's requests are
                      answered (unless given, all that the demo companion sends: 203 for the
                      run's POI tap; none coming for 6 s ends the run anyway)
  --trace FILE        record the run with zemcom-inspect into FILE, a timeline for Perfetto's
                      UI, chrome://tracing or speedscope (docs/journal.md tells how to open it)
  --user-objects      run in your own objects directory (where every host and companion of
                      yours meets: ~/.zemcom, or $ZEMCOM_OBJECTS_DIR when you set it) instead
                      of one of the demo's own, so that zemcom-inspect --watch sees the demo;
                      the demo then refuses to start while another host of yours runs
  --version           print the version of the demo's host and exit (after building it)
  --build-dir DIR     run the demo already built in DIR (a build tree of any preset), and
                      install and build nothing
  -h, --help          print this help and exit, building nothing

Exit status: that of the demo host (build/default/tools/demo/demo_host --help lists it):
  0 the demo crossed and both sides kept the protocol, 1 the build failed, 3 the library is
  inert, 64 the command line is not valid, 69 no companion took part, 72 a part of the demo is
  missing, 75 another host runs in that objects directory, 76 a side broke a rule; and 73 when
  the trace could not be written.
EOF
}

own_objects=false
trace=""
build_dir=""
host_arguments=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --user-objects) own_objects=true ;;
    --trace | --build-dir)
      if [ $# -lt 2 ]; then
        echo "scripts/demo.sh: $1 needs a value" >&2
        exit 64
      fi
      # Relative to where the script was started from, not to the tree it changes into.
      value="$2"
      case "$value" in /*) ;; *) value="$PWD/$value" ;; esac
      if [ "$1" = --trace ]; then trace="$value"; else build_dir="$value"; fi
      shift
      ;;
    *) host_arguments+=("$1") ;;
  esac
  shift
done

cd "$(dirname "$0")/.."

log=$(mktemp)
objects=$(mktemp -d)
recorder=""
# A recorder still running when the script ends (an error, Ctrl-C) is ended by its process id.
trap '[ -n "$recorder" ] && kill "$recorder" 2>/dev/null; rm -rf "$log" "$objects"' EXIT

if [ -n "$build_dir" ]; then
  if [ ! -x "$build_dir/tools/demo/demo_host" ]; then
    echo "scripts/demo.sh: no demo built in $build_dir" >&2
    exit 1
  fi
else
  scripts/install-deps.sh
  build_dir=build/default
  targets=(demo_host)
  if "$own_objects" || [ -n "$trace" ]; then targets+=(zemcom-inspect); fi
  echo "Building the demo (build/default) ..."
  if ! { cmake --preset default && cmake --build --preset default --target "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
fi

if "$own_objects"; then
  echo "Watch it from another terminal: $build_dir/tools/inspect/zemcom-inspect --watch"
  echo "(--frames 900 lets the demo run for 30 s)"
else
  # An objects directory of its own (in a folder that only you may write), so that the demo
  # meets no other host or companion of yours.
  export ZEMCOM_OBJECTS_DIR="$objects/zemcom"
fi

if [ -n "$trace" ]; then
  # The recorder follows the journal before the host starts: it has made the trace file then.
  rm -f "$trace"
  "$build_dir/tools/inspect/zemcom-inspect" --events --trace "$trace" 2>"$log" &
  recorder=$!
  for _ in $(seq 300); do
    [ -e "$trace" ] && break
    if ! kill -0 "$recorder" 2>/dev/null; then
      cat "$log" >&2
      exit 73
    fi
    sleep 0.1
  done
fi

# The companion inherits the host's output; the pipe through cat keeps this script until the
# companion, too, has printed its last line and ended.
status=0
"$build_dir/tools/demo/demo_host" ${host_arguments[@]+"${host_arguments[@]}"} | cat || status=$?

if [ -n "$recorder" ]; then
  # Both sides have ended: Ctrl-C makes the recorder read what they wrote and close the file.
  kill -INT "$recorder"
  recorded=0
  wait "$recorder" || recorded=$?
  recorder=""
  if [ "$recorded" -ne 0 ]; then
    cat "$log" >&2
    [ "$status" -eq 0 ] && status=73
  else
    tail -n 1 "$log"
    echo "Open it in Perfetto's UI (ui.perfetto.dev), chrome://tracing or speedscope:"
    echo "docs/journal.md tells how."
  fi
fi
exit "$status"
