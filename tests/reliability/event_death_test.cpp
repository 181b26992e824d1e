// What a waiter that dies leaves in an event. The waiter is a forked process that waits on the
// event and is killed at a chosen moment: while it sleeps (it must swallow no later signal), or
// after a set() has released it but before it could return (its release dies with it, as on
// Windows, and is not handed to the next waiter after a reset).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;

class EventDeathTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    ns_ = ObjectNamespace::openDefault();
    ASSERT_TRUE(ns_);
    event_ = Event::open(*ns_, "DyingWaiter");
    ASSERT_TRUE(event_);
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    IsolatedObjects::TearDown();
  }
  // Forks a process that opens the event and waits on it; returns once it sleeps in the wait.
  void startSleepingWaiter() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    child_ = ::fork();
    if (child_ == 0) {
      auto event = Event::open(*ObjectNamespace::openDefault(), "DyingWaiter");
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
      event->wait(10000ms);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // From the pipe write into the kernel's futex wait.
    ASSERT_TRUE(test::awaitChildKernelWait(static_cast<std::uint64_t>(child_), 5000ms));
  }
  void killWaiter() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  std::optional<ObjectNamespace> ns_;
  std::optional<Event> event_;
  pid_t child_ = -1;
};

TEST_F(EventDeathTest, WaiterKilledAsleepSwallowsNoSignal) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  startSleepingWaiter();
  killWaiter();
  event_->set();
  EXPECT_EQ(event_->wait(0ms), WaitResult::signalled) << "the signal stayed for a live waiter";
  event_->set();
  event_->reset();
  EXPECT_EQ(event_->wait(50ms), WaitResult::timeout) << "reset dropped it";
}

TEST_F(EventDeathTest, ReleaseOfAWaiterKilledBeforeItReturnedDiesWithIt) {
  startSleepingWaiter();
  ::kill(child_, SIGSTOP);  // asleep and stopped: released by the set, it cannot return
  event_->set();
  killWaiter();
  EXPECT_EQ(event_->wait(50ms), WaitResult::timeout) << "the dead waiter's release is not ours";
  event_->reset();
  EXPECT_EQ(event_->wait(50ms), WaitResult::timeout);
  event_->set();
  EXPECT_EQ(event_->wait(0ms), WaitResult::signalled) << "the event works on as before";
}

}  // namespace
}  // namespace zemcom::platform
