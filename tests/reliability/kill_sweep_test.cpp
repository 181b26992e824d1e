// The kill sweep: a host or a companion running the whole exchange at full rate is killed at
// one step of an event, mutex, paint, request or command-service operation (a kill point of the
// test variant of the library), and a fresh one is started in its place. One test per kill
// point; each kills every side whose operations pass that step.
//
// After each kill:
//   - the survivor's operation that was in progress ends within its own time-out, and a
//     request it answers is answered by its own reply;
//   - the next 20 paint calls and requests after the fresh peer is ready wait no longer than
//     their own work (the test allows 3000 ms for a loaded machine; a stall costs a whole
//     time-out of 5000 or 6000 ms);
//   - no request anywhere is answered with the reply to another, and no command is served twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kill_points.h"
#include "reliability/resilience_support.h"
#include "support/environment.h"
#include "support/isolated_objects.h"
#include "support/timing.h"

namespace zemcom::test {
namespace {

using namespace std::chrono_literals;
using killpoints::KillPoint;

// A stall costs a whole time-out; anything short of the allowance is a loaded machine.
constexpr std::int64_t kLaterWaitLimitUs = kLateAllowance.count() * 1000;
constexpr std::int64_t kTimeOutMarginUs = kLateAllowance.count() * 1000;
constexpr std::int64_t kPaintTimeOutUs = 6'000'000;
constexpr std::int64_t kRequestTimeOutUs = 5'000'000;
constexpr std::size_t kLaterOperations = 20;
// The victim dies the 25th time it reaches the kill point: by then the exchange runs in step.
constexpr int kHit = 25;

struct SweepCase {
  KillPoint point;
  std::vector<Side> sides;  // the sides whose operations pass the step
};

std::string pointName(KillPoint point) {
  return std::string(killpoints::kKillPointNames[static_cast<std::size_t>(point)]);
}

void PrintTo(const SweepCase& sweepCase, std::ostream* out) { *out << pointName(sweepCase.point); }

// Which side passes which step. Three steps are passed only at a time-out (a wait that gave up,
// a set whose waiter gave up at the moment it was released, a paint call whose companion did
// not finish within 6000 ms) and never in a running exchange; the event's own kill test and the
// model cover the first two, and the third lies after the wait.
std::vector<SweepCase> sweepCases() {
  std::vector<SweepCase> cases;
  for (std::size_t i = 0; i < killpoints::kKillPointCount; ++i) {
    const auto point = static_cast<KillPoint>(i);
    const std::string name = pointName(point);
    if (point == KillPoint::eventWaitGaveUp || point == KillPoint::eventSetKept ||
        point == KillPoint::hostPaintTimedOut) {
      continue;
    }
    if (name.rfind("event", 0) == 0) {
      cases.push_back({point, {Side::host, Side::companion}});
    } else if (name.rfind("companionPaint", 0) == 0 || name.rfind("request", 0) == 0) {
      cases.push_back({point, {Side::companion}});
    } else {
      cases.push_back({point, {Side::host}});
    }
  }
  return cases;
}

Side other(Side side) { return side == Side::host ? Side::companion : Side::host; }

class KillSweepTest : public IsolatedObjects, public ::testing::WithParamInterface<SweepCase> {
 protected:
  // Kills `victimSide` at the step and restarts it; records what the survivor and the fresh peer
  // saw.
  void sweep(KillPoint point, Side victimSide) {
    SCOPED_TRACE(std::string("victim: ") + nameOf(victimSide));
    Peer survivor(RESILIENCE_PEER, other(victimSide));
    ASSERT_TRUE(survivor.awaitReady(test::kStartAllowance));

    setEnvironment("ZEMCOM_KILL_AT", pointName(point) + ":" + std::to_string(kHit));
    auto victim = std::make_unique<Peer>(RESILIENCE_PEER, victimSide);
    setEnvironment("ZEMCOM_KILL_AT", "");
    const auto died = victim->process().wait(10000ms);
    ASSERT_EQ(died, 128 + 9) << "the victim never reached the step";
    const std::int64_t killedAt = nowMicroseconds();

    Peer fresh(RESILIENCE_PEER, victimSide);
    ASSERT_TRUE(fresh.awaitReady(test::kStartAllowance));
    const std::int64_t freshAt = nowMicroseconds();

    Peer& host = victimSide == Side::host ? fresh : survivor;
    Peer& companion = victimSide == Side::companion ? fresh : survivor;
    const auto laterPaints = [&] { return after(host.lines().paints, freshAt); };
    const auto laterRequests = [&] { return after(companion.lines().requests, freshAt); };
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while ((laterPaints().size() < kLaterOperations || laterRequests().size() < kLaterOperations) &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(5ms);
    }

    const PeerLines survivorLines = survivor.lines();
    const std::vector<PaintCall> paints = laterPaints();
    const std::vector<Request> requests = laterRequests();
    ASSERT_GE(paints.size(), kLaterOperations) << "the exchange did not resume";
    ASSERT_GE(requests.size(), kLaterOperations) << "the exchange did not resume";

    std::int64_t inProgress = 0;
    for (const PaintCall& call : survivorLines.paints) {
      if (call.start < killedAt && call.start + call.took > killedAt) {
        inProgress = std::max(inProgress, call.took);
        EXPECT_LE(call.took, kPaintTimeOutUs + kTimeOutMarginUs);
      }
    }
    for (const Request& request : survivorLines.requests) {
      if (request.start < killedAt && request.start + request.took > killedAt) {
        inProgress = std::max(inProgress, request.took);
        EXPECT_LE(request.took, kRequestTimeOutUs + kTimeOutMarginUs);
      }
    }
    std::int64_t worstLater = 0;
    for (std::size_t i = 0; i < kLaterOperations; ++i) {
      worstLater = std::max({worstLater, paints[i].took, requests[i].took});
      EXPECT_TRUE(requests[i].answered()) << "request " << i << " after the restart";
    }
    EXPECT_LT(worstLater, kLaterWaitLimitUs) << "an operation after the restart stalled";

    Verdict verdict;
    verdict.add({survivorLines, victim->lines(), fresh.lines()});
    EXPECT_EQ(verdict.falseAnswers, 0);
    EXPECT_EQ(verdict.duplicatedCommands, 0);
    std::printf(
        "[ figures ] kill sweep %s, %s killed: wait in progress %.1f ms, worst of the next %zu "
        "%.2f ms, false answers %d, duplicated commands %d\n",
        pointName(point).c_str(), nameOf(victimSide), static_cast<double>(inProgress) / 1000.0,
        kLaterOperations, static_cast<double>(worstLater) / 1000.0, verdict.falseAnswers,
        verdict.duplicatedCommands);
  }

  template <typename Operation>
  static std::vector<Operation> after(const std::vector<Operation>& all, std::int64_t moment) {
    std::vector<Operation> later;
    for (const Operation& operation : all) {
      if (operation.start >= moment) later.push_back(operation);
    }
    return later;
  }
};

TEST_P(KillSweepTest, ExchangeResumesWithoutStallOrFalseAnswer) {
  for (const Side side : GetParam().sides) sweep(GetParam().point, side);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KillSweepTest, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& param) {
                           return pointName(param.param.point);
                         });

}  // namespace
}  // namespace zemcom::test
