// The whole road of a launch over the real system: a host finds the stand-in companion in its
// own folder, starts it with "Start_Silent_POI" and keeps nothing of it; while a window of one
// of the companion's titles exists, whoever shows it, the host starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch_primitives.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/isolated_objects.h"
#include "support/launch_road.h"
#include "support/report_file.h"

namespace {

using namespace std::chrono_literals;
using zemcom::test::setEnvironment;

class LauncherRoadTest : public zemcom::test::IsolatedObjects {
 protected:
  [[nodiscard]] std::string report() const { return testDir() + "/starts"; }

  // The lines in the report once `count` have arrived, or whatever came within `patience`.
  [[nodiscard]] std::vector<std::string> reportLines(std::size_t count,
                                                     std::chrono::milliseconds patience) const {
    return zemcom::test::reportLines(report(), count, patience);
  }
};

bool windowGoneWithin(std::u16string_view title, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (zemcom::platform::windowExists(title)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(LauncherRoadTest, HostStartsTheCompanionFromItsOwnFolderOnce) {
  setEnvironment("ZEMCOM_STANDIN_REPORT", report());
  setEnvironment("ZEMCOM_STANDIN_WINDOW", "Tarvex");
  setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "1500");

  auto host = zemcom::test::ChildProcess::start(ZEMCOM_LAUNCHER_HOST, {"twice"});
  // The companion shares the host's output, so its own line may come in between.
  ASSERT_TRUE(host.waitForLine("launched", 20s));
  ASSERT_TRUE(host.waitForLine("no child", 40s));
  ASSERT_TRUE(host.waitForLine("window seen", 20s));
  ASSERT_TRUE(host.waitForLine("launched again: window found", 10s));
  EXPECT_EQ(host.wait(10s), 0);

  const auto starts = reportLines(1, 10s);
  ASSERT_EQ(starts.size(), 1U) << "the second launch saw the window and started nothing";
  EXPECT_TRUE(zemcom::test::isSilentStartOf(starts[0], ZEMCOM_STANDIN_COMPANION));
  // Nothing of this test may outlive it: later tests look for the title.
  EXPECT_TRUE(windowGoneWithin(u"Tarvex", 10s)) << "the companion ended after its hold";
}

// A window titled "Kelvo" shown by another process counts as a running companion; once that
// process is gone, the same host starts the stand-in.
TEST_F(LauncherRoadTest, RealKelvoWindowOfAnotherProcessMeansNothingIsStarted) {
  setEnvironment("ZEMCOM_STANDIN_WINDOW", "Kelvo");
  setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "60000");
  auto kelvo = zemcom::test::ChildProcess::start(ZEMCOM_STANDIN_COMPANION, {});
  ASSERT_TRUE(kelvo.waitForLine("announced", 20s));

  // Everything started from here on reports its start and shows no window.
  setEnvironment("ZEMCOM_STANDIN_REPORT", report());
  setEnvironment("ZEMCOM_STANDIN_WINDOW", "");
  {
    auto host = zemcom::test::ChildProcess::start(ZEMCOM_LAUNCHER_HOST, {});
    ASSERT_TRUE(host.waitForLine("window found", 20s));
    EXPECT_EQ(host.wait(10s), 0);
  }
  // A start would report within well under this (the second host below shows how soon).
  EXPECT_TRUE(reportLines(1, 2000ms).empty()) << "the Kelvo window counts";

  kelvo.terminate();
  ASSERT_TRUE(kelvo.wait(10s).has_value());
  ASSERT_TRUE(windowGoneWithin(u"Kelvo", 10s)) << "a crashed companion shows no window";
  {
    auto host = zemcom::test::ChildProcess::start(ZEMCOM_LAUNCHER_HOST, {});
    ASSERT_TRUE(host.waitForLine("launched", 20s));
    EXPECT_EQ(host.wait(10s), 0);
  }
  const auto starts = reportLines(1, 10s);
  ASSERT_EQ(starts.size(), 1U) << "without the window the stand-in is started";
  EXPECT_TRUE(zemcom::test::isSilentStartOf(starts[0], ZEMCOM_STANDIN_COMPANION));
}

}  // namespace
