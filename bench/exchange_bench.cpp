// The paint turn and the command round trip between two processes, side by side with peers
// and anchors measured in the same run: the same paint turn written over raw futexes (the
// floor for this work: the library's copies and time-outs, nothing else) and over
// Boost.Interprocess (as an integrator without this library would write it), a raw futex
// ping-pong over shared memory (the kernel wake-up floor), an eventfd ping-pong and a spin
// ping-pong on shared words (the cache-line floor). Each runs with the two processes on
// different CPUs and on one CPU.
//
// Every iteration is one round trip (two wake-ups) timed on its own; the cases report the
// median and the 99th percentile in microseconds, and their ratio to the futex ping-pong of
// the same placement; the library's paint cases also their ratio to the two peers.
//
// The library is loaded with dlopen after ZEMCOM_OBJECTS_DIR points at a private directory, so
// the run meets no other user of the named objects. The peer of each case is a child forked
// from the benchmark process; it shares the named objects through the inherited mappings,
// exactly as a process that opened them by name (the Boost peer's companion opens its shared
// memory by name).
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
#include <exception>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_cpus.h"
#include "futex_paint_peer.h"
#ifdef ZEMCOM_BENCH_BOOST_PEER
#include "boost_paint_peer.h"
#endif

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
  void* memory =
      ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  return new (memory) T{};
}

struct Medians {
  double p50 = 0;
  double p99 = 0;
};

// What each case measured in this run, by "case/placement".
std::map<std::string, Medians>& measured() {
  static std::map<std::string, Medians> medians;
  return medians;
}

using Clock = std::chrono::steady_clock;

