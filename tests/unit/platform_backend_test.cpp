// The platform layer's promises, on whichever backend this build has: auto-reset events, the
// timed mutex and its hand-over from a dead owner, mappings and their lifetime, time-outs that
// never end early, the fault-safe read and detached threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/platform.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"

namespace zemcom::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using PlatformTest = test::IsolatedObjects;

constexpr milliseconds kLateMargin{300};

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

ObjectNamespace objects() {
  auto ns = ObjectNamespace::openDefault();
  EXPECT_TRUE(ns);
  return std::move(*ns);
}

TEST_F(PlatformTest, EventSignalWaitsForOneWaitAndSurvivesReopening) {
  const ObjectNamespace ns = objects();
  auto first = Event::open(ns, "ZemTestEvent");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->wait(milliseconds(0)), WaitResult::timeout) << "a new event is not signalled";
  first->set();
  first->set();  // a second set while signalled changes nothing
  auto second = Event::open(ns, "ZemTestEvent");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(milliseconds(0)), WaitResult::signalled) << "opening kept the signal";
  EXPECT_EQ(first->wait(milliseconds(0)), WaitResult::timeout) << "auto-reset: taken once";
  first->set();
  second->reset();
  EXPECT_EQ(first->wait(milliseconds(0)), WaitResult::timeout) << "reset dropped the signal";
}

TEST_F(PlatformTest, EachSetReleasesExactlyOneWaiter) {
  const ObjectNamespace ns = objects();
  auto event = Event::open(ns, "ZemTestEvent");
  ASSERT_TRUE(event);
  std::atomic<int> released{0};
  std::atomic<std::uint64_t> ids[2] = {0, 0};
  auto waiter = [&](std::atomic<std::uint64_t>& id) {
    auto own = Event::open(ns, "ZemTestEvent");
    id = test::currentThreadId();
    if (own && own->wait(milliseconds(5000)) == WaitResult::signalled) ++released;
  };
  std::thread a(waiter, std::ref(ids[0]));
  std::thread b(waiter, std::ref(ids[1]));
  for (auto& id : ids) {
    while (id.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(test::awaitKernelWait(id.load(), milliseconds(5000))) << "both are waiting";
  }
  event->set();
  const auto start = Clock::now();
  while (released.load() == 0 && since(start) < milliseconds(5000)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::this_thread::sleep_for(milliseconds(100));  // time for a second release, which must not come
  EXPECT_EQ(released.load(), 1);
  event->set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(event->wait(milliseconds(0)), WaitResult::timeout) << "no signal left over";
}

TEST_F(PlatformTest, WaitsAndSleepsNeverEndEarlyNorMuchLate) {
  const ObjectNamespace ns = objects();
  auto event = Event::open(ns, "ZemTestEvent");
  auto mutex = NamedMutex::open(ns, "ZemTestMutex");
  ASSERT_TRUE(event && mutex);
  ASSERT_TRUE(mutex->lock(milliseconds(0)));
  for (const milliseconds timeout : {milliseconds(15), milliseconds(120)}) {
    auto start = Clock::now();
    EXPECT_EQ(event->wait(timeout), WaitResult::timeout);
    EXPECT_GE(since(start), timeout);
    EXPECT_LT(since(start), timeout + kLateMargin);

    bool obtained = true;
    std::thread other([&] {
      auto own = NamedMutex::open(ns, "ZemTestMutex");
      start = Clock::now();
      obtained = own && own->lock(timeout);
    });
    other.join();
    EXPECT_FALSE(obtained) << "held by this thread";
    EXPECT_GE(since(start), timeout);
    EXPECT_LT(since(start), timeout + kLateMargin);

    start = Clock::now();
    sleepFor(timeout);
    EXPECT_GE(since(start), timeout);
    EXPECT_LT(since(start), timeout + kLateMargin);
  }
  mutex->unlock();
}

TEST_F(PlatformTest, MutexIsRecursiveAndPassesToTheNextOwnerWhenItsOwnerEnds) {
  const ObjectNamespace ns = objects();
  auto mutex = NamedMutex::open(ns, "ZemTestMutex");
  ASSERT_TRUE(mutex);
  ASSERT_TRUE(mutex->lock(milliseconds(0)));
  EXPECT_TRUE(mutex->lock(milliseconds(0))) << "the owner may lock again";
  mutex->unlock();
  mutex->unlock();

  ZEMCOM_SKIP_UNLESS_OWNER_DEATH_IS_SEEN();
  auto own = NamedMutex::open(ns, "ZemTestMutex");
  ASSERT_TRUE(own);
  std::thread owner([&] { EXPECT_TRUE(own->lock(milliseconds(0))); });  // ends holding it
  owner.join();
  EXPECT_TRUE(mutex->lock(milliseconds(1000))) << "a dead owner's mutex is handed over";
  mutex->unlock();
}

TEST_F(PlatformTest, MappingIsInitialisedOnceAndLivesWhileHeld) {
  const ObjectNamespace ns = objects();
  int initialised = 0;
  auto initialise = [&](void* memory) {
    ++initialised;
    static_cast<std::uint32_t*>(memory)[1] = 0xC0FFEE;
  };
  EXPECT_FALSE(ns.objectExists("ZemTestMapping"));
  EXPECT_FALSE(SharedMapping::openExistingReadOnly(ns, "ZemTestMapping", 64)) << "creates nothing";
  EXPECT_FALSE(ns.objectExists("ZemTestMapping"));
  {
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
    static_cast<std::uint32_t*>(second->address())[2] = 7;
    EXPECT_EQ(words[2], 7U) << "one memory, two views";
    EXPECT_TRUE(ns.objectExists("ZemTestMapping"));
    auto reader = SharedMapping::openExistingReadOnly(ns, "ZemTestMapping", 64);
    ASSERT_TRUE(reader);
    EXPECT_EQ(static_cast<const std::uint32_t*>(reader->address())[2], 7U);
  }
  EXPECT_FALSE(ns.objectExists("ZemTestMapping")) << "gone with its last holder";
  auto again = SharedMapping::open(ns, "ZemTestMapping", 64, initialise);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->isNew());
  EXPECT_EQ(static_cast<const std::uint32_t*>(again->address())[2], 0U);
}

TEST_F(PlatformTest, FaultSafeReadCopiesReadableMemoryAndRefusesTheRest) {
  unsigned char source[81];
  for (std::size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<unsigned char>(i + 1);
  unsigned char copy[81] = {};
  ASSERT_TRUE(faultSafeRead(copy, source, sizeof copy));
  EXPECT_EQ(std::memcmp(copy, source, sizeof copy), 0);

  unsigned char untouched[81];
  std::memset(untouched, 0xAB, sizeof untouched);
  const auto* nowhere = reinterpret_cast<const void*>(std::uintptr_t{64});
  EXPECT_FALSE(faultSafeRead(untouched, nowhere, sizeof untouched));
  for (const unsigned char byte : untouched) ASSERT_EQ(byte, 0xAB);
}

TEST_F(PlatformTest, DetachedThreadRunsWithItsArgument) {
  std::atomic<int> seen{0};
  ASSERT_TRUE(startDetachedThread(
      [](void* argument) -> std::uint32_t {
        static_cast<std::atomic<int>*>(argument)->store(42);
        return 0;
      },
      &seen));
  const auto start = Clock::now();
  while (seen.load() == 0 && since(start) < milliseconds(5000)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(seen.load(), 42);
}

}  // namespace
}  // namespace zemcom::platform
