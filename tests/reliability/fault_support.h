// Helpers of the fault tests: random kill timing, the survivor's watch on the list lock, and a
// survivor that plays the companion's drawing loop.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>

#include "exchange/paint_handshake.h"
#include "reliability/reliability_scale.h"
#include "state/block_access.h"
#include "state/instance.h"
#include "support/child_process.h"
#include "support/kernel_wait.h"

namespace zemcom::test {

using FaultClock = std::chrono::steady_clock;

// Repetitions of a fault test: the short form, times ZEMCOM_RELIABILITY_SCALE, and fewer under
// a sanitizer, whose runs are several times slower.
inline int faultRepetitions(int shortForm) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  shortForm = shortForm / 2 > 0 ? shortForm / 2 : 1;
#endif
  return shortForm * reliabilityScale();
}

inline std::chrono::milliseconds elapsedSince(FaultClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(FaultClock::now() - start);
}

// Kills a peer with SIGKILL after a random delay of 0 to 30 ms and reaps it. Gives the moment
// of the kill; nothing when the peer could not be reaped in time. `watch`, when given, learns
// the moment before the signal goes out.
class RandomKiller {
 public:
  RandomKiller() : engine_(std::random_device{}()) {}

  std::chrono::microseconds delay() {
    return std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(engine_));
  }

  template <typename Watch = std::nullptr_t>
  std::optional<FaultClock::time_point> kill(ChildProcess& peer, Watch* watch = nullptr) {
    std::this_thread::sleep_for(delay());
    const auto at = FaultClock::now();
    if constexpr (!std::is_same_v<Watch, std::nullptr_t>) watch->killedAt(at);
    peer.kill(SIGKILL);
    if (peer.wait(std::chrono::milliseconds(5000)) != 128 + SIGKILL) return std::nullopt;
    ++kills_;
    return at;
  }

  [[nodiscard]] int kills() const { return kills_; }

 private:
  std::mt19937 engine_;
  int kills_ = 0;
};

// Locks the list lock on a thread of its own over and over until it obtains it after the
// kill: measures how long after a peer's death the next locker gets a lock that the peer held.
class HandoverWatch {
 public:
  explicit HandoverWatch(Instance& instance) : thread_([this, &instance] { run(instance); }) {}
  HandoverWatch(const HandoverWatch&) = delete;
  HandoverWatch& operator=(const HandoverWatch&) = delete;
  ~HandoverWatch() {
    if (thread_.joinable()) thread_.join();
  }

  void killedAt(FaultClock::time_point at) { killedAt_.store(at.time_since_epoch().count()); }

  struct Result {
    bool obtained = false;                 // the lock was obtained after the kill
    bool waitedAtKill = false;             // that lock call was already waiting when the peer died
    std::chrono::microseconds latency{0};  // from the kill to the lock
  };
  Result finish() {
    thread_.join();
    return result_;
  }

 private:
  void run(Instance& instance) {
    const auto giveUp = FaultClock::now() + std::chrono::seconds(20);
    while (FaultClock::now() < giveUp) {
      const auto start = FaultClock::now();
      if (!instance.listMutex().lock(std::chrono::milliseconds(10000))) return;
      const auto got = FaultClock::now();
      instance.listMutex().unlock();
      const auto killed = killedAt_.load();
      if (killed != 0 && got.time_since_epoch().count() >= killed) {
        const FaultClock::time_point killTime{FaultClock::duration(killed)};
        result_.obtained = true;
        result_.waitedAtKill = start < killTime;
        result_.latency = std::chrono::duration_cast<std::chrono::microseconds>(got - killTime);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::atomic<FaultClock::rep> killedAt_{0};
  Result result_;
  std::thread thread_;
};

// The companion's drawing loop on a thread of the test: counts its turns and keeps the last
// frame value it received.
class SurvivorCompanion {
 public:
  explicit SurvivorCompanion(Instance& instance)
      : instance_(instance), thread_([this] { run(); }) {}
  SurvivorCompanion(const SurvivorCompanion&) = delete;
  SurvivorCompanion& operator=(const SurvivorCompanion&) = delete;
  ~SurvivorCompanion() {
    stop_.store(true);
    while (!ended_.load()) {
      instance_.paintStartEvent().set();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }

  // True once its paint call sleeps in its wait for the host's next frame.
  [[nodiscard]] bool waiting(std::chrono::milliseconds timeout) const {
    while (threadId_.load() == 0) std::this_thread::yield();
    return awaitKernelWait(threadId_.load(), timeout);
  }
  [[nodiscard]] std::uint32_t lastFrame() const { return lastFrame_.load(); }
  [[nodiscard]] std::int32_t lastClickX() const { return lastClickX_.load(); }
  [[nodiscard]] int turns() const { return turns_.load(); }

 private:
  void run() {
    threadId_.store(currentThreadId());
    while (!stop_.load()) {
      std::int32_t counter = 0;
      StatusBlock snapshot;
      paint::companionPaintFinishedGiveNext(instance_, kPaintAccess, &counter, snapshot);
      lastFrame_.store(snapshot.hostPaintValue1);
      lastClickX_.store(snapshot.clickX);
      turns_.fetch_add(1);
    }
    ended_.store(true);
  }

  Instance& instance_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint32_t> lastFrame_{0};
  std::atomic<std::int32_t> lastClickX_{0};
  std::atomic<int> turns_{0};
  std::atomic<std::uint64_t> threadId_{0};
  std::thread thread_;
};

}  // namespace zemcom::test
