// Named auto-reset events: one set releases one wait, a set with no waiter stays pending,
// reset drops it, every handle of one name is the one event, and a timed wait never ends early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A lone timed wait comes late by the scheduler's delay alone, so it is held to a tighter bound
// than the waits among many waiters below, which allow the suite's full lateness.
constexpr auto kPlainWaitLateMargin = 300ms;

class EventTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    ns_ = ObjectNamespace::openDefault();
    ASSERT_TRUE(ns_);
  }
  Event open(std::string_view name = "TestEvent") {
    auto event = Event::open(*ns_, name);
    EXPECT_TRUE(event);
    return std::move(*event);
  }
  std::optional<ObjectNamespace> ns_;
};

// Counts how many waiters, each making one long wait, have been released. They are all asleep
// in the kernel before the constructor returns.
class Waiters {
 public:
  // One waiter for each of `handles`, waiting through it (several may be the same handle).
  explicit Waiters(const std::vector<Event*>& handles) : ids_(handles.size()) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      threads_.emplace_back([this, event = handles[i], i] {
        ids_[i] = test::currentThreadId();
        if (event->wait(20000ms) == WaitResult::signalled) released_.fetch_add(1);
      });
    }
    for (auto& id : ids_) {
      while (id.load() == 0) std::this_thread::yield();
      EXPECT_TRUE(test::awaitKernelWait(id.load(), 5000ms)) << "every waiter is asleep";
    }
  }
  // `count` waiters, all through `event`.
  Waiters(Event& event, int count)
      : Waiters(std::vector<Event*>(static_cast<std::size_t>(count), &event)) {}
  ~Waiters() {
    for (auto& t : threads_) t.join();
  }
  // Waits until `expected` have been released, then a moment more for any that should not be:
  // gives how many were released.
  int released(int expected) {
    const auto giveUp = Clock::now() + 5000ms;
    while (released_.load() < expected && Clock::now() < giveUp) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(100ms);
    return released_.load();
  }

 private:
  std::vector<std::atomic<std::uint64_t>> ids_;
  std::atomic<int> released_{0};
  std::vector<std::thread> threads_;
};

TEST_F(EventTest, SetWithNoWaiterStaysPendingForOneWait) {
  Event event = open();
  EXPECT_EQ(event.wait(0ms), WaitResult::timeout) << "a new event is not signalled";
  event.set();
  event.set();  // a second set with no waiter adds nothing
  EXPECT_EQ(event.wait(0ms), WaitResult::signalled);
  EXPECT_EQ(event.wait(0ms), WaitResult::timeout) << "auto-reset: taken once";
}

TEST_F(EventTest, ResetDropsThePendingSignal) {
  Event event = open();
  Event other = open();
  event.set();
  event.reset();
  EXPECT_EQ(event.wait(20ms), WaitResult::timeout);
  event.set();
  other.reset();
  EXPECT_EQ(event.wait(0ms), WaitResult::timeout) << "a reset through another handle drops it too";
}

TEST_F(EventTest, OneSetReleasesExactlyOneOfTwoWaiters) {
  Event setter = open();
  Event first = open();
  Event second = open();
  struct Case {
    const char* what;
    std::vector<Event*> handles;
  };
  for (const Case& c : {Case{"both through the setter's handle", {&setter, &setter}},
                        Case{"each through a handle of its own", {&first, &second}}}) {
    SCOPED_TRACE(c.what);
    Waiters waiters(c.handles);
    setter.set();
    EXPECT_EQ(waiters.released(1), 1);
    setter.set();
    EXPECT_EQ(waiters.released(2), 2);
    EXPECT_EQ(setter.wait(0ms), WaitResult::timeout) << "no signal left over";
  }
}

TEST_F(EventTest, BackToBackSetsReleaseAsManyWaiters) {
  Event event = open();
  Waiters waiters(event, 4);
  for (int i = 0; i < 3; ++i) event.set();
  EXPECT_EQ(waiters.released(3), 3);
  EXPECT_EQ(event.wait(0ms), WaitResult::timeout) << "no signal left over";
  event.set();
  EXPECT_EQ(waiters.released(4), 4);
}

TEST_F(EventTest, TimedWaitEndsAfterItsTimeNotEarlier) {
  Event event = open();
  for (auto timeout : {15ms, 120ms}) {
    const auto start = Clock::now();
    EXPECT_EQ(event.wait(timeout), WaitResult::timeout);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, timeout);
    EXPECT_LT(waited, timeout + kPlainWaitLateMargin);
  }
}

