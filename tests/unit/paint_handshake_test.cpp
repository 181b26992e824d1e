// The paint handshake between a host and a companion instance: frames, waits, time-outs, the
// list lock, unreadable frame records and the access words of the companion paint call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "exchange/change_counter.h"
#include "exchange/host_lifecycle.h"
#include "exchange/paint_events.h"
#include "exchange/paint_handshake.h"
#include "exchange_test_support.h"
#include "support/guarded_pages.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using test::Clock;
using test::copyOfBlock;
using test::elapsedSince;
using test::isPending;
using test::milliseconds;

// The tests drive two instances over one shared block: the host publishes a frame and waits, while
// the companion receives it and reports its finish by asking for the next one. Since either side
// can block, one of them usually runs on another thread or behind a future. A test first waits
// until the companion is seen waiting, because a frame painted earlier would not wait for it. Each
// companion turn that received a frame needs a further turn to release the host, and that last
// turn is ended by wake-ups. Time bounds tell a wait that was ended by a signal from one that ran
// out.
class PaintHandshakeTest : public test::ExchangeTest {};

// Every field gets a value of its own derived from n, so a swapped or skipped field shows. Frame 7
// has map words 700 to 711 and the values 7, 1007 and 2007. The 0xEE filling makes any copy of the
// unread bytes visible.
PaintInfo frameNumbered(std::uint32_t n) {
  PaintInfo info{};
  info.hostPaintValue1 = n;
  for (std::uint32_t w = 0; w < 12; ++w) info.mapInfo.words[w] = n * 100 + w;
  info.hostPaintValue2 = n + 1000;
  info.hostPaintValue3 = n + 2000;
  info.hostPaintFlag = 1;
  std::memset(info.notRead, 0xEE, sizeof info.notRead);
  return info;
}

// The map is compared as raw bytes, so its words must arrive bit for bit, whatever type they are
// read as elsewhere.
void expectFramePublished(const StatusBlock& block, const PaintInfo& info) {
  EXPECT_EQ(block.hostPaintValue1, info.hostPaintValue1);
  EXPECT_EQ(std::memcmp(&block.mapInfo, &info.mapInfo, sizeof(MapInfo)), 0);
  EXPECT_EQ(block.hostPaintValue2, info.hostPaintValue2);
  EXPECT_EQ(block.hostPaintValue3, info.hostPaintValue3);
  EXPECT_EQ(block.hostPaintFlag, info.hostPaintFlag);
}

TEST_F(PaintHandshakeTest, WithoutCompanionPublishesTheFrameAndDoesNotWait) {
  const PaintInfo info = frameNumbered(7);
  const auto start = Clock::now();
  paint::hostPaint(*host, &info);
  EXPECT_LT(elapsedSince(start), test::kLateAllowance) << "no wait for a companion";

  const StatusBlock block = copyOfBlock(*companion);
  expectFramePublished(block, info);
  EXPECT_EQ(block.changeCounter, 1);
  EXPECT_EQ(block.companionWaiting, 0);
  // The OR of the four bytes is 0 only if each of them is 0; a single byte of the frame's 0xEE
  // filling would make it fail.
  const auto* gap = reinterpret_cast<const unsigned char*>(&block) + 12;
  EXPECT_EQ(gap[0] | gap[1] | gap[2] | gap[3], 0) << "bytes 4 to 23 of the frame are not copied";
  EXPECT_TRUE(isPending(companion->paintStartEvent())) << "the wake-up waits for the companion";
  EXPECT_FALSE(host->hostCalls().paintCallRunning());
  EXPECT_TRUE(test::listLockIsFree(*host));
}

// A peer may leave any value in the counter; raising it from the largest one wraps round in
// defined arithmetic (the sanitizer builds fail on an overflow).
TEST_F(PaintHandshakeTest, CounterWrapsFromItsLargestValue) {
  storeShared(host->block().changeCounter, std::numeric_limits<std::int32_t>::max());
  const PaintInfo info = frameNumbered(1);
  paint::hostPaint(*host, &info);
  EXPECT_EQ(loadShared(host->block().changeCounter), std::numeric_limits<std::int32_t>::min());
  // The counter goes from 2147483647 to -2147483648 and then to -2147483647, so counting carries
  // on normally after the wrap.
  EXPECT_EQ(raiseChangeCounter(*host), std::numeric_limits<std::int32_t>::min() + 1);
}

