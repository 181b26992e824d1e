#!/usr/bin/env bash
# Runs a Windows test program under wine64, as CTest's cross-compiling emulator.
#
#   wine-run.sh WINE64 STATE_DIR PROGRAM [ARGUMENT...]
#   wine-run.sh WINE64 STATE_DIR --prepare
#
# Everything wine keeps lives in STATE_DIR inside the build tree: a prefix made once with
# `wineboot -i` and wine's null graphics driver (windows can be created without a display),
# and a few light slots beside it. A slot is a prefix of its own (its own registry and its own
# wineserver, hence its own named objects) that shares drive C: with the first one. Each run
# takes a free slot for as long as it lasts, so tests that run in parallel never meet each
# other's named objects, while the tests of one slot run one after the other.
set -u

if [ $# -lt 3 ]; then
  echo "usage: $0 WINE64 STATE_DIR PROGRAM [ARGUMENT...] | --prepare" >&2
  exit 2
fi
wine64=$1
state=$2
shift 2

slots=${ZEMCOM_WINE_SLOTS:-8}
wineserver=$(dirname "$wine64")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

export WINEDEBUG=-all
# No Mono or Gecko: nothing to install, nothing to download.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

prepare() {
  mkdir -p "$state" || return 1
  exec 8>"$state/prepare.lock"
  flock 8 || return 1
  if [ ! -e "$state/ready" ]; then
    rm -rf "$state/prefix" "$state"/slot-*
    local log="$state/prepare.log"
    : >"$log"
    WINEPREFIX="$state/prefix" "$wine64" wineboot -i >>"$log" 2>&1 &&
      WINEPREFIX="$state/prefix" "$wine64" reg add 'HKCU\Software\Wine\Drivers' \
        /v Graphics /t REG_SZ /d null /f >>"$log" 2>&1 &&
      # The registry reaches its files when the prefix's wineserver ends.
      WINEPREFIX="$state/prefix" "$wineserver" -w >>"$log" 2>&1 &&
      grep -q '"Graphics"="null"' "$state/prefix/user.reg" || {
      echo "wine-run.sh: cannot prepare the wine prefix in $state (see $log)" >&2
      exec 8>&-
      return 1
    }
    local i
    for ((i = 0; i < slots; i++)); do
      local slot="$state/slot-$i"
      mkdir -p "$slot" &&
        cp -a "$state/prefix"/*.reg "$state/prefix/.update-timestamp" "$state/prefix/dosdevices" \
          "$slot/" &&
        ln -sfn ../prefix/drive_c "$slot/drive_c" || {
        exec 8>&-
        return 1
      }
    done
    touch "$state/ready"
  fi
  exec 8>&-
}

if [ "$1" = "--prepare" ]; then
  prepare
  exit $?
fi

[ -e "$state/ready" ] || prepare || exit 1

# Runs the program in one slot. Its output goes through files, not straight to our stdout and
# stderr: when a run starts the slot's wineserver and wine's own background processes, those
# inherit the run's output and keep it open until they end, seconds later. CTest would wait for
# them. A file that they keep open blocks nobody; tail streams it while the program runs.
run_in_slot() {
  local slot=$1
  shift
  local out="$slot.stdout" err="$slot.stderr"
  : >"$out"
  : >"$err"
  exec 3<&0
  WINEPREFIX="$slot" "$wine64" "$@" <&3 >"$out" 2>"$err" 3<&- 9>&- &
  local program=$!
  exec 3<&-
  tail -q -n +1 -s 0.05 --pid=$program -f "$out" 9>&- &
  local stdout_tail=$!
  tail -q -n +1 -s 0.05 --pid=$program -f "$err" >&2 9>&- &
  local stderr_tail=$!
  wait $program
  local rc=$?
  wait $stdout_tail $stderr_tail
  return $rc
}

# Take the first free slot. The lock stays with this shell and is not passed on to wine, so a
# wineserver that lingers after the run does not keep the slot.
while :; do
  for ((i = 0; i < slots; i++)); do
    exec 9>"$state/slot-$i.lock"
    if flock -n 9; then
      run_in_slot "$state/slot-$i" "$@"
      exit $?
    fi
    exec 9>&-
  done
  sleep 0.1
done
