// The journal: what host and companion instances write into it while a reader wants it, and
// nothing while nobody does; the order of a whole exchange; a reader that falls behind; slots
// that a writer left half written or that a peer filled with garbage; writers on many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exchange/command_channel.h"
#include "exchange/host_notices.h"
#include "exchange/paint_handshake.h"
#include "exchange_test_support.h"
#include "journal/event_codes.h"
#include "journal/event_point.h"
#include "journal/journal_reader.h"
#include "launcher_fake_services.h"

namespace zemcom {
namespace {

using journal::Entry;
using journal::Event;
using journal::JournalReader;
using journal::Side;
using test::milliseconds;

class JournalTest : public test::ExchangeTest {
 protected:
  void SetUp() override {
    test::ExchangeTest::SetUp();
    auto opening = platform::ObjectNamespace::openDefault();
    ASSERT_TRUE(opening) << opening.reason();
    ns.emplace(std::move(*opening));
    reader = JournalReader::open(*ns);
    ASSERT_TRUE(reader);
    host->launch().setServices(launch);
    launch.addFile(u"\\My Flash Disk\\Navigation\\Tarvex Orvia-Edition\\tarvex.exe");
  }

  // Everything the reader can read now, and what it missed.
  std::vector<Entry> readAll(std::uint64_t& missed) {
    std::vector<Entry> all;
    std::vector<Entry> batch(512);
    for (;;) {
      const std::size_t n = reader->read(batch.data(), batch.size(), missed);
      all.insert(all.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
      if (n == 0) return all;
    }
  }
  std::vector<Entry> readAll() {
    std::uint64_t missed = 0;
    auto all = readAll(missed);
    EXPECT_EQ(missed, 0U);
    return all;
  }

  // The journal's memory as a peer of the same user sees it.
  journal::Layout& layout() {
    if (!peerView) peerView = journal::openJournalMapping(*ns);
    return *static_cast<journal::Layout*>(peerView->address());
  }

  std::optional<platform::ObjectNamespace> ns;
  std::optional<JournalReader> reader;
  std::optional<platform::SharedMapping> peerView;
  test::FakeLaunchServices launch;
};

struct Expected {
  Event event;
  Side side;
  std::int32_t counter;
  std::int32_t code;
};

void expectSequence(const std::vector<Entry>& seen, const std::vector<Expected>& expected) {
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + ": " + std::string(seen[i].eventName()));
    EXPECT_EQ(seen[i].event, static_cast<std::uint16_t>(expected[i].event));
    EXPECT_EQ(seen[i].side, expected[i].side);
    EXPECT_EQ(seen[i].counter, expected[i].counter);
    EXPECT_EQ(seen[i].code, expected[i].code);
    if (i > 0) {
      EXPECT_EQ(seen[i].ticket, seen[i - 1].ticket + 1);
      EXPECT_GE(seen[i].time, seen[i - 1].time);
    }
  }
}

PaintInfo aFrame() {
  PaintInfo frame{};
  frame.hostPaintValue1 = 7;
  return frame;
}

TEST_F(JournalTest, NothingIsWrittenWhileNobodyReads) {
  const PaintInfo frame = aFrame();
  paint::hostPaint(*host, &frame);
  notices::showGreenState(*host, 1);
  EXPECT_FALSE(host->journal().on());
  reader->startAtOldest();
  EXPECT_TRUE(readAll().empty());

  reader->want();
  EXPECT_TRUE(host->journal().on()) << "every process sees a reader's wish at once";
  paint::hostPaint(*host, &frame);
  const auto seen = readAll();
  expectSequence(seen, {{Event::framePublished, Side::host, 3, 0},
                        {Event::frameFinished, Side::host, 3, journal::codes::kNobodyWaiting}});
}

// A paint turn, a tap, a position, a command round trip and host end, in the order they
// happened across the two instances.
TEST_F(JournalTest, AWholeExchangeIsJournalledInOrderWithItsFields) {
  reader->want();
  // The companion's drawing thread: one turn, then the next call, which a bare wake-up ends.
  auto drawing = std::async(std::launch::async, [this] {
    test::isCompanionThread();
    test::CompanionTurn turn;
    paint::companionPaintFinishedGiveNext(*companion, kPaintAccess, &turn.counter, turn.snapshot);
    paint::companionPaintFinishedGiveNext(*companion, kPaintAccess, &turn.counter, turn.snapshot);
    return turn;
  });
  test::awaitCompanionWaiting(*companion);
  const PaintInfo frame = aFrame();
  paint::hostPaint(*host, &frame);  // returns once the companion's second call finished the turn
  test::awaitCompanionWaiting(*companion);

  ClickRecord tap{};
  tap.clickCode = 3;
  const std::u16string text = u"Blitzer \u00e4 A7";
  std::copy(text.begin(), text.end(), tap.clickText);
  // The companion's window exists: the tap starts nothing.
  launch.showWindow(u"Tarvex");
  notices::notifyClick(*host, tap, 10, -20);
  const auto lastTurn = test::wakeUntilReturned(*host, drawing);
  EXPECT_EQ(lastTurn.counter, 2);
  notices::setPosition(*host, PositionRecord{});  // held back: the notice goes first

  // A request and its reply.
  auto serving = std::async(std::launch::async, [this] {
    CommandArea command{};
    commands::serveCommands(*host, command, ReplyArea{});
    ReplyArea reply{};
    reply.replyResult = 1;
    commands::serveCommands(*host, command, reply);  // answers, then host end releases it
    return command;
  });
  while (!host->hostCalls().commandServiceRunning()) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(commands::routeShow(*companion), commands::kAnswered);
  host->commandService().announceHostEnd();
  host->handlerStartEvent().set();
  serving.get();

  const auto seen = readAll();
  expectSequence(seen,
                 {
                     {Event::framePublished, Side::host, 1, 0},
                     {Event::turnTaken, Side::companion, 1, 0},
                     {Event::turnFinished, Side::companion, 1, 0},
                     {Event::frameFinished, Side::host, 1, journal::codes::kFinished},
                     {Event::noticeSent, Side::host, 2, 3},
                     {Event::launchSkipped, Side::host, 0, journal::codes::kWindowFound},
                     {Event::turnTaken, Side::companion, 2, 0},
                     {Event::noticeSeen, Side::companion, 2, 3},
                     {Event::positionDropped, Side::host, 2, journal::codes::kHeldBackByNotice},
                     {Event::commandSent, Side::companion, 0, ZEM_CMD_ROUTE_SHOW},
                     {Event::commandReceived, Side::host, 0, ZEM_CMD_ROUTE_SHOW},
                     {Event::commandReplied, Side::host, 0, ZEM_CMD_ROUTE_SHOW},
                     {Event::commandAnswered, Side::companion, 0, ZEM_CMD_ROUTE_SHOW},
                 });
  if (seen.size() < 13) return;
  EXPECT_EQ(seen[4].textView(), "Blitzer \xc3\xa4 A7");
  EXPECT_EQ(seen[4].value, (std::int64_t{10} << 32) | std::int64_t{0xFFFFFFEC}) << "x 10, y -20";
  EXPECT_EQ(seen[11].value, 1) << "the reply's result";
  EXPECT_GT(seen[12].value, 0) << "the round trip is measured while the journal is on";
  EXPECT_LE(seen[12].value, seen[12].time - seen[9].time) << "measured between the two records";
  for (const Entry& entry : seen) EXPECT_EQ(entry.processId, platform::currentProcessId());
}

// Each record names the thread that wrote it: one key for all records of a thread, and keys of
// their own for threads that run at the same time, so that a reader can tell a drawing thread
// from a command thread of the same process.
TEST_F(JournalTest, EachRecordNamesTheThreadThatWroteIt) {
  reader->want();
  constexpr int kThreads = 3;
  // All alive together: none can inherit another's identity. A mutex and a condition variable,
  // not std::latch: the MinGW standard library's atomic wait, which the latch uses, can miss a
  // wake-up (no futex there) and hang the test under wine.
  std::mutex lock;
  std::condition_variable wrote;
  int writing = kThreads;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (std::int32_t i = 0; i < 3; ++i) host->journal().write(Event::positionStored, i, t, 0);
      std::unique_lock<std::mutex> held(lock);
      if (--writing == 0) wrote.notify_all();
      wrote.wait(held, [&] { return writing == 0; });
    });
  }
  for (auto& writer : writers) writer.join();
  host->journal().write(Event::hostEnded, 0, kThreads, 0);

  const auto seen = readAll();
  ASSERT_EQ(seen.size(), 3U * kThreads + 1);
  std::map<std::int32_t, std::set<std::uint32_t>> keysOfThread;
  for (const Entry& entry : seen) {
    EXPECT_NE(entry.threadKey, 0U) << "0 stands for a writer that does not record its thread";
    keysOfThread[entry.code].insert(entry.threadKey);
  }
  std::set<std::uint32_t> keys;
  for (const auto& [thread, ofThread] : keysOfThread) {
    EXPECT_EQ(ofThread.size(), 1U) << "thread " << thread;
    keys.insert(ofThread.begin(), ofThread.end());
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads) + 1) << "one key per thread";
}

