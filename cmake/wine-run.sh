#!/usr/bin/env bash
# Runs a Windows test program under wine, as CTest's cross-compiling emulator.
#
#   wine-run.sh WINE STATE_DIR PROGRAM [ARGUMENT...]
#   wine-run.sh WINE STATE_DIR --prepare
#
# WINE is wine's loader: wine64 runs 64-bit programs in a 64-bit prefix, wine (the 32-bit
# loader) runs 32-bit programs in a 32-bit prefix. Everything wine keeps lives in STATE_DIR
# inside the build tree: a prefix made once with `wineboot -i` and wine's null graphics driver
# (windows can be created without a display), and a few light slots beside it. A slot is a
# prefix of its own (its own registry and its own wineserver, hence its own named objects) that
# shares drive C: with the first one. Each run takes a free slot for as long as it lasts, so
# tests that run in parallel never meet each other's named objects, while the tests of one slot
# run one after the other.
#
# A slot's wineserver is started here, persistent, and only ever stopped here while the slot is
# held: a wineserver that stops by itself (wine's default once its last program has ended) goes
# through a shutdown of a second or two, and a program that starts in that window can be killed
# with it before it has printed anything. A slot left idle for ZEMCOM_WINE_IDLE_SECONDS (default
# 20) has its wineserver stopped in the background.
set -u

if [ $# -lt 3 ]; then
  echo "usage: $0 WINE STATE_DIR PROGRAM [ARGUMENT...] | --prepare" >&2
  exit 2
fi
wine=$1
state=$2
shift 2

slots=${ZEMCOM_WINE_SLOTS:-8}
idle_seconds=${ZEMCOM_WINE_IDLE_SECONDS:-20}
case ${wine##*/} in
  wine64*) arch=win64 ;;
  *) arch=win32 ;;
esac
# The server itself, not a wrapper script that may fix its persistence.
wine_dir=$(dirname "$wine")
wineserver=wineserver
for candidate in wineserver64 wineserver32 wineserver; do
  if [ -x "$wine_dir/$candidate" ]; then
    wineserver=$wine_dir/$candidate
    break
  fi
done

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
    WINEARCH=$arch WINEPREFIX="$state/prefix" "$wine" wineboot -i >>"$log" 2>&1 &&
      WINEPREFIX="$state/prefix" "$wine" reg add 'HKCU\Software\Wine\Drivers' \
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

# Stops the slot's wineserver and whatever still runs under it, and waits until it is gone.
stop_server() {
  WINEPREFIX="$1" "$wineserver" -k >/dev/null 2>&1
  WINEPREFIX="$1" "$wineserver" -w >/dev/null 2>&1
}

# In the background: once the slot has seen no run for the idle time, takes the slot and stops
# its wineserver, unless a run came in the meantime (its mark differs then).
stop_when_idle() {
  local slot=$1 lock=$2 mark=$3
  (
    sleep "$idle_seconds"
    exec 9>"$lock"
    flock -n 9 || exit 0
    [ "$(cat "$slot.run" 2>/dev/null)" = "$mark done" ] || exit 0
    stop_server "$slot"
  ) </dev/null >/dev/null 2>&1 8>&- 9>&- &
  disown $! 2>/dev/null
}

# Runs the program in one slot, which the caller holds. Its output goes through files of this
# run alone, not straight to our stdout and stderr: wine's own background processes inherit the
# output of the run that started them and keep it open for as long as they live. CTest would
# wait for them, and a file shared with later runs would hold their writes. tail streams the
# files while the program runs.
run_in_slot() {
  local slot=$1 lock=$2
  shift 2
  local mark="$$.$RANDOM.$(date +%s%N)"
  # A run that was ended from outside (a CTest time-out) may have left programs behind.
  if grep -q ' running$' "$slot.run" 2>/dev/null; then
    stop_server "$slot"
  fi
  echo "$mark running" >"$slot.run"
  # Starts the slot's server unless it runs; it answers at once when one does.
  WINEPREFIX="$slot" "$wineserver" -p </dev/null >/dev/null 2>&1 8>&- 9>&-

  local out err
  out=$(mktemp "$state/run.XXXXXX.stdout") || return 1
  err=${out%.stdout}.stderr
  local rc attempt
  for attempt in 1 2; do
    : >"$out"
    : >"$err"
    local started=$SECONDS
    exec 3<&0
    WINEPREFIX="$slot" "$wine" "$@" <&3 >"$out" 2>"$err" 3<&- 8>&- 9>&- &
    local program=$!
    exec 3<&-
    tail -q -n +1 -s 0.05 --pid=$program -f "$out" 9>&- &
    local stdout_tail=$!
    tail -q -n +1 -s 0.05 --pid=$program -f "$err" >&2 9>&- &
    local stderr_tail=$!
    wait $program
    rc=$?
    wait $stdout_tail $stderr_tail
    # Wine itself, now and then, fails to start a program in a slot whose server has just
    # started: it ends at once with code 1 and prints nothing, not even the first line that
    # each of our programs prints. That start is made once more, on a fresh server; a program
    # that ran and failed is never run again.
    if [ "$attempt" -eq 1 ] && [ "$rc" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] &&
       [ $((SECONDS - started)) -lt 5 ]; then
      echo "wine-run.sh: wine did not start $1 in ${slot##*/} (exit code $rc, nothing printed); once more" >&2
      stop_server "$slot"
      WINEPREFIX="$slot" "$wineserver" -p </dev/null >/dev/null 2>&1 8>&- 9>&-
      continue
    fi
    break
  done
  # A failure says how the program ended, also when it printed that it passed: an exit code
  # that is not the program's own (a crash after main, the wineserver going away) shows here.
  if [ "$rc" -ne 0 ]; then
    local printed="and printed nothing"
    [ -s "$out" ] || [ -s "$err" ] && printed="after printing the lines above"
    echo "wine-run.sh: $1 ended with exit code $rc in ${slot##*/} $printed" >&2
  fi
  rm -f "$out" "$err"
  echo "$mark done" >"$slot.run"
  stop_when_idle "$slot" "$lock" "$mark"
  return $rc
}

# Take the first free slot. The lock stays with this shell and is not passed on to wine, so a
# wineserver that lingers after the run does not keep the slot.
while :; do
  for ((i = 0; i < slots; i++)); do
    exec 9>"$state/slot-$i.lock"
    if flock -n 9; then
      run_in_slot "$state/slot-$i" "$state/slot-$i.lock" "$@"
      exit $?
    fi
    exec 9>&-
  done
  sleep 0.1
done
