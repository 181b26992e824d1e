// Lifetime of the shared objects across real processes: a block lives while some process
// holds it, also when the last holder was killed; a pending signal survives a new opener; a
// killed mutex owner hands the mutex over.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "state/object_names.h"
#include "support/child_process.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kStep = 10s;  // generous: only a hung child ever waits this long

class LifetimeTest : public test::IsolatedObjects {
 protected:
  static ChildProcess library(const std::vector<std::string>& steps) {
    return ChildProcess::start(ZEMCOM_LIBRARY_PEER, steps);
  }
  static ChildProcess platformPeer(const std::vector<std::string>& steps) {
    return ChildProcess::start(ZEMCOM_PLATFORM_PEER, steps);
  }
  static std::string versionsSeenByANewProcess() {
    ChildProcess reader = library({"print-versions"});
    auto line = reader.readLine(kStep);
    EXPECT_EQ(reader.wait(kStep), 0);
    return line.value_or("(no answer)");
  }
};

TEST_F(LifetimeTest, ValueOutlivesItsWriterOnlyWhileSomeProcessHoldsTheBlock) {
  ChildProcess writer = library({"set-host-version", "77", "ready", "hold"});
  ASSERT_TRUE(writer.waitForLine("ready", kStep));
  EXPECT_EQ(versionsSeenByANewProcess(), "versions 10110012 0 77");
  writer.closeInput();
  ASSERT_EQ(writer.wait(kStep), 0);
  EXPECT_EQ(versionsSeenByANewProcess(), "versions 10110012 0 0") << "the block is new";
}

TEST_F(LifetimeTest, KilledLastHolderLeavesNoBlockBehind) {
  ChildProcess writer = library({"set-host-version", "55", "ready", "hold"});
  ASSERT_TRUE(writer.waitForLine("ready", kStep));
  writer.terminate();
  ASSERT_EQ(writer.wait(kStep), 128 + 9);
  EXPECT_EQ(versionsSeenByANewProcess(), "versions 10110012 0 0");
}

TEST_F(LifetimeTest, PendingSignalSurvivesANewProcessOpeningTheEvent) {
  const std::string name(names::kPaintStart);
  ChildProcess setter = platformPeer({"event-set", name, "ready", "hold"});
  ASSERT_TRUE(setter.waitForLine("ready", kStep));
  ChildProcess waiter = platformPeer({"event-wait", name, "0"});
  EXPECT_EQ(waiter.readLine(kStep), "signalled");
  EXPECT_EQ(waiter.wait(kStep), 0);
}

TEST_F(LifetimeTest, KilledMutexOwnerHandsTheMutexToTheNextLocker) {
  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  const std::string name(names::kListMutex);
  ChildProcess owner = platformPeer({"mutex-lock", name, "100", "hold"});
  ASSERT_EQ(owner.readLine(kStep), "locked");

  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  auto mutex = platform::NamedMutex::open(*ns, names::kListMutex);
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(mutex->lock(50ms)) << "held by the live owner";

  const std::uint64_t locker = zemcom::test::currentThreadId();
  std::thread killer([&] {
    // The owner dies while the lock below waits for it.
    EXPECT_TRUE(zemcom::test::awaitKernelWait(locker, 5000ms));
    owner.terminate();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(mutex->lock(3000ms)) << "handed over within the locker's time-out";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms) << "before the lock's own time-out";
  killer.join();
  mutex->unlock();
  EXPECT_TRUE(mutex->lock(0ms)) << "usable after the hand-over";
  mutex->unlock();
}

}  // namespace
}  // namespace zemcom