// More waiters than an event keeps sleeping places for (16 on Linux): those beyond them look
// for the signal at short intervals. Every set still ends one wait, and a wait of theirs ends
// no earlier than its time.
TEST_F(EventTest, WaitersBeyondTheEventsSleepingPlacesAreReleasedAndTimeOutOnTime) {
  Event event = open();
  {
    Waiters asleep(event, 16);
    for (const Milliseconds timeout : {15ms, 120ms}) {
      const auto start = Clock::now();
      EXPECT_EQ(event.wait(timeout), WaitResult::timeout);
      const auto waited = Clock::now() - start;
      EXPECT_GE(waited, timeout);
      EXPECT_LT(waited, timeout + test::kLateAllowance);
    }
    for (int i = 0; i < 16; ++i) event.set();
    EXPECT_EQ(asleep.released(16), 16);
  }

  constexpr int kCount = 24;
  std::atomic<int> released{0};
  std::atomic<int> timedOut{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kCount; ++i) {
    waiters.emplace_back(
        [&] { (event.wait(20000ms) == WaitResult::signalled ? released : timedOut).fetch_add(1); });
  }
  // One set at a time until every waiter is out: a set made while nobody is counted yet stays
  // pending for the next one, so none is wasted for long.
  const auto giveUp = Clock::now() + 10000ms;
  while (released.load() + timedOut.load() < kCount && Clock::now() < giveUp) {
    event.set();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), kCount);
  EXPECT_EQ(timedOut.load(), 0) << "a wait ran out its time while sets came";
}

TEST_F(EventTest, TwoHandlesOfOneNameAreOneEvent) {
  Event first = open();
  Event second = open();
  std::atomic<std::uint64_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = test::currentThreadId();
    EXPECT_EQ(second.wait(3000ms), WaitResult::signalled);
  });
  while (waiterId.load() == 0) std::this_thread::yield();
  // Set while the wait through the other handle sleeps, so the set has to wake it.
  EXPECT_TRUE(test::awaitKernelWait(waiterId.load(), 5000ms));
  first.set();
  waiter.join();
}

TEST_F(EventTest, PendingSignalSurvivesANewOpenAndDiesWithTheLastHolder) {
  {
    Event holder = open();
    holder.set();
    Event later = open();
    EXPECT_EQ(later.wait(0ms), WaitResult::signalled) << "opening by name does not reset it";
    EXPECT_EQ(holder.wait(0ms), WaitResult::timeout) << "taken once, through either handle";
    holder.set();
  }
  Event fresh = open();
  EXPECT_EQ(fresh.wait(0ms), WaitResult::timeout) << "a new event starts non-signalled";
}

TEST_F(EventTest, ManySetWaitRacesLoseNoWakeUp) {
  Event ping = open("Ping");
  Event pong = open("Pong");
  constexpr int kRounds = 20000;
  std::thread echo([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(ping.wait(5000ms), WaitResult::signalled) << "round " << i;
      pong.set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.set();
    ASSERT_EQ(pong.wait(5000ms), WaitResult::signalled) << "round " << i;
  }
  echo.join();
}

// The paint handshake's pattern with a second thread that sets the start event at full rate
// (a host's user interface switching the green state while its drawing thread paints): every
// set made while the companion waits must end that wait, so no wait ever runs out its time.
TEST_F(EventTest, TwoSettersOfOneEventLoseNoWakeUpOfALoopingWaiter) {
  Event start = open("Start");
  Event finish = open("Finish");
  Event startOfNotices = open("Start");  // the notice thread's own handle, as another caller
  constexpr auto kTurnLimit = 2000ms;
  const auto until = Clock::now() + 1500ms;
  std::atomic<bool> done{false};
  std::atomic<bool> companionGone{false};
  std::atomic<int> stalls{0};
  std::thread companion([&] {
    while (!done.load()) {
      start.reset();
      finish.set();
      if (start.wait(kTurnLimit) == WaitResult::timeout) stalls.fetch_add(1);
    }
    companionGone.store(true);
  });
  std::thread notices([&] {
    while (!companionGone.load()) startOfNotices.set();
  });
  int frames = 0;
  while (Clock::now() < until) {
    finish.reset();
    start.set();
    if (finish.wait(kTurnLimit) == WaitResult::timeout) stalls.fetch_add(1);
    ++frames;
  }
  done.store(true);
  notices.join();
  companion.join();
  EXPECT_EQ(stalls.load(), 0) << "a wait ran out its time between two live peers";
  EXPECT_GT(frames, 0);
}

}  // namespace
}  // namespace zemcom::platform