TEST_F(PaintHandshakeTest, GivesTheFrameUpAfter15msWhileTheListLockIsHeld) {
  host->paintFinishEvent().set();  // a finish signal nobody consumed: must survive
  const StatusBlock before = copyOfBlock(*host);
  const PaintInfo info = frameNumbered(3);
  {
    // The other instance holds the lock for the whole call, so the call can only run out of its 15
    // ms.
    test::ListLockHolder holder(*companion);
    const auto start = Clock::now();
    paint::hostPaint(*host, &info);
    const auto took = elapsedSince(start);
    EXPECT_GE(took, milliseconds(15));
    EXPECT_LT(took, milliseconds(15) + test::kLateAllowance);
  }
  // Giving up must leave no half-written frame and no raised counter. Both events also stay as
  // they were, so the companion is not woken for a frame that was never published.
  EXPECT_TRUE(test::sameBytes(copyOfBlock(*host), before));
  EXPECT_FALSE(isPending(companion->paintStartEvent()));
  EXPECT_TRUE(isPending(companion->paintFinishEvent()));
  EXPECT_FALSE(host->hostCalls().paintCallRunning());
}

// A frame record that ends in an unreadable page. The library reads exactly the first 81
// bytes, so a record whose 81st byte is the last readable one is painted, and one whose 81st
// byte lies in the unreadable page changes nothing at all.
class UnreadableFrame {
 public:
  // A fatal googletest assertion cannot be used in a constructor, so a failed set-up is recorded
  // with EXPECT.
  UnreadableFrame() { EXPECT_TRUE(pages_.ready()); }

  // A frame whose first `readable` bytes lie before the unreadable page.
  const PaintInfo* endingAfter(std::size_t readable, const PaintInfo& content) {
    // The boundary is the first unreadable byte. With 81 readable bytes the record starts 81
    // before it, and its byte at offset 80 is the last that can be read; with 80 that byte is
    // already out of reach.
    unsigned char* at = pages_.boundary() - readable;
    // Only the readable part is copied, since one byte more would write into the guarded page. The
    // address may be unaligned for PaintInfo, so the tests just pass it on and read no field
    // through it.
    std::memcpy(at, &content, readable);
    return reinterpret_cast<const PaintInfo*>(at);
  }
  const PaintInfo* inside() const { return reinterpret_cast<const PaintInfo*>(pages_.boundary()); }

 private:
  test::GuardedPages pages_;
};

TEST_F(PaintHandshakeTest, UnreadableFrameRecordChangesNothingAndTouchesNoEvent) {
  UnreadableFrame memory;
  const PaintInfo content = frameNumbered(9);
  // The three records are unreadable from the first byte, unreadable in the last needed byte
  // alone, and null.
  const PaintInfo* unreadable[] = {memory.inside(), memory.endingAfter(80, content), nullptr};
  for (const PaintInfo* info : unreadable) {
    SCOPED_TRACE(testing::Message() << "record at " << info);
    // The counter is put at 41 each round and must still be there afterwards, so the one good
    // frame at the end brings it to 42.
    storeShared(host->block().changeCounter, 41);
    // With a companion marked as waiting, a call that went on would sleep for a finish nobody
    // gives. The short time bound below thus shows that it stopped before that.
    storeShared(host->block().companionWaiting, std::uint8_t{1});
    host->paintFinishEvent().set();
    const StatusBlock before = copyOfBlock(*host);

    const auto start = Clock::now();
    paint::hostPaint(*host, info);
    EXPECT_LT(elapsedSince(start), test::kLateAllowance) << "no wait for the companion";

    EXPECT_TRUE(test::sameBytes(copyOfBlock(*host), before));
    EXPECT_FALSE(isPending(companion->paintStartEvent())) << "no wake-up";
    EXPECT_TRUE(isPending(companion->paintFinishEvent())) << "the finish signal was not reset";
    EXPECT_FALSE(host->hostCalls().paintCallRunning());
    EXPECT_TRUE(test::listLockIsFree(*host));
    // The signal was left pending on purpose. It is cleared here so that neither the next round
    // nor the final frame starts with it.
    host->paintFinishEvent().reset();
  }

  // 81 readable bytes are all it takes.
  storeShared(host->block().companionWaiting, std::uint8_t{0});
  // The waiting flag was cleared just before, so this frame is published without a wait.
  paint::hostPaint(*host, memory.endingAfter(ZEM_PAINT_INFO_READ_SIZE, content));
  expectFramePublished(copyOfBlock(*host), content);
  EXPECT_EQ(host->block().changeCounter, 42);
}