TEST_F(JournalTest, AReaderThatFallsBehindIsToldHowManyItMissed) {
  reader->want();
  constexpr std::int32_t kLaps = 3;
  const auto total = static_cast<std::int32_t>(journal::kSlotCount) * kLaps;
  for (std::int32_t i = 0; i < total; ++i) host->journal().write(Event::positionStored, i, 0, 0);
  std::uint64_t missed = 0;
  const auto seen = readAll(missed);
  EXPECT_EQ(missed, journal::kSlotCount * (kLaps - 1));
  ASSERT_EQ(seen.size(), journal::kSlotCount);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].counter, total - static_cast<std::int32_t>(journal::kSlotCount) +
                                   static_cast<std::int32_t>(i));
  }
}

// A record is shown whole or not at all: one a peer scribbled on fails its check; one whose
// writer stopped in the middle is waited for a moment, then counted as missed, and the records
// after it are read.
TEST_F(JournalTest, ATornOrAbandonedRecordIsCountedAsMissedNeverShown) {
  reader->want();
  for (std::int32_t i = 0; i < 4; ++i) host->journal().write(Event::positionStored, i, 0, 0);
  journal::Slot* slots = layout().slots.data();
  slots[1].words[2].store(0xDEADBEEFULL);  // torn: a word changed after the check was made
  slots[2].sequence.store(2 * 2 + 1);      // abandoned: its writer died while writing it

  std::uint64_t missed = 0;
  auto seen = readAll(missed);
  ASSERT_EQ(seen.size(), 1U) << "the reader waits for the record being written";
  EXPECT_EQ(seen[0].counter, 0);
  EXPECT_EQ(missed, 1U);
  const auto deadline = test::Clock::now() + milliseconds(10000);
  while (seen.size() == 1 && test::Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
    auto more = readAll(missed);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].counter, 3);
  EXPECT_EQ(missed, 2U);
}

