// The platform layer's promises besides its events and its mutex (event_test.cpp and
// named_mutex_test.cpp), on whichever backend this build has: mappings and their lifetime, a
// sleep that never ends early, the fault-safe read and detached threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/isolated_objects.h"

namespace zemcom::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using PlatformTest = test::IsolatedObjects;

// Slack above the requested time: a 15 ms sleep passes from 15 ms up to, but not including, 315
// ms.
constexpr milliseconds kLateMargin{300};

// The cast drops fractions of a millisecond, so a sleep that ended after 14.9 ms counts as 14 and
// fails the lower bound instead of being rounded up to a pass.
milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Uses EXPECT because a fatal ASSERT needs a function that returns void, and this one returns the
// namespace by value.
ObjectNamespace objects() {
  auto ns = ObjectNamespace::openDefault();
  EXPECT_TRUE(ns);
  return std::move(*ns);
}

TEST_F(PlatformTest, SleepNeverEndsEarlyNorMuchLate) {
  for (const milliseconds timeout : {milliseconds(15), milliseconds(120)}) {
    const auto start = Clock::now();
    sleepFor(timeout);
    EXPECT_GE(since(start), timeout);
    EXPECT_LT(since(start), timeout + kLateMargin);
  }
}

TEST_F(PlatformTest, MappingIsInitialisedOnceAndLivesWhileHeld) {
  const ObjectNamespace ns = objects();
  int initialised = 0;
  // Writes word 1 only, so word 0 can show the zero fill and word 2 can show sharing between
  // views. The counter is captured by reference and tells how often the callback ran.
  auto initialise = [&](void* memory) {
    ++initialised;
    static_cast<std::uint32_t*>(memory)[1] = 0xC0FFEE;
  };
  EXPECT_FALSE(ns.objectExists("ZemTestMapping"));
  EXPECT_FALSE(SharedMapping::openExistingReadOnly(ns, "ZemTestMapping", 64)) << "creates nothing";
  EXPECT_FALSE(ns.objectExists("ZemTestMapping"));
  {
    // The three mappings live in this inner scope. Its closing brace releases them all, which the
    // check that the name is gone depends on.
    auto first = SharedMapping::open(ns, "ZemTestMapping", 64, initialise);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isNew());
    const auto* words = static_cast<const std::uint32_t*>(first->address());
    EXPECT_EQ(words[0], 0U) << "zero-filled";
    EXPECT_EQ(words[1], 0xC0FFEEU);
    auto second = SharedMapping::open(ns, "ZemTestMapping", 64, initialise);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->isNew());
    EXPECT_EQ(initialised, 1);
    // The initialiser never touches word 2, so a 7 read through the first view can only have come
    // through shared memory.
    static_cast<std::uint32_t*>(second->address())[2] = 7;
    EXPECT_EQ(words[2], 7U) << "one memory, two views";
    EXPECT_TRUE(ns.objectExists("ZemTestMapping"));
    auto reader = SharedMapping::openExistingReadOnly(ns, "ZemTestMapping", 64);
    ASSERT_TRUE(reader);
    EXPECT_EQ(static_cast<const std::uint32_t*>(reader->address())[2], 7U);
  }
  EXPECT_FALSE(ns.objectExists("ZemTestMapping")) << "gone with its last holder";
  // Word 2 held 7 before the release; reading 0 now shows new memory, not the old contents
  // reopened.
  auto again = SharedMapping::open(ns, "ZemTestMapping", 64, initialise);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->isNew());
  EXPECT_EQ(static_cast<const std::uint32_t*>(again->address())[2], 0U);
}

// A record on the caller's own stack (read directly) and one on the heap (read through the
// kernel) are copied exactly; an unreadable one is refused with nothing copied.
TEST_F(PlatformTest, FaultSafeReadCopiesReadableMemoryAndRefusesTheRest) {
  // The stack bytes run from 1 to 81 and the heap bytes from 200 down to 120. None is zero, so the
  // zeroed copy cannot match by accident.
  unsigned char onTheStack[81];
  std::vector<unsigned char> onTheHeap(81);
  for (std::size_t i = 0; i < sizeof onTheStack; ++i) {
    onTheStack[i] = static_cast<unsigned char>(i + 1);
    onTheHeap[i] = static_cast<unsigned char>(200 - i);
  }
  for (const unsigned char* source : {static_cast<const unsigned char*>(onTheStack),
                                      static_cast<const unsigned char*>(onTheHeap.data())}) {
    unsigned char copy[81] = {};
    ASSERT_TRUE(faultSafeRead(copy, source, sizeof copy));
    EXPECT_EQ(std::memcmp(copy, source, sizeof copy), 0);
  }

  // The fill pattern reveals even a partial write by the refused read.
  unsigned char untouched[81];
  std::memset(untouched, 0xAB, sizeof untouched);
  // A low address that is not null, so a plain null check would not be enough to refuse it.
  const auto* nowhere = reinterpret_cast<const void*>(std::uintptr_t{64});
  EXPECT_FALSE(faultSafeRead(untouched, nowhere, sizeof untouched));
  for (const unsigned char byte : untouched) ASSERT_EQ(byte, 0xAB);
}

TEST_F(PlatformTest, DetachedThreadRunsWithItsArgument) {
  std::atomic<int> seen{0};
  // The lambda captures nothing, so the counter reaches it only through the argument pointer.
  ASSERT_TRUE(startDetachedThread(
      [](void* argument) -> std::uint32_t {
        static_cast<std::atomic<int>*>(argument)->store(42);
        return 0;
      },
      &seen));
  // A detached thread cannot be joined, so the test polls for up to five seconds and the final
  // check decides.
  const auto start = Clock::now();
  while (seen.load() == 0 && since(start) < milliseconds(5000)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(seen.load(), 42);
}

}  // namespace
}  // namespace zemcom::platform
