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
// A ratio between two such cases also carries whatever the machine did between them. The
// BM_PairedRatio cases take it instead by short blocks of the case and its anchor that take
// turns, both peers alive throughout (paired_blocks.h): the median of the pairs' ratios, with
// its quartiles, which a busy shared machine moves far less.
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
#include <type_traits>
#include <utility>
#include <vector>

#include "bench_cpus.h"
#include "futex_paint_peer.h"
#include "paired_blocks.h"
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

// The raw futex ping-pong: a peer process that answers each ping with a pong.
class FutexPingPong {
 public:
  explicit FutexPingPong(bool oneCpu)
      : words_(sharedWords<PingPong>()), peer_(otherCpu(oneCpu), [words = words_] {
          for (;;) {
            waitForOne(words->ping);
            signal(words->pong);
          }
        }) {}

  void roundTrip() {
    signal(words_->ping);
    waitForOne(words_->pong);
  }

 private:
  PingPong* words_;
  Peer peer_;
};

void BM_FutexPingPong(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  FutexPingPong pingPong(oneCpu);
  measure(state, "futex", placementKey(oneCpu), {}, [&pingPong] { pingPong.roundTrip(); });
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

// The paint turn over raw futexes with the library's copies and time-outs (the floor), with a
// companion process that answers at once; a turn is false when its finish did not come in time.
class FloorPaintTurn {
 public:
  explicit FloorPaintTurn(bool oneCpu)
      : pair_(sharedWords<zemcom::bench::FutexPaintPair>()),
        companion_(otherCpu(oneCpu), [pair = pair_] {
          StatusBlock snapshot;
          for (;;) benchmark::DoNotOptimize(zemcom::bench::floorCompanionPaint(*pair, snapshot));
        }) {}

  bool roundTrip() { return zemcom::bench::floorHostPaint(*pair_, frame_); }

 private:
  zemcom::bench::FutexPaintPair* pair_;
  Peer companion_;
  PaintInfo frame_ = someFrame();
};

void BM_FloorPaintTurn(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  FloorPaintTurn floor(oneCpu);
  bool finished = true;
  measure(state, "floor", placementKey(oneCpu), {"futex"},
          [&floor, &finished] { finished = finished && floor.roundTrip(); });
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

// The paint turn over Boost.Interprocess, with a companion process that opens the shared memory
// by name and answers at once; a turn is false when the lock or the finish did not come in time.
class BoostPaintTurn {
 public:
  // The turn, or null (and the case skipped) when its shared memory cannot be made.
  static std::unique_ptr<BoostPaintTurn> start(benchmark::State& state, bool oneCpu) {
    std::string name = boostPairName();
    auto pair = createBoostPair(state, name);
    if (pair == nullptr) return nullptr;
    return std::unique_ptr<BoostPaintTurn>(
        new BoostPaintTurn(oneCpu, std::move(name), std::move(pair)));
  }

  bool roundTrip() { return pair_->hostPaint(frame_); }

 private:
  BoostPaintTurn(bool oneCpu, std::string name, std::unique_ptr<zemcom::bench::BoostPaintPair> pair)
      : name_(std::move(name)), pair_(std::move(pair)), companion_(otherCpu(oneCpu), [this] {
          const auto opened = zemcom::bench::BoostPaintPair::open(name_);
          StatusBlock snapshot;
          for (;;) benchmark::DoNotOptimize(opened->companionPaint(snapshot));
        }) {}

  std::string name_;
  std::unique_ptr<zemcom::bench::BoostPaintPair> pair_;
  Peer companion_;
  PaintInfo frame_ = someFrame();
};

void BM_BoostPaintTurn(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  pinTo(kHereCpu);
  const auto boost = BoostPaintTurn::start(state, oneCpu);
  if (boost == nullptr) return;
  bool finished = true;
  measure(state, "boost", placementKey(oneCpu), {"futex", "floor"},
          [&boost, &finished] { finished = finished && boost->roundTrip(); });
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

// A host paint call while a companion process loops in its paint call and answers at once (its
// 3184-byte snapshot included). The frame description lies in this object (on the caller's
// stack where the object is a local, as a host's drawing code keeps it), or on the heap, which
// the fault-safe read reads through the kernel.
class PaintTurn {
 public:
  explicit PaintTurn(bool oneCpu, bool recordOnTheHeap = false)
      : heapFrame_(recordOnTheHeap ? std::make_unique<PaintInfo>(someFrame()) : nullptr),
        record_(recordOnTheHeap ? heapFrame_.get() : &frame_),
        lib_(library()),
        companion_(otherCpu(oneCpu), [&lib = lib_] {
          std::int32_t counter = 0;
          for (;;) {
            const StatusBlock snapshot = lib.companionPaint(ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2,
                                                            ZEM_PAINT_ACCESS_3, &counter);
            benchmark::DoNotOptimize(snapshot.changeCounter);
          }
        }) {}

  void roundTrip() { lib_.hostPaint(record_); }

 private:
  PaintInfo frame_ = someFrame();
  std::unique_ptr<PaintInfo> heapFrame_;
  const PaintInfo* record_;
  const Library& lib_;
  Peer companion_;
};

struct PaintTurnWithTheRecordOnTheHeap : PaintTurn {
  explicit PaintTurnWithTheRecordOnTheHeap(bool oneCpu) : PaintTurn(oneCpu, true) {}
};

void BM_PaintTurn(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  library();
  pinTo(kHereCpu);
  PaintTurn paint(oneCpu);
  measure(state, "paint", placementKey(oneCpu), kPaintReferences, [&paint] { paint.roundTrip(); });
}

// A companion request until the reply of a host process that loops in its command handler; a
// round trip is false when the request was not answered.
class CommandRoundTrip {
 public:
  explicit CommandRoundTrip(bool oneCpu)
      : lib_(library()), host_(otherCpu(oneCpu), [&lib = lib_] {
          CommandArea command;
          ReplyArea reply{};
          for (;;) lib.commandHandler(&command, 0, &reply);
        }) {}

  bool roundTrip() { return lib_.refreshMap() == 1; }

 private:
  const Library& lib_;
  Peer host_;
};

void BM_CommandRoundTrip(benchmark::State& state) {
  const bool oneCpu = state.range(0) != 0;
  library();
  pinTo(kHereCpu);
  CommandRoundTrip command(oneCpu);
  bool answered = true;
  measure(state, "command", placementKey(oneCpu), {"futex"},
          [&command, &answered] { answered = answered && command.roundTrip(); });
  if (!answered) state.SkipWithError("a request was not answered");
}

// True while no companion has taken part in the block yet (a case of the host paint call alone
// needs that); otherwise the case is skipped.
bool noCompanionYet(benchmark::State& state, const Library& lib) {
  const StatusBlock status =
      lib.getStatus(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
  if (status.companionWaiting == 0) return true;
  state.SkipWithError("a companion took part already; run this case first");
  return false;
}

// A host paint call with no companion taking part: the fault-safe read, the lock and the
// wake-up that nobody waits for. Runs before any library case with a companion, while the fresh
// block has companionWaiting 0, and after the peers' own calls without a companion.
void BM_HostPaintWithoutCompanion(benchmark::State& state) {
  const Library& lib = library();
  pinTo(kHereCpu);
  if (!noCompanionYet(state, lib)) return;
  const PaintInfo info = someFrame();
  measure(state, "paint", "none", kPaintReferences, [&lib, &info] { lib.hostPaint(&info); });
}

// The same with the frame description on the heap, which the fault-safe read reads through the
// kernel (a record on the caller's stack it reads directly).
void BM_HostPaintWithoutCompanionRecordOnTheHeap(benchmark::State& state) {
  const Library& lib = library();
  pinTo(kHereCpu);
  if (!noCompanionYet(state, lib)) return;
  const auto info = std::make_unique<PaintInfo>(someFrame());
  measure(state, "paint_heap", "none", kPaintReferences,
          [&lib, &info] { lib.hostPaint(info.get()); });
}

// ---- Ratios by blocks that take turns (paired_blocks.h) -------------------------------------

// Calls `call`; false when it returns false.
template <typename Call>
bool succeeded(Call& call) {
  if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
    call();
    return true;
  } else {
    return call();
  }
}

// Runs the pairs of blocks of `anchor` and `subject` (one pair per iteration, after a warm-up of
// each) and reports the median of the pairs' ratios subject / anchor with its quartiles
// (<ratio>_q1, <ratio>_median, <ratio>_q3), and the median over the pairs of each side's block
// medians (anchor_p50_us, p50_us). A side that returns a bool reports a failure by false.
template <typename Anchor, typename Subject>
void measurePaired(benchmark::State& state, const std::string& ratio,
                   const zemcom::bench::BlockShape& shape, Anchor anchor, Subject subject) {
  bool failed = false;
  auto anchorCall = [&anchor, &failed] { failed = !succeeded(anchor) || failed; };
  auto subjectCall = [&subject, &failed] { failed = !succeeded(subject) || failed; };
  std::vector<double> samples(shape.samples);
  for (int i = 0; i < 200; ++i) {  // warm-up
    anchorCall();
    subjectCall();
  }
  const auto pairs = static_cast<std::size_t>(state.max_iterations);
  std::vector<double> ratios, anchors, subjects;
  ratios.reserve(pairs);
  anchors.reserve(pairs);
  subjects.reserve(pairs);
  int index = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto pair = zemcom::bench::measurePair(index++, shape, samples, anchorCall, subjectCall);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ratios.push_back(pair.subject / pair.anchor);
    anchors.push_back(pair.anchor);
    subjects.push_back(pair.subject);
  }
  if (failed) {
    state.SkipWithError("a round trip failed: a peer did not answer in time");
    return;
  }
  const auto spread = zemcom::bench::quartilesOf(ratios);
  state.counters[ratio + "_q1"] = spread.q1;
  state.counters[ratio + "_median"] = spread.median;
  state.counters[ratio + "_q3"] = spread.q3;
  state.counters["anchor_p50_us"] = zemcom::bench::quartilesOf(anchors).median;
  state.counters["p50_us"] = zemcom::bench::quartilesOf(subjects).median;
}

// `Subject` against `Anchor` (two of the exchanges above, each with its peer process), both
// alive throughout; the ratio is reported as <ratio>_median and its quartiles.
template <typename Anchor, typename Subject>
void BM_PairedExchanges(benchmark::State& state, const std::string& ratio) {
  const bool oneCpu = state.range(0) != 0;
  library();
  pinTo(kHereCpu);
  Anchor anchor(oneCpu);
  Subject subject(oneCpu);
  measurePaired(
      state, ratio, zemcom::bench::kRoundTripBlock, [&anchor] { return anchor.roundTrip(); },
      [&subject] { return subject.roundTrip(); });
}

#ifdef ZEMCOM_BENCH_BOOST_PEER
// The library's paint turn against the same turn over Boost.Interprocess.
void BM_PairedPaintVsBoost(benchmark::State& state, bool recordOnTheHeap) {
  const bool oneCpu = state.range(0) != 0;
  library();
  pinTo(kHereCpu);
  const auto boost = BoostPaintTurn::start(state, oneCpu);
  if (boost == nullptr) return;
  PaintTurn paint(oneCpu, recordOnTheHeap);
  measurePaired(
      state, "x_boost", zemcom::bench::kRoundTripBlock, [&boost] { return boost->roundTrip(); },
      [&paint] { paint.roundTrip(); });
}
#endif

// A host paint call with no companion against a bare system call (getppid through syscall(),
// so no C library can answer it from a cache): the call's cost in bare calls. Like
// BM_HostPaintWithoutCompanion it must run before any case with a companion.
void BM_PairedHostPaintAloneVsSyscall(benchmark::State& state, bool recordOnTheHeap) {
  const Library& lib = library();
  pinTo(kHereCpu);
  if (!noCompanionYet(state, lib)) return;
  const PaintInfo onTheStack = someFrame();
  const auto onTheHeap = std::make_unique<PaintInfo>(someFrame());
  const PaintInfo* info = recordOnTheHeap ? onTheHeap.get() : &onTheStack;
  measurePaired(
      state, "x_bare_calls", zemcom::bench::kLoneCallBlock,
      [] { benchmark::DoNotOptimize(::syscall(SYS_getppid)); },
      [&lib, info] { lib.hostPaint(info); });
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
  benchmark::RegisterBenchmark("BM_HostPaintWithoutCompanionRecordOnTheHeap",
                               BM_HostPaintWithoutCompanionRecordOnTheHeap)
      ->Iterations(kLoneCalls)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_PairedRatio/host_paint_alone_vs_getppid",
                               BM_PairedHostPaintAloneVsSyscall, false)
      ->Iterations(zemcom::bench::kPairsPerRun)
      ->UseManualTime();
  benchmark::RegisterBenchmark("BM_PairedRatio/host_paint_alone_heap_record_vs_getppid",
                               BM_PairedHostPaintAloneVsSyscall, true)
      ->Iterations(zemcom::bench::kPairsPerRun)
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
  const auto pairedPlacements = [](benchmark::internal::Benchmark* bench) {
    bench->ArgName("one_cpu")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(zemcom::bench::kPairsPerRun)
        ->UseManualTime();
  };
  // The control: the futex ping-pong against a second one of its own, both peers alive. Its
  // ratio should sit at 1; how far its quartiles reach is what the machine and the method
  // leave in every other ratio of the run.
  pairedPlacements(benchmark::RegisterBenchmark("BM_PairedRatio/futex_vs_futex",
                                                BM_PairedExchanges<FutexPingPong, FutexPingPong>,
                                                std::string("x_futex")));
  pairedPlacements(benchmark::RegisterBenchmark("BM_PairedRatio/paint_vs_futex",
                                                BM_PairedExchanges<FutexPingPong, PaintTurn>,
                                                std::string("x_futex")));
  pairedPlacements(benchmark::RegisterBenchmark("BM_PairedRatio/paint_vs_floor",
                                                BM_PairedExchanges<FloorPaintTurn, PaintTurn>,
                                                std::string("x_floor")));
  pairedPlacements(benchmark::RegisterBenchmark(
      "BM_PairedRatio/paint_heap_record_vs_futex",
      BM_PairedExchanges<FutexPingPong, PaintTurnWithTheRecordOnTheHeap>, std::string("x_futex")));
#ifdef ZEMCOM_BENCH_BOOST_PEER
  pairedPlacements(
      benchmark::RegisterBenchmark("BM_PairedRatio/paint_vs_boost", BM_PairedPaintVsBoost, false));
  pairedPlacements(benchmark::RegisterBenchmark("BM_PairedRatio/paint_heap_record_vs_boost",
                                                BM_PairedPaintVsBoost, true));
#endif
  pairedPlacements(benchmark::RegisterBenchmark("BM_PairedRatio/command_vs_futex",
                                                BM_PairedExchanges<FutexPingPong, CommandRoundTrip>,
                                                std::string("x_futex")));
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
