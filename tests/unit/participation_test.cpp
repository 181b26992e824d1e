// The record of who takes part, over instances that stand for processes: roles and the second
// host or companion, a slot of a process that has ended (or whose id was given again), a full
// record, garbage in it, a forked child; and what the launcher and host end make of it: no
// second companion started, a start that ended at once not called a start, every waiting
// companion released.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exchange/host_lifecycle.h"
#include "exchange/participant_roles.h"
#include "journal/event_codes.h"
#include "journal/journal_reader.h"
#include "launcher/companion_launcher.h"
#include "launcher_fake_services.h"
#include "platform/processes.h"
#include "state/command_tags.h"
#include "state/participation.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"
#include "unit/exchange_test_support.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;
using journal::Event;
using participants::kCompanionRole;
using participants::kHostRole;
using participants::LaunchResult;
namespace codes = journal::codes;

class ParticipationTest : public test::ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    auto ns = platform::ObjectNamespace::openDefault();
    ASSERT_TRUE(ns);
    ns_.emplace(std::move(*ns));
    reader_ = journal::JournalReader::open(*ns_);
    ASSERT_TRUE(reader_);
    reader_->want();
    // The record as another process of the user sees it (and writes it).
    auto record = openParticipantsRecord(*ns_);
    ASSERT_TRUE(record);
    peerView_ = std::move(record->mapping);
    ASSERT_TRUE(peerView_);
    host->launch().setServices(fake);
  }
  void TearDown() override {
    reader_.reset();
    peerView_.reset();
    ns_.reset();
    ExchangeTest::TearDown();
  }

  participants::Layout& layout() {
    return *static_cast<participants::Layout*>(peerView_->address());
  }
  std::vector<journal::Entry> journalled(Event event) {
    reader_->want();
    std::vector<journal::Entry> batch(512);
    std::uint64_t missed = 0;
    for (std::size_t n; (n = reader_->read(batch.data(), batch.size(), missed)) > 0;) {
      seen_.insert(seen_.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<journal::Entry> found;
    for (const journal::Entry& entry : seen_) {
      if (entry.event == static_cast<std::uint16_t>(event)) found.push_back(entry);
    }
    return found;
  }
  // Plants a slot as a process of the user could leave it.
  void plant(std::size_t index, std::uint32_t processId, std::uint64_t start, std::uint32_t roles) {
    participants::Slot& slot = layout().slots[index];
    slot.claim.store(participants::claimed(slot.claim.load(), processId));
    slot.roles.store(roles);
    slot.processStart.store(start);
  }
  // The launch record of the host instance's slot as a reader sees it, once `wanted` holds.
  std::optional<ParticipantView> awaitLaunch(const std::function<bool(LaunchResult)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + test::kStartAllowance;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const ParticipantView& view : readParticipants(peerView_->address())) {
        if (view.launchResult != LaunchResult::none && wanted(view.launchResult)) return view;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  static std::uint32_t self() { return platform::currentProcessId(); }
  static std::uint64_t selfStart() { return platform::processStartTime(self()).value_or(0); }

  test::FakeLaunchServices fake;
  std::optional<platform::ObjectNamespace> ns_;
  std::optional<journal::JournalReader> reader_;
  std::optional<platform::SharedMapping> peerView_;
  std::vector<journal::Entry> seen_;
};

TEST_F(ParticipationTest, SecondCompanionAndSecondHostAreJournalledWithTheOthersCount) {
  auto second = Instance::attach();
  ASSERT_TRUE(second);
  for (const std::uint32_t role : {kCompanionRole, kHostRole}) {
    SCOPED_TRACE(role);
    const auto first = companion->participation().takeRole(role);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 0U);
    roles::take(*second, role);
    const auto told = journalled(Event::roleTaken);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().code, role == kHostRole ? codes::kHostRole : codes::kCompanionRole);
    EXPECT_EQ(told.back().value, 1) << "one other process held the role";
    companion->participation().dropRole(role);
    second->participation().dropRole(role);
  }
  EXPECT_TRUE(companion->participation().slot() != second->participation().slot());
}

TEST_F(ParticipationTest, OnlyAProcessThatStillRunsCountsAndItsSlotIsTakenAgainOtherwise) {
  // A process that has ended (its id free or given again), and a running one whose start time
  // is not the slot's (its id was given again): neither takes part.
  const std::uint32_t ended = 0x7FFFFFF0;  // beyond any process id the system gives
  for (std::size_t i = 0; i < participants::kSlotCount; ++i) {
    plant(i, i % 2 == 0 ? ended : self(), i % 2 == 0 ? 12345 : selfStart() + 1, kCompanionRole);
  }
  EXPECT_FALSE(host->participation().companionTakingPart());
  EXPECT_TRUE(readParticipants(peerView_->address()).empty());
  EXPECT_EQ(launcher::launchCompanion(*host), launcher::LaunchOutcome::notFound)
      << "no companion stops the search";
  // Every slot is free to take: a companion that takes its role gets one.
  ASSERT_TRUE(companion->participation().takeRole(kCompanionRole));
  EXPECT_EQ(host->participation().companionTakingPart(), self());
  companion.reset();
  EXPECT_FALSE(host->participation().companionTakingPart()) << "unloading gives the slot back";
}

