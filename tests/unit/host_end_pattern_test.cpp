// How a host ends its command thread, as examples/host/host.cpp and docs/threading.md show it:
// set the stop flag, then call host end once. Host end releases one command-service call of the
// process: the one that waits, or, when the thread is between two calls (acting on a command),
// its next call, which returns at once. The reply that call hands in still reaches its
// requester.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "exchange/command_channel.h"
#include "exchange/host_lifecycle.h"
#include "exchange_test_support.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom {
namespace {

class HostEndPatternTest : public test::ExchangeTest {};

TEST_F(HostEndPatternTest, OneHostEndEndsACommandThreadCaughtBetweenTwoCalls) {
  std::atomic<bool> stopping{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> gotCommand{false};
  std::promise<void> received;
  std::promise<void> actingDone;
  std::shared_future<void> goOn = actingDone.get_future().share();
  std::thread commandThread([&] {
    CommandArea command{};
    const ReplyArea reply{};
    bool first = true;
    for (;;) {
      commands::serveCommands(*host, command, reply);
      if (stopping.load()) break;
      if (first) {  // acting on the command while host end comes
        first = false;
        gotCommand.store(true);
        received.set_value();
        goOn.wait();
      }
    }
    ended.store(true);
  });

  auto request = std::async(std::launch::async, [&] { return commands::targetClear(*companion); });
  received.get_future().wait();

  stopping.store(true);
  host::exit(*host);  // no thread waits for a command now
  actingDone.set_value();
  const auto giveUp = test::Clock::now() + test::kLateAllowance;
  while (!ended.load() && test::Clock::now() < giveUp) {
    std::this_thread::sleep_for(test::milliseconds(1));
  }
  ASSERT_TRUE(ended.load()) << "the command thread still waits after its host ended";
  commandThread.join();
  EXPECT_EQ(request.get(), 1) << "the reply handed in after host end reaches the requester";
}

// A host end that no command-service call took (the host had no command thread then) is not
// carried into the next host start: that start's command thread waits as usual.
TEST_F(HostEndPatternTest, HostEndNobodyTookIsNotCarriedIntoTheNextStart) {
  host::init(*host);
  host::exit(*host);
  host::init(*host);
  std::atomic<std::uint64_t> threadId{0};
  std::atomic<bool> returned{false};
  std::thread later([&] {
    threadId = test::currentThreadId();
    CommandArea command{};
    commands::serveCommands(*host, command, ReplyArea{});
    returned = true;
  });
  while (threadId.load() == 0) std::this_thread::sleep_for(test::milliseconds(1));
  EXPECT_TRUE(test::awaitKernelWait(threadId.load(), test::milliseconds(5000)));
  EXPECT_FALSE(returned.load()) << "the earlier start's host end released the new thread";
  host::exit(*host);  // this start's own end releases it
  later.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace zemcom
