// The platform's fast paths: an event set with nobody waiting, a set followed by the wait that
// takes it, and an uncontended lock and unlock of the named mutex. None of them should enter
// the kernel; syscall_probe counts that with strace (see README.md). Then a set that hands the
// signal to a sleeping waiter, as every paint turn and request does twice, and the fault-safe
// read of a frame record (81 bytes), beside the mechanisms it was chosen from, each on its own,
// and the copy of a snapshot (3184 bytes) out of the block, beside a plain memcpy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "bench_cpus.h"
#include "bench_objects.h"
#include "platform/platform.h"
#include "state/block_access.h"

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

// One round trip between two threads over two events: each set finds the other thread
// counted in its wait (or on its way there) and hands the signal over, releasing the slot and
// waking its futex. `one_cpu:1` runs both threads on one CPU, `one_cpu:0` on two.
void EventHandOverRoundTrip(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  Event ping = std::move(*Event::open(objects(), "BenchPing"));
  Event pong = std::move(*Event::open(objects(), "BenchPong"));
  zemcom::bench::pinToStartCpu(pthread_self(), 0);
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    while (ping.wait(Milliseconds(1000)) == WaitResult::signalled &&
           !stop.load(std::memory_order_acquire)) {
      pong.set();
    }
  });
  zemcom::bench::pinToStartCpu(peer.native_handle(), oneCpu ? 0 : 1);
  bool answered = true;
  for (auto _ : state) {
    ping.set();
    answered = answered && pong.wait(Milliseconds(1000)) == WaitResult::signalled;
  }
  stop.store(true, std::memory_order_release);
  ping.set();
  peer.join();
  pong.reset();
  zemcom::bench::unpin(pthread_self());
  if (!answered) state.SkipWithError("a set did not reach its waiter within 1000 ms");
}
BENCHMARK(EventHandOverRoundTrip)->ArgName("one_cpu")->Arg(0)->Arg(1)->UseRealTime();

// A frame record to read and the place it is read into.
struct FrameRecord {
  unsigned char source[81];
  unsigned char copy[81];
  FrameRecord() { std::memset(source, 7, sizeof source); }
};

void FaultSafeRead(benchmark::State& state) {
  FrameRecord record;
  auto& [source, copy] = record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(faultSafeRead(copy, source, sizeof copy));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FaultSafeRead);

// Candidate: the kernel copies from this process to itself (pins the pages of both sides).
void CandidateProcessVmReadv(benchmark::State& state) {
  FrameRecord record;
  auto& [source, copy] = record;
  const pid_t self = ::getpid();
  for (auto _ : state) {
    iovec local{copy, sizeof copy};
    iovec remote{source, sizeof source};
    benchmark::DoNotOptimize(::process_vm_readv(self, &local, 1, &remote, 1, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CandidateProcessVmReadv);

// Candidate: write into a pipe (EFAULT instead of a fault), read it back.
void CandidatePipeWriteRead(benchmark::State& state) {
  FrameRecord record;
  auto& [source, copy] = record;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    state.SkipWithError("pipe2");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fds[1], source, sizeof source));
    benchmark::DoNotOptimize(::read(fds[0], copy, sizeof copy));
    benchmark::ClobberMemory();
  }
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(CandidatePipeWriteRead);

// Candidate: pwrite into a memory file that is also mapped, copy out of the mapping.
void CandidateMemfdPwrite(benchmark::State& state) {
  FrameRecord record;
  auto& [source, copy] = record;
  const int fd = ::memfd_create("bench", MFD_CLOEXEC);
  void* area = MAP_FAILED;
  if (fd >= 0 && ::ftruncate(fd, 4096) == 0) {
    area = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  }
  if (area == MAP_FAILED) {
    state.SkipWithError("memfd");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pwrite(fd, source, sizeof source, 0));
    std::memcpy(copy, area, sizeof copy);
    benchmark::ClobberMemory();
  }
  ::munmap(area, 4096);
  ::close(fd);
}
BENCHMARK(CandidateMemfdPwrite);

// Candidate: the kernel copies from this process to itself the other way round (the source
// read as this process's own memory, the destination's pages pinned).
void CandidateProcessVmWritev(benchmark::State& state) {
  FrameRecord record;
  auto& [source, copy] = record;
  const pid_t self = ::getpid();
  for (auto _ : state) {
    iovec local{source, sizeof source};
    iovec remote{copy, sizeof copy};
    benchmark::DoNotOptimize(::process_vm_writev(self, &local, 1, &remote, 1, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CandidateProcessVmWritev);

// Candidate: pwrite of the record into the process's own memory file, at the destination.
void CandidateProcSelfMem(benchmark::State& state) {
  FrameRecord record;
  auto& [source, copy] = record;
  const int fd = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("/proc/self/mem");
    return;
  }
  const auto at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(copy));
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pwrite(fd, source, sizeof source, at));
    benchmark::ClobberMemory();
  }
  ::close(fd);
}
BENCHMARK(CandidateProcSelfMem);

// The companion's snapshot: the whole block copied into the caller's record without tearing a
// field (both 16-aligned, as a fresh mapping and a local record are), and a plain memcpy of the
// same bytes, which promises nothing about tearing, as the floor.
struct SnapshotRecords {
  alignas(64) StatusBlock block{};
  alignas(64) StatusBlock snapshot{};
};

void SnapshotCopy(benchmark::State& state) {
  SnapshotRecords records;
  benchmark::DoNotOptimize(&records);
  for (auto _ : state) {
    zemcom::copyShared(&records.snapshot, &records.block, sizeof(StatusBlock));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SnapshotCopy);

void SnapshotMemcpy(benchmark::State& state) {
  SnapshotRecords records;
  benchmark::DoNotOptimize(&records);
  for (auto _ : state) {
    std::memcpy(&records.snapshot, &records.block, sizeof(StatusBlock));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SnapshotMemcpy);

}  // namespace

BENCHMARK_MAIN();
