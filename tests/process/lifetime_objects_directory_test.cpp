// The library in a process whose objects directory is unusable: it stays inert and behaves as
// a live library whose peer never comes. It blocks where a live one would block, without using
// the processor, invents no command and no answer, and tells the developer why it is alone.
// The objects directory, with its modes and owners, exists only on POSIX.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "support/child_process.h"
#include "support/emulated_programs.h"
#include "support/isolated_objects.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::shellWordsFor;

constexpr auto kStep = 10s;  // generous: only a hung child ever waits this long
// What a blocked call may use of the processor in a second: far below a spin's 1000 ms.
constexpr long kIdleProcessorMs = 100;

class InertLibraryTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    // Open to everyone: the library refuses to use it.
    ASSERT_EQ(::mkdir(objectsDir().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(objectsDir().c_str(), 0777), 0);
  }

  // The numbers after `word` in the peer's next line.
  static std::istringstream fields(ChildProcess& peer, const std::string& word) {
    const auto line = peer.readLine(kStep);
    EXPECT_TRUE(line && line->rfind(word + " ", 0) == 0) << (line ? *line : "no line");
    return std::istringstream(line ? line->substr(word.size()) : "");
  }
};

TEST_F(InertLibraryTest, ReportsModuleVersion0AndKeepsValuesToItself) {
  ChildProcess peer = ChildProcess::start(ZEMCOM_INERT_PEER, {"versions"});
  EXPECT_EQ(peer.readLine(kStep), "versions 0 0 9");
  EXPECT_EQ(peer.wait(kStep), 0);
  struct stat st {};
  ASSERT_EQ(::stat((objectsDir() + "/zemdllmemfilemap").c_str(), &st), -1)
      << "nothing was created in the unusable directory";
}

TEST_F(InertLibraryTest, RequestWaitsItsTimeAndIsNotAnswered) {
  ChildProcess peer = ChildProcess::start(ZEMCOM_INERT_PEER, {"request"});
  int result = -1;
  long ms = 0;
  fields(peer, "request") >> result >> ms;
  EXPECT_EQ(result, 0);
  EXPECT_GE(ms, 5000);
  EXPECT_EQ(peer.wait(kStep), 0);
}

TEST_F(InertLibraryTest, HostPaintReturnsAtOnceAsWithoutACompanion) {
  ChildProcess peer = ChildProcess::start(ZEMCOM_INERT_PEER, {"host-paint"});
  long ms = -1;
  fields(peer, "paint") >> ms;
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, test::kLateAllowance.count()) << "no wait for a companion that never took part";
  EXPECT_EQ(peer.wait(kStep), 0);
}

TEST_F(InertLibraryTest, CommandHandlerBlocksWithoutProcessorUntilTheHostEnds) {
  ChildProcess peer = ChildProcess::start(ZEMCOM_INERT_PEER, {"handler-until-exit"});
  int waitingBeforeExit = 0;
  long processor = -1;
  fields(peer, "handler") >> waitingBeforeExit >> processor;
  EXPECT_EQ(waitingBeforeExit, 1) << "no command is invented";
  EXPECT_LT(processor, kIdleProcessorMs) << "the wait does not spin";
  EXPECT_EQ(peer.wait(kStep), 0) << "host end released the handler";
}

TEST_F(InertLibraryTest, CompanionPaintCallBlocksWithoutProcessor) {
  ChildProcess peer = ChildProcess::start(ZEMCOM_INERT_PEER, {"companion-waits"});
  int stillWaiting = 0;
  long processor = -1;
  fields(peer, "companion") >> stillWaiting >> processor;
  EXPECT_EQ(stillWaiting, 1);
  EXPECT_LT(processor, kIdleProcessorMs);
  EXPECT_EQ(peer.wait(kStep), 0);
}

TEST_F(InertLibraryTest, DebugSwitchPrintsTheReasonOnce) {
  const std::string command = "ZEMCOM_DEBUG=1 " + shellWordsFor(ZEMCOM_INERT_PEER) + " 2>&1";
  ChildProcess peer = ChildProcess::start("/bin/sh", {"-c", command});
  const auto line = peer.readLine(kStep);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("zemcom: inert: ", 0), 0U) << *line;
  EXPECT_NE(line->find("objects directory"), std::string::npos) << *line;
  EXPECT_FALSE(peer.readLine(kStep)) << "one line, and only at load";
  EXPECT_EQ(peer.wait(kStep), 0);

  ChildProcess quiet =
      ChildProcess::start("/bin/sh", {"-c", shellWordsFor(ZEMCOM_INERT_PEER) + " 2>&1"});
  EXPECT_FALSE(quiet.readLine(kStep)) << "silent without the switch";
  EXPECT_EQ(quiet.wait(kStep), 0);
}

}  // namespace
}  // namespace zemcom