// Writers on many threads, the reader reading meanwhile: every record read is one that was
// written, each writer's in its order, and what was not read was counted.
TEST_F(JournalTest, ConcurrentWritersLoseNothingUncountedAndTearNothing) {
  reader->want();
  constexpr int kWriters = 4;
  constexpr std::int32_t kEach = 20000;
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Instance& instance = w % 2 == 0 ? *host : *companion;
      while (!go) std::this_thread::yield();
      for (std::int32_t i = 0; i < kEach; ++i) instance.journal().write(Event::turnTaken, i, w, i);
    });
  }
  go = true;
  std::vector<std::int32_t> next(kWriters, 0);
  std::uint64_t missed = 0;
  std::uint64_t read = 0;
  int wrong = 0;
  const auto check = [&](const std::vector<Entry>& batch) {
    for (const Entry& entry : batch) {
      ++read;
      const bool valid = entry.code >= 0 && entry.code < kWriters && entry.value == entry.counter &&
                         entry.counter >= next[static_cast<std::size_t>(entry.code)];
      if (!valid) {
        ++wrong;
        continue;
      }
      next[static_cast<std::size_t>(entry.code)] = entry.counter + 1;
    }
  };
  // One batch at a time, the lease renewed before each: a reader that takes longer than its
  // lease between two asks turns the journal off, and what the writers then leave unwritten is
  // counted nowhere. Busy writers under a sanitizer kept readAll() reading for longer than that.
  std::vector<Entry> batch(512);
  const auto giveUp = test::Clock::now() + milliseconds(120000);
  while (read + missed < static_cast<std::uint64_t>(kWriters) * kEach &&
         test::Clock::now() < giveUp) {
    reader->want();
    const std::size_t n = reader->read(batch.data(), batch.size(), missed);
    check(std::vector<Entry>(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n)));
    if (n == 0) std::this_thread::yield();
  }
  for (auto& writer : writers) writer.join();
  check(readAll(missed));
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(read + missed, static_cast<std::uint64_t>(kWriters) * kEach);
}