// Times each round trip, reports median and 99th percentile (µs) and records them as `name` of
// `placement`; for each of `references` measured before in the same placement, reports the
// ratios to it (x_<reference>_p50, x_<reference>_p99).
template <typename RoundTrip>
void measure(benchmark::State& state, const std::string& name, const char* placement,
             std::initializer_list<const char*> references, RoundTrip roundTrip) {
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
  const Medians here{samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
  state.counters["p50_us"] = here.p50;
  state.counters["p99_us"] = here.p99;
  auto& all = measured();
  all[name + "/" + placement] = here;
  for (const char* reference : references) {
    const auto found = all.find(std::string(reference) + "/" + placement);
    if (found == all.end()) continue;
    state.counters[std::string("x_") + reference + "_p50"] = here.p50 / found->second.p50;
    state.counters[std::string("x_") + reference + "_p99"] = here.p99 / found->second.p99;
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
  measure(state, "futex", placementKey(oneCpu), {}, [words] {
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
  measure(state, "eventfd", placementKey(oneCpu), {"futex"}, [ping, pong] {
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
  measure(state, "spin", placementKey(oneCpu), {"futex"}, [words, pause, &n] {
    ++n;
    words->ping.store(n, std::memory_order_release);
    while (words->pong.load(std::memory_order_acquire) != n) pause();
  });
}

// ---- The library's exchanges and their peers -----------------------------------------------

PaintInfo someFrame() {
  PaintInfo info{};
  info.hostPaintValue1 = 1;
  info.mapInfo.words[0] = 2;
  return info;
}

// Each paint case is measured against the peers run before it in the same placement.
constexpr std::initializer_list<const char*> kPaintReferences = {"futex", "floor", "boost"};

// The paint turn over raw futexes with the library's copies and time-outs (the floor).
void BM_FloorPaintTurn(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  auto* pair = sharedWords<zemcom::bench::FutexPaintPair>();
  Peer companion(otherCpu(oneCpu), [pair] {
    StatusBlock snapshot;
    for (;;) benchmark::DoNotOptimize(zemcom::bench::floorCompanionPaint(*pair, snapshot));
  });
  const PaintInfo info = someFrame();
  bool finished = true;
  measure(state, "floor", placementKey(oneCpu), {"futex"}, [pair, &info, &finished] {
    finished = finished && zemcom::bench::floorHostPaint(*pair, info);
  });
  if (!finished) state.SkipWithError("the companion did not finish in time");
}

void BM_FloorHostPaintWithoutCompanion(benchmark::State& state) {
  pinTo(kHereCpu);
  auto* pair = sharedWords<zemcom::bench::FutexPaintPair>();
  const PaintInfo info = someFrame();
  measure(state, "floor", "none", {},
          [pair, &info] { zemcom::bench::floorHostPaint(*pair, info); });
}

#ifdef ZEMCOM_BENCH_BOOST_PEER
constexpr const char* kBoostPeer = "built";

// A fresh name for the Boost peer's shared memory.
std::string boostPairName() {
  static int made = 0;
  return "zemcom-bench-boost-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

// The Boost peer's shared memory, or null (and the case skipped) when it cannot be made.
std::unique_ptr<zemcom::bench::BoostPaintPair> createBoostPair(benchmark::State& state,
                                                               const std::string& name) {
  try {
    return zemcom::bench::BoostPaintPair::create(name);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// The paint turn over Boost.Interprocess; the companion opens the shared memory by name.
void BM_BoostPaintTurn(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  const std::string name = boostPairName();
  const auto pair = createBoostPair(state, name);
  if (pair == nullptr) return;
  Peer companion(otherCpu(oneCpu), [&name] {
    const auto opened = zemcom::bench::BoostPaintPair::open(name);
    StatusBlock snapshot;
    for (;;) benchmark::DoNotOptimize(opened->companionPaint(snapshot));
  });
  const PaintInfo info = someFrame();
  bool finished = true;
  measure(state, "boost", placementKey(oneCpu), {"futex", "floor"},
          [&pair, &info, &finished] { finished = finished && pair->hostPaint(info); });
  if (!finished) state.SkipWithError("the companion did not finish in time");
}

void BM_BoostHostPaintWithoutCompanion(benchmark::State& state) {
  pinTo(kHereCpu);
  const auto pair = createBoostPair(state, boostPairName());
  if (pair == nullptr) return;
  const PaintInfo info = someFrame();
  bool published = true;
  measure(state, "boost", "none", {"floor"},
          [&pair, &info, &published] { published = published && pair->hostPaint(info); });
  if (!published) state.SkipWithError("the lock was not taken in time");
}
#else
constexpr const char* kBoostPeer = "not built: Boost.Interprocess's headers were not found";
#endif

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
  measure(state, "paint", placementKey(oneCpu), kPaintReferences,
          [&lib, &info] { lib.hostPaint(&info); });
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
  measure(state, "command", placementKey(oneCpu), {"futex"},
          [&lib, &answered] { answered = answered && lib.refreshMap() == 1; });
  if (!answered) state.SkipWithError("a request was not answered");
}

// A host paint call with no companion taking part: the fault-safe read, the lock and the
// wake-up that nobody waits for. Runs before any other library case, while the fresh block
// has companionWaiting 0, and after the peers' own calls without a companion.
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
  measure(state, "paint", "none", kPaintReferences, [&lib, &info] { lib.hostPaint(&info); });
}

constexpr benchmark::IterationCount kRoundTrips = 40000;
constexpr benchmark::IterationCount kLoneCalls = 400000;

// The cases run in this order: each ratio refers to a case that ran before it.
void registerCases() {
  benchmark::RegisterBenchmark("BM_FloorHostPaintWithoutCompanion",
                               BM_FloorHostPaintWithoutCompanion)
      ->Iterations(kLoneCalls)
      ->UseManualTime();
#ifdef ZEMCOM_BENCH_BOOST_PEER
  benchmark::RegisterBenchmark("BM_BoostHostPaintWithoutCompanion",
                               BM_BoostHostPaintWithoutCompanion)
      ->Iterations(kLoneCalls)
      ->UseManualTime();
#endif
  benchmark::RegisterBenchmark("BM_HostPaintWithoutCompanion", BM_HostPaintWithoutCompanion)
      ->Iterations(kLoneCalls)
      ->UseManualTime();
  const auto twoPlacements = [](benchmark::internal::Benchmark* bench) {
    bench->ArgName("one_cpu")->Arg(0)->Arg(1)->Iterations(kRoundTrips)->UseManualTime();
  };
  twoPlacements(benchmark::RegisterBenchmark("BM_FutexPingPong", BM_FutexPingPong));
  twoPlacements(benchmark::RegisterBenchmark("BM_EventfdPingPong", BM_EventfdPingPong));
  twoPlacements(benchmark::RegisterBenchmark("BM_SpinPingPong", BM_SpinPingPong));
  twoPlacements(benchmark::RegisterBenchmark("BM_FloorPaintTurn", BM_FloorPaintTurn));
#ifdef ZEMCOM_BENCH_BOOST_PEER
  twoPlacements(benchmark::RegisterBenchmark("BM_BoostPaintTurn", BM_BoostPaintTurn));
#endif
  twoPlacements(benchmark::RegisterBenchmark("BM_PaintTurn", BM_PaintTurn));
  twoPlacements(benchmark::RegisterBenchmark("BM_CommandRoundTrip", BM_CommandRoundTrip));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("boost_peer", kBoostPeer);
  registerCases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
