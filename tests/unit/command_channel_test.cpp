// The command channel between a companion instance and a host command thread: codes and
// fields of every request, fields carried over by null pointers, replies, time-outs and
// back-to-back requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "exchange/command_channel.h"
#include "exchange/host_lifecycle.h"
#include "exchange_test_support.h"
#include "state/command_tags.h"
#include "support/isolated_objects.h"
#include "support/kernel_wait.h"
#include "support/timing.h"

namespace zemcom {
namespace {

using test::Clock;
using test::elapsedSince;
using test::milliseconds;

struct Received {
  CommandArea command;
  std::uint8_t monitoringAtReceipt;
};

// The host's command thread: serves commands in a loop, answering each with `answer` after
// `workTime`.
class HostCommandThread {
 public:
  using Answer = std::function<ReplyArea(const CommandArea&)>;

  HostCommandThread(Instance& host, Answer answer, milliseconds workTime = milliseconds(0))
      : host_(host), answer_(std::move(answer)), workTime_(workTime) {
    thread_ = std::thread([this] {
      thread_id_ = test::currentThreadId();
      run();
    });
    // Its first call is waiting once it counts as running and the thread sleeps in the kernel.
    while (!host_.hostCalls().commandServiceRunning() || thread_id_.load() == 0) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_TRUE(test::awaitKernelWait(thread_id_.load(), milliseconds(5000)));
  }
  HostCommandThread(const HostCommandThread&) = delete;
  HostCommandThread& operator=(const HostCommandThread&) = delete;
  ~HostCommandThread() {
    // As host end releases it: a bare signal is no command, and the service waits on.
    stop_ = true;
    host_.commandService().announceHostEnd();
    while (!done_) {
      host_.handlerStartEvent().set();
      std::this_thread::sleep_for(milliseconds(2));
    }
    thread_.join();
  }

