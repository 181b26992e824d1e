// Host notices between a host and a companion instance: taps, the green state and positions,
// with the list lock, the change counter and the wake-up of the companion's paint call.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "exchange/host_notices.h"
#include "exchange/paint_handshake.h"
#include "exchange_test_support.h"
#include "launcher_fake_services.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using test::Clock;
using test::copyOfBlock;
using test::elapsedSince;
using test::isPending;
using test::milliseconds;

// Both instances see the same block, so tests send notices through host and mostly check them
// through companion. The launcher's services are faked, so a tap's launch can be held, counted or
// shown not to have happened.
class HostNoticesTest : public test::ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    // Set before any notice is sent, so that every launch a tap makes goes through the fake.
    // TearDown resets host while launch still exists, so the instance never outlives the services
    // it was given.
    host->launch().setServices(launch);
    // A standard installation: the launcher finds the companion at its first fixed path.
    launch.addFile(u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition\\tarvex.exe");
  }
  // The zeroed record supplies the terminator, so text must be shorter than clickText; the copy
  // checks no bound.
  static ClickRecord clickRecord(std::uint32_t code, const std::u16string& text) {
    ClickRecord record{};
    record.clickCode = code;
    std::copy(text.begin(), text.end(), record.clickText);
    return record;
  }
  // Five consecutive words from seed, so words[0] alone tells which position was stored:
  // position(100) gives 100 to 104.
  static PositionRecord position(std::uint32_t seed) {
    PositionRecord p{};
    for (std::uint32_t i = 0; i < 5; ++i) p.words[i] = seed + i;
    return p;
  }
  test::FakeLaunchServices launch;
};

// The position and the record are read once the lock is held: values that the host changes
// while its tap waits for the lock are the ones recorded.
TEST_F(HostNoticesTest, ClickReadsItsArgumentsOnceItHoldsTheLock) {
  std::int32_t x = 1;
  std::int32_t y = 2;
  ClickRecord record = clickRecord(3, u"old#");
  std::atomic<std::uint64_t> tapThread{0};
  // Declared outside the block because the join has to come after the holder has let go; joined
  // inside, the tap could only run out its wait for the lock.
  std::thread tap;
  {
    const test::ListLockHolder holder(*host);
    // x, y and record are captured by reference, so the changes made below reach the storage that
    // the waiting call was given.
    tap = std::thread([&] {
      tapThread = test::currentThreadId();
      notices::notifyClick(*host, record, x, y);
    });
    while (tapThread.load() == 0) std::this_thread::sleep_for(milliseconds(1));
    // The tap must already sleep on the lock before the values change. Otherwise they could change
    // before the call began, and the test would pass even if the arguments were read too early.
    ASSERT_TRUE(test::awaitKernelWait(tapThread.load(), milliseconds(5000)));
    x = 10;
    y = 20;
    record = clickRecord(4, u"new#");
  }  // the holder lets go; the tap goes on
  tap.join();
  const StatusBlock block = copyOfBlock(*host);
  EXPECT_EQ(block.clickCode, 4U);
  EXPECT_EQ(std::u16string(block.clickText), u"new#");
  EXPECT_EQ(block.clickX, 10);
  EXPECT_EQ(block.clickY, 20);
}

TEST_F(HostNoticesTest, ClickRecordsTheTapStartsTheCompanionAndThenWakesIt) {
  auto turn = test::startCompanionTurn(*companion, kPaintAccess);
  test::awaitCompanionWaiting(*host);
  // Stops the tap inside its launch, between recording the click and waking the companion, so that
  // the order of the two can be observed.
  launch.holdNextCall();
  std::thread tap([&] { notices::notifyClick(*host, clickRecord(7, u"a#b#c#d#e#f#g#"), 10, 20); });
  ASSERT_TRUE(launch.waitUntilHeld(milliseconds(10000)));
  EXPECT_EQ(turn.wait_for(milliseconds(50)), std::future_status::timeout)
      << "the companion is not woken before the launch has run";
  launch.release();
  tap.join();
  const test::CompanionTurn woken = turn.get();

  EXPECT_EQ(woken.snapshot.clickCode, 7U);
  EXPECT_EQ(std::u16string(woken.snapshot.clickText), u"a#b#c#d#e#f#g#");
  EXPECT_EQ(woken.snapshot.clickX, 10);
  EXPECT_EQ(woken.snapshot.clickY, 20);
  // One tap on a new block moves the counter from 0 to 1, and noticeCounter takes the same value.
  EXPECT_EQ(woken.counter, 1);
  EXPECT_EQ(woken.snapshot.noticeCounter, 1);
  ASSERT_EQ(launch.starts().size(), 1U);
  EXPECT_EQ(launch.starts()[0].argument, u"Start_Silent_POI");
  EXPECT_TRUE(test::listLockIsFree(*host));
}

TEST_F(HostNoticesTest, TapOnAMapPositionSendsCode2AndSevenEmptyFields) {
  notices::notifyClickPosition(*host, 10, 20);
  const StatusBlock block = copyOfBlock(*companion);
  EXPECT_EQ(block.clickCode, 2U);
  EXPECT_EQ(std::u16string(block.clickText), u"#######");
  EXPECT_EQ(block.clickX, 10);
  EXPECT_EQ(block.clickY, 20);
}