// A reader that went away without a word: when its lease has run out, the first writer turns
// the journal off again.
TEST_F(JournalTest, ALapsedLeaseTurnsTheJournalOff) {
  reader->want();
  layout().header.leaseUntil.store(journal::steadyNanoseconds() - 1);
  EXPECT_TRUE(host->journal().on());
  ZEMCOM_EVENT(*host, positionStored, 1, 0, 0);
  EXPECT_FALSE(host->journal().on());
  EXPECT_FALSE(companion->journal().on());
  reader->startAtOldest();
  EXPECT_TRUE(readAll().empty());
}

// A lease that no reader may ask for (a peer's garbage, the largest time among them) would keep
// every process journalling for good: the first event point ends it, and a reader's next ask
// puts a lease of its own in its place. A lease within the bound, another reader's, stands.
TEST_F(JournalTest, ALeaseBeyondWhatAReaderMayAskEndsAtTheNextEvent) {
  const std::int64_t now = journal::steadyNanoseconds();
  const std::int64_t tooFar = now + journal::kLongestLeaseNanoseconds + 60'000'000'000;
  for (const std::int64_t garbage : {std::numeric_limits<std::int64_t>::max(), tooFar,
                                     std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}}) {
    SCOPED_TRACE(garbage);
    layout().header.leaseUntil.store(garbage);
    EXPECT_TRUE(host->journal().on());
    ZEMCOM_EVENT(*host, positionStored, 1, 0, 0);
    EXPECT_FALSE(host->journal().on()) << "the event point ended it";
    reader->want();
    const std::int64_t asked = layout().header.leaseUntil.load();
    EXPECT_GT(asked, now);
    EXPECT_LE(asked, journal::steadyNanoseconds() + JournalReader::kLeaseNanoseconds);
  }
  reader->startAtOldest();
  EXPECT_TRUE(readAll().empty()) << "nothing was written under a garbage lease";

  const std::int64_t anotherReaders =
      journal::steadyNanoseconds() + journal::kLongestLeaseNanoseconds - 1'000'000'000;
  layout().header.leaseUntil.store(anotherReaders);
  reader->want();
  EXPECT_EQ(layout().header.leaseUntil.load(), anotherReaders) << "a longer lease stands";
  ZEMCOM_EVENT(*host, positionStored, 2, 0, 0);
  EXPECT_TRUE(host->journal().on());
  EXPECT_EQ(readAll().size(), 1U);
}

// A peer of the same user that fills the whole ring with garbage (its header's ticket
// included) costs records, never a hang, a spin or a torn record: the reader gets through what
// the ticket claims and shows only what the writers wrote after it.
TEST_F(JournalTest, GarbageInTheRingCostsRecordsNeverAHangOrATornOne) {
  reader->want();
  journal::Layout& ring = layout();
  std::mt19937_64 random(20261219);
  for (journal::Slot& slot : ring.slots) {
    slot.sequence.store(random());
    for (auto& word : slot.words) word.store(random());
    slot.check.store(random());
  }
  ring.header.next.store(random() >> 40U);
  reader->startAtOldest();
  reader->want();
  for (std::int32_t i = 0; i < 100; ++i) host->journal().write(Event::positionStored, i, i, i);

  std::uint64_t missed = 0;
  std::vector<Entry> seen;
  const auto deadline = test::Clock::now() + milliseconds(20000);
  while (test::Clock::now() < deadline) {
    auto more = readAll(missed);
    seen.insert(seen.end(), more.begin(), more.end());
    if (!seen.empty() && seen.back().counter == 99) break;
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_FALSE(seen.empty()) << "the reader got through the garbage";
  for (const Entry& entry : seen) {
    EXPECT_EQ(entry.eventName(), "positionStored");
    EXPECT_TRUE(entry.counter == entry.code && entry.value == entry.counter) << entry.counter;
  }
  EXPECT_EQ(seen.back().counter, 99) << "the writers' last record is read";
}

// A journal of another layout (an older library, or a peer's garbage) is left alone: the
// library works on without journalling, and reads nothing from it.
TEST_F(JournalTest, AJournalOfAnotherLayoutIsNotUsed) {
  layout().header.slotCount.store(17);
  layout().header.leaseUntil.store(journal::steadyNanoseconds() + 60'000'000'000);
  EXPECT_FALSE(journal::openJournalMapping(*ns));
  auto later = Instance::attach();
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->journal().on());
  const PaintInfo frame = aFrame();
  paint::hostPaint(*later, &frame);
  EXPECT_EQ(loadShared(later->block().changeCounter), 1) << "the exchange itself goes on";
}

}  // namespace
}  // namespace zemcom
