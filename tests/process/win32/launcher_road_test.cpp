// The road of a launch over the real Windows system: a host finds the stand-in companion in its
// own folder and starts it with "Start_Silent_POI"; while a real top-level window of one of the
// companion's titles exists, whoever made it, the host starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_services.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/isolated_objects.h"

namespace {

using namespace std::chrono_literals;

using LauncherRoadTest = zemcom::test::IsolatedObjects;

// The lines in the report once `count` have arrived, or whatever came within `patience`.
std::vector<std::string> reportLines(const std::string& report, std::size_t count,
                                     std::chrono::milliseconds patience) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  do {
    lines.clear();
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return lines;
}

bool windowGoneWithin(std::u16string_view title, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (zemcom::platform::windowExists(title)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The report line of a start of the stand-in beside the host. The host's own folder comes
// from the system with its drive letter, and so does the path that it starts.
void expectStartBeside(const std::string& hostPath, const std::string& line) {
  std::string folder = hostPath.substr(0, hostPath.rfind('/') + 1);
  for (char& c : folder) c = c == '/' ? '\\' : c;
  const std::string start = "argc=2|argv0=";
  ASSERT_GT(line.size(), start.size() + 2);
  const std::string drive = line.substr(start.size(), 2);
  EXPECT_EQ(drive[1], ':') << line;
  EXPECT_EQ(line, start + drive + folder + "tarvex.exe|argv1=Start_Silent_POI");
}

TEST_F(LauncherRoadTest, HostStartsTheCompanionFromItsOwnFolderOnce) {
  const std::string report = runtimeDir() + "\\starts";
  zemcom::test::setEnvironment("ZEMCOM_STANDIN_REPORT", report.c_str());
  zemcom::test::setEnvironment("ZEMCOM_STANDIN_WINDOW", "Tarvex");
  zemcom::test::setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "1500");

  const std::string hostPath = ZEMCOM_LAUNCHER_HOST;
  auto host = zemcom::test::ChildProcess::start(hostPath, {"twice"});
  ASSERT_TRUE(host.waitForLine("launched", 20s));
  ASSERT_TRUE(host.waitForLine("window seen", 20s));
  ASSERT_TRUE(host.waitForLine("launched again: window found", 10s));
  EXPECT_EQ(host.wait(10s), 0);

  const auto starts = reportLines(report, 1, 10s);
  ASSERT_EQ(starts.size(), 1U) << "the second launch saw the window and started nothing";
  expectStartBeside(hostPath, starts[0]);
  // Nothing of this test may outlive it: later tests in this session look for the title.
  EXPECT_TRUE(windowGoneWithin(u"Tarvex", 10s)) << "the companion ended after its hold";
}

// A window titled "Kelvo" made by another process counts as a running companion; once that
// process is gone, the same host starts the stand-in.
TEST_F(LauncherRoadTest, RealKelvoWindowOfAnotherProcessMeansNothingIsStarted) {
  zemcom::test::setEnvironment("ZEMCOM_STANDIN_WINDOW", "Kelvo");
  zemcom::test::setEnvironment("ZEMCOM_STANDIN_HOLD_MS", "60000");
  auto kelvo = zemcom::test::ChildProcess::start(ZEMCOM_STANDIN_COMPANION, {});
  ASSERT_TRUE(kelvo.waitForLine("announced", 20s));

  // Everything started from here on reports its start and shows no window.
  const std::string report = runtimeDir() + "\\starts";
  zemcom::test::setEnvironment("ZEMCOM_STANDIN_REPORT", report.c_str());
  zemcom::test::setEnvironment("ZEMCOM_STANDIN_WINDOW", "");

  const std::string hostPath = ZEMCOM_LAUNCHER_HOST;
  {
    auto host = zemcom::test::ChildProcess::start(hostPath, {});
    ASSERT_TRUE(host.waitForLine("window found", 20s));
    EXPECT_EQ(host.wait(10s), 0);
  }
  // A start would report within well under this (the second host below shows how soon).
  EXPECT_TRUE(reportLines(report, 1, 2000ms).empty()) << "the Kelvo window counts";

  kelvo.terminate();
  ASSERT_TRUE(kelvo.wait(10s).has_value());
  {
    auto host = zemcom::test::ChildProcess::start(hostPath, {});
    ASSERT_TRUE(host.waitForLine("launched", 20s));
    EXPECT_EQ(host.wait(10s), 0);
  }
  const auto starts = reportLines(report, 1, 10s);
  ASSERT_EQ(starts.size(), 1U) << "without the window the stand-in is started";
  expectStartBeside(hostPath, starts[0]);
}

}  // namespace
