// The examples, built against the installed package (install.examples_build), run together:
// the example host starts, the library finds the example companion beside it and starts it,
// and every kind of wake-up, both requests and both ends show up in their shared output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/isolated_objects.h"
#include "support/output_lines.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;

const std::string kRunDir = ZEMCOM_EXAMPLES_RUN_DIR;
const std::string kHost = kRunDir + "/host";
const std::string kCompanion = kRunDir + "/tarvex.exe";

// The process ids of the processes that run `program` in the objects directory `objectsDir`
// (their ZEMCOM_OBJECTS_DIR): those of this test, not of another one that runs the same program
// at the same time.
std::vector<pid_t> processesRunning(const std::string& program, const std::string& objectsDir) {
  const std::string inThisTest = std::string("ZEMCOM_OBJECTS_DIR=") + objectsDir + '\0';
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != program) continue;
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    const std::string variables((std::istreambuf_iterator<char>(environment)),
                                std::istreambuf_iterator<char>());
    if (('\0' + variables).find('\0' + inThisTest) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

class ExamplesTest : public IsolatedObjects {
 protected:
  void TearDown() override {
    // A companion left over by a failed run is ended here, by its process id.
    for (const pid_t pid : processesRunning(kCompanion, objectsDir())) ::kill(pid, SIGKILL);
    IsolatedObjects::TearDown();
  }

  // Runs `command` through the shell, with stderr on stdout, until its output ends (the
  // companion that the host started shares it), under a deadline.
  static std::vector<std::string> runToTheEnd(const std::string& command,
                                              std::optional<int>& exitCode) {
    ChildProcess child = ChildProcess::start("/bin/sh", {"-c", command + " 2>&1"});
    std::vector<std::string> lines = readToTheEnd(child, 90s);
    exitCode = child.wait(5s);
    return lines;
  }

  // Waits until no companion of this test runs any more; false when one still runs after a
  // while.
  bool companionsEnd() {
    for (int look = 0; look < 250; ++look) {
      if (processesRunning(kCompanion, objectsDir()).empty()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(ExamplesTest, HostStartsTheCompanionAndEveryKindOfWakeUpCrosses) {
  std::optional<int> hostExit;
  const auto lines = runToTheEnd("exec '" + kHost + "'", hostExit);
  SCOPED_TRACE(transcript(lines));
  EXPECT_EQ(hostExit, 0);

  // The library started the companion, with the silent-start argument; it announced itself.
  EXPECT_TRUE(hasLine(lines, R"(^companion: started with 1 argument\(s\) \(Start_Silent_POI\), )"
                             R"(window announced$)"));
  EXPECT_TRUE(hasLine(lines, "^host: the companion takes part from frame [0-9]+$"));

  // A notice of each kind, the position wake-up with the position sent, both requests answered.
  EXPECT_TRUE(hasLine(lines, R"(^companion: notice: POI tap at \(120,80\): "Fuel", "Main St 1"$)"));
  EXPECT_TRUE(hasLine(lines, "^companion: notice: green state on$"));
  const auto sent = findLine(lines, "^host: sent a position after frame ([0-9]+)$");
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(hasLine(lines, "^companion: position wake-up: \\(" + sent[1].str() + ",5000\\)$"));
  EXPECT_TRUE(hasLine(lines, "^host: answered the request with code 1$"));
  EXPECT_TRUE(hasLine(lines, "^host: answered the request with code 9$"));
  EXPECT_TRUE(hasLine(lines, R"(^companion: PLUGIN_Target_Add -> 1, PLUGIN_GetCoordinates )"
                             R"(\(120,80\) -> 1, map \(1200,800\)$)"));

  // Both ended: the host after its frames and requests, the companion because the host did.
  // The companion counts each wake-up once by its kind: frames, the two notices, the position.
  const auto host = findLine(lines,
                             "^host: ended after [0-9]+ frames, ([0-9]+) with the companion, "
                             "2 requests answered$");
  const auto companion = findLine(lines,
                                  "^companion: ended with the host: ([0-9]+) frames, "
                                  "2 notices, 1 position wake-ups$");
  ASSERT_FALSE(host.empty());
  ASSERT_FALSE(companion.empty());
  // A frame whose turn comes while the companion still handles a notice is not its turn; the
  // frame during which it first came may be its turn before the host counts it as taking part.
  EXPECT_LE(std::stoi(companion[1]), std::stoi(host[1]) + 1);
  EXPECT_GE(std::stoi(companion[1]), std::stoi(host[1]) - 4);
  EXPECT_TRUE(companionsEnd()) << "the companion still runs";
}

// A companion started by hand before the host: while its window is announced, the host's
// library starts no second one, and the two work together all the same.
TEST_F(ExamplesTest, ACompanionStartedFirstIsTheOneTheHostWorksWith) {
  ChildProcess companion = ChildProcess::start(kCompanion, {});
  ASSERT_TRUE(
      companion.waitForLine("companion: started with 0 argument(s) (none), window announced", 10s));
  std::optional<int> hostExit;
  const auto lines = runToTheEnd("exec '" + kHost + "'", hostExit);
  SCOPED_TRACE(transcript(lines));
  EXPECT_EQ(hostExit, 0);
  EXPECT_FALSE(hasLine(lines, "^companion:")) << "the host's library started a second companion";

  std::vector<std::string> companionLines;
  while (auto line = companion.readLine(10s)) companionLines.push_back(*line);
  SCOPED_TRACE(transcript(companionLines));
  EXPECT_EQ(companion.wait(5s), 0);
  EXPECT_TRUE(hasLine(companionLines, "^companion: PLUGIN_Target_Add -> 1, "));
  EXPECT_TRUE(hasLine(companionLines,
                      "^companion: ended with the host: [0-9]+ frames, 2 notices, "
                      "1 position wake-ups$"));
}

// With an objects directory that the library refuses, it is inert: each example says so and
// ends at once instead of waiting for a peer that can never come.
TEST_F(ExamplesTest, AnInertLibraryIsToldAndNothingWaits) {
  ASSERT_EQ(::mkdir(objectsDir().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(objectsDir().c_str(), 0755), 0);  // open to others: refused
  for (const std::string& program : {kHost, kCompanion}) {
    std::optional<int> exitCode;
    const auto lines = runToTheEnd("exec '" + program + "'", exitCode);
    SCOPED_TRACE(transcript(lines));
    EXPECT_EQ(exitCode, 1) << program;
    EXPECT_TRUE(hasLine(lines,
                        "^(host|companion): zemcom is inert; run with ZEMCOM_DEBUG=1 to see "
                        "why$"));
  }
  EXPECT_TRUE(processesRunning(kCompanion, objectsDir()).empty());
}

}  // namespace
}  // namespace zemcom::test