  std::vector<Received> received() {
    const std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run() {
    ReplyArea reply{};  // answers nothing yet
    for (;;) {
      CommandArea command;
      commands::serveCommands(host_, command, reply);
      if (stop_) break;
      {
        const std::lock_guard lock(mutex_);
        received_.push_back({command, loadShared(host_.block().monitoringActive)});
      }
      if (workTime_.count() > 0) std::this_thread::sleep_for(workTime_);
      reply = answer_(command);
    }
    done_ = true;
  }

  Instance& host_;
  Answer answer_;
  milliseconds workTime_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<Received> received_;
  std::atomic<std::uint64_t> thread_id_{0};
  std::thread thread_;
};

ReplyArea plainReply(const CommandArea&) { return ReplyArea{}; }

template <typename Record>
Record filled(unsigned char byte) {
  Record record;
  std::memset(&record, byte, sizeof record);
  return record;
}

class CommandChannelTest : public test::ExchangeTest {};

TEST_F(CommandChannelTest, EveryRequestSendsItsCodeAndNullPointersLeaveWhatEarlierOnesLeft) {
  HostCommandThread hostThread(*host, plainReply);
  const auto a = filled<TargetRecord>(0xA1);
  const auto b = filled<TargetRecord>(0xB2);
  const auto options = filled<RouteOptionsRecord>(0x0C);
  const std::uint32_t seven = 7;
  const std::uint32_t nine = 9;
  const CoordinateQuery query{{11, 22, 33, 44}};
  TargetRecord queryArea{};
  std::memcpy(&queryArea, &query, sizeof query);
  const RouteOptionsRecord noOptions{};
  Instance& c = *companion;
  std::int32_t answer[2];

  struct Step {
    const char* name;
    std::function<std::int32_t()> request;
    std::uint32_t code;
    const TargetRecord& target;         // commandTarget as the host must receive it
    const RouteOptionsRecord& options;  // routeOptions
    std::uint32_t param;                // commandParam
    std::uint8_t monitoring;            // monitoringActive when the host receives it
  };
  const Step steps[] = {
      {"Target_Add", [&] { return commands::targetAdd(c, &a); }, 1, a, noOptions, 0, 0},
      {"Focus_To null target", [&] { return commands::focusTo(c, nullptr, &seven); }, 5, a,
       noOptions, 7, 0},
      {"Focus_To null param", [&] { return commands::focusTo(c, &b, nullptr); }, 5, b, noOptions, 7,
       0},
      {"Route_Options", [&] { return commands::routeOptions(c, &options); }, 2, b, options, 7, 0},
      {"Route_Calculate", [&] { return commands::routeCalculate(c); }, 3, b, options, 7, 0},
      {"Route_Options null", [&] { return commands::routeOptions(c, nullptr); }, 2, b, options, 7,
       0},
      {"Target_Add null", [&] { return commands::targetAdd(c, nullptr); }, 1, b, options, 7, 0},
      {"GetCoordinates", [&] { return commands::getCoordinates(c, query, answer); }, 9, queryArea,
       options, 7, 0},
      {"Target_Clear", [&] { return commands::targetClear(c); }, 0, queryArea, options, 7, 0},
      {"Route_Show", [&] { return commands::routeShow(c); }, 4, queryArea, options, 7, 0},
      {"Monitoring_Activated", [&] { return commands::monitoringActivated(c); }, 6, queryArea,
       options, 7, 1},
      {"ShutDown", [&] { return commands::shutDown(c); }, 10, queryArea, options, 7, 1},
      {"Monitoring_Stopped", [&] { return commands::monitoringStopped(c); }, 7, queryArea, options,
       7, 0},
      {"RefreshMap", [&] { return commands::refreshMap(c); }, 11, queryArea, options, 7, 0},
      {"Focus_To", [&] { return commands::focusTo(c, &a, &nine); }, 5, a, options, 9, 0},
  };
  for (const Step& step : steps) EXPECT_EQ(step.request(), commands::kAnswered) << step.name;

  const std::vector<Received> received = hostThread.received();
  ASSERT_EQ(received.size(), std::size(steps));
  for (std::size_t i = 0; i < received.size(); ++i) {
    const Step& step = steps[i];
    const CommandArea& got = received[i].command;
    SCOPED_TRACE(step.name);
    EXPECT_EQ(got.commandCode, step.code);
    EXPECT_EQ(std::memcmp(&got.commandTarget, &step.target, sizeof(TargetRecord)), 0);
    EXPECT_EQ(std::memcmp(&got.routeOptions, &step.options, sizeof(RouteOptionsRecord)), 0);
    EXPECT_EQ(got.commandParam, step.param);
    EXPECT_EQ(received[i].monitoringAtReceipt, step.monitoring);
    const std::uint8_t gaps = got.gap4[0] | got.gap4[1] | got.gap4[2] | got.gap4[3] |
                              got.gap556[0] | got.gap556[1] | got.gap556[2] | got.gap556[3];
    EXPECT_EQ(gaps, 0) << "the gaps travel as zeros";
  }
  EXPECT_EQ(commands::monitoringActive(*host), 0);
}

TEST_F(CommandChannelTest, GetTargetReadsBackTheLastTargetWrittenTheCoordinateQueryIncluded) {
  HostCommandThread hostThread(*host, plainReply);
  const auto a = filled<TargetRecord>(0x5A);
  ASSERT_EQ(commands::targetAdd(*companion, &a), commands::kAnswered);
  TargetRecord got = commands::currentTarget(*companion);
  EXPECT_EQ(std::memcmp(&got, &a, sizeof got), 0);

  const CoordinateQuery query{{1, 2, 3, 4}};
  std::int32_t answer[2];
  ASSERT_EQ(commands::getCoordinates(*companion, query, answer), commands::kAnswered);
  got = commands::currentTarget(*companion);
  EXPECT_EQ(std::memcmp(&got, &query, sizeof query), 0);
  for (std::size_t i = sizeof query; i < sizeof got; ++i) {
    ASSERT_EQ(got.bytes[i], 0) << "byte " << i << " behind the query";
  }
}

TEST_F(CommandChannelTest, AnsweredRequestReturns1AndCarriesTheWholeReply) {
  ReplyArea sent{};
  HostCommandThread hostThread(*host, [&](const CommandArea& command) {
    CoordinateQuery query;
    std::memcpy(&query, &command.commandTarget, sizeof query);
    ReplyArea reply;
    std::memset(&reply, 0x3C, sizeof reply);
    reply.replyX = static_cast<std::int32_t>(query.words[0] * 2);
    reply.replyY = -static_cast<std::int32_t>(query.words[1] * 3);
    reply.replyResult = 0;  // the result byte does not decide an answered request
    sent = reply;
    return reply;
  });
  const CoordinateQuery query{{40, 50, 0, 0}};
  std::int32_t answer[2] = {0, 0};
  EXPECT_EQ(commands::getCoordinates(*companion, query, answer), commands::kAnswered);
  EXPECT_EQ(answer[0], 80);
  EXPECT_EQ(answer[1], -150);
  EXPECT_EQ(std::memcmp(&companion->block().replyArea, &sent, sizeof sent), 0);
}

TEST_F(CommandChannelTest, FirstHandlerCallReleasesNobody) {
  // The host works 150 ms on each command; the release that its first call gave (answering
  // nothing) must not end the request early.
  std::atomic<bool> busyWhileWorking{true};
  HostCommandThread hostThread(
      *host,
      [&](const CommandArea&) {
        busyWhileWorking = host->hostCalls().commandServiceRunning();
        ReplyArea reply{};
        reply.replyX = 61;
        return reply;
      },
      milliseconds(150));
  std::int32_t answer[2] = {0, 0};
  const auto start = Clock::now();
  EXPECT_EQ(commands::getCoordinates(*companion, CoordinateQuery{}, answer), commands::kAnswered);
  const auto took = elapsedSince(start);
  EXPECT_GE(took, milliseconds(150));
  EXPECT_LT(took, milliseconds(150) + test::kLateAllowance);
  EXPECT_EQ(answer[0], 61) << "the answer is the reply to this request";
  EXPECT_FALSE(busyWhileWorking.load()) << "no call counts as running between two handler calls";
}

// The first call of a host writes its reply as every call does (a request that times out
// reads replyX and replyY from the last reply written, this one included), and releases
// nobody.
TEST_F(CommandChannelTest, FirstHandlerCallWritesItsReplyAndReleasesNobody) {
  ReplyArea first{};
  first.replyX = 33;
  first.replyY = 44;
  std::atomic<std::uint64_t> tid{0};
  std::thread serving([&] {
    tid = test::currentThreadId();
    CommandArea command;
    commands::serveCommands(*host, command, first);
  });
  while (tid.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(test::awaitKernelWait(tid.load(), milliseconds(5000)));
  const StatusBlock block = test::copyOfBlock(*companion);
  EXPECT_EQ(block.replyArea.replyX, 33);
  EXPECT_EQ(block.replyArea.replyY, 44);
  EXPECT_FALSE(test::isPending(companion->handlerFinishEvent())) << "nobody is released";
  host->commandService().announceHostEnd();
  host->handlerStartEvent().set();
  serving.join();
}

// A host that starts (or restarts after a crash) while a request waits: its first call has
// answered nothing, so it releases nobody; the waiting command is the newest one and is served.
TEST_F(CommandChannelTest, RequestWaitingWhenTheHostStartsIsServedAndAnsweredByItsOwnReply) {
  std::int32_t answer[2] = {0, 0};
  auto request = std::async(std::launch::async, [&] {
    return commands::getCoordinates(*companion, CoordinateQuery{{21, 0, 0, 0}}, answer);
  });
  // The request is waiting for its reply before any host call.
  while (!test::isPending(host->handlerStartEvent())) std::this_thread::sleep_for(milliseconds(1));
  HostCommandThread hostThread(*host, [](const CommandArea& command) {
    ReplyArea reply{};
    std::memcpy(&reply.replyX, &command.commandTarget, sizeof reply.replyX);
    return reply;
  });
  EXPECT_EQ(request.get(), commands::kAnswered);
  EXPECT_EQ(answer[0], 21) << "the answer is the reply to this request, not a blank one";
  const auto received = hostThread.received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].command.commandCode, ZEM_CMD_GET_COORDINATES);
}

// A host that died while it worked on a command, and a new one that starts: the request it left
// is not reported as answered by the new host's first call.
TEST_F(CommandChannelTest, RequestLeftByAHostThatDiedIsNotAnsweredByTheNextHost) {
  std::atomic<bool> received{false};
  std::thread deadHost([&] {
    auto doomed = Instance::attach();
    CommandArea command;
    commands::serveCommands(*doomed, command, ReplyArea{});
    received = true;
    // Dies here, without ever replying.
  });
  const auto start = Clock::now();
  auto request = std::async(std::launch::async, [&] { return commands::refreshMap(*companion); });
  deadHost.join();
  ASSERT_TRUE(received.load());
  HostCommandThread nextHost(*host, plainReply);
  EXPECT_EQ(request.get(), commands::kNotAnswered) << "a blank first reply is no answer";
  EXPECT_GE(elapsedSince(start), milliseconds(5000));
  EXPECT_TRUE(nextHost.received().empty()) << "the dead host's command is not served twice";
  // The channel goes on: the next request is the new host's first command.
  EXPECT_EQ(commands::refreshMap(*companion), commands::kAnswered);
  EXPECT_EQ(nextHost.received().size(), 1U);
}

// Host end releases its command thread with whatever the area holds; that release is neither
// answered by the thread's next call nor served as a command by a host process that starts
// later: the tags tell it from a command.
TEST_F(CommandChannelTest, HostEndReleaseIsNeitherAnsweredNorServedLater) {
  {
    HostCommandThread hostThread(*host, plainReply);
    ASSERT_EQ(commands::routeShow(*companion), commands::kAnswered);
  }
  // The host ends while no thread of it waits: its release stays pending.
  host::exit(*host);
  EXPECT_TRUE(test::isPending(host->handlerStartEvent()));

  auto later = Instance::attach();
  ASSERT_TRUE(later);
  HostCommandThread laterHost(*later, plainReply);
  EXPECT_TRUE(laterHost.received().empty()) << "no stale command was served";
  ASSERT_EQ(commands::routeCalculate(*companion), commands::kAnswered);
  const auto received = laterHost.received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].command.commandCode, ZEM_CMD_ROUTE_CALCULATE);
}

