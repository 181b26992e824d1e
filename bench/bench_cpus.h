// The CPUs a benchmark was started on, and pinning to them: `taskset -c 12,13 <benchmark>`
// then chooses quiet CPUs of a shared machine for every case that pins.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <vector>

namespace zemcom::bench {

// The CPUs this process was started on, in order; asked on the first call, which must come
// before anything is pinned.
inline const std::vector<int>& startCpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> found;
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) found.push_back(cpu);
      }
    }
    return found;
  }();
  return cpus;
}

// Pins `thread` to the `index`-th of those CPUs, counted round them when there are fewer;
// false when it could not.
inline bool pinToStartCpu(pthread_t thread, std::size_t index) {
  const std::vector<int>& cpus = startCpus();
  if (cpus.empty()) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus[index % cpus.size()], &one);
  return pthread_setaffinity_np(thread, sizeof one, &one) == 0;
}

// Lets `thread` run on all of them again.
inline void unpin(pthread_t thread) {
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int cpu : startCpus()) CPU_SET(cpu, &all);
  pthread_setaffinity_np(thread, sizeof all, &all);
}

}  // namespace zemcom::bench
