#!/usr/bin/env bash
# Where the time of a paint turn goes: samples exchange_bench's cases with perf (the software
# clock event, which works without a hardware counter, as in a VM) and splits the samples of
# both processes into the parts of the turn, by the innermost frame and the kernel's call
# chain. Prints, per case, each part's share of the samples outside the timing harness.
#   bench/turn_profile.sh <build-dir> [case ...]
# The cases default to the one-CPU paint turns (library, floor, Boost peer) and the host paint
# call without a companion. Needs perf; run it pinned to quiet CPUs (taskset -c 12,13 ...).
set -euo pipefail
bench="${1:-build/default}/bench/exchange_bench"
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(BM_PaintTurn/one_cpu:1 BM_FloorPaintTurn/one_cpu:1
  BM_BoostPaintTurn/one_cpu:1 BM_HostPaintWithoutCompanion)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One sample per paragraph of `perf script`: innermost frame first.
parts() {
  awk '
    function has(pattern) { return chain ~ pattern }
    function part(   leaf, dso) {
      leaf = sym[1]; dso = lib[1]
      if (has("__x64_sys_pwrite64") || leaf == "__libc_pwrite") return "fault-safe read: pwrite64 into the memory file"
      if (dso ~ /kallsyms/) {
        if (has("(^| )(__schedule|schedule)( |$)")) return "context switch (sleep in a wait, or preemption on return from a wake)"
        if (has("futex_wake|wake_up_q|try_to_wake_up")) return "futex wake (kernel)"
        if (has("hrtimer")) return "timed waits: hrtimer set and cancelled (kernel)"
        if (has("futex")) return "futex wait set-up: key, hash, queue (kernel)"
        if (has("do_syscall_64|entry_SYSCALL|exit_to_user|rseq")) return "system call entry and exit"
        return "kernel, other (interrupts, ticks)"
      }
      # Samples taken while the kernel had interrupts off land on the instruction after the
      # system call: the user side of entry and exit.
      if (leaf ~ /^(syscall|__futex_abstimed_wait_common|sem_post.*|__new_sem_wait_slow.*|__lll_lock_wake.*)$/) return "system call entry and exit"
      if (dso ~ /exchange_bench|libbenchmark/ || leaf ~ /introsort|__sort|insertion_sort/) return "harness: timing and sorting"
      if (leaf ~ /clock_gettime|steady_clock/) return "clock reads (the harness: two per call; each timed wait: one)"
      if (leaf ~ /__offtime|__tz_convert|__tzfile|gmtime|posix_time|gettimeofday/) return "Boost: the system clock read and converted for each timed wait"
      if (leaf ~ /copyShared|copyWide/) return "block copies out of line (the snapshot; the frame into the block)"
      if (leaf ~ /companionPaintFinishedGiveNext/) return "companion call body: counter, journal checks, snapshot copy"
      if (leaf ~ /faultSafeRead/) return "fault-safe read: user side"
      if (leaf ~ /Event::|waitForSignal|handOver|takeSignal|setEvent|resetEvent/) return "event bookkeeping"
      if (leaf ~ /[Mm]utex|ListLock/) return "list lock"
      if (leaf ~ /memmove|memcpy/) return "copies (memcpy)"
      if (leaf ~ /hostPaint|HX_Start/) return "host call body: counter, frame copy, journal checks"
      if (leaf ~ /Call::|Participation|TARVEX_|paintCall/) return "call bookkeeping (running calls, participants)"
      if (leaf ~ /sem_trywait|sem_timedwait|sem_wait/) return "semaphores (user side)"
      return "other: " leaf
    }
    BEGIN { RS = ""; FS = "\n" }
    {
      n = 0; chain = " "
      for (i = 2; i <= NF; ++i) {
        if (match($i, /^[ \t]*[0-9a-f]+ /) == 0) continue
        rest = substr($i, RLENGTH + 1)
        p = match(rest, / \([^()]*\)$/)
        if (p == 0) continue
        ++n; sym[n] = substr(rest, 1, p - 1); sub(/\+0x[0-9a-f]+$/, "", sym[n])
        lib[n] = substr(rest, p + 2, length(rest) - p - 2); chain = chain sym[n] " "
      }
      if (n == 0) next
      name = part(); ++count[name]; ++total
      if (name ~ /^harness/) ++harness
    }
    END {
      printf "%d samples, %d of them in the harness\n", total, harness
      for (name in count) if (name !~ /^harness/ && count[name] * 1000 >= total - harness)
        printf "%6.1f %%  %s\n", 100 * count[name] / (total - harness), name | "sort -rn"
      close("sort -rn")
    }'
}

for c in "${cases[@]}"; do
  data="$work/$(echo "$c" | tr -c 'A-Za-z0-9\n' _).data"
  echo "== $c"
  perf record -q -e cpu-clock -F 5000 -g -o "$data" -- "$bench" --benchmark_filter="^$c(/|\$)" \
    --benchmark_repetitions=6 --benchmark_report_aggregates_only=true 2>&1 | grep _median || true
  perf script -i "$data" -F tid,ip,sym,dso 2>/dev/null | parts
done