TEST_F(PaintHandshakeTest, CompanionFinishingInTimeEndsTheHostWaitAtOnce) {
  // The companion's drawing thread: receives the frame, draws for 100 ms, reports its finish.
  test::CompanionTurn drawn;
  std::atomic<bool> done{false};
  std::thread drawing([&] {
    test::isCompanionThread();
    // This call returns with the host's frame. The second one, after the drawing time, first
    // reports the finish, which releases the host, and then waits for another frame.
    paint::companionPaintFinishedGiveNext(*companion, kPaintAccess, &drawn.counter, drawn.snapshot);
    std::this_thread::sleep_for(milliseconds(100));
    test::CompanionTurn next;
    paint::companionPaintFinishedGiveNext(*companion, kPaintAccess, &next.counter, next.snapshot);
    done = true;
  });
  // The host waits only for a companion that is marked as waiting; painting earlier would return
  // at once and miss the 100 ms.
  test::awaitCompanionWaiting(*companion);

  const PaintInfo info = frameNumbered(5);
  const auto start = Clock::now();
  paint::hostPaint(*host, &info);
  const auto took = elapsedSince(start);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(100) + test::kLateAllowance) << "the finish ended the wait";
  EXPECT_EQ(host->block().changeCounter, 1) << "only the frame raised the counter";
  // Reporting the finish and waiting anew belong to one companion call, so the flag is up again
  // when the host returns.
  EXPECT_EQ(host->block().companionWaiting, 1);

  // One wake-up might come before the companion has begun its wait, and pending signals are
  // dropped there, so it is repeated until the thread is through.
  while (!done) {
    wakeCompanion(*host);
    std::this_thread::sleep_for(milliseconds(5));
  }
  drawing.join();
  // The results are read only after the join, so the drawing thread no longer writes to them.
  EXPECT_EQ(drawn.snapshot.hostPaintValue1, 5U);
  EXPECT_EQ(drawn.counter, 1);
  EXPECT_EQ(drawn.snapshot.changeCounter, 1);
}

TEST_F(PaintHandshakeTest, EveryFrameReachesACompanionThatAnswersAtOnce) {
  // A fast host answers the companion's finish with its next frame at once; no frame may fall
  // between the companion's finish and its next wait.
  constexpr std::uint32_t kFrames = 1000;
  std::vector<std::uint32_t> seen;
  seen.reserve(kFrames);
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread drawing([&] {
    test::isCompanionThread();
    for (;;) {
      test::CompanionTurn turn;
      paint::companionPaintFinishedGiveNext(*companion, kPaintAccess, &turn.counter, turn.snapshot);
      // The flag is looked at after the call returns, so the turn ended by the closing wake-ups is
      // not recorded as a frame.
      if (stop) break;
      // The counter starts at 0 and each frame raises it by one, so frame n must arrive with
      // counter n; a lost or repeated frame would shift the two apart.
      EXPECT_EQ(turn.counter, static_cast<std::int32_t>(turn.snapshot.hostPaintValue1));
      seen.push_back(turn.snapshot.hostPaintValue1);
    }
    done = true;
  });
  test::awaitCompanionWaiting(*companion);
  milliseconds longest{0};
  for (std::uint32_t n = 1; n <= kFrames; ++n) {
    const PaintInfo info = frameNumbered(n);
    const auto start = Clock::now();
    paint::hostPaint(*host, &info);
    longest = std::max(longest, elapsedSince(start));
  }
  // A wake-up lost between finish and wait would not hang the test: the host would merely wait out
  // its time. The longest call therefore has to be checked.
  EXPECT_LT(longest, paint::kCompanionFinishTimeout) << "a turn waited out its time";
  // The last paint returned because the companion had asked for another frame, which it does only
  // after recording the one before. Stopping now loses none.
  stop = true;
  while (!done) {
    wakeCompanion(*host);
    std::this_thread::sleep_for(milliseconds(2));
  }
  drawing.join();
  EXPECT_EQ(host->block().changeCounter, static_cast<std::int32_t>(kFrames));
  ASSERT_EQ(seen.size(), kFrames);
  for (std::uint32_t n = 0; n < kFrames; ++n) ASSERT_EQ(seen[n], n + 1);
}

