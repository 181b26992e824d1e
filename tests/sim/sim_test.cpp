// zemcom-sim between real processes over the built library: the sim host and the sim companion
// against each other (no rule broken on either side), and each against the other made faulty,
// one fault per rule, which the checking side must report in its timeline, in its report and
// in its exit code. A companion that the host's library starts gets its options from the
// environment and writes its report to a file; a companion run by hand is a child of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/environment.h"
#include "support/isolated_objects.h"
#include "support/sim_timing.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;

constexpr int kRuleBroken = 76;

struct Outcome {
  std::optional<int> exitCode;
  std::string output;  // every line the host printed, and the companion it started
};

class SimTest : public test::IsolatedObjects {
 protected:
  void TearDown() override {
    test::setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS", "");
    test::IsolatedObjects::TearDown();
  }

  std::string path(const std::string& name) const { return testDir() + "/" + name; }

  std::string script(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }

  // Options for the companion that the host's library will start. A test about one of the
  // timing rules names its limit; the last value of an option wins.
  void companionOptions(const std::string& options) {
    test::setEnvironment("ZEMCOM_SIM_COMPANION_OPTIONS",
                         "--report " + path("companion.json") + " " +
                             test::kCompanionTimingAsTheLibrarys + " " + options);
  }

  // Runs `program` until it and every process sharing its output have ended, under a deadline.
  static Outcome run(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::seconds deadline = 60s) {
    auto child = test::ChildProcess::start(program, arguments);
    Outcome result;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      auto line = child.readLine(left);
      if (!line) break;
      result.output += *line + "\n";
    }
    result.exitCode = child.wait(5s);
    return result;
  }

  static Outcome runHost(const std::vector<std::string>& arguments, bool road = true) {
    std::vector<std::string> all{"host"};
    const auto timing = test::hostTimingAsTheLibrarys();
    all.insert(all.end(), timing.begin(), timing.end());
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run(road ? ZEMCOM_SIM_ROAD : ZEMCOM_SIM, all, 120s);
  }

  // A report file, once its writer has put it there whole.
  std::string report(const std::string& name) const {
    const auto end = std::chrono::steady_clock::now() + 10s + test::kLateAllowance;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream file(path(name));
      if (file) {
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  // A count of a report ("name": N), or -1 when it has none.
  static int countIn(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const auto at = json.find(key);
    return at == std::string::npos
               ? -1
               : static_cast<int>(std::strtol(json.c_str() + at + key.size(), nullptr, 10));
  }

  static bool reports(const std::string& json, const std::string& rule) {
    return json.find("\"rule\": \"" + rule + "\", \"breaksRule\": true") != std::string::npos;
  }
};

TEST_F(SimTest, HostAndCompanionFindNoFaultInEachOther) {
  companionOptions("");
  const Outcome host = runHost({"--frames", "60", "--fps", "60", "--report", path("host.json"),
                                "--commands", std::to_string(test::kCompanionRequestsPerPoiTap)});
  SCOPED_TRACE(host.output);
  EXPECT_EQ(host.exitCode, 0);
  const std::string hostReport = report("host.json");
  const std::string companionReport = report("companion.json");
  for (const std::string* json : {&hostReport, &companionReport}) {
    EXPECT_NE(json->find("\"rulesBroken\": 0,"), std::string::npos) << *json;
    EXPECT_NE(json->find("\"exitCode\": 0,"), std::string::npos) << *json;
  }
  EXPECT_NE(hostReport.find("\"framesHandedOver\": 60"), std::string::npos) << hostReport;
  // A frame handed over while a notice's or a position's turn ends may lose its start signal
  // to that turn's paint call and never reach the companion (the exchange does so; the next
  // frame carries on): at most one frame for each such turn, and no other frame.
  const int noticeTurns =
      countIn(companionReport, "poiTaps") + countIn(companionReport, "mapTaps") +
      countIn(companionReport, "greenOn") + countIn(companionReport, "greenOff") +
      countIn(companionReport, "positions");
  EXPECT_GT(noticeTurns, 0) << companionReport;
  EXPECT_GE(countIn(companionReport, "framesReceived"), 60 - noticeTurns) << companionReport;
  EXPECT_LE(countIn(companionReport, "framesMissing"), noticeTurns) << companionReport;
  EXPECT_NE(companionReport.find("\"requestsAnswered\": " +
                                 std::to_string(test::kCompanionRequestsPerPoiTap)),
            std::string::npos);
  EXPECT_NE(host.output.find("host       summary: the companion kept every rule"),
            std::string::npos);
  EXPECT_NE(host.output.find("companion  summary: the host kept every rule"), std::string::npos);
}

// ---- The sim companion checks the host ----------------------------------------------------

struct HostFault {
  const char* name;
  std::vector<std::string> hostArguments;  // after "host"
  std::string hostScript;                  // when not empty, given as --script
  std::string companion;                   // the companion's options
  std::string companionScript;             // when not empty, given as --script
  const char* rule;                        // what the companion must report
};

class HostFaultTest : public SimTest, public ::testing::WithParamInterface<HostFault> {};

TEST_P(HostFaultTest, TheCompanionReportsIt) {
  const HostFault& fault = GetParam();
  std::string companion = fault.companion;
  if (!fault.companionScript.empty()) {
    companion += " --script " + script("companion.script", fault.companionScript);
  }
  companionOptions(companion);
  std::vector<std::string> arguments = fault.hostArguments;
  if (!fault.hostScript.empty()) {
    arguments.push_back("--script");
    arguments.push_back(script("host.script", fault.hostScript));
  }
  const Outcome host = runHost(arguments);
  SCOPED_TRACE(host.output);
  const std::string json = report("companion.json");
  EXPECT_TRUE(reports(json, fault.rule)) << json;
  EXPECT_NE(json.find("\"exitCode\": 76,"), std::string::npos) << json;
  EXPECT_NE(host.output.find(std::string("RULE BROKEN (") + fault.rule + "): "), std::string::npos);
  if (fault.hostScript.find("crash") == std::string::npos) {
    EXPECT_NE(host.output.find("that the library started ended with exit status 76"),
              std::string::npos)
        << "the host learns how the companion it started ended";
  }
}

// A script without notices: the counter rises by one a frame.
constexpr const char* kFramesOnly = "frames 60\nfps 60\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, HostFaultTest,
    ::testing::Values(
        // The companion draws long enough for the host's thread to end its turn early.
        HostFault{"FramesHandedOverWithoutATurn",
                  {"--misbehave", "finish-turns-for-the-companion"},
                  kFramesOnly,
                  "--draw-ms 50",
                  "",
                  "frame-without-turn"},
        HostFault{"PaintCallsFromTwoThreads",
                  {"--misbehave", "paint-from-two-threads"},
                  kFramesOnly,
                  "",
                  "",
                  "paint-from-two-threads"},
        HostFault{"NoCommandThread",
                  {"--misbehave", "no-command-thread"},
                  "frames 30\nfps 30\n",
                  "",
                  "at turn 2 refresh-map\n",
                  "commands-not-served"},
        HostFault{"SlowReplies",
                  {},
                  "frames 30\nfps 30\nreply any delay 700\n",
                  "--reply-limit-ms 200",
                  "at turn 2 refresh-map\n",
                  "slow-reply"},
        HostFault{"PositionsDropped",
                  {},
                  "frames 60\nfps 30\ndropped-positions lose\nat 10 green on\nat 10 position\n"
                  "at 30 green off\nat 30 position\n",
                  "--positions-every-ms 500",
                  "",
                  "positions-missing"},
        HostFault{"HostEndWithoutExit",
                  {},
                  "frames 60\nfps 60\nat 20 crash\n",
                  "",
                  "",
                  "host-end-without-exit"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- The sim host checks the companion ----------------------------------------------------

struct CompanionFault {
  const char* name;
  std::vector<std::string> companion;  // after "companion"
  std::vector<std::string> host;       // after "host"
  std::string hostScript;              // when not empty, given as --script
  const char* rule;                    // what the host must report
};

class CompanionFaultTest : public SimTest, public ::testing::WithParamInterface<CompanionFault> {};

// The companion runs first, by hand, and announces its window, so that the host's library
// starts none; the host runs where no companion lies beside it.
TEST_P(CompanionFaultTest, TheHostReportsIt) {
  const CompanionFault& fault = GetParam();
  std::vector<std::string> arguments{"companion", "--idle-limit", "30", "--reply-limit-ms", "5000"};
  arguments.insert(arguments.end(), fault.companion.begin(), fault.companion.end());
  auto companion = test::ChildProcess::start(ZEMCOM_SIM, arguments);
  ASSERT_TRUE(companion.readLine(10s).has_value());  // started
  std::vector<std::string> hostArguments = fault.host;
  if (!fault.hostScript.empty()) {
    hostArguments.insert(hostArguments.end(),
                         {"--script", script("host.script", fault.hostScript)});
  }
  hostArguments.insert(hostArguments.end(), {"--report", path("host.json")});
  const Outcome host = runHost(hostArguments, false);
  SCOPED_TRACE(host.output);
  EXPECT_EQ(host.exitCode, kRuleBroken);
  const std::string json = report("host.json");
  EXPECT_TRUE(reports(json, fault.rule)) << json;
  EXPECT_NE(host.output.find(std::string("RULE BROKEN (") + fault.rule + "): "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CompanionFaultTest,
    ::testing::Values(
        CompanionFault{"TurnsLongerThanTheLimit",
                       {"--draw-ms", "300"},
                       {"--turn-limit-ms", "100"},
                       "frames 10\n",
                       "slow-turn"},
        // One frame: the companion draws past the library's 6000 ms.
        CompanionFault{
            "TurnsThatTimeOut", {"--draw-ms", "6100"}, {}, "frames 1\n", "turn-timed-out"},
        // The host holds a request that comes during a turn for the turn limit at most.
        CompanionFault{"RequestFromTheDrawingThread",
                       {"--misbehave", "request-from-drawing-thread"},
                       {"--frames", "40", "--turn-limit-ms", "1000"},
                       "",
                       "request-from-drawing-thread"},
        // The counter passes 200 (no notices: one step a frame), where a wrong word tells.
        CompanionFault{"WrongAccessWord",
                       {"--misbehave", "wrong-access-word"},
                       {},
                       "frames 230\nfps 200\n",
                       "wrong-access-word"}),
    [](const auto& param) { return std::string(param.param.name); });

// A companion that announces no window is taken for not running: the host's tap starts
// another one from the host's folder.
TEST_F(SimTest, TheHostReportsACompanionWithoutAWindow) {
  companionOptions("--misbehave no-window");
  const Outcome host = runHost({"--frames", "60", "--fps", "60", "--report", path("host.json")});
  SCOPED_TRACE(host.output);
  EXPECT_EQ(host.exitCode, kRuleBroken);
  EXPECT_TRUE(reports(report("host.json"), "no-window"));
}

// A companion run by hand ends when told to, or after its idle limit without a host, and
// either way with its summary and report.
TEST_F(SimTest, TheCompanionEndsWithItsReportOnASignalOrWithoutAHost) {
  auto stopped = test::ChildProcess::start(
      ZEMCOM_SIM, {"companion", "--idle-limit", "60", "--report", path("stopped.json")});
  ASSERT_TRUE(stopped.readLine(10s).has_value());  // started
  stopped.kill(SIGTERM);
  EXPECT_EQ(stopped.wait(10s), 0);
  EXPECT_NE(report("stopped.json").find("\"exitCode\": 0,"), std::string::npos);

  const Outcome idle =
      run(ZEMCOM_SIM, {"companion", "--idle-limit", "1", "--report", path("idle.json")});
  EXPECT_EQ(idle.exitCode, 69) << idle.output;
  EXPECT_NE(idle.output.find("no host came within 1 s"), std::string::npos) << idle.output;
  EXPECT_NE(report("idle.json").find("\"exitCode\": 69,"), std::string::npos);
}

// ---- Command lines and scripts ------------------------------------------------------------

TEST_F(SimTest, CommandLinesAndScriptsWithFaultsAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;
  };
  const std::string badLine = script("bad.script", "frames 60\n\nat 5 wave hello\n");
  const std::string openQuote = script("quote.script", "at 5 poi-tap 7 \"a#b#\n");
  const std::string late = script("late.script", "frames 40\nat 41 green on\n");
  const std::string badRequest = script("request.script", "on poi-tap target-add fly\n");
  const Case cases[] = {
      {{"host", "--script", badLine}, 65, "bad.script:3: unknown action \"wave\""},
      {{"host", "--script", openQuote}, 65, "quote.script:1: a text in double quotes"},
      {{"host", "--script", late}, 65, "a step after frame 41 of 40 frames"},
      {{"companion", "--script", badRequest}, 65, "request.script:1: unknown request \"fly\""},
      {{"host", "--script", path("missing.script")}, 66, "cannot read the script"},
      {{"host", "--companion-wait", "1", "--report", path("no/such/folder/r.json")},
       73,
       "cannot write the report"},
      {{"host", "--frames", "3"}, 64, ""},
      {{"host", "--misbehave", "everything"}, 64, ""},
      {{"fly"}, 64, ""},
      {{"host", "--help"}, 0, "Exit status:"},
      {{"companion", "--help"}, 0, "--positions-every-ms"},
      {{"--version"}, 0, "zemcom-sim " ZEMCOM_VERSION_TEXT},
  };
  for (const Case& c : cases) {
    std::string command = "exec '" ZEMCOM_SIM "'";
    for (const std::string& argument : c.arguments) command += " '" + argument + "'";
    const Outcome result = run("/bin/sh", {"-c", command + " 2>&1"}, 20s);
    EXPECT_EQ(result.exitCode, c.exitCode) << command << "\n" << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << command << "\n" << result.output;
    if (c.exitCode == 73) {
      test::removeTree(objectsDir());  // the one run that gets as far as loading the library
    } else {
      EXPECT_NE(::access(objectsDir().c_str(), F_OK), 0) << command << " opened the objects";
    }
  }
}

// The report is written into a new file, then renamed over its name: a link found under that
// name is replaced, never written through.
TEST_F(SimTest, TheReportReplacesALinkInsteadOfWritingThroughIt) {
  std::ofstream(path("victim")) << "untouched";
  ASSERT_EQ(::symlink(path("victim").c_str(), path("report.json").c_str()), 0);
  const Outcome host =
      run(ZEMCOM_SIM, {"host", "--companion-wait", "1", "--report", path("report.json")});
  EXPECT_EQ(host.exitCode, 69) << host.output;  // no companion came
  EXPECT_NE(report("report.json").find("\"exitCode\": 69,"), std::string::npos);
  std::ifstream victim(path("victim"));
  std::string text;
  std::getline(victim, text);
  EXPECT_EQ(text, "untouched");
}

}  // namespace
}  // namespace zemcom
