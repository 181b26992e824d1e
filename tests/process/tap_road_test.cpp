// The road of one tap across real processes: the host's first tap makes the library find the
// companion in the host's own folder and start it with "Start_Silent_POI"; the companion then
// finds the tap in its snapshot and splits its text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/child_process.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;

using TapRoadTest = test::IsolatedObjects;

TEST_F(TapRoadTest, FirstTapStartsTheCompanionWhichReceivesAndSplitsIt) {
  auto host = test::ChildProcess::start(ZEMCOM_TAP_ROAD_HOST, {});
  bool started = false;
  std::string tap;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (tap.empty() && std::chrono::steady_clock::now() < deadline) {
    auto line = host.readLine(1s);
    if (!line) continue;
    if (*line == "companion started argc=2 argv1=Start_Silent_POI") started = true;
    if (line->starts_with("companion tap ")) tap = *line;
  }
  EXPECT_TRUE(started) << "the companion was started with exactly the silent-start argument";
  EXPECT_EQ(tap,
            "companion tap x=120 y=340 text1=Springfield text2=Radar 50 text3=Fixed "
            "text4=Main Street text5=Speed text6=North text7=50");
}

}  // namespace
}  // namespace zemcom
