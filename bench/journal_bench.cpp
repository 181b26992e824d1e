// What an event point costs, off and on, beside a bare store into the mapped status block, all
// in one run:
//
//   BareStore            a relaxed atomic store into a field of the mapped block (the floor)
//   ClockRead            anchor: one read of the steady clock that stamps every record
//   EventOff             ZEMCOM_EVENT while no reader wants records
//   StoreAndEventOff     the store and the event point, as they sit together in the library
//   EventOn              ZEMCOM_EVENT while a reader wants records but does not read them
//   EventOnDrained       the same while a reader thread on another CPU reads: poll_ms:0 reads
//                        again at once, all it can; poll_ms:2 sleeps 2 ms after a read that
//                        did not fill its buffer, as zemcom-inspect --events does
//   EventTextOn          ZEMCOM_EVENT_TEXT with a 31-byte text, on, nobody reading
//   EventOff/EventOn with two writer threads on two CPUs (the CPU column is the time per event
//                        point of each thread, the Time column that of the two together)
//
// Every case runs the same loop: batches of kBatch operations, each followed by a compiler
// barrier (no instruction) so that nothing is kept in registers from one operation to the next,
// as in the library where other code runs between event points. After each batch an "on" case
// renews the reader's lease (one clock read and a compare-and-swap per kBatch event points): a
// lease that ran out would turn the journal off and the case would measure "off".
//
// Each case checks what it claims by the journal's ticket counter: an "off" case must take no
// ticket, an "on" case exactly one per event point.
//
// The named objects live in a private ZEMCOM_OBJECTS_DIR. Threads are pinned to the CPUs the
// process was started on (taskset), writer k on the k-th, the draining reader on the last;
// the cases with a second thread need two CPUs.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_cpus.h"
#include "bench_objects.h"
#include "journal/event_point.h"
#include "journal/journal_reader.h"
#include "platform/platform.h"
#include "state/instance.h"

namespace {

using zemcom::Instance;
using zemcom::journal::Entry;
using zemcom::journal::JournalReader;
using zemcom::journal::Layout;

constexpr int kBatch = 10000;

using zemcom::bench::startCpus;

// Pins the calling thread to the `index`-th CPU the benchmark was started on.
void pinToStartCpu(std::size_t index) {
  if (!zemcom::bench::pinToStartCpu(pthread_self(), index)) std::abort();
}

// One process's instance over private named objects, a reader that wants records and does not
// read them, and a view of the journal's ticket counter.
struct Fixture {
  zemcom::platform::ObjectNamespace ns;
  std::unique_ptr<Instance> instance;
  std::optional<JournalReader> reader;
  std::optional<zemcom::platform::SharedMapping> journalView;

  [[nodiscard]] std::uint64_t tickets() const {
    return static_cast<Layout*>(journalView->address())
        ->header.next.load(std::memory_order_acquire);
  }
};

Fixture& fixture() {
  static Fixture f = [] {
    (void)startCpus();  // before any case pins the main thread
    if (zemcom::bench::isolateObjects().empty()) std::abort();
    auto opening = zemcom::platform::ObjectNamespace::openDefault();
    if (!opening) std::abort();
    Fixture made{std::move(*opening), Instance::attach(), std::nullopt, std::nullopt};
    if (!made.instance) std::abort();
    made.reader = JournalReader::open(made.ns);
    made.journalView = zemcom::journal::openJournalMapping(made.ns);
    if (!made.reader || !made.journalView) std::abort();
    return made;
  }();
  return f;
}

// Turns the journal off the way it turns off when its last reader goes: once the lease has run
// out, the next event point finds it so and clears it (without taking a ticket).
bool journalOff(Instance& instance) {
  auto& journal = instance.journal();
  if (journal.on()) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(JournalReader::kLeaseNanoseconds) +
                                std::chrono::milliseconds(50));
    journal.write(zemcom::journal::Event::libraryLoaded, 0, 0, 0);
  }
  return !journal.on();
}