TEST_F(PaintHandshakeTest, CompanionThatDoesNotFinishCostsOneWaitOf6000ms) {
  // The flag is set by hand and no companion thread exists, so no finish can ever come.
  storeShared(host->block().companionWaiting, std::uint8_t{1});
  const PaintInfo info = frameNumbered(1);
  std::atomic<bool> busyDuringWait{false};
  // Taken here, on the thread that will paint, because the watcher must look at that thread and
  // not at its own.
  const std::uint64_t hostThread = test::currentThreadId();
  std::thread watcher([&] {
    // Looks while the paint call sleeps in its wait for the companion. The host's thread may
    // sleep in the kernel before that, too (ThreadSanitizer's thread start waits there for
    // this very thread), so the call must have begun first.
    const auto giveUp = Clock::now() + milliseconds(5000);
    while (!host->hostCalls().paintCallRunning() && Clock::now() < giveUp) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_TRUE(test::awaitKernelWait(hostThread, milliseconds(5000)));
    busyDuringWait = host->hostCalls().paintCallRunning();
  });
  const auto start = Clock::now();
  paint::hostPaint(*host, &info);
  const auto took = elapsedSince(start);
  watcher.join();
  EXPECT_GE(took, milliseconds(6000));
  EXPECT_LT(took, milliseconds(6000) + test::kLateAllowance);
  EXPECT_TRUE(busyDuringWait.load());
  EXPECT_FALSE(host->hostCalls().paintCallRunning());
  // The frame raised the counter to 1 and the expired wait raised it again to 2. With the flag
  // cleared as well, the next paint does not wait and adds only its own 1.
  EXPECT_EQ(host->block().changeCounter, 2);
  EXPECT_EQ(host->block().companionWaiting, 0);
  EXPECT_TRUE(test::listLockIsFree(*host));

  const auto again = Clock::now();
  paint::hostPaint(*host, &info);
  EXPECT_LT(elapsedSince(again), test::kLateAllowance) << "no companion takes part any more";
  EXPECT_EQ(host->block().changeCounter, 3);
}

TEST_F(PaintHandshakeTest, CompanionWaitRenewsItsFlagEvery6222ms) {
  auto turn = test::startCompanionTurn(*companion, kPaintAccess);
  test::awaitCompanionWaiting(*companion);
  // The companion is already asleep in its wait and sets the flag again only when it renews that
  // wait.
  storeShared(host->block().companionWaiting, std::uint8_t{0});  // as a host time-out does
  const auto cleared = Clock::now();
  while (loadShared(host->block().companionWaiting) == 0 &&
         elapsedSince(cleared) < paint::kWaitRenewal + test::kLateAllowance) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(host->block().companionWaiting, 1) << "renewed with the wait";
  // The bound is lower than the renewal time because part of the wait had already passed when the
  // flag was cleared.
  EXPECT_GE(elapsedSince(cleared), milliseconds(5000)) << "not before the wait's time ran out";
  EXPECT_EQ(turn.wait_for(milliseconds(0)), std::future_status::timeout) << "still waiting";
  test::wakeUntilReturned(*host, turn);
}

TEST_F(PaintHandshakeTest, SnapshotAndCounterMatchTheBlockAndPermissionFollowsTheCounter) {
  storeShared(host->block().hostRunning, std::uint8_t{1});
  storeShared(host->block().volume, 33);
  auto turn = test::startCompanionTurn(*companion, kPaintAccess);
  test::awaitCompanionWaiting(*companion);
  const PaintInfo info = frameNumbered(2);
  // The paint call blocks until the companion's next turn, so it needs a thread of its own while
  // this one plays the companion.
  std::thread hostThread([&] { paint::hostPaint(*host, &info); });
  const test::CompanionTurn got = turn.get();
  const StatusBlock block = copyOfBlock(*host);
  // The host is still waiting for the finish at this point, so the block has not changed since the
  // snapshot was taken.
  EXPECT_TRUE(test::sameBytes(got.snapshot, block));
  EXPECT_EQ(got.counter, block.changeCounter);
  EXPECT_EQ(got.snapshot.volume, 33);

  EXPECT_TRUE(paint::paintAllowed(*companion, got.counter));
  // Permission asks for the very same counter; one lower is refused just as one higher would be.
  EXPECT_FALSE(paint::paintAllowed(*companion, got.counter - 1));
  auto next = test::startCompanionTurn(*companion, kPaintAccess);  // finishes the host's turn
  // The paint call must have ended before the counter is raised by hand, so that the steps of one
  // below are exact.
  hostThread.join();
  raiseChangeCounter(*host);  // any change of the generation ends the permission
  EXPECT_FALSE(paint::paintAllowed(*companion, got.counter));
  EXPECT_TRUE(paint::paintAllowed(*companion, got.counter + 1));
  // The counter still matches here, so the missing host alone takes the permission away.
  storeShared(host->block().hostRunning, std::uint8_t{0});
  EXPECT_FALSE(paint::paintAllowed(*companion, got.counter + 1)) << "no host, no permission";
  EXPECT_EQ(paint::hostRunning(*companion), 0);
  test::wakeUntilReturned(*host, next);
}

