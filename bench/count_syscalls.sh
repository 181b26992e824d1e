#!/usr/bin/env bash
# Counts the system calls of each fast path with strace: the calls of N operations minus those
# of a run with no operation.
#   bench/count_syscalls.sh <build-dir>
set -euo pipefail
probe="${1:-build/default}/bench/syscall_probe"
n=100000
calls() { strace -f -c -o /dev/stdout "$probe" "$@" | awk '/ total$/ {print $4; exit}'; }
for op in event-set event-set-wait mutex-lock-unlock host-paint journal-off journal-on; do
  base=$(calls "$op" 0)
  many=$(calls "$op" "$n")
  echo "$op: $((many - base)) system calls for $n operations"
done
# The host's paint call inside a sandbox that refuses process_vm_readv and memfd_create.
base=$(calls host-paint 0 sandboxed)
many=$(calls host-paint "$n" sandboxed)
echo "host-paint under the seccomp filter: $((many - base)) system calls for $n operations"
# Round trips between two threads on one CPU, both sides counted: each wakes a waiter, so here
# the figure to watch is the calls per round trip, not zero. Fewer of them: under strace each
# call costs tens of microseconds.
trips=20000
for op in event-handover paint-turn command-round-trip; do
  base=$(calls "$op" 0)
  many=$(calls "$op" "$trips")
  awk -v op="$op" -v d="$((many - base))" -v n="$trips" \
    'BEGIN { printf "%s: %d system calls for %d round trips (%.2f each)\n", op, d, n, d / n }'
done