// The loop every case runs; `renew` (when set) is asked for records after every batch.
template <typename Operation>
void runBatches(benchmark::State& state, JournalReader* renew, Operation operation) {
  std::uint32_t n = 0;
  while (state.KeepRunningBatch(kBatch)) {
    for (int i = 0; i < kBatch; ++i) {
      operation(n++);
      benchmark::ClobberMemory();
    }
    if (renew != nullptr) renew->want();
  }
}

// The tickets a case took, against the number it should have: thread 0 reads the counter
// before the start barrier and after the stop barrier, so every thread's writes are inside.
class TicketCheck {
 public:
  TicketCheck(benchmark::State& state, bool on) : state_(state), on_(on) {
    if (state.thread_index() == 0) before_ = fixture().tickets();
  }
  void verify() {
    if (state_.thread_index() != 0) return;
    const std::uint64_t taken = fixture().tickets() - before_;
    const auto points = static_cast<std::uint64_t>(state_.iterations()) *
                        static_cast<std::uint64_t>(state_.threads());
    if (on_ && taken != points) state_.SkipWithError("the journal was off for some event points");
    if (!on_ && taken != 0) state_.SkipWithError("the journal took records while off");
  }

 private:
  benchmark::State& state_;
  bool on_;
  std::uint64_t before_ = 0;
};

// A case that cannot run still passes the start and stop barriers, so that the other threads
// of a threaded case do not wait for it.
void skip(benchmark::State& state, const char* why) {
  state.SkipWithError(why);
  while (state.KeepRunningBatch(kBatch)) {
  }
}

// Pins the thread and turns the journal on or off for the case; false when the case was
// skipped. Thread 0 sets the journal up; the other threads meet it at the start barrier, so
// their loops begin only once it is done. An "on" case leaves the lease running for up to
// kLeaseNanoseconds: journalOff waits that out.
bool prepare(benchmark::State& state, bool on) {
  if (state.threads() > 1 && startCpus().size() < 2) {
    skip(state, "needs two CPUs (start it under taskset -c with two or more)");
    return false;
  }
  Fixture& f = fixture();
  pinToStartCpu(static_cast<std::size_t>(state.thread_index()));
  if (state.thread_index() != 0) return true;
  if (on) {
    f.reader->want();
    if (!f.instance->journal().on()) {
      skip(state, "no journal could be opened");
      return false;
    }
    return true;
  }
  if (!journalOff(*f.instance)) {
    skip(state, "the journal stays on");
    return false;
  }
  return true;
}

void BM_BareStore(benchmark::State& state) {
  if (!prepare(state, false)) return;
  Instance& instance = *fixture().instance;
  std::int32_t& field = instance.block().changeCounter;
  TicketCheck check(state, false);
  runBatches(state, nullptr, [&field](std::uint32_t n) {
    std::atomic_ref<std::int32_t>(field).store(static_cast<std::int32_t>(n),
                                               std::memory_order_relaxed);
  });
  check.verify();
}

// Anchor: the steady clock every record is stamped with (through the vDSO on Linux).
void BM_ClockRead(benchmark::State& state) {
  if (!prepare(state, false)) return;
  runBatches(state, nullptr,
             [](std::uint32_t) { benchmark::DoNotOptimize(zemcom::journal::steadyNanoseconds()); });
}

void BM_EventOff(benchmark::State& state) {
  if (!prepare(state, false)) return;
  Instance& instance = *fixture().instance;
  TicketCheck check(state, false);
  runBatches(state, nullptr, [&instance](std::uint32_t n) {
    ZEMCOM_EVENT(instance, framePublished, static_cast<std::int32_t>(n), 0, std::int64_t{n});
  });
  check.verify();
}