// One row gives the words a companion passes, the counter it meets in the shared block, and
// whether it should then lose its tie to that block.
struct AccessCase {
  const char* name;
  AccessWords words;
  std::int32_t counter;
  bool cutOff;
};

class PaintAccessTest : public test::ExchangeTest,
                        public testing::WithParamInterface<AccessCase> {};

TEST_P(PaintAccessTest, WrongWordAbove200CutsTheCompanionOffAtCounter152) {
  const AccessCase& c = GetParam();
  storeShared(host->block().hostRunning, std::uint8_t{1});
  storeShared(host->block().changeCounter, c.counter);
  // The block is prepared before the turn starts. The turn is ended by wake-ups, not by a frame,
  // which would have raised the counter under test.
  auto turn = test::startCompanionTurn(*companion, c.words);
  const test::CompanionTurn got = test::wakeUntilReturned(*host, turn);

  EXPECT_EQ(got.counter, c.counter) << "the caller always receives the counter it met";
  EXPECT_EQ(companion->usesPrivateBlock(), c.cutOff);
  // At WrongThirdAt5000 the caller gets 5000 as its counter, while the snapshot and the shared
  // block both show the cut-off value. Without a cut-off all three agree.
  const std::int32_t left = c.cutOff ? paint::kCutOffCounter : c.counter;
  EXPECT_EQ(got.snapshot.changeCounter, left);
  EXPECT_EQ(host->block().changeCounter, left) << "the shared block is left at this value";
  EXPECT_TRUE(test::sameBytes(got.snapshot, copyOfBlock(*host)));

  // Afterwards the host's changes reach a cut-off companion no more.
  storeShared(host->block().hostRunning, std::uint8_t{0});
  // Both changes go to the shared block. A connected companion sees hostRunning 0 and the counter
  // one higher; a cut-off one goes on reading 1 and the cut-off value from its private copy.
  raiseChangeCounter(*host);
  EXPECT_EQ(paint::hostRunning(*companion), c.cutOff ? 1 : 0);
  EXPECT_EQ(companion->block().changeCounter, c.cutOff ? paint::kCutOffCounter : c.counter + 1);
}

// Each of these triples differs from the right one in a single word, so every word is shown to be
// checked by itself. Flipping one bit is enough to make the first word wrong.
constexpr AccessWords kWrongFirst{kPaintAccess.first ^ 1U, kPaintAccess.second, kPaintAccess.third};
constexpr AccessWords kWrongSecond{kPaintAccess.first, 0, kPaintAccess.third};
constexpr AccessWords kWrongThird{kPaintAccess.first, kPaintAccess.second, kStatusAccess.third};

// 200 and 201 sit on either side of the limit, and -1 shows that the comparison is signed: read as
// unsigned it would be far above 200. The status triple is valid for another call but not for this
// one. googletest wants names without signs, hence Minus1.
INSTANTIATE_TEST_SUITE_P(Cases, PaintAccessTest,
                         testing::Values(AccessCase{"RightWordsAt201", kPaintAccess, 201, false},
                                         AccessCase{"WrongFirstAt200", kWrongFirst, 200, false},
                                         AccessCase{"WrongFirstAt201", kWrongFirst, 201, true},
                                         AccessCase{"WrongSecondAt201", kWrongSecond, 201, true},
                                         AccessCase{"WrongThirdAt5000", kWrongThird, 5000, true},
                                         AccessCase{"StatusTripleAt201", kStatusAccess, 201, true},
                                         AccessCase{"WrongThirdAtMinus1", kWrongThird, -1, false}),
                         [](const testing::TestParamInfo<AccessCase>& info) {
                           return info.param.name;
                         });

