// The paint turn and the command round trip between two processes, side by side with three
// anchors measured in the same run: a raw futex ping-pong over shared memory (the kernel
// wake-up floor), an eventfd ping-pong and a spin ping-pong on shared words (the cache-line
// floor). Each runs with the two processes on different CPUs and on one CPU.
//
// Every iteration is one round trip (two wake-ups) timed on its own; the cases report the
// median and the 99th percentile in microseconds, and the library cases their ratio to the
// futex ping-pong of the same placement.
//
// The library is loaded with dlopen after ZEMCOM_OBJECTS_DIR points at a private directory, so
// the run meets no other user of the named objects. The peer of each case is a child forked
// from the benchmark process; it shares the named objects through the inherited mappings,
// exactly as a process that opened them by name.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_cpus.h"

namespace {

// ---- The library, through its exported symbols ---------------------------------------------

struct Library {
  decltype(&HX_StartExternalPaintNow_V01) hostPaint = nullptr;
  decltype(&TARVEX_PaintFinishedGiveNext_V01) companionPaint = nullptr;
  decltype(&HX_CommandHandler) commandHandler = nullptr;
  decltype(&PLUGIN_RefreshMap) refreshMap = nullptr;
  decltype(&TARVEX_GetStatus_V01) getStatus = nullptr;
};

Library& library() {
  static Library lib = [] {
    char dir[] = "/tmp/zemcom-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    ::setenv("ZEMCOM_OBJECTS_DIR", (std::string(dir) + "/zemcom").c_str(), 1);
    void* handle = ::dlopen(ZEMCOM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "%s\n", ::dlerror());
      std::abort();
    }
    Library l;
    auto get = [handle](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      if (fn == nullptr) std::abort();
    };
    get(l.hostPaint, "HX_StartExternalPaintNow_V01");
    get(l.companionPaint, "TARVEX_PaintFinishedGiveNext_V01");
    get(l.commandHandler, "HX_CommandHandler");
    get(l.refreshMap, "PLUGIN_RefreshMap");
    get(l.getStatus, "TARVEX_GetStatus_V01");
    return l;
  }();
  return lib;
}

// ---- Placement, peers and statistics -------------------------------------------------------

// The first two CPUs the benchmark was started on (`taskset -c 12,13` picks quiet ones): the
// benchmark process runs on the first, its peer on the second or, for one CPU, on the first.
int startCpu(std::size_t index) {
  const std::vector<int>& cpus = zemcom::bench::startCpus();
  if (cpus.size() < 2) {
    (void)std::fprintf(stderr, "exchange_bench needs two CPUs to run on\n");
    std::abort();
  }
  return cpus[index];
}
const int kHereCpu = startCpu(0);
int otherCpu(bool oneCpu) { return oneCpu ? kHereCpu : startCpu(1); }

void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) std::abort();
}

