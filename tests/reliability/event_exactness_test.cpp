// Exactness of the events and time-outs under pressure: K sets release exactly K waits, set and
// wait races lose nothing, and waits end no earlier than their time and within a small slack,
// also while a storm of signals interrupts the waiting threads.
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "reliability/reliability_scale.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Puts several threads of one process on named events and checks how many waits end, and when. The
// fixture opens the namespace from which open() takes its events. One test compares released waits
// with sets, one passes signals back and forth between two threads, and one collects through
// runTimedWaits() and measure() how late timed waits return. The last two run under a SignalStorm
// that lasts as long as the block around it. Counts are shared through atomics; each list of times
// belongs to one thread until that thread is joined.
class EventExactnessTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    ns_ = ObjectNamespace::openDefault();
    ASSERT_TRUE(ns_);
  }
  Event open(std::string_view name) { return std::move(*Event::open(*ns_, name)); }
  std::optional<ObjectNamespace> ns_;
};

// Interrupts the given threads with SIGUSR1 (a handler that does nothing, without SA_RESTART)
// every few hundred microseconds while it lives.
class SignalStorm {
 public:
  explicit SignalStorm(std::vector<pthread_t> targets) : targets_(std::move(targets)) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    // The handler must be in place before the thread starts sending, since the default action of
    // SIGUSR1 ends the process.
    sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        for (pthread_t t : targets_) pthread_kill(t, SIGUSR1);
        // Counts signals sent, not handler runs: a SIGUSR1 sent while one is still pending for the
        // same thread merges with it.
        sent_.fetch_add(targets_.size());
        std::this_thread::sleep_for(300us);
      }
    });
  }
  ~SignalStorm() {
    // The sender is stopped and joined before the earlier action returns, so nothing is sent once
    // the handler is gone.
    stop_.store(true);
    thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
  }
  [[nodiscard]] std::size_t sent() const { return sent_.load(); }

 private:
  std::vector<pthread_t> targets_;
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

struct Lateness {
  std::chrono::microseconds earliest{std::chrono::microseconds::max()};
  std::chrono::microseconds p99{0};
};

// Expects at least one sample, as front() needs one.
Lateness measure(std::vector<std::chrono::microseconds> late) {
  std::sort(late.begin(), late.end());
  Lateness result;
  result.earliest = late.front();
  // With 200 samples this picks index 198. Up to 100 samples it is the last index (60 * 99 / 100 =
  // 59), so p99 is then simply the latest wait.
  result.p99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
  return result;
}

void runTimedWaits(Event& event, std::chrono::milliseconds timeout, int count,
                   std::vector<std::chrono::microseconds>& lateness) {
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // Nobody sets these events, so a result other than a time-out, such as one caused by an
    // interrupting signal, is a failure.
    ASSERT_EQ(event.wait(timeout), WaitResult::timeout);
    // Time beyond the timeout; negative means an early end. The cast cuts toward zero, so less
    // than 1 us early reads as 0.
    lateness.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start - timeout));
  }
}

TEST_F(EventExactnessTest, KSetsReleaseExactlyKOfSeveralWaiters) {
  Event event = open("KEvent");
  const int rounds = 5 * test::reliabilityScale();
  for (int round = 0; round < rounds; ++round) {
    constexpr int kWaiters = 6;
    // Runs through 1 to 5 and starts again: round 4 gives 5, round 5 gives 1. As k stays below the
    // six waiters, at least one of them has to time out.
    const int k = 1 + round % (kWaiters - 1);
    std::atomic<int> released{0};
    // Zero means that the thread has not yet published its id; the loop below waits for that
    // before it looks for the thread in the kernel.
    std::vector<std::atomic<std::uint64_t>> ids(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        ids[static_cast<std::size_t>(i)] = test::currentThreadId();
        // The 600 ms must outlast the wait for all six to fall asleep plus the sets; the waiters
        // left unreleased end the round by timing out.
        if (event.wait(600ms) == WaitResult::signalled) released.fetch_add(1);
      });
    }
    // Every waiter sleeps in its wait before the sets.
    for (auto& id : ids) {
      while (id.load() == 0) std::this_thread::yield();
      ASSERT_TRUE(test::awaitKernelWait(id.load(), 5000ms)) << "round " << round;
    }
    for (int i = 0; i < k; ++i) event.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), k) << "round " << round;
    // A set that released nobody would leave the event signalled, and this wait would take it.
    EXPECT_EQ(event.wait(0ms), WaitResult::timeout) << "no signal left over, round " << round;
  }
}

