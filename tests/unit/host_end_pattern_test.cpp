// How a host ends its command thread, as examples/host/host.cpp and docs/threading.md show it:
// set the stop flag, then call host end until the thread has ended. That ends the thread also
// when host end finds it between two calls, acting on a command, so that its next call drops
// host end's release; and the reply that call hands in still reaches its requester.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "exchange/command_channel.h"
#include "exchange/host_lifecycle.h"
#include "exchange_test_support.h"

namespace zemcom {
namespace {

class HostEndPatternTest : public test::ExchangeTest {};

TEST_F(HostEndPatternTest, HostEndUntilTheThreadEndedEndsACommandThreadCaughtBetweenTwoCalls) {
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

  // The companion's request, sent again until the thread has it: one sent before the thread's
  // first call waits is not handed to the thread.
  auto request = std::async(std::launch::async, [&] {
    std::int32_t result = 0;
    do {
      result = commands::targetClear(*companion);
    } while (!gotCommand.load());
    return result;
  });
  received.get_future().wait();

  stopping.store(true);
  host::exit(*host);  // no thread waits for a command: its release is left pending
  actingDone.set_value();
  int hostEnds = 1;
  while (!ended.load() && hostEnds < 20) {  // each takes 200 ms or more
    host::exit(*host);
    ++hostEnds;
  }
  ASSERT_TRUE(ended.load()) << "the command thread still waits after " << hostEnds << " host ends";
  commandThread.join();
  EXPECT_EQ(request.get(), 1) << "the reply handed in during host end reaches the requester";
  RecordProperty("host_ends", hostEnds);
}

}  // namespace
}  // namespace zemcom