// A peer process running `loop` pinned to `cpu`, killed when the case ends.
class Peer {
 public:
  template <typename Loop>
  Peer(int cpu, Loop loop) {
    pid_ = ::fork();
    if (pid_ == 0) {
      pinTo(cpu);
      loop();
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // in its wait by now
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Memory shared with the peer, set up before the fork.
template <typename T>
T* sharedWords() {
  void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  return new (memory) T{};
}

std::map<std::string, double>& futexMedians() {
  static std::map<std::string, double> medians;
  return medians;
}

using Clock = std::chrono::steady_clock;

// Times each round trip and reports median and 99th percentile (µs), and for the library
// cases the ratio to the futex ping-pong of the same placement.
template <typename RoundTrip>
void measure(benchmark::State& state, const char* anchorKey, bool isFutexAnchor,
             RoundTrip roundTrip) {
  for (int i = 0; i < 200; ++i) roundTrip();  // warm-up
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    roundTrip();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  std::sort(samples.begin(), samples.end());
  const double p50 = samples[samples.size() / 2];
  const double p99 = samples[samples.size() * 99 / 100];
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  auto& anchors = futexMedians();
  const std::string p50Key = std::string(anchorKey) + "/p50";
  const std::string p99Key = std::string(anchorKey) + "/p99";
  if (isFutexAnchor) {
    anchors[p50Key] = p50;
    anchors[p99Key] = p99;
  } else if (anchors.count(p50Key) != 0) {
    state.counters["x_futex_p50"] = p50 / anchors[p50Key];
    state.counters["x_futex_p99"] = p99 / anchors[p99Key];
  }
}

const char* placementKey(bool oneCpu) { return oneCpu ? "one_cpu" : "two_cpus"; }

// ---- Anchors -------------------------------------------------------------------------------

long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, nullptr, nullptr,
                   0);
}

void waitForOne(std::atomic<std::uint32_t>& word) {
  while (word.load(std::memory_order_acquire) == 0) futex(word, FUTEX_WAIT, 0);
  word.store(0, std::memory_order_relaxed);
}

void signal(std::atomic<std::uint32_t>& word) {
  word.store(1, std::memory_order_release);
  futex(word, FUTEX_WAKE, 1);
}

struct PingPong {
  std::atomic<std::uint32_t> ping;
  alignas(64) std::atomic<std::uint32_t> pong;
};

void BM_FutexPingPong(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  auto* words = sharedWords<PingPong>();
  Peer peer(otherCpu(oneCpu), [words] {
    for (;;) {
      waitForOne(words->ping);
      signal(words->pong);
    }
  });
  measure(state, placementKey(oneCpu), true, [words] {
    signal(words->ping);
    waitForOne(words->pong);
  });
}

void BM_EventfdPingPong(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  const int ping = ::eventfd(0, EFD_CLOEXEC);
  const int pong = ::eventfd(0, EFD_CLOEXEC);
  Peer peer(otherCpu(oneCpu), [ping, pong] {
    std::uint64_t value = 0;
    for (;;) {
      if (::read(ping, &value, sizeof value) != sizeof value) return;
      value = 1;
      if (::write(pong, &value, sizeof value) != sizeof value) return;
    }
  });
  measure(state, placementKey(oneCpu), false, [ping, pong] {
    std::uint64_t value = 1;
    if (::write(ping, &value, sizeof value) != sizeof value) std::abort();
    if (::read(pong, &value, sizeof value) != sizeof value) std::abort();
  });
  ::close(ping);
  ::close(pong);
}

// On one CPU a pure spin would only measure the scheduler's time slice, so there each check
// that fails yields the CPU to the peer.
void BM_SpinPingPong(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  auto* words = sharedWords<PingPong>();
  auto pause = [oneCpu] {
    if (oneCpu) {
      ::sched_yield();
    } else {
      __builtin_ia32_pause();
    }
  };
  Peer peer(otherCpu(oneCpu), [words, pause] {
    for (std::uint32_t n = 1;; ++n) {
      while (words->ping.load(std::memory_order_acquire) != n) pause();
      words->pong.store(n, std::memory_order_release);
    }
  });
  std::uint32_t n = 0;
  measure(state, placementKey(oneCpu), false, [words, pause, &n] {
    ++n;
    words->ping.store(n, std::memory_order_release);
    while (words->pong.load(std::memory_order_acquire) != n) pause();
  });
}

// ---- The library's exchanges ---------------------------------------------------------------

PaintInfo someFrame() {
  PaintInfo info{};
  info.hostPaintValue1 = 1;
  info.mapInfo.words[0] = 2;
  return info;
}

// A host paint call while a companion answers at once (its 3184-byte snapshot included).
void BM_PaintTurn(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  const Library& lib = library();
  pinTo(kHereCpu);
  Peer companion(otherCpu(oneCpu), [&lib] {
    std::int32_t counter = 0;
    for (;;) {
      const StatusBlock snapshot =
          lib.companionPaint(ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2, ZEM_PAINT_ACCESS_3, &counter);
      benchmark::DoNotOptimize(snapshot.changeCounter);
    }
  });
  const PaintInfo info = someFrame();
  measure(state, placementKey(oneCpu), false, [&lib, &info] { lib.hostPaint(&info); });
}

// A companion request until the host's reply.
void BM_CommandRoundTrip(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  const Library& lib = library();
  pinTo(kHereCpu);
  Peer host(otherCpu(oneCpu), [&lib] {
    CommandArea command;
    ReplyArea reply{};
    for (;;) lib.commandHandler(&command, 0, &reply);
  });
  bool answered = true;
  measure(state, placementKey(oneCpu), false,
          [&lib, &answered] { answered = answered && lib.refreshMap() == 1; });
  if (!answered) state.SkipWithError("a request was not answered");
}

// A host paint call with no companion taking part: the fault-safe read, the lock and the
// wake-up that nobody waits for. Runs first, while the fresh block has companionWaiting 0.
void BM_HostPaintWithoutCompanion(benchmark::State& state) {
  const Library& lib = library();
  pinTo(kHereCpu);
  const StatusBlock status =
      lib.getStatus(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
  if (status.companionWaiting != 0) {
    state.SkipWithError("a companion took part already; run this case first");
    return;
  }
  const PaintInfo info = someFrame();
  measure(state, "none", false, [&lib, &info] { lib.hostPaint(&info); });
}

constexpr benchmark::IterationCount kRoundTrips = 40000;

}  // namespace

BENCHMARK(BM_HostPaintWithoutCompanion)->Iterations(400000)->UseManualTime();
// For each placement the futex anchor runs first: the ratios of the others refer to it.
BENCHMARK(BM_FutexPingPong)
    ->ArgName("one_cpu")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRoundTrips)
    ->UseManualTime();
BENCHMARK(BM_EventfdPingPong)
    ->ArgName("one_cpu")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRoundTrips)
    ->UseManualTime();
BENCHMARK(BM_SpinPingPong)
    ->ArgName("one_cpu")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRoundTrips)
    ->UseManualTime();
BENCHMARK(BM_PaintTurn)
    ->ArgName("one_cpu")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRoundTrips)
    ->UseManualTime();
BENCHMARK(BM_CommandRoundTrip)
    ->ArgName("one_cpu")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kRoundTrips)
    ->UseManualTime();

BENCHMARK_MAIN();
