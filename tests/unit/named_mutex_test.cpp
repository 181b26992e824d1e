// The named mutex: timed lock, one attempt at 0 ms, recursive for its owner, and the hand-over
// of a mutex whose owner is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A lone timed lock comes late by the scheduler's delay alone: a tighter bound than the suite's.
constexpr auto kPlainLockLateMargin = 300ms;

class NamedMutexTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    ns_ = ObjectNamespace::openDefault();
    ASSERT_TRUE(ns_);
    first_ = NamedMutex::open(*ns_, "TestMutex");
    second_ = NamedMutex::open(*ns_, "TestMutex");
    ASSERT_TRUE(first_ && second_);
  }
  // Holds `mutex` on another thread until `release` is called.
  class HeldElsewhere {
   public:
    explicit HeldElsewhere(NamedMutex& mutex) {
      thread_ = std::thread([&] {
        ASSERT_TRUE(mutex.lock(1000ms));
        locked_.set_value();
        release_.get_future().wait();
        mutex.unlock();
      });
      locked_.get_future().wait();
    }
    ~HeldElsewhere() {
      release_.set_value();
      thread_.join();
    }

   private:
    std::thread thread_;
    std::promise<void> locked_;
    std::promise<void> release_;
  };
  // Whether another thread obtains `mutex` at once (and lets it go again).
  static bool obtainedElsewhere(NamedMutex& mutex) {
    return std::async(std::launch::async,
                      [&] {
                        const bool obtained = mutex.lock(0ms);
                        if (obtained) mutex.unlock();
                        return obtained;
                      })
        .get();
  }
  std::optional<ObjectNamespace> ns_;
  std::optional<NamedMutex> first_;
  std::optional<NamedMutex> second_;
};

TEST_F(NamedMutexTest, TimedLockHeldElsewhereTimesOutAfterItsTime) {
  HeldElsewhere held(*first_);
  for (auto timeout : {0ms, 15ms, 100ms, 120ms}) {
    const auto start = Clock::now();
    EXPECT_FALSE(second_->lock(timeout));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, timeout);
    EXPECT_LT(waited, timeout + kPlainLockLateMargin);
  }
}

TEST_F(NamedMutexTest, FreeMutexIsObtainedAtOnceAndReleasedForOthers) {
  EXPECT_TRUE(second_->lock(0ms));
  second_->unlock();
  HeldElsewhere held(*first_);  // would hang in its constructor if the unlock had not worked
}

TEST_F(NamedMutexTest, OwnerMayLockAgainAndHoldsItUntilItsLastUnlock) {
  ASSERT_TRUE(first_->lock(0ms));
  EXPECT_TRUE(first_->lock(0ms)) << "the owner may lock again";
  first_->unlock();
  EXPECT_FALSE(obtainedElsewhere(*second_)) << "still held after one of two unlocks";
  first_->unlock();
  EXPECT_TRUE(obtainedElsewhere(*second_)) << "free after the second";
}

TEST_F(NamedMutexTest, OwnerThatEndsWhileHoldingHandsItToTheNextLocker) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  std::thread owner([&] { ASSERT_TRUE(first_->lock(0ms)); });  // ends without unlocking
  owner.join();
  EXPECT_TRUE(second_->lock(500ms)) << "a dead owner's mutex is handed over";
  second_->unlock();
  EXPECT_TRUE(second_->lock(0ms)) << "the mutex stays usable after the hand-over";
  second_->unlock();
}

}  // namespace
}  // namespace zemcom::platform
