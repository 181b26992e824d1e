// Out of memory at any allocation of a path that allocates: the library never ends the process
// (every export is noexcept, so an exception that reached one would call std::terminate). Each
// path runs once for every allocation it makes, with exactly that allocation failing.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>

#include "allocation/failing_allocator.h"
#include "exchange/host_notices.h"
#include "launcher/companion_launcher.h"
#include "platform/launch_primitives.h"
#include "platform/platform.h"
#include "state/instance.h"
#include "support/isolated_objects.h"
#include "zemcom/zemcom_presence.h"

namespace zemcom {
namespace {

// Runs `path` with its first, second, ... allocation failing until a run makes no more
// allocations than that; `check` sees each run's outcome. Gives how many runs failed one.
int failEachAllocation(const std::function<void()>& path, const std::function<void(long)>& check) {
  for (long n = 1;; ++n) {
    test::allocation::arm(n);
    path();
    const bool failed = test::allocation::disarm();
    check(n);
    if (!failed) return static_cast<int>(n - 1);
  }
}

class AllocationFailureTest : public test::IsolatedObjects {};

TEST_F(AllocationFailureTest, LoadGivesALiveOrAnInertInstanceNeverAnEndOfTheProcess) {
  alignas(Instance) std::byte storage[sizeof(Instance)];
  Instance* instance = nullptr;
  int inert = 0;
  const int runs = failEachAllocation(
      [&] { instance = Instance::createForProcess(storage, true); },
      [&](long n) {
        ASSERT_NE(instance, nullptr) << "allocation " << n;
        if (instance->inert()) {
          ++inert;
          EXPECT_NE(instance->inertReason().find("memory"), std::string_view::npos)
              << "allocation " << n << ": " << instance->inertReason();
          EXPECT_EQ(instance->block().moduleVersion, 0U);
        } else {
          EXPECT_EQ(instance->block().moduleVersion, ZEM_MODULE_VERSION);
        }
        instance->~Instance();
      });
  EXPECT_GT(runs, 0) << "the load allocates, so some run must have failed one";
  EXPECT_GT(inert, 0);
  std::printf("[ figures ] load: %d allocations failed one at a time, %d inert loads\n", runs,
              inert);
}

TEST_F(AllocationFailureTest, TapAndLaunchGoOnWithoutWhatTheyCouldNotAllocate) {
  auto host = Instance::attach();
  auto companion = Instance::attach();
  ASSERT_TRUE(host && companion);
  // The real services: window look-ups in the objects directory, a walk from the test's own
  // folder and the storage roots (which do not exist here).
  ClickRecord record{};
  record.clickCode = 7;
  const std::int32_t x = 1;
  const std::int32_t y = 2;
  const int runs =
      failEachAllocation([&] { EXPECT_NO_THROW(notices::notifyClick(*host, record, x, y)); },
                         [&](long n) {
                           // The tap went through (the companion is woken in any case).
                           EXPECT_EQ(companion->paintStartEvent().wait(platform::Milliseconds(0)),
                                     platform::WaitResult::signalled)
                               << "allocation " << n;
                           // The next run taps in a host process of its own, whose launcher no
                           // earlier run's failed search has latched.
                           host = Instance::attach();
                           ASSERT_TRUE(host);
                         });
  EXPECT_GT(runs, 0);
  std::printf("[ figures ] tap with launch: %d allocations failed one at a time\n", runs);
}

TEST_F(AllocationFailureTest, WindowPresenceFailsCleanly) {
  int announced = 0;
  const int runs = failEachAllocation(
      [&] {
        ZemWindowPresence* presence = zem_announce_window(u"Tarvex");
        if (presence != nullptr) ++announced;
        zem_withdraw_window(presence);
      },
      [](long) {});
  EXPECT_GT(runs, 0);
  EXPECT_EQ(announced, 1) << "only the run in which nothing failed announces";
}

}  // namespace
}  // namespace zemcom
