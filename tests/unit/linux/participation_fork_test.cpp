// A companion's child made by fork(), over instances: the child holds its parent's memory, the
// pointer to its parent's slot included, and takes no part until it takes a role of its own.
// (ParticipantsTest does the same over real processes, the window included.)
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "exchange/participant_roles.h"
#include "platform/platform.h"
#include "state/participation.h"
#include "support/forked_run.h"
#include "unit/exchange_test_support.h"

namespace zemcom {
namespace {

using participants::kCompanionRole;

class ParticipationForkTest : public test::ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    auto ns = platform::ObjectNamespace::openDefault();
    ASSERT_TRUE(ns);
    auto record = openParticipantsRecord(*ns);
    ASSERT_TRUE(record);
    peerView = std::move(record->mapping);
    ASSERT_TRUE(peerView);
  }
  void TearDown() override {
    peerView.reset();
    ExchangeTest::TearDown();
  }
  std::optional<platform::SharedMapping> peerView;
};

// A child that fork() makes of a companion holds its parent's memory, slot pointer included:
// it takes no part until it takes a role itself, in a slot of its own.
TEST_F(ParticipationForkTest, ForkedChildTakesNoPartUntilItTakesARoleOfItsOwn) {
  roles::takeCompanionRole(*companion);
  const std::uint32_t parentId = platform::currentProcessId();
  const participants::Slot* parentSlot = companion->participation().slot();
  const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
    companion->participation().forgetAfterFork();  // what the fork handler does
    report.check(!companion->participation().hasRole(kCompanionRole), "no role in the child");
    report.check(companion->participation().companionTakingPart() == parentId,
                 "the parent still takes part");
    const auto others = companion->participation().takeRole(kCompanionRole);
    report.check(others && others->count == 1 && others->firstId != platform::currentProcessId(),
                 "the child takes a slot of its own beside its parent's");
    report.check(companion->participation().slot() != parentSlot, "another slot");
  });
  EXPECT_TRUE(outcome.passed()) << outcome.failures;
  EXPECT_EQ(companion->participation().slot(), parentSlot);
  std::uint32_t live = 0;
  for (const ParticipantView& view : readParticipants(peerView->address())) {
    live += (view.roles & kCompanionRole) != 0 ? 1 : 0;
  }
  EXPECT_EQ(live, 1U) << "the child's slot went with the child";
}

}  // namespace
}  // namespace zemcom
