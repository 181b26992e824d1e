// What a waiter that dies leaves in an event word. A waiter that dies while it sleeps leaves its
// registration behind, and set() turns a release that nobody takes back into the pending
// signal, which reset() drops. But a waiter that set() has already released and woken, and
// that dies before it takes its release, leaves that release in the word as a grant; reset()
// leaves grants alone (they belong to woken waiters), so the next wait after a reset takes it.
// The fault test of the command channel meets this under load (a companion's first request
// returns at once with the dead requester's reply). The second test below shows it
// deterministically and stays disabled until the event can tell a dead waiter's grant apart.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform.h"
#include "support/isolated_objects.h"

namespace zemcom::platform {
namespace {

using namespace std::chrono_literals;

// The event word's layout (posix/event.cpp): bit 0 signalled, bits 1..15 grants, 16..31
// registered waiters.
constexpr std::uint32_t kGrant = 1U << 1;
constexpr std::uint32_t kWaiter = 1U << 16;

class EventDeathTest : public test::IsolatedObjects {
 protected:
  // Puts `state` into the event's shared word, as a process that died would have left it.
  void leaveBehind(const std::string& name, std::uint32_t state) {
    const int fd = ::open((objectsDir() + "/" + name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* word = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(word, MAP_FAILED);
    std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(word)).store(state);
    ::munmap(word, 4);
  }
};

TEST_F(EventDeathTest, SleeperThatDiedSwallowsNoSignalAndResetDropsIt) {
  auto ns = ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  auto event = Event::open(*ns, "DeadSleeper");
  ASSERT_TRUE(event);
  leaveBehind("DeadSleeper", kWaiter);  // registered, asleep, then killed
  event->set();
  EXPECT_EQ(event->wait(50ms), WaitResult::signalled) << "the signal went to the live waiter";
  event->set();
  event->reset();
  EXPECT_EQ(event->wait(50ms), WaitResult::timeout) << "reset dropped it";
}

TEST_F(EventDeathTest, DISABLED_ReleaseOfAWaiterThatDiedBeforeTakingItDoesNotOutliveReset) {
  auto ns = ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  auto event = Event::open(*ns, "DeadGrant");
  ASSERT_TRUE(event);
  leaveBehind("DeadGrant", kWaiter | kGrant);  // released and woken, then killed
  event->reset();
  EXPECT_EQ(event->wait(50ms), WaitResult::timeout);
}

}  // namespace
}  // namespace zemcom::platform
