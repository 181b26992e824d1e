// Helpers for the exchange tests: a host and a companion instance over the same named objects,
// a companion paint call on its own thread, a thread that holds the list lock, and a clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "exchange/paint_events.h"
#include "exchange/paint_handshake.h"
#include "state/block_access.h"
#include "state/instance.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"

namespace zemcom::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline milliseconds elapsedSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A copy made the way the library copies: another thread may be writing the block.
inline StatusBlock copyOfBlock(const Instance& instance) {
  StatusBlock copy;
  copyShared(&copy, &instance.block(), sizeof copy);
  return copy;
}

inline bool sameBytes(const StatusBlock& a, const StatusBlock& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// True when the event holds a pending signal; takes it, and puts it back so that the state is
// as before.
inline bool isPending(platform::Event& event) {
  if (event.wait(milliseconds(0)) != platform::WaitResult::signalled) return false;
  event.set();
  return true;
}

// Two instances standing for the host's and the companion's process.
class ExchangeTest : public IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    host = Instance::attach();
    companion = Instance::attach();
    ASSERT_TRUE(host && companion);
  }
  void TearDown() override {
    companion.reset();
    host.reset();
    IsolatedObjects::TearDown();
  }

  std::unique_ptr<Instance> host;
  std::unique_ptr<Instance> companion;
};

// The result of one companion paint call.
struct CompanionTurn {
  StatusBlock snapshot;
  std::int32_t counter = 0;
};

// The thread of the companion paint call that a test started last (see awaitCompanionWaiting).
inline std::atomic<std::uint64_t>& companionThread() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}

// Called first on a thread that will make companion paint calls.
inline void isCompanionThread() { companionThread() = currentThreadId(); }

// Runs one companion paint call on its own thread.
inline std::future<CompanionTurn> startCompanionTurn(Instance& companion, AccessWords words) {
  companionThread() = 0;
  return std::async(std::launch::async, [&companion, words] {
    isCompanionThread();
    CompanionTurn turn;
    paint::companionPaintFinishedGiveNext(companion, words, &turn.counter, turn.snapshot);
    return turn;
  });
}

// Wakes a companion paint call, however far it has got, until it returns. (A signal given
// before the call has dropped pending signals would be lost, so it is repeated.)
inline CompanionTurn wakeUntilReturned(Instance& host, std::future<CompanionTurn>& turn) {
  while (turn.wait_for(milliseconds(5)) != std::future_status::ready) {
    wakeCompanion(host);
  }
  return turn.get();
}

// Waits until a companion paint call has entered its wait: companionWaiting is set, and the
// companion's thread (the one that called isCompanionThread()) sleeps in the kernel.
inline void awaitCompanionWaiting(Instance& instance) {
  while (loadShared(instance.block().companionWaiting) == 0 || companionThread().load() == 0) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(awaitKernelWait(companionThread().load(), milliseconds(5000)));
}

// Holds the list lock on a thread of its own (the lock is recursive per thread, so a holder on
// the test's own thread would not keep the test's calls out).
class ListLockHolder {
 public:
  explicit ListLockHolder(Instance& instance) {
    std::promise<void> held;
    auto heldFuture = held.get_future();
    thread_ = std::thread([&instance, &held, this] {
      const bool locked = instance.listMutex().lock(milliseconds(1000));
      held.set_value();
      if (!locked) return;
      release_.get_future().wait();
      instance.listMutex().unlock();
    });
    heldFuture.wait();
  }
  ListLockHolder(const ListLockHolder&) = delete;
  ListLockHolder& operator=(const ListLockHolder&) = delete;
  ~ListLockHolder() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

// True when another thread can take the list lock at once.
inline bool listLockIsFree(Instance& instance) {
  return std::async(std::launch::async,
                    [&instance] {
                      const bool locked = instance.listMutex().lock(milliseconds(0));
                      if (locked) instance.listMutex().unlock();
                      return locked;
                    })
      .get();
}

}  // namespace zemcom::test
