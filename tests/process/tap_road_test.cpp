// The road of one tap across real processes: the host's first tap makes the library find the
// companion in the host's own folder and start it with "Start_Silent_POI"; the companion then
// finds the tap in its snapshot and splits its text.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/environment.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;

using TapRoadTest = test::IsolatedObjects;

// The companion's lines, from the report that it appends to (it shares no output with the
// host on every platform).
std::vector<std::string> reportLines(const std::string& report) {
  std::vector<std::string> lines;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(TapRoadTest, FirstTapStartsTheCompanionWhichReceivesAndSplitsIt) {
  const std::string report = testDir() + "/companion";
  test::setEnvironment("ZEMCOM_TAP_ROAD_REPORT", report);
  auto host = test::ChildProcess::start(ZEMCOM_TAP_ROAD_HOST, {});
  bool started = false;
  std::string tap;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (tap.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    for (const std::string& line : reportLines(report)) {
      if (line == "companion started argc=2 argv1=Start_Silent_POI") started = true;
      if (line.starts_with("companion tap ")) tap = line;
    }
  }
  EXPECT_TRUE(started) << "the companion was started with exactly the silent-start argument";
  EXPECT_EQ(tap,
            "companion tap x=120 y=340 text1=Springfield text2=Radar 50 text3=Fixed "
            "text4=Main Street text5=Speed text6=North text7=50");
}

}  // namespace
}  // namespace zemcom
