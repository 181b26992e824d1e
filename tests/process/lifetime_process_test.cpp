// Lifetime of the shared objects across real processes: a block lives while some process
// holds it, also when the last holder was killed; a pending signal survives a new opener; a
// killed mutex owner hands the mutex over; a load and unload leaves nothing behind in the
// process, and a process may end while its threads are still inside the library.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "state/object_names.h"
#include "support/child_process.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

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

// What load_cycle_peer reports: the process's holdings after its first and its last cycle.
struct CycleReport {
  std::size_t firstHandles = 0, firstMappings = 0, lastHandles = 0, lastMappings = 0;
  long live = -1;
  bool limited = true;
};

CycleReport runLoadCycles(long cycles, const std::string& descriptorLimit = {},
                          bool control = false) {
  std::vector<std::string> arguments{control ? "control" : "zemcom",
                                     control ? ZEMCOM_LOAD_CYCLE_CONTROL : ZEMCOM_LIBRARY_PATH,
                                     std::to_string(cycles)};
  if (!descriptorLimit.empty()) arguments.push_back(descriptorLimit);
  ChildProcess peer = ChildProcess::start(ZEMCOM_LOAD_CYCLE_PEER, arguments);
  CycleReport report;
  while (auto line = peer.readLine(test::kStartAllowance)) {
    std::istringstream words(*line);
    std::string word;
    words >> word;
    if (word == "first") words >> report.firstHandles >> report.firstMappings;
    if (word == "last") words >> report.lastHandles >> report.lastMappings;
    if (word == "live") words >> report.live;
    if (word == "no-limit") report.limited = false;
    if (word == "load" || word == "unload") ADD_FAILURE() << *line;
  }
  EXPECT_EQ(peer.wait(test::kStartAllowance), 0);
  return report;
}

// What a cycle may leave behind is what the compiler's runtime itself leaves, shown by a library
// with nothing of zemcom in it (load_cycle_control.cpp): nothing on Linux and 64-bit Windows,
// two handles a load on 32-bit Windows.
TEST_F(LifetimeTest, LoadAndUnloadCyclesHoldNoMoreThanOneCycleDoes) {
  constexpr long kCycles = 300;
  const CycleReport runtime = runLoadCycles(kCycles, {}, true);
  ASSERT_EQ(runtime.live, kCycles);
  const CycleReport report = runLoadCycles(kCycles);
  EXPECT_EQ(report.live, kCycles) << "every load was live";
  EXPECT_LE(report.lastHandles - report.firstHandles, runtime.lastHandles - runtime.firstHandles)
      << "descriptors or handles left behind, beyond what the compiler's runtime leaves";
  EXPECT_EQ(report.lastMappings, report.firstMappings) << "mappings left behind";
}

TEST_F(LifetimeTest, LoadsStayLiveUnderASmallDescriptorLimit) {
  // Each live load opens 8 descriptors; with 7 of them left behind per cycle, a limit of 48
  // made every load inert from the sixth cycle on.
  constexpr long kCycles = 200;
  const CycleReport report = runLoadCycles(kCycles, "48");
  if (!report.limited) GTEST_SKIP() << "this system has no descriptor limit";
  EXPECT_EQ(report.live, kCycles);
}

// A host that returns from main() while its threads still call the library, or still wait in
// it: the library's unload runs under them, and the process must end cleanly all the same.
TEST_F(LifetimeTest, ProcessEndsCleanlyWhileItsThreadsAreInsideTheLibrary) {
  for (const char* threads : {"busy-threads", "waiting-thread", "exchanging-threads"}) {
    for (int run = 0; run < 10; ++run) {
      ChildProcess peer = library({threads, "ready"});
      EXPECT_TRUE(peer.waitForLine("ready", test::kStartAllowance));
      EXPECT_EQ(peer.wait(test::kStartAllowance), 0) << threads << ", run " << run;
    }
  }
  EXPECT_EQ(versionsSeenByANewProcess(), "versions 10110012 0 0") << "and it held nothing after";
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
