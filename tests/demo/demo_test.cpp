// The demo end to end with a shortened script: the demo host (the sim host) starts, the library
// finds and starts the demo companion (the sim companion) beside it, and everything the host hands
// over must show up on the companion's side of the timeline, with the counts of both summaries
// agreeing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/environment.h"
#include "support/isolated_objects.h"
#include "support/sim_timing.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 60;
constexpr int kCompanionRequests = test::kCompanionRequestsPerPoiTap;

// Whether the process has ended (a zombie that nobody reaped yet counts as ended).
bool processEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The demo's timing rules are not what these tests are about (sim_timing.h).
std::vector<std::string> demoArguments(std::vector<std::string> arguments) {
  const auto timing = test::hostTimingAsTheLibrarys();
  arguments.insert(arguments.end(), timing.begin(), timing.end());
  return arguments;
}

class DemoTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    test::setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", test::kCompanionTimingAsTheLibrarys);
  }

  // Runs the demo to its end: until both sides have closed their output, under a deadline.
  void runDemo() {
    auto host = test::ChildProcess::start(
        ZEMCOM_DEMO_HOST, demoArguments({"--frames", std::to_string(kFrames), "--commands",
                                         std::to_string(kCompanionRequests)}));
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto line = host.readLine(left);
      if (!line) break;  // end of output: host and companion have both closed it
      lines_.push_back(*line);
    }
    finishedInTime_ = std::chrono::steady_clock::now() < deadline;
    hostExit_ = host.wait(5s);
    companionPid_ = companionPid();
  }

  void TearDown() override {
    // A companion left over by a failed run is ended here, by its own process id.
    if (companionPid_ > 0 && !processEnded(companionPid_)) ::kill(companionPid_, SIGKILL);
    test::setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", "");
    test::IsolatedObjects::TearDown();
  }

  // The first match of `pattern` in a line of `side`; empty groups when none matches.
  std::smatch find(const std::string& side, const std::string& pattern) {
    const std::regex re("^ *[0-9]+\\.[0-9] ms  " + side + " +" + pattern);
    std::smatch match;
    for (const std::string& line : lines_) {
      if (std::regex_search(line, match, re)) return match;
    }
    return {};
  }

  bool has(const std::string& side, const std::string& text) {
    for (const std::string& line : lines_) {
      if (line.find("  " + side + " ") != std::string::npos &&
          line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  int count(const std::string& side, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines_) {
      if (line.find("  " + side + " ") != std::string::npos &&
          line.find(text) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  int companionPid() {
    const auto m = find("companion", "started as tarvex\\.exe with .* \\(pid ([0-9]+)\\)");
    return m.empty() ? 0 : std::stoi(m[1]);
  }

  std::string transcript() const {
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

  std::vector<std::string> lines_;
  bool finishedInTime_ = false;
  std::optional<int> hostExit_;
  int companionPid_ = 0;
};

TEST_F(DemoTest, EveryFrameTapNoticeAndCommandCrossesAndBothSidesEnd) {
  runDemo();
  SCOPED_TRACE(transcript());
  ASSERT_TRUE(finishedInTime_) << "the demo did not end within its deadline";
  EXPECT_EQ(hostExit_, 0);

  // Every line is one whole timeline line: nothing interleaved or cut.
  const std::regex wholeLine("^ *[0-9]+\\.[0-9] ms  (host       |companion  )\\S.*[^ ]$");
  for (const std::string& line : lines_) EXPECT_TRUE(std::regex_match(line, wholeLine)) << line;

  // The library started the companion, with exactly the silent-start argument.
  EXPECT_GT(companionPid_, 0);
  EXPECT_TRUE(has("companion", "with 1 argument(s): \"Start_Silent_POI\""));
  EXPECT_TRUE(has("companion", "window \"Tarvex\" announced"));

  // Every frame handed over reached the companion.
  const auto handed = find("host",
                           "summary: frames handed over ([0-9]+) of ([0-9]+) \\(0 without "
                           "the companion, 0 timed out\\)");
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(std::stoi(handed[1]), kFrames);
  EXPECT_EQ(std::stoi(handed[2]), kFrames);
  const auto received =
      find("companion", "summary: frames received ([0-9]+) \\(frame 1 to ([0-9]+), 0 missing\\)");
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(std::stoi(received[1]), kFrames);
  EXPECT_EQ(std::stoi(received[2]), kFrames);

  // The POI tap arrived where it was sent, with its seven fields.
  const auto sent = find("host", "POI tap sent: code 7 at screen \\(([0-9]+),([0-9]+)\\)");
  const auto arrived =
      find("companion", "POI tap arrived: code 7 at screen \\(([0-9]+),([0-9]+)\\)");
  ASSERT_FALSE(sent.empty());
  ASSERT_FALSE(arrived.empty());
  EXPECT_EQ(sent[1], arrived[1]);
  EXPECT_EQ(sent[2], arrived[2]);
  EXPECT_TRUE(has("companion",
                  "POI tap split into 7 fields: 1 \"Radar 50\" | 2 \"Müllerstraße 12\" | "
                  "3 \"Springfield\" | 4 \"50\" | 5 \"fixed\" | 6 \"speed camera\" | "
                  "7 \"eastbound\""));

  // The other notices and the positions.
  EXPECT_TRUE(has("companion", "map tap arrived: bare map position at screen (120,200), code 2"));
  EXPECT_TRUE(has("companion", "green state on arrived, code 1001"));
  EXPECT_TRUE(has("companion", "green state off arrived, code 1002"));
  EXPECT_EQ(count("host", "position sent: "), 5);
  EXPECT_TRUE(
      has("host", "summary: notices sent: taps 2, green-state changes 2; positions stored 5"));
  EXPECT_EQ(count("companion", "position arrived: "), 5);
  EXPECT_TRUE(has("companion",
                  "summary: notices received: POI taps 1, map taps 1, green on 1, "
                  "green off 1; positions 5"));

  // The companion's three requests for the POI, each answered with 1 and, for the coordinates,
  // with the host's right answer; then the round-trip series, all answered and right.
  EXPECT_TRUE(has("companion", "PLUGIN_Target_Add \"Radar 50, Müllerstraße 12\" -> result 1"));
  // The tap's screen point is where the POI (map 5150,3020) was in the frame before the tap.
  // A companion that is slow to take the tap's turn finds the next frame published already and
  // asks about that frame, whose map has moved on by a unit or so per frame: the host answers
  // for the frame asked about (every answer is checked against it below).
  const auto poi = find("companion",
                        "PLUGIN_GetCoordinates screen \\([0-9]+,[0-9]+\\) of frame "
                        "[0-9]+ -> map \\(([0-9]+),([0-9]+)\\), result 1 ");
  ASSERT_FALSE(poi.empty());
  EXPECT_NEAR(std::stoi(poi[1]), 5150, 10);
  EXPECT_NEAR(std::stoi(poi[2]), 3020, 10);
  EXPECT_TRUE(has("companion", "PLUGIN_Route_Calculate -> result 1, reply ("));
  EXPECT_TRUE(has("companion",
                  "PLUGIN_GetCoordinates*200 done: 200 of 200 answered with 1, 200 "
                  "answers right"));
  const auto requests = find("companion",
                             "summary: requests sent ([0-9]+), answered ([0-9]+), "
                             "coordinate answers [0-9]+ checked, 0 wrong");
  const auto answered = find("host",
                             "summary: commands answered ([0-9]+) \\(PLUGIN_Target_Add 1, "
                             "PLUGIN_GetCoordinates 201, PLUGIN_Route_Calculate 1\\)");
  ASSERT_FALSE(requests.empty());
  ASSERT_FALSE(answered.empty());
  EXPECT_EQ(requests[1], std::to_string(kCompanionRequests));
  EXPECT_EQ(requests[2], std::to_string(kCompanionRequests));
  EXPECT_EQ(answered[1], std::to_string(kCompanionRequests));

  // Both latency figures, and the companion ended because the host did.
  const std::string figures = "p50 [0-9]+\\.[0-9]+ ms, p99 [0-9]+\\.[0-9]+ ms";
  EXPECT_FALSE(find("host", "summary: paint turn .*: " + figures + " over 60 frames").empty());
  EXPECT_FALSE(
      find("companion", "summary: request round trip .*: " + figures + " over 203").empty());
  EXPECT_TRUE(has("companion", "the host ended (hostRunning 0); leaving"));
  EXPECT_TRUE(has("host", "that the library started ended with exit status 0"))
      << "the host tells how the companion it started ended";

  // Each side checked the other and found every rule kept.
  EXPECT_TRUE(has("host", "summary: the companion kept every rule it was checked against"));
  EXPECT_TRUE(has("companion", "summary: the host kept every rule it was checked against"));

  // No demo process is left running.
  bool companionEnded = processEnded(companionPid_);
  for (int i = 0; i < 100 && !companionEnded; ++i) {
    std::this_thread::sleep_for(20ms);
    companionEnded = processEnded(companionPid_);
  }
  EXPECT_TRUE(companionEnded) << "the companion (pid " << companionPid_ << ") still runs";
}

// The demo in the objects directory that the inspector looks at (scripts/demo.sh
// --user-objects): zemcom-inspect --watch follows it, the host running and the companion
// taking part.
TEST_F(DemoTest, TheInspectorWatchesTheDemoRun) {
  auto watcher = test::ChildProcess::start(
      ZEMCOM_INSPECT, {"--watch", "--json", "--interval", "20", "--changes", "12"});
  const auto before = watcher.readLine(10s);  // before the demo: no block yet
  ASSERT_TRUE(before.has_value());
  EXPECT_NE(before->find(R"("block":null)"), std::string::npos) << *before;
  runDemo();
  ASSERT_TRUE(finishedInTime_);
  EXPECT_EQ(hostExit_, 0);
  std::vector<std::string> states;
  while (auto line = watcher.readLine(5s)) states.push_back(*line);
  EXPECT_EQ(watcher.wait(5s), 0);
  EXPECT_EQ(states.size(), 11U);
  bool sawTheRun = false;
  for (const std::string& state : states) {
    sawTheRun = sawTheRun || (state.find(R"("hostRunning":1)") != std::string::npos &&
                              state.find(R"("companionWaiting":1)") != std::string::npos);
  }
  EXPECT_TRUE(sawTheRun) << "no state with the host running and the companion taking part";
}

// The demo host's exit status says what went wrong, as the inspector's does, and it never
// starts a run that cannot work: nothing is drawn when the library is inert or when another
// host already runs in the same objects directory.
class DemoExitStatusTest : public test::IsolatedObjects {
 protected:
  void TearDown() override {
    test::setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", "");
    test::IsolatedObjects::TearDown();
  }

  // Runs the demo host with `arguments` to its end; its exit code and what it printed on both
  // of its outputs.
  static std::pair<std::optional<int>, std::string> runHost(const std::string& arguments) {
    auto host = test::ChildProcess::start(
        "/bin/sh", {"-c", "exec '" ZEMCOM_DEMO_HOST "' " + arguments + " 2>&1"});
    std::string output;
    while (auto line = host.readLine(20s)) output += *line + "\n";
    return {host.wait(5s), output};
  }
};

TEST_F(DemoExitStatusTest, UsageErrorsAre64AndHelpIs0) {
  for (const char* arguments : {"--bogus", "--frames 3", "--fps 0", "--frames"}) {
    const auto [exitCode, output] = runHost(arguments);
    EXPECT_EQ(exitCode, 64) << arguments << "\n" << output;
  }
  const auto [exitCode, help] = runHost("--help");
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(help.find("Exit status:"), std::string::npos) << help;
  const auto [versionCode, version] = runHost("--version");
  EXPECT_EQ(versionCode, 0);
  EXPECT_NE(version.find("zemcom-sim " ZEMCOM_VERSION_TEXT), std::string::npos) << version;
  struct stat st {};
  EXPECT_NE(::stat(objectsDir().c_str(), &st), 0) << "help, version and usage errors open nothing";
}

TEST_F(DemoExitStatusTest, AnInertLibraryIs3) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(objectsDir().c_str(), 0755), 0);  // open to others: the library refuses it
  const auto [exitCode, output] = runHost("");
  EXPECT_EQ(exitCode, 3) << output;
  EXPECT_NE(output.find("the library is inert"), std::string::npos) << output;
}

// The companion checks the host too, and its verdict reaches the demo's exit status through
// the companion's own: here it was promised a position every millisecond, which the demo's host
// does not send.
TEST_F(DemoExitStatusTest, ACompanionThatFindsTheHostBreakingARuleIs76) {
  test::setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", std::string("--positions-every-ms 1 ") +
                                                           test::kCompanionTimingAsTheLibrarys);
  std::string arguments = "--frames 30";
  for (const std::string& argument : test::hostTimingAsTheLibrarys()) arguments += " " + argument;
  const auto [exitCode, output] = runHost(arguments);
  EXPECT_EQ(exitCode, 76) << output;
  EXPECT_NE(output.find("RULE BROKEN (positions-missing)"), std::string::npos) << output;
  EXPECT_NE(output.find("that the library started ended with exit status 76: it found that the "
                        "host broke a rule"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("summary: the companion kept every rule"), std::string::npos) << output;
}

TEST_F(DemoExitStatusTest, AnotherHostRunningIs75) {
  auto other = test::ChildProcess::start(ZEMCOM_SETTINGS_PEER, {"--role", "running-host"});
  ASSERT_TRUE(other.waitForLine("ready", 10s));
  const auto [exitCode, output] = runHost("");
  EXPECT_EQ(exitCode, 75) << output;
  EXPECT_NE(output.find("another host runs with the objects in " + objectsDir()), std::string::npos)
      << output;
  other.closeInput();
  EXPECT_EQ(other.wait(10s), 0);
}

}  // namespace
}  // namespace zemcom
