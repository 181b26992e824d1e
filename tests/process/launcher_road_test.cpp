// The whole road of a launch over the real system: a host finds the stand-in companion in its
// own folder, starts it with "Start_Silent_POI" and keeps no child; while the companion shows
// its window, a second launch starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/isolated_objects.h"

namespace {

using namespace std::chrono_literals;

using LauncherRoadTest = zemcom::test::IsolatedObjects;

TEST_F(LauncherRoadTest, HostStartsTheCompanionFromItsOwnFolderOnce) {
  const std::string report = runtimeDir() + "/starts";
  ::setenv("ZEMCOM_STANDIN_REPORT", report.c_str(), 1);
  ::setenv("ZEMCOM_STANDIN_WINDOW", "Tarvex", 1);
  ::setenv("ZEMCOM_STANDIN_HOLD_MS", "1500", 1);

  const std::string hostPath = ZEMCOM_LAUNCHER_HOST;
  auto host = zemcom::test::ChildProcess::start(hostPath, {});
  // The companion shares the host's output, so its own line may come in between.
  ASSERT_TRUE(host.waitForLine("launched", 10s));
  ASSERT_TRUE(host.waitForLine("no child", 5s));
  ASSERT_TRUE(host.waitForLine("window seen", 10s));
  ASSERT_TRUE(host.waitForLine("launched again: window found", 10s));
  EXPECT_EQ(host.wait(10s), 0);

  std::vector<std::string> starts;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) starts.push_back(line);
  const std::string companion = hostPath.substr(0, hostPath.rfind('/') + 1) + "tarvex.exe";
  ASSERT_EQ(starts.size(), 1U) << "the second launch saw the window and started nothing";
  EXPECT_EQ(starts[0], "argc=2|argv0=" + companion + "|argv1=Start_Silent_POI|fds=0,1,2,");
}

}  // namespace