void BM_StoreAndEventOff(benchmark::State& state) {
  if (!prepare(state, false)) return;
  Instance& instance = *fixture().instance;
  std::int32_t& field = instance.block().changeCounter;
  TicketCheck check(state, false);
  runBatches(state, nullptr, [&instance, &field](std::uint32_t n) {
    std::atomic_ref<std::int32_t>(field).store(static_cast<std::int32_t>(n),
                                               std::memory_order_relaxed);
    ZEMCOM_EVENT(instance, framePublished, static_cast<std::int32_t>(n), 0, std::int64_t{n});
  });
  check.verify();
}

void BM_EventOn(benchmark::State& state) {
  if (!prepare(state, true)) return;
  Fixture& f = fixture();
  Instance& instance = *f.instance;
  TicketCheck check(state, true);
  runBatches(state, &*f.reader, [&instance](std::uint32_t n) {
    ZEMCOM_EVENT(instance, framePublished, static_cast<std::int32_t>(n), 0, std::int64_t{n});
  });
  check.verify();
}

constexpr std::string_view kText = "tap at 1024,768 on the map view";  // 31 bytes

void BM_EventTextOn(benchmark::State& state) {
  if (!prepare(state, true)) return;
  Fixture& f = fixture();
  Instance& instance = *f.instance;
  TicketCheck check(state, true);
  runBatches(state, &*f.reader, [&instance](std::uint32_t n) {
    ZEMCOM_EVENT_TEXT(instance, noticeSent, static_cast<std::int32_t>(n), 3, std::int64_t{n},
                      kText);
  });
  check.verify();
}

// A reader of its own, on the last CPU, reading 256 records at a time, and after a read that
// did not fill them sleeping for the case's poll interval (none: it reads again at once); the
// counters give the share of the records it read and the share that went by unread.
void BM_EventOnDrained(benchmark::State& state) {
  if (startCpus().size() < 2) {
    skip(state, "needs two CPUs (start it under taskset -c with two or more)");
    return;
  }
  if (!prepare(state, true)) return;
  Fixture& f = fixture();
  Instance& instance = *f.instance;
  auto drainer = JournalReader::open(f.ns);
  if (!drainer) {
    skip(state, "no second reader could be opened");
    return;
  }
  const std::chrono::milliseconds poll(state.range(0));
  std::atomic<bool> stop{false};
  std::uint64_t read = 0;
  std::uint64_t missed = 0;
  std::thread reader([&] {
    pinToStartCpu(startCpus().size() - 1);
    std::vector<Entry> entries(256);
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t got = drainer->read(entries.data(), entries.size(), missed);
      read += got;
      if (got < entries.size() && poll > std::chrono::milliseconds(0)) {
        std::this_thread::sleep_for(poll);
      }
    }
  });
  TicketCheck check(state, true);
  runBatches(state, &*f.reader, [&instance](std::uint32_t n) {
    ZEMCOM_EVENT(instance, framePublished, static_cast<std::int32_t>(n), 0, std::int64_t{n});
  });
  stop.store(true, std::memory_order_relaxed);
  reader.join();
  check.verify();
  const auto points = static_cast<double>(state.iterations());
  state.counters["read_share"] = static_cast<double>(read) / points;
  state.counters["missed_share"] = static_cast<double>(missed) / points;
}

}  // namespace

// The "off" cases first: an "on" case leaves the lease running, and the next "off" case would
// wait for it to run out.
BENCHMARK(BM_BareStore);
BENCHMARK(BM_ClockRead);
BENCHMARK(BM_EventOff);
BENCHMARK(BM_StoreAndEventOff);
BENCHMARK(BM_EventOff)->Threads(2);
BENCHMARK(BM_EventOn);
BENCHMARK(BM_EventOnDrained)->ArgName("poll_ms")->Arg(0)->Arg(2);
BENCHMARK(BM_EventTextOn);
BENCHMARK(BM_EventOn)->Threads(2);

BENCHMARK_MAIN();
