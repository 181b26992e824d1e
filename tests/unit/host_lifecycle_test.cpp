// Host start and host end: the flags they set, the launch in the background, and what host end
// releases and waits for.
#include <gtest/gtest.h>

#include "exchange/command_channel.h"
#include "exchange/host_lifecycle.h"
#include "exchange/paint_handshake.h"
#include "exchange_test_support.h"
#include "launcher_fake_services.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using test::Clock;
using test::copyOfBlock;
using test::elapsedSince;
using test::milliseconds;

class HostLifecycleTest : public test::ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    host->launch().setServices(launch);
    launch.addFile(u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition\\tarvex.exe");
  }
  bool listLockIsFreeForAnotherThread() { return test::listLockIsFree(*host); }
  test::FakeLaunchServices launch;
};

TEST_F(HostLifecycleTest, InitMarksTheHostUpAndLaunchesWithoutWaiting) {
  StatusBlock& block = host->block();
  for (std::uint32_t i = 0; i < 5; ++i) block.position.words[i] = 50 + i;
  block.speaking = 1;
  const std::int32_t counter = block.changeCounter;

  launch.holdNextCall();  // the launcher's first look-up blocks until released
  const auto start = Clock::now();
  host::init(*host);
  EXPECT_LT(elapsedSince(start), test::kLateAllowance) << "init does not wait for the launch";
  EXPECT_TRUE(launch.waitUntilHeld(milliseconds(10000))) << "the launch runs on its own thread";

  const StatusBlock seen = copyOfBlock(*companion);
  EXPECT_EQ(seen.hostRunning, 1);
  EXPECT_EQ(seen.speaking, 0);
  EXPECT_EQ(seen.position.words[4], 0U);
  EXPECT_EQ(seen.position.words[0], 50U) << "the first 16 bytes stay";
  EXPECT_EQ(seen.position.words[3], 53U);
  EXPECT_EQ(seen.changeCounter, counter) << "host start changes no counter";
  launch.release();
  ASSERT_TRUE(launch.waitForStarts(1, milliseconds(10000)));
  EXPECT_EQ(launch.starts()[0].argument, u"Start_Silent_POI");
}

TEST_F(HostLifecycleTest, InitStartsNothingWhileACompanionWindowExists) {
  launch.showWindow(u"Sorvane");
  host::init(*host);
  host.reset();  // waits for the background run to end
  EXPECT_TRUE(launch.starts().empty());
  EXPECT_TRUE(launch.probes().empty());
}

TEST_F(HostLifecycleTest, ExitWithNothingRunningTakesAbout200ms) {
  host::init(*host);
  const auto start = Clock::now();
  host::exit(*host);
  const auto took = elapsedSince(start);
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(200) + test::kShortLateAllowance) << "no 100 ms steps";
  EXPECT_EQ(paint::hostRunning(*companion), 0);
}

TEST_F(HostLifecycleTest, ExitReleasesTheCompanionPaintCallAndTheCommandThread) {
  host::init(*host);
  const std::int32_t counter = host->block().changeCounter;
  auto turn = test::startCompanionTurn(*companion, kPaintAccess);
  test::awaitCompanionWaiting(*host);

  // The host's command thread waits for a command; the last command written is a target.
  TargetRecord target{};
  target.bytes[0] = 0x42;
  host->block().commandArea.commandCode = ZEM_CMD_TARGET_ADD;
  host->block().commandArea.commandTarget = target;
  CommandArea received{};
  const ReplyArea reply{};
  std::atomic<std::uint64_t> commandThreadId{0};
  std::thread commandThread([&] {
    commandThreadId = test::currentThreadId();
    commands::serveCommands(*host, received, reply);
  });
  while (!host->hostCalls().commandServiceRunning() || commandThreadId.load() == 0) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  // Host end meets the call inside its wait for a command.
  EXPECT_TRUE(test::awaitKernelWait(commandThreadId.load(), milliseconds(5000)));

  const auto start = Clock::now();
  host::exit(*host);
  const auto took = elapsedSince(start);
  commandThread.join();
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(100 * 3 + 200) + test::kShortLateAllowance)
      << "a few 100 ms steps at most";
  EXPECT_EQ(received.commandCode, ZEM_CMD_TARGET_ADD) << "the last command, handed out again";
  EXPECT_EQ(received.commandTarget.bytes[0], 0x42);
  EXPECT_FALSE(host->hostCalls().commandServiceRunning());

  ASSERT_EQ(turn.wait_for(test::kLateAllowance), std::future_status::ready);
  const test::CompanionTurn woken = turn.get();
  EXPECT_EQ(woken.snapshot.hostRunning, 0);
  EXPECT_EQ(woken.counter, counter + 1);
  EXPECT_FALSE(paint::paintAllowed(*companion, woken.counter)) << "refused after host end";

  host::init(*host);
  EXPECT_TRUE(paint::paintAllowed(*companion, woken.counter)) << "holds again after a restart";
}

TEST_F(HostLifecycleTest, ExitGivesAStuckPaintCallAtMost1500msAndReturns) {
  host::init(*host);
  storeShared(host->block().companionWaiting, std::uint8_t{1});  // a companion that never answers
  const PaintInfo frame{};
  std::thread painter([&] { paint::hostPaint(*host, &frame); });
  while (!host->hostCalls().paintCallRunning()) std::this_thread::sleep_for(milliseconds(1));

  const auto start = Clock::now();
  host::exit(*host);
  const auto took = elapsedSince(start);
  EXPECT_GE(took, milliseconds(15 * 100 + 200));
  EXPECT_LT(took, milliseconds(15 * 100 + 200) + test::kLateAllowance);
  EXPECT_TRUE(host->hostCalls().paintCallRunning()) << "the paint call still waits out its 6000 ms";
  painter.join();
  EXPECT_FALSE(host->hostCalls().paintCallRunning());
}

// A host that paints from two threads at once (against the rules): the second call gives up
// on the list lock after 15 ms while the first still waits for the companion. Host end must
// still give that first call its 1500 ms; it returned after 200 ms, as if no call ran.
TEST_F(HostLifecycleTest, ExitGivesAPaintCallItsTimeAlsoWhenASecondOneEndedFirst) {
  host::init(*host);
  storeShared(host->block().companionWaiting, std::uint8_t{1});  // a companion that never answers
  const PaintInfo frame{};
  std::thread waiting([&] { paint::hostPaint(*host, &frame); });
  while (!host->hostCalls().paintCallRunning() || listLockIsFreeForAnotherThread()) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::thread([&] { paint::hostPaint(*host, &frame); })  // no lock within 15 ms: returns at once
      .join();

  const auto start = Clock::now();
  host::exit(*host);
  const auto took = elapsedSince(start);
  EXPECT_GE(took, milliseconds(15 * 100 + 200)) << "the first paint call was not waited for";
  EXPECT_LT(took, milliseconds(15 * 100 + 200) + test::kLateAllowance);
  waiting.join();
}

}  // namespace
}  // namespace zemcom