TEST_F(CommandChannelTest, RequestSentTheMomentTheReplyArrivesIsNeverLost) {
  HostCommandThread hostThread(*host, plainReply);
  constexpr std::uint32_t kRequests = 2000;
  milliseconds longest{0};
  for (std::uint32_t i = 1; i <= kRequests; ++i) {
    const auto start = Clock::now();
    ASSERT_EQ(commands::focusTo(*companion, nullptr, &i), commands::kAnswered) << "request " << i;
    longest = std::max(longest, elapsedSince(start));
  }
  EXPECT_LT(longest, commands::kReplyTimeout) << "a request waited out its time";
  const std::vector<Received> received = hostThread.received();
  ASSERT_EQ(received.size(), kRequests);
  for (std::uint32_t i = 0; i < kRequests; ++i) {
    ASSERT_EQ(received[i].command.commandParam, i + 1) << "commands arrive in order";
  }
}

TEST_F(CommandChannelTest, UnansweredRequestReturns0After5000msAndStillReadsTheLastReply) {
  ReplyArea& reply = host->block().replyArea;
  storeShared(reply.replyX, 5);
  storeShared(reply.replyY, 6);
  storeShared(reply.replyResult, std::uint8_t{77});
  std::int32_t answer[2] = {0, 0};
  const auto start = Clock::now();
  EXPECT_EQ(commands::getCoordinates(*companion, CoordinateQuery{{9, 9, 9, 9}}, answer),
            commands::kNotAnswered)
      << "not the result byte of some earlier reply";
  const auto took = elapsedSince(start);
  EXPECT_GE(took, milliseconds(5000));
  EXPECT_LT(took, milliseconds(5000) + test::kLateAllowance);
  EXPECT_EQ(answer[0], 5);
  EXPECT_EQ(answer[1], 6);
  EXPECT_FALSE(test::isPending(host->handlerStartEvent()))
      << "the command is withdrawn: a host that starts later would serve a request that gave up";
}