TEST_F(ParticipationTest, LauncherStartsNoneWhileACompanionTakesPart) {
  fake.addFile(u"\\Storage Card\\tarvex.exe");
  roles::takeCompanionRole(*companion);
  EXPECT_EQ(launcher::launchCompanion(*host), launcher::LaunchOutcome::companionAttached);
  EXPECT_TRUE(fake.probes().empty());
  EXPECT_TRUE(fake.starts().empty());
  const auto skipped = journalled(Event::launchSkipped);
  ASSERT_EQ(skipped.size(), 1U);
  EXPECT_EQ(skipped[0].code, codes::kCompanionAttached);
  EXPECT_EQ(skipped[0].value, self());
  const auto record =
      awaitLaunch([](LaunchResult r) { return r == LaunchResult::companionAttached; });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->launchValue, self());

  companion.reset();  // the companion unloads
  EXPECT_EQ(launcher::launchCompanion(*host), launcher::LaunchOutcome::started);
  EXPECT_EQ(fake.starts().size(), 1U);
}

TEST_F(ParticipationTest, StartThatEndsAtOnceIsNotReportedAsStarted) {
  fake.addFile(u"\\Storage Card\\tarvex.exe");
  fake.setStartedProgram(4242, 127);
  EXPECT_EQ(launcher::launchCompanion(*host), launcher::LaunchOutcome::started);
  const auto record = awaitLaunch([](LaunchResult r) { return r == LaunchResult::endedAtStart; });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->launchValue, 127);
  EXPECT_EQ(record->startedId, 4242U);
  EXPECT_EQ(record->foundPath, platform::systemPathOf(u"\\Storage Card\\tarvex.exe"));
  const auto refused = journalled(Event::companionRefused);
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0].code, codes::kEndedAtStart);
  EXPECT_EQ(refused[0].value, 127);
  EXPECT_TRUE(journalled(Event::companionStarted).empty());
}

TEST_F(ParticipationTest, StartedCompanionThatShowsItsWindowIsReportedStartedAndTakingPart) {
  fake.addFile(u"\\Storage Card\\tarvex.exe");
  fake.setStartedProgram(4243, std::nullopt);
  fake.showWindowOnStart(u"Tarvex");
  EXPECT_EQ(launcher::launchCompanion(*host), launcher::LaunchOutcome::started);
  ASSERT_TRUE(awaitLaunch([](LaunchResult r) { return r == LaunchResult::tookPart; }));
  const auto started = journalled(Event::companionStarted);
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].code, codes::kTookPart);
  EXPECT_EQ(started[0].value, 4243);
}

TEST_F(ParticipationTest, EachRefusalIsJournalledOnceWithItsPathAndKept) {
  fake.addFile(u"\\Storage Card\\Apps\\tarvex.exe");
  fake.addFile(u"\\SDMMC CARD\\tarvexlight.exe");
  fake.refuse(u"\\Storage Card\\Apps");
  fake.refuse(u"\\SDMMC CARD\\tarvexlight.exe");
  EXPECT_EQ(launcher::launchCompanion(*host), launcher::LaunchOutcome::notFound);
  const auto refused = journalled(Event::searchRefused);
  ASSERT_EQ(refused.size(), 2U) << "both passes meet the folder: it is told once";
  EXPECT_EQ(refused[0].textView(), "\\Storage Card\\Apps");
  EXPECT_EQ(refused[1].textView(), "\\SDMMC CARD\\tarvexlight.exe");
  EXPECT_EQ(refused[0].code, static_cast<std::int32_t>(platform::Distrust::othersMayWrite));
  const auto record = awaitLaunch([](LaunchResult r) { return r == LaunchResult::notFound; });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refusalCount, 2U);
  ASSERT_EQ(record->refusals.size(), 2U);
  EXPECT_EQ(record->refusals[1].path, "\\SDMMC CARD\\tarvexlight.exe");
}

