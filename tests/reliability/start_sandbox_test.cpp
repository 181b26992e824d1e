// The process start where execveat is missing: a kernel before 3.19, or a sandbox that refuses
// the call with ENOSYS (as qemu-user before 8.0 does). A real seccomp filter refuses it; the
// found file still runs, by its path, with exactly its argument and nothing inherited beyond
// the standard streams; a script runs too, and a file that cannot run is reported as failed.
#include <seccomp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/launch_primitives.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"
#include "support/launch_support.h"
#include "support/posix_tree.h"
#include "support/timing.h"

namespace zemcom::test {
namespace {

// Refuses execveat with ENOSYS; every other call stays allowed.
bool refuseExecveat() {
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  if (context == nullptr) return false;
  const int call = seccomp_syscall_resolve_name("execveat");
  const bool ok = call != __NR_SCMP_ERROR &&
                  seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), call, 0) == 0 &&
                  seccomp_load(context) == 0;
  seccomp_release(context);
  return ok;
}

// The first line of `path` once it exists; empty when it does not come in time.
std::string awaitLine(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

class StartWithoutExecveatTest : public IsolatedObjects {};

TEST_F(StartWithoutExecveatTest, FoundFileRunsWithNoCallSuchAKernelLacks) {
  const std::string dir = testDir() + "/programs";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The script reports its argument and its descriptors (those of the shell that reads it).
  const std::string script = dir + "/script";
  std::ofstream(script) << "#!/bin/sh\necho \"$1 $(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\" "
                           "> \"$1.partial\" && mv \"$1.partial\" \"$1\"\n";
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  const std::string noFormat = dir + "/noformat";
  std::ofstream(noFormat) << "neither ELF nor script\n";
  ASSERT_EQ(::chmod(noFormat.c_str(), 0700), 0);

  const auto outcome = runForked([&](ForkedReport& report) {
    if (!refuseExecveat()) report.skip("no seccomp filter here");
    const auto standin = programAt(deviceOf(ZEMCOM_STANDIN));
    const auto shellScript = programAt(deviceOf(script));
    const auto unrunnable = programAt(deviceOf(noFormat));
    report.check(standin && shellScript && unrunnable, "the programs are found");
    if (!standin || !shellScript || !unrunnable) return;

    const std::string standinReport = dir + "/standin.report";
    std::u16string argument(standinReport.begin(), standinReport.end());
    const bool standinStarted = platform::startProgram(*standin, argument).has_value();
    report.check(standinStarted, "the stand-in's start is reported");
    std::istringstream line(standinStarted ? awaitLine(standinReport) : std::string());
    std::string pid;
    std::string word;
    std::string descriptors;
    line >> pid >> word;
    std::getline(line, descriptors);
    report.check(word == "fds", "the stand-in ran and reported");
    report.check(descriptors == " 0 1 2",
                 "the stand-in got the standard streams only, not:" + descriptors);

    const std::string scriptReport = dir + "/script.report";
    std::u16string scriptArgument(scriptReport.begin(), scriptReport.end());
    const bool scriptStarted = platform::startProgram(*shellScript, scriptArgument).has_value();
    report.check(scriptStarted, "the script's start is reported");
    const std::string scriptLine = scriptStarted ? awaitLine(scriptReport) : std::string();
    report.check(scriptLine.rfind(scriptReport + " 0 1 2 ", 0) == 0,
                 "the script ran with its argument and the standard streams: " + scriptLine);

    report.check(!platform::startProgram(*unrunnable, u"Start_Silent_POI").has_value(),
                 "a file that cannot run is reported as failed");
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes
                                << (outcome.timedOut ? "timed out" : "");
}

}  // namespace
}  // namespace zemcom::test
