// Process start under repetition: a thousand starts of a stand-in companion through the real
// process start, mixed with starts that cannot exec. Every failure is reported as one, no
// child is left behind, and the started program holds nothing of its starter: no descriptor
// beyond 0 to 2, and no hold on the named objects, which vanish when the host is killed while
// the program lives on.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch_primitives.h"
#include "reliability/fault_support.h"
#include "state/object_names.h"
#include "support/isolated_objects.h"
#include "support/launch_support.h"
#include "support/posix_tree.h"
#include "support/timing.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::deviceOf;

std::u16string utf16Of(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

struct Report {
  pid_t pid = -1;
  std::vector<int> fds;
};

// Waits for the stand-in's report file; nothing when none comes in time.
std::optional<Report> awaitReport(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = FaultClock::now() + timeout;
  while (::access(path.c_str(), F_OK) != 0) {
    if (FaultClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(200us);
  }
  std::ifstream in(path);
  Report report;
  std::string word;
  in >> report.pid >> word;
  int fd = 0;
  while (in >> fd) report.fds.push_back(fd);
  return report;
}

bool onlyStandardStreams(const Report& report) { return report.fds == std::vector<int>{0, 1, 2}; }

// Children of this process that exist now, zombies included.
int childrenLeft() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold spaces, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == self) ++count;
  }
  return count;
}

class ProcessStartReliabilityTest : public IsolatedObjects {};

TEST_F(ProcessStartReliabilityTest, ThousandStartsReportEveryFailureAndLeaveNothingBehind) {
  // This process holds the named objects and a descriptor opened without close-on-exec: the
  // started program must get neither.
  auto holder = Instance::attach();
  ASSERT_TRUE(holder);
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 3);

  const std::string dir = testDir() + "/starts";
  fs::create_directories(dir + "/folder");
  const std::string notExecutable = dir + "/plain";
  const std::string noFormat = dir + "/noformat";
  std::ofstream(notExecutable) << "data\n";
  std::ofstream(noFormat) << "neither ELF nor script\n";
  ::chmod(notExecutable.c_str(), 0644);
  ::chmod(noFormat.c_str(), 0755);
  const std::vector<std::string> unrunnable{dir + "/missing", dir + "/folder", notExecutable,
                                            noFormat};

  // Each start runs the stand-in that was found once, from its descriptor.
  const auto standin = programAt(deviceOf(ZEMCOM_STANDIN));
  ASSERT_TRUE(standin);
  const int starts = 1000 * reliabilityScale();
  int failuresExpected = 0;
  int failuresReported = 0;
  int successesReported = 0;
  int reportsSeen = 0;
  int leaks = 0;
  const auto start = FaultClock::now();
  for (int i = 0; i < starts; ++i) {
    if (i % 4 == 3) {
      ++failuresExpected;
      const auto& path = unrunnable[static_cast<std::size_t>(i / 4) % unrunnable.size()];
      const auto program = programAt(deviceOf(path));
      if (!program || !platform::startProgram(*program, u"Start_Silent_POI")) ++failuresReported;
      continue;
    }
    const std::string reportPath = dir + "/" + std::to_string(i) + ".report";
    if (!platform::startProgram(*standin, utf16Of(reportPath))) continue;
    ++successesReported;
    // The report comes as soon as the stand-in runs; the bound only ends the wait for one that
    // never comes. A sanitizer's start-up on a loaded 2-core machine can take seconds.
    const auto report = awaitReport(reportPath, test::kStartAllowance);
    if (!report) continue;
    ++reportsSeen;
    if (!onlyStandardStreams(*report)) ++leaks;
    fs::remove(reportPath);
  }
  const auto took = elapsedSince(start);
  // The stand-ins ended on their own; none of them, and no intermediate child, is ours.
  const int children = childrenLeft();
  ::close(inheritable);

  std::printf(
      "[ figures ] process start: %d starts (%d unrunnable), %d failures reported of %d, %d "
      "started programs reported, %d with a descriptor beyond 0-2, %d children or zombies left, "
      "%.2f ms per start\n",
      starts, failuresExpected, failuresReported, failuresExpected, reportsSeen, leaks, children,
      static_cast<double>(took.count()) / starts);
  EXPECT_EQ(failuresReported, failuresExpected);
  EXPECT_EQ(successesReported, starts - failuresExpected);
  EXPECT_EQ(reportsSeen, successesReported);
  EXPECT_EQ(leaks, 0);
  EXPECT_EQ(children, 0);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Running, not ended: a program that has ended may linger as a zombie of whoever adopted it.
bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  rest >> state;
  return state != "Z" && state != "X";
}

// The real road: a host over the built library starts the stand-in from its own folder at host
// start; then the host is killed. The stand-in lives on and the objects go with the host.
TEST_F(ProcessStartReliabilityTest, ObjectsVanishWithTheHostWhileTheStartedCompanionLivesOn) {
  const fs::path folder = fs::path(testDir()) / "host";
  fs::create_directories(folder);
  const std::string hostCopy = (folder / "fault_peer").string();
  fs::copy_file(FAULT_PEER, hostCopy);
  fs::copy_file(ZEMCOM_STANDIN, folder / "tarvex.exe");
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);

  const int repetitions = faultRepetitions(5);
  int heldAfterHostDeath = 0;
  auto longestRelease = elapsedSince(FaultClock::now());
  int companionsLost = 0;
  int leaks = 0;
  for (int rep = 0; rep < repetitions; ++rep) {
    fs::remove(folder / "standin.report");
    fs::remove(folder / "standin.stop");
    ChildProcess host = ChildProcess::start(hostCopy, {"launch-host"});
    ASSERT_TRUE(host.waitForLine("started", test::kStartAllowance));
    const auto report = awaitReport((folder / "standin.report").string(), test::kStartAllowance);
    ASSERT_TRUE(report) << "the host started no companion";
    if (!onlyStandardStreams(*report)) ++leaks;
    EXPECT_TRUE(ns->objectExists(names::kStatusBlock)) << "the host holds the block";

    host.kill(SIGKILL);
    EXPECT_EQ(host.wait(5000ms), 128 + SIGKILL);
    if (!processAlive(report->pid)) ++companionsLost;
    // The objects go with the host. Only a process that still had copies of the host's
    // descriptors could keep them; the start lets go of them first thing, but on a loaded
    // machine the kernel may take a moment to finish a process that is exiting. So wait for
    // the state, within a bound far beyond any such moment.
    const auto killed = FaultClock::now();
    int held = 0;
    for (;;) {
      held = 0;
      for (const auto& object : names::kObjects) held += ns->objectExists(object.name) ? 1 : 0;
      if (held == 0 || FaultClock::now() - killed > 5000ms) break;
      std::this_thread::sleep_for(1ms);
    }
    heldAfterHostDeath += held;
    longestRelease = std::max(longestRelease, elapsedSince(killed));

    std::ofstream(folder / "standin.stop") << "stop\n";
    const auto deadline = FaultClock::now() + 5000ms;
    while (processAlive(report->pid) && FaultClock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(processAlive(report->pid));
  }
  std::printf(
      "[ figures ] started companion outliving its host: %d host kills, %d companions lost with "
      "the host, %d named objects still held 5 s later (all gone within %lld ms at most), %d "
      "companions with a descriptor beyond 0-2\n",
      repetitions, companionsLost, heldAfterHostDeath,
      static_cast<long long>(longestRelease.count()), leaks);
  EXPECT_EQ(companionsLost, 0);
  EXPECT_EQ(heldAfterHostDeath, 0);
  EXPECT_EQ(leaks, 0);
}

}  // namespace
}  // namespace zemcom::test
