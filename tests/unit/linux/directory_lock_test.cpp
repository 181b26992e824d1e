// Another process of the user holds the objects directory's lock (or is stopped while it holds
// it): no entry point waits for it without limit. A window look-up takes no lock at all, and a
// load waits a bounded time and then stays inert, saying why.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <new>

#include "platform/creation_wait_budget.h"
#include "platform/launch_primitives.h"
#include "platform/platform.h"
#include "state/instance.h"
#include "support/isolated_objects.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DirectoryLockTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    // The directory exists (a first load made it) before the holder takes its lock.
    ASSERT_TRUE(platform::ObjectNamespace::openDefault());
  }
  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    for (int fd : {go_[0], go_[1], locked_[0], locked_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    IsolatedObjects::TearDown();
  }

  // A process that, when told, takes the directory's lock and stops itself while it holds
  // it. It is forked before the test opens anything, so that it holds nothing else of ours.
  void forkHolder() {
    ASSERT_EQ(::pipe(go_), 0);
    ASSERT_EQ(::pipe(locked_), 0);
    const std::string directory = objectsDir();
    holder_ = ::fork();
    if (holder_ == 0) {
      // Only async-signal-safe calls from here on.
      char byte = 0;
      if (::read(go_[0], &byte, 1) != 1) ::_exit(1);
      const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      [[maybe_unused]] const ssize_t n = ::write(locked_[1], "l", 1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
  }
  void holderTakesTheLock() {
    ASSERT_EQ(::write(go_[1], "g", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(locked_[0], &byte, 1), 1);
  }

  int go_[2] = {-1, -1};
  int locked_[2] = {-1, -1};
  pid_t holder_ = -1;
};

TEST_F(DirectoryLockTest, WindowLookUpDoesNotWaitForTheLock) {
  forkHolder();
  auto announced = platform::WindowPresence::announce(u"Tarvex");
  ASSERT_TRUE(announced);
  holderTakesTheLock();
  const auto start = Clock::now();
  EXPECT_TRUE(platform::windowExists(u"Tarvex"));
  EXPECT_FALSE(platform::windowExists(u"Kelvo"));
  EXPECT_LT(Clock::now() - start, test::kShortLateAllowance)
      << "a tap's look-up waited for the directory lock";
  announced.reset();
  EXPECT_FALSE(platform::windowExists(u"Tarvex")) << "withdrawn";
}

TEST_F(DirectoryLockTest, LoadWaitsABoundedTimeThenStaysInertWithItsReason) {
  forkHolder();
  holderTakesTheLock();
  alignas(Instance) std::byte storage[sizeof(Instance)];
  const auto start = Clock::now();
  Instance* instance = Instance::createForProcess(storage, true);
  const auto took = Clock::now() - start;
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->inert());
  EXPECT_NE(instance->inertReason().find("locked by another process"), std::string_view::npos)
      << instance->inertReason();
  EXPECT_GE(took, platform::kCreationWaitBudget) << "the lock was waited for";
  // Once for the whole load: waiting again to journal why it is inert took twice as long.
  EXPECT_LT(took, platform::kCreationWaitBudget + test::kShortLateAllowance)
      << "the load waited more than its one bound";
  instance->~Instance();

  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
  holder_ = -1;
  auto live = Instance::attach();
  EXPECT_TRUE(live) << "once the holder is gone, the next load is live";
}

TEST_F(DirectoryLockTest, OpensThroughOneNamespaceShareOneBoundAndThenTryOnce) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  forkHolder();
  holderTakesTheLock();
  const auto start = Clock::now();
  EXPECT_FALSE(platform::Event::open(*ns, "first"));
  const auto first = Clock::now() - start;
  EXPECT_GE(first, platform::kCreationWaitBudget);
  EXPECT_FALSE(platform::Event::open(*ns, "second"));
  EXPECT_EQ(ns->objectState("third"), platform::ObjectNamespace::ObjectState::unusable);
  EXPECT_LT(Clock::now() - start - first, test::kShortLateAllowance)
      << "a spent bound makes later opens try once";

  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
  holder_ = -1;
  EXPECT_TRUE(platform::Event::open(*ns, "fourth")) << "one attempt, and the lock is free now";
}

}  // namespace
}  // namespace zemcom
