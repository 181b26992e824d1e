// Starting the companion on a scripted device: the window test, the latch after a failed
// locating, failed starts, and one run at a time when the start-up thread and a tap meet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "launcher/companion_launcher.h"
#include "launcher_fake_services.h"
#include "support/isolated_objects.h"
#include "support/timing.h"

namespace zemcom::launcher {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::u16string>;

constexpr std::u16string_view kFixedCompanion =
    u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition\\tarvex.exe";
const Paths kAllTitles{u"Tarvex", u"Kelvo", u"Sorvane"};

class CompanionLauncherTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    host = Instance::attach();
    ASSERT_TRUE(host);
    host->launch().setServices(fake);
  }
  // The host goes first: the watch of a start it made may still ask the fake for windows.
  void TearDown() override {
    host.reset();
    IsolatedObjects::TearDown();
  }

  std::unique_ptr<Instance> host;
  test::FakeLaunchServices fake;
};

TEST_F(CompanionLauncherTest, AnyCompanionWindowMeansNothingIsLocatedOrStarted) {
  for (std::size_t i = 0; i < kAllTitles.size(); ++i) {
    for (const bool latched : {false, true}) {
      SCOPED_TRACE(testing::Message() << "window " << i << ", latch " << latched);
      auto process = Instance::attach();  // a host process of its own, with a fresh latch
      ASSERT_TRUE(process);
      test::FakeLaunchServices device;
      if (latched) {
        process->launch().setServices(device);
        ASSERT_EQ(launchCompanion(*process), LaunchOutcome::notFound);
        device.clearRecords();
      }
      device.addFile(kFixedCompanion);
      device.showWindow(kAllTitles[i]);
      process->launch().setServices(device);
      EXPECT_EQ(launchCompanion(*process), LaunchOutcome::windowFound);
      EXPECT_EQ(device.windowQueries(), Paths(kAllTitles.begin(), kAllTitles.begin() + i + 1))
          << "titles are tested in order and the first found ends the run";
      EXPECT_TRUE(device.probes().empty());
      EXPECT_TRUE(device.starts().empty());
      EXPECT_EQ(process->launch().searchFailed(), latched);
    }
  }
}

TEST_F(CompanionLauncherTest, StartsTheLocatedCompanionWithTheSilentCommandLine) {
  fake.addFile(kFixedCompanion);
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::started);
  EXPECT_EQ(fake.windowQueries(), kAllTitles);
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].path, kFixedCompanion);
  EXPECT_EQ(starts[0].argument, u"Start_Silent_POI");
  EXPECT_FALSE(host->launch().searchFailed());
  EXPECT_FALSE(host->launch().runInProgress()) << "nothing is kept after a run";

  // A start whose process is not known to run (it ended, or the platform gave no id) does not
  // keep the next request from starting another one.
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::started);
  EXPECT_EQ(fake.starts().size(), 2U);
}

// Before the started companion shows its window or takes part, the next request finds it still
// running and starts no second one beside it.
TEST_F(CompanionLauncherTest, StartedCompanionThatStillRunsGetsNoSecondBesideIt) {
  fake.addFile(kFixedCompanion);
  fake.setStartedProgram(platform::currentProcessId(), std::nullopt);  // a process that runs
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::started);
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::startedOneRuns);
  EXPECT_EQ(fake.starts().size(), 1U);
}

TEST_F(CompanionLauncherTest, FailedLocatingIsNotRepeatedInTheProcess) {
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::notFound);
  EXPECT_TRUE(host->launch().searchFailed());
  EXPECT_FALSE(fake.listings().empty());
  EXPECT_TRUE(fake.starts().empty());

  fake.addFile(kFixedCompanion);  // installed meanwhile
  fake.clearRecords();
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::searchFailedBefore);
  EXPECT_EQ(fake.windowQueries(), kAllTitles) << "only the windows are looked for";
  EXPECT_TRUE(fake.probes().empty());
  EXPECT_TRUE(fake.listings().empty());
  EXPECT_TRUE(fake.starts().empty());
}

TEST_F(CompanionLauncherTest, FailedStartLeavesTheLatchClearAndIsTriedAgain) {
  fake.addFolder(kFixedCompanion);  // a folder passes the existence test but cannot start
  fake.setStartSucceeds(false);
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::startFailed);
  EXPECT_FALSE(host->launch().searchFailed());
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::startFailed);
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 2U);
  EXPECT_EQ(starts[1].path, kFixedCompanion);
  EXPECT_EQ(fake.probes().size(), 2U) << "each run locates afresh";
}

// The start-up thread is in the middle of its run when the host reports a tap: the tap
// returns at once and touches nothing, and the companion is started once.
TEST_F(CompanionLauncherTest, RequestThatMeetsARunReturnsAtOnce) {
  fake.addFile(u"\\Storage Card\\tarvex.exe");
  fake.holdNextCall();
  ASSERT_TRUE(launchCompanionInBackground(*host));
  ASSERT_TRUE(fake.waitUntilHeld(5s)) << "the start-up run reached the services";

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(launchCompanion(*host), LaunchOutcome::runInProgress);
  EXPECT_LT(std::chrono::steady_clock::now() - before, test::kLateAllowance);
  EXPECT_TRUE(fake.windowQueries().empty()) << "the tap asked nothing itself";

  fake.release();
  ASSERT_TRUE(fake.waitForStarts(1, 5s));
  while (host->launch().runInProgress()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fake.starts().size(), 1U);
  EXPECT_FALSE(host->launch().searchFailed());
}

// Many requests at once from several threads: runs never overlap, so the unguarded search
// state is never shared, and the companion is started once (its window counts from then on).
TEST_F(CompanionLauncherTest, ConcurrentRequestsStartTheCompanionOnce) {
  fake.addFile(u"\\SDMMC CARD\\Apps\\tarvex.exe");
  fake.showWindowOnStart(u"Kelvo");
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        const LaunchOutcome outcome = launchCompanion(*host);
        EXPECT_TRUE(outcome == LaunchOutcome::started || outcome == LaunchOutcome::windowFound ||
                    outcome == LaunchOutcome::runInProgress)
            << static_cast<int>(outcome);
        if (outcome == LaunchOutcome::started) started.fetch_add(1);
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(started.load(), 1) << "the one run that started it says so";
  ASSERT_EQ(fake.starts().size(), 1U);
  EXPECT_EQ(fake.starts()[0].path, u"\\SDMMC CARD\\Apps\\tarvex.exe");
}

}  // namespace
}  // namespace zemcom::launcher