// Two companions wait in their paint calls; host end wakes each of them (one wake-up went to
// one companion only, and the other waited on for a whole renewal).
TEST_F(ParticipationTest, HostEndReleasesEveryCompanionThatWaits) {
  auto secondCompanion = Instance::attach();
  ASSERT_TRUE(secondCompanion);
  host::init(*host);
  std::vector<std::future<StatusBlock>> turns;
  std::vector<std::atomic<std::uint64_t>> threads(2);
  for (std::size_t i = 0; i < 2; ++i) {
    Instance& instance = i == 0 ? *companion : *secondCompanion;
    turns.push_back(std::async(std::launch::async, [&instance, &threads, i] {
      threads[i] = test::currentThreadId();
      roles::takeCompanionRole(instance);
      const roles::PaintCallScope waiting(instance);
      std::int32_t counter = 0;
      StatusBlock snapshot;
      paint::companionPaintFinishedGiveNext(instance, kPaintAccess, &counter, snapshot);
      return snapshot;
    }));
  }
  for (auto& thread : threads) {
    while (thread.load() == 0) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(test::awaitKernelWait(thread.load(), test::kStartAllowance));
  }
  ASSERT_EQ(host->participation().companionsInPaintCall(), 2U);
  host::exit(*host);
  for (auto& turn : turns) {
    const bool released = turn.wait_for(test::kLateAllowance) == std::future_status::ready;
    EXPECT_TRUE(released) << "a companion was left waiting";
    // One left waiting is woken here, so that the test ends either way.
    while (turn.wait_for(5ms) != std::future_status::ready) wakeCompanion(*host);
    if (released) EXPECT_EQ(turn.get().hostRunning, 0);
  }
}

TEST_F(ParticipationTest, FullRecordLeavesTheRoleUntakenAndIsNotTriedOnEveryCall) {
  std::vector<std::unique_ptr<Instance>> others;
  for (std::uint32_t i = 0; i < participants::kSlotCount; ++i) {
    others.push_back(Instance::attach());
    ASSERT_TRUE(others.back());
    ASSERT_TRUE(others.back()->participation().takeRole(kHostRole)) << i;
  }
  EXPECT_FALSE(companion->participation().takeRole(kCompanionRole));
  EXPECT_TRUE(companion->participation().askedFor(kCompanionRole));
  EXPECT_FALSE(companion->participation().hasRole(kCompanionRole));
}

// Garbage in every word of the record (a process of the user may write it): nothing crashes,
// nothing counts more than the record's slots, and host end makes no more wake-ups than that.
TEST_F(ParticipationTest, GarbageInTheRecordCostsNoCrashAndNoEndlessWakeUps) {
  roles::takeCompanionRole(*companion);
  std::mt19937_64 random(7);
  auto* words = static_cast<std::uint64_t*>(peerView_->address());
  for (int round = 0; round < 50; ++round) {
    for (std::size_t i = 2; i < participants::kMappingSize / 8; ++i) {
      // Now and then ids of this process and its start time, so that some slots count.
      const std::uint64_t value = random();
      words[i] = value % 5 == 0   ? (value & 0xFFFFFFFF00000000ULL) | self()
                 : value % 7 == 0 ? selfStart()
                                  : value;
    }
    EXPECT_LE(host->participation().companionsInPaintCall(), participants::kSlotCount);
    (void)host->participation().companionTakingPart();
    (void)host->participation().startedProgramRunning();
    EXPECT_LE(readParticipants(peerView_->address()).size(), participants::kSlotCount);
    roles::releaseWaitingCompanions(*host);
  }
  // A record with another layout is nobody's record.
  words[0] = 0;
  EXPECT_TRUE(readParticipants(peerView_->address()).empty());
}

// The records beside the block as another version of the library lays them out (their first
// word differs): a process of this version loads and works on without them, as beside a peer
// of another build, and leaves them as they are.
using OwnRecordsTest = test::IsolatedObjects;

TEST_F(OwnRecordsTest, RecordsOfAnotherLayoutLeaveTheLoadLiveWithoutThem) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  auto participantsView = openParticipantsRecord(*ns);
  auto tagsView = openCommandTagsRecord(*ns);
  ASSERT_TRUE(participantsView && participantsView->mapping);
  ASSERT_TRUE(tagsView && tagsView->mapping);
  constexpr std::uint32_t kOtherMagic = 0x0BADF00D;
  std::memcpy(participantsView->mapping->address(), &kOtherMagic, sizeof kOtherMagic);
  std::memcpy(tagsView->mapping->address(), &kOtherMagic, sizeof kOtherMagic);

  const auto instance = Instance::attach();
  ASSERT_NE(instance, nullptr);
  EXPECT_FALSE(instance->inert());
  EXPECT_FALSE(instance->participation().available());
  EXPECT_EQ(instance->commandTags(), nullptr);
  std::uint32_t firstWord = 0;
  std::memcpy(&firstWord, participantsView->mapping->address(), sizeof firstWord);
  EXPECT_EQ(firstWord, kOtherMagic);
  std::memcpy(&firstWord, tagsView->mapping->address(), sizeof firstWord);
  EXPECT_EQ(firstWord, kOtherMagic);
}

}  // namespace
}  // namespace zemcom
