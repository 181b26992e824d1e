// The shared block: start values of a new block, sharing between instances, lifetime by holders.
#include <gtest/gtest.h>

#include <cstring>

#include "exchange/settings.h"
#include "state/instance.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using BlockTest = test::IsolatedObjects;

// Follows the block through its holders: instances attach, change it and go, and the next one to
// attach shows whether it met the same block or a new one. Volume is the usual marker, since a new
// block starts it at -1 and a stored 7, 5 or 3 tells the old one apart. copyOf takes the bytes out
// of the mapped view, so that the byte scan and the field checks look at one image.
StatusBlock copyOf(Instance& instance) {
  StatusBlock copy;
  std::memcpy(&copy, &instance.block(), sizeof copy);
  return copy;
}

TEST_F(BlockTest, NewBlockHoldsOnlyTheStartValues) {
  auto host = Instance::attach();
  ASSERT_TRUE(host);
  const StatusBlock block = copyOf(*host);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
  // Goes over raw bytes rather than fields, so gaps and padding have to be zero as well; the two
  // fields with non-zero start values are left out here and checked after the loop.
  for (std::size_t i = 0; i < sizeof block; ++i) {
    const bool inVersion =
        i >= offsetof(StatusBlock, moduleVersion) && i < offsetof(StatusBlock, moduleVersion) + 4;
    const bool inVolume =
        i >= offsetof(StatusBlock, volume) && i < offsetof(StatusBlock, volume) + 4;
    if (!inVersion && !inVolume) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ(block.moduleVersion, 10110012U);
  EXPECT_EQ(block.volume, -1);
  const VersionTriple versions = settings::versions(*host);
  EXPECT_EQ(versions.moduleVersion, 10110012U);
  EXPECT_EQ(versions.companionVersion, 0U);
  EXPECT_EQ(versions.hostVersion, 0U);
}

TEST_F(BlockTest, LaterInstanceFindsTheBlockAsLeftAndWritesNoStartValues) {
  auto host = Instance::attach();
  ASSERT_TRUE(host);
  settings::setVolume(*host, 7);
  host->block().hostRunning = 1;
  auto companion = Instance::attach();
  ASSERT_TRUE(companion);
  // 7 and 1 rather than -1 and 0: the second attach did not initialise the block again.
  EXPECT_EQ(companion->block().volume, 7);
  EXPECT_EQ(companion->block().hostRunning, 1);
  EXPECT_NE(&companion->block(), &host->block()) << "each instance maps its own view";
}

TEST_F(BlockTest, BlockIsNewAgainOnceEveryHolderHasGone) {
  {
    auto first = Instance::attach();
    auto second = Instance::attach();
    ASSERT_TRUE(first && second);
    settings::setVolume(*first, 3);
    first->block().changeCounter = 9;
    // Releases one of two holders; the other goes at the closing brace, so the attach after it
    // finds no holder left.
    first.reset();
    EXPECT_EQ(second->block().volume, 3) << "one holder still keeps the block";
  }
  auto next = Instance::attach();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->block().volume, -1);
  EXPECT_EQ(next->block().changeCounter, 0);
}

TEST_F(BlockTest, PrivateSwitchStillReleasesTheSharedBlock) {
  {
    auto companion = Instance::attach();
    ASSERT_TRUE(companion);
    settings::setVolume(*companion, 5);
    companion->switchToPrivateBlock();
    EXPECT_TRUE(companion->usesPrivateBlock());
    EXPECT_EQ(companion->block().volume, 5) << "the private copy starts as the block was";
    settings::setVolume(*companion, 6);
    // Finding 5 here also shows that companion still holds the shared block after its switch: had
    // it let go, other would have met a new block with -1.
    auto other = Instance::attach();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->block().volume, 5) << "private writes stay private";
  }
  auto next = Instance::attach();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->block().volume, -1);
}

TEST_F(BlockTest, DetachKeepsTheEventsAndTheListLockOpen) {
  auto holder = Instance::attach();
  ASSERT_TRUE(holder);
  holder->paintStartEvent().set();
  // A thread still inside the library at unload (a paint call, a tap) holds the list lock and
  // unlocks it after the detach.
  ASSERT_TRUE(holder->listMutex().lock(platform::Milliseconds(0)));
  holder->detach();
  EXPECT_TRUE(holder->usesPrivateBlock());
  holder->listMutex().unlock();
  auto next = Instance::attach();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->block().volume, -1) << "the block went with the detach";
  // A zero wait succeeds only on a signal already pending, and this test sets the event just once,
  // before the detach.
  EXPECT_EQ(next->paintStartEvent().wait(platform::Milliseconds(0)),
            platform::WaitResult::signalled)
      << "the pending signal outlives the unload";
  EXPECT_TRUE(next->listMutex().lock(platform::Milliseconds(0))) << "and the lock was given back";
  next->listMutex().unlock();
}

}  // namespace
}  // namespace zemcom
