// The platform's fast paths: an event set with nobody waiting, a set followed by the wait that
// takes it, and an uncontended lock and unlock of the named mutex. None of them should enter
// the kernel; syscall_probe counts that with strace (see README.md).
#include <benchmark/benchmark.h>

#include "bench_objects.h"
#include "platform.h"

namespace {

using namespace zemcom::platform;

ObjectNamespace& objects() {
  static ObjectNamespace ns = [] {
    zemcom::bench::isolateObjects();
    return std::move(*ObjectNamespace::openDefault());
  }();
  return ns;
}

void EventSetNoWaiter(benchmark::State& state) {
  Event event = std::move(*Event::open(objects(), "BenchEvent"));
  for (auto _ : state) event.set();
}
BENCHMARK(EventSetNoWaiter);

void EventSetThenWait(benchmark::State& state) {
  Event event = std::move(*Event::open(objects(), "BenchEvent"));
  for (auto _ : state) {
    event.set();
    benchmark::DoNotOptimize(event.wait(Milliseconds(0)));
  }
}
BENCHMARK(EventSetThenWait);

void MutexLockUnlockUncontended(benchmark::State& state) {
  NamedMutex mutex = std::move(*NamedMutex::open(objects(), "BenchMutex"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(mutex.lock(Milliseconds(15)));
    mutex.unlock();
  }
}
BENCHMARK(MutexLockUnlockUncontended);

}  // namespace

BENCHMARK_MAIN();