TEST_F(HostNoticesTest, ClickTextWithoutTerminatorIsCutTo499Units) {
  ClickRecord record{};
  record.clickCode = 5;
  std::fill(std::begin(record.clickText), std::end(record.clickText), u'x');
  host->block().clickText[499] = u'!';  // must become the terminator
  notices::notifyClick(*host, record, 0, 0);
  const StatusBlock block = copyOfBlock(*companion);
  // The u16string constructor stops at the first zero unit, so exactly 499 units come back only if
  // index 499, where the '!' stood, was overwritten with the terminator.
  EXPECT_EQ(std::u16string(block.clickText), std::u16string(499, u'x'));
  EXPECT_EQ(block.moduleVersion, 10110012U) << "nothing written past the field";
}

TEST_F(HostNoticesTest, ClickThatCannotGetTheLockIn2000msChangesNothing) {
  const StatusBlock before = copyOfBlock(*host);
  {
    // Held through the companion's handle: the lock is one named object, so this keeps the host's
    // tap out as well.
    test::ListLockHolder holder(*companion);
    const auto start = Clock::now();
    notices::notifyClick(*host, clickRecord(7, u"x#"), 1, 2);
    const auto took = elapsedSince(start);
    EXPECT_GE(took, milliseconds(2000));
    EXPECT_LT(took, milliseconds(2000) + test::kLateAllowance);
  }
  EXPECT_TRUE(test::sameBytes(copyOfBlock(*host), before));
  EXPECT_TRUE(launch.windowQueries().empty()) << "nothing was started";
  EXPECT_FALSE(isPending(companion->paintStartEvent())) << "nobody was woken";
}

TEST_F(HostNoticesTest, GreenStateLooksOnlyAtTheLowestByteAndTakesNoLock) {
  struct Case {
    std::uint32_t argument;
    std::uint32_t code;
  };
  // Only zero or non-zero in the low byte counts: 256 is 0x100, whose low byte is 0, giving 1002,
  // while 0x1FF has low byte 0xFF, giving 1001.
  const Case cases[] = {{1, 1001}, {256, 1002}, {0, 1002}, {0x1FF, 1001}};
  // Sent before the holder below takes the lock, because a tap needs it. Its text and position are
  // what the green state must leave alone.
  notices::notifyClick(*host, clickRecord(9, u"keep#"), 3, 4);
  test::ListLockHolder holder(*companion);  // a paint call holding the lock does not stop it
  for (const Case& c : cases) {
    const std::int32_t before = host->block().changeCounter;
    notices::showGreenState(*host, c.argument);
    const StatusBlock block = copyOfBlock(*companion);
    EXPECT_EQ(block.clickCode, c.code) << c.argument;
    EXPECT_EQ(block.changeCounter, before + 1);
    EXPECT_EQ(block.noticeCounter, block.changeCounter);
    EXPECT_EQ(std::u16string(block.clickText), u"keep#") << "the tap's text stays";
    EXPECT_EQ(block.clickX, 3);
    EXPECT_TRUE(isPending(companion->paintStartEvent()));
    // isPending puts the signal back, so it is dropped here; otherwise the next case would pass on
    // this one's signal.
    companion->paintStartEvent().reset();
  }
}

TEST_F(HostNoticesTest, PositionIsDroppedFromANoticeUntilTheNextFrame) {
  const PositionRecord first = position(100);
  notices::setPosition(*host, first);
  EXPECT_EQ(copyOfBlock(*companion).position.words[0], 0U) << "a new block drops it too";

  const PaintInfo frame{};
  paint::hostPaint(*host, &frame);
  // Drops any signal left by the frame, so that a pending one below can only come from
  // setPosition.
  companion->paintStartEvent().reset();
  notices::setPosition(*host, first);
  EXPECT_EQ(copyOfBlock(*companion).position.words[0], 100U);
  EXPECT_TRUE(isPending(companion->paintStartEvent())) << "a stored position wakes";
  companion->paintStartEvent().reset();

  // The value the block should still hold. It starts at 100; after the first notice 101 is
  // dropped, and after the frame 200 is stored; in the second round 201 is dropped and 300 stored.
  std::uint32_t stored = 100;
  // The unary plus turns each lambda into a plain function pointer, giving the braced list the
  // single element type it needs.
  for (auto notice : {+[](Instance& i) { notices::showGreenState(i, 1); },
                      +[](Instance& i) { notices::notifyClickPosition(i, 1, 1); }}) {
    notice(*host);
    // The notice itself wakes the companion, so its signal has to go before the check that the
    // dropped position woke nobody.
    companion->paintStartEvent().reset();
    notices::setPosition(*host, position(stored + 1));
    EXPECT_EQ(copyOfBlock(*companion).position.words[0], stored) << "dropped after a notice";
    EXPECT_FALSE(isPending(companion->paintStartEvent())) << "and nobody woken";
    paint::hostPaint(*host, &frame);
    companion->paintStartEvent().reset();
    const std::int32_t counter = host->block().changeCounter;
    stored += 100;
    notices::setPosition(*host, position(stored));
    EXPECT_EQ(copyOfBlock(*companion).position.words[0], stored) << "stored after the frame";
    EXPECT_EQ(host->block().changeCounter, counter) << "a position changes no counter";
  }
}

TEST_F(HostNoticesTest, PositionIsDroppedWhileAPaintCallHoldsTheLock) {
  const PaintInfo frame{};
  // Without a frame first, the position would be dropped for that reason alone and the test would
  // say nothing about the lock.
  paint::hostPaint(*host, &frame);
  test::ListLockHolder holder(*companion);
  const auto start = Clock::now();
  notices::setPosition(*host, position(100));
  EXPECT_LT(elapsedSince(start), test::kLateAllowance) << "a position never waits";
  EXPECT_EQ(copyOfBlock(*companion).position.words[0], 0U);
}

}  // namespace
}  // namespace zemcom