TEST_F(EventExactnessTest, SetWaitRacesLoseNoWakeUpUnderASignalStorm) {
  Event ping = open("Ping");
  Event pong = open("Pong");
  const int rounds = 100000 * test::reliabilityScale();
  std::atomic<int> lost{0};
  std::thread echo([&] {
    for (int i = 0; i < rounds; ++i) {
      // A lost wake-up ends the run instead of hanging it: the waits are bounded, and both loops
      // stop after a failure. One loss can be counted by both sides, so the total tells zero from
      // non-zero rather than an exact number.
      if (ping.wait(5000ms) != WaitResult::signalled) {
        lost.fetch_add(1);
        return;
      }
      pong.set();
    }
  });
  {
    SignalStorm storm({echo.native_handle(), pthread_self()});
    for (int i = 0; i < rounds && lost.load() == 0; ++i) {
      // The next ping follows only after the pong, so at most one set is outstanding on each event
      // and no two sets can merge into one.
      ping.set();
      if (pong.wait(5000ms) != WaitResult::signalled) lost.fetch_add(1);
    }
    std::printf("[ figures ] %d set/wait rounds, %zu signals delivered, %d lost wake-ups\n", rounds,
                storm.sent(), lost.load());
  }
  // Joined after the storm's block, so the thread's handle stays valid for as long as signals are
  // sent to it.
  echo.join();
  EXPECT_EQ(lost.load(), 0);
}

TEST_F(EventExactnessTest, TimedWaitsEndNoEarlierThanTheirTimeAndWithinSlack) {
  struct Case {
    std::chrono::milliseconds timeout;
    int count;
  };
  const int scale = test::reliabilityScale();
  // The cases run side by side, so at scale 1 the test takes about 6 s, the longest case, rather
  // than the sum of nearly 14 s.
  const Case cases[] = {{15ms, 60 * scale}, {2000ms, scale}, {5000ms, scale}, {6000ms, scale}};
  std::vector<std::thread> waiters;
  std::vector<std::vector<std::chrono::microseconds>> lateness(std::size(cases));
  std::vector<Event> events;
  // All events are opened before the first thread starts: push_back may move the elements, and the
  // threads hold references to them.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    events.push_back(open("Wait" + std::to_string(i)));
  std::vector<pthread_t> handles;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    waiters.emplace_back(runTimedWaits, std::ref(events[i]), cases[i].timeout, cases[i].count,
                         std::ref(lateness[i]));
    handles.push_back(waiters.back().native_handle());
  }
  {
    SignalStorm storm(handles);
    for (auto& t : waiters) t.join();
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Lateness l = measure(lateness[i]);
    std::printf("[ figures ] wait %lld ms x%d: earliest %+lld us, p99 %+lld us late\n",
                static_cast<long long>(cases[i].timeout.count()), cases[i].count,
                static_cast<long long>(l.earliest.count()), static_cast<long long>(l.p99.count()));
    EXPECT_GE(l.earliest.count(), 0)
        << "a wait of " << cases[i].timeout.count() << " ms ended early";
    EXPECT_LT(l.p99, test::kLateAllowance)
        << "a wait of " << cases[i].timeout.count() << " ms ended far too late";
  }
}

}  // namespace
}  // namespace zemcom::platform