// Against a peer of another build, which writes no tags (here: an instance that found the tags
// in another layout when it loaded), the channel works by order. Each side with or without
// tags: every request is answered by the reply to its own command, also when a companion sends
// the same command twice in a row.
struct TagsCase {
  const char* name;
  bool hostTagged;
  bool companionTagged;
};

class UntaggedPeerTest : public test::IsolatedObjects,
                         public ::testing::WithParamInterface<TagsCase> {};

TEST_P(UntaggedPeerTest, EveryRequestIsAnsweredByTheReplyToItsOwnCommand) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  auto tagsView = openCommandTagsRecord(*ns);
  ASSERT_TRUE(tagsView && tagsView->mapping);
  auto* magic = static_cast<std::uint32_t*>(tagsView->mapping->address());
  const std::uint32_t ownMagic = *magic;
  // An instance that loads while the record holds another first word goes without tags.
  const auto attach = [&](bool tagged) {
    *magic = tagged ? ownMagic : 0x0BADF00D;
    auto instance = Instance::attach();
    *magic = ownMagic;
    return instance;
  };
  auto host = attach(GetParam().hostTagged);
  auto companion = attach(GetParam().companionTagged);
  ASSERT_TRUE(host && companion);
  ASSERT_EQ(host->commandTags() != nullptr, GetParam().hostTagged);
  ASSERT_EQ(companion->commandTags() != nullptr, GetParam().companionTagged);

  HostCommandThread hostThread(*host, [](const CommandArea& command) {
    ReplyArea reply{};
    std::memcpy(&reply.replyX, &command.commandTarget, sizeof reply.replyX);
    reply.replyY = static_cast<std::int32_t>(command.commandCode);
    return reply;
  });
  const std::uint32_t queries[] = {11, 12, 12, 13, 13, 13, 14};
  for (const std::uint32_t word : queries) {
    std::int32_t answer[2] = {0, 0};
    const auto start = Clock::now();
    ASSERT_EQ(commands::getCoordinates(*companion, CoordinateQuery{{word, 0, 0, 0}}, answer),
              commands::kAnswered)
        << "query " << word;
    EXPECT_LT(elapsedSince(start), test::kLateAllowance) << "query " << word;
    EXPECT_EQ(answer[0], static_cast<std::int32_t>(word));
    EXPECT_EQ(answer[1], static_cast<std::int32_t>(ZEM_CMD_GET_COORDINATES));
  }
  EXPECT_EQ(commands::refreshMap(*companion), commands::kAnswered);
  EXPECT_EQ(commands::refreshMap(*companion), commands::kAnswered) << "the same command again";
  EXPECT_EQ(hostThread.received().size(), std::size(queries) + 2) << "each served once";
}

INSTANTIATE_TEST_SUITE_P(Tags, UntaggedPeerTest,
                         ::testing::Values(TagsCase{"NeitherSide", false, false},
                                           TagsCase{"CompanionWithoutTags", true, false},
                                           TagsCase{"HostWithoutTags", false, true}),
                         [](const ::testing::TestParamInfo<TagsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zemcom