TEST_F(PaintHandshakeTest, CutOffHappensOnceAndLaterCallsWorkOnThePrivateCopy) {
  storeShared(host->block().changeCounter, 300);
  auto first = test::startCompanionTurn(*companion, kWrongFirst);
  test::wakeUntilReturned(*host, first);
  ASSERT_TRUE(companion->usesPrivateBlock());
  // The first turn left the cut-off value in both blocks. Putting 250 into the private one alone
  // makes the two differ, so the next turn shows which of them it works on.
  storeShared(companion->block().changeCounter, 250);  // only the private copy
  auto second = test::startCompanionTurn(*companion, kWrongFirst);
  const test::CompanionTurn got = test::wakeUntilReturned(*host, second);
  EXPECT_EQ(got.counter, 250);
  // The private counter was above 200 and the first word was wrong again, so the same rule applied
  // to the copy and put its counter back.
  EXPECT_EQ(got.snapshot.changeCounter, paint::kCutOffCounter);
  EXPECT_EQ(host->block().changeCounter, paint::kCutOffCounter) << "the shared block untouched";
}

TEST_F(PaintHandshakeTest, PendingStartSignalIsDroppedButANewFrameIsNot) {
  wakeCompanion(*host);  // given while no companion waited
  auto turn = test::startCompanionTurn(*companion, kPaintAccess);
  test::awaitCompanionWaiting(*companion);
  EXPECT_EQ(turn.wait_for(milliseconds(0)), std::future_status::timeout)
      << "an old signal does not end the wait";
  // The frame comes only after the companion is seen waiting, so its signal is a new one and must
  // end the wait that the old signal did not.
  const PaintInfo info = frameNumbered(4);
  std::thread hostThread([&] { paint::hostPaint(*host, &info); });
  EXPECT_EQ(turn.wait_for(test::kLateAllowance), std::future_status::ready);
  EXPECT_EQ(turn.get().snapshot.hostPaintValue1, 4U);
  // This turn reports the finish of frame 4. Without it the join below would last until the host's
  // wait ran out.
  auto next = test::startCompanionTurn(*companion, kPaintAccess);
  hostThread.join();
  test::wakeUntilReturned(*host, next);
}

// Host end while the companion draws leaves its wake-up pending, and the companion's next paint
// call drops pending wake-ups before it waits: that call still returns at once, with hostRunning
// 0, since the host ran at the companion's last turn. The call after it waits for the next host.
TEST_F(PaintHandshakeTest, HostEndWhileTheCompanionDrawsEndsItsNextCallAtOnce) {
  // Unlike the tests that set hostRunning by hand, this one needs the real start and end of a
  // host, since ending it must also raise the counter and signal the companion.
  host::init(*host);
  auto turn = test::startCompanionTurn(*companion, kPaintAccess);
  test::awaitCompanionWaiting(*companion);
  const PaintInfo first = frameNumbered(1);
  std::thread hostThread([&] { paint::hostPaint(*host, &first); });
  const test::CompanionTurn drawing = turn.get();  // the companion draws this frame
  EXPECT_EQ(drawing.snapshot.hostRunning, 1);

  host::exit(*host);  // the host's paint call goes on waiting for the finish meanwhile
  EXPECT_FALSE(paint::paintAllowed(*companion, drawing.counter));

  // This one call has two effects: it reports the finish that the old paint call still waits for,
  // and it returns with the news that the host has ended.
  auto afterEnd = test::startCompanionTurn(*companion, kPaintAccess);
  ASSERT_EQ(afterEnd.wait_for(test::kLateAllowance), std::future_status::ready)
      << "the companion's paint call after host end waits for a host that has gone";
  const test::CompanionTurn ended = afterEnd.get();
  EXPECT_EQ(ended.snapshot.hostRunning, 0);
  EXPECT_EQ(ended.counter, drawing.counter + 1) << "host end raised the counter";
  hostThread.join();  // that call's finish ended the old host's wait

  // The end of the host was delivered by the turn before, so hostRunning 0 is no longer news and
  // this call has to sleep.
  auto waiting = test::startCompanionTurn(*companion, kPaintAccess);
  test::awaitCompanionWaiting(*companion);
  EXPECT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout)
      << "a companion that has seen host end waits for the next host";
  host::init(*host);
  const PaintInfo later = frameNumbered(2);
  std::thread laterHost([&] { paint::hostPaint(*host, &later); });
  const test::CompanionTurn nextHostsTurn = waiting.get();
  EXPECT_EQ(nextHostsTurn.snapshot.hostRunning, 1);
  EXPECT_EQ(nextHostsTurn.snapshot.hostPaintValue1, 2U);
  // As before, a further turn is needed to release the second host's paint call before its thread
  // can be joined.
  auto last = test::startCompanionTurn(*companion, kPaintAccess);
  laterHost.join();
  host::exit(*host);
  test::wakeUntilReturned(*host, last);
}

}  // namespace
}  // namespace zemcom
