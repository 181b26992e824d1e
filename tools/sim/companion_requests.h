// The sim companion's request thread. The drawing thread must never wait for the host's
// command thread, so requests go out from here, one at a time (the library allows no
// overlapping requests), as the script says. Each one's round trip is measured, and the host is
// checked: a request without a reply within 5000 ms means its command thread is not serving,
// one answered later than the limit is slow.
#pragma once

#include <zemcom/zemcom.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "latency.h"
#include "report.h"
#include "script.h"
#include "sim_world.h"
#include "timeline.h"

namespace zemcom::sim {

// The requests of one occasion, and what they refer to: the tapped point and the frame it came
// in (for a POI tap), else the latest snapshot's.
struct RequestJob {
  std::vector<RequestStep> requests;
  MapPoint screen{};
  MapView view{};
  ZemUnit name[64] = {};
};

class RequestWorker {
 public:
  // `checkAnswers`: the host is the sim host, whose coordinate answers can be checked.
  RequestWorker(const Timeline& timeline, Report& report, double replyLimitMs, bool checkAnswers);
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;
  ~RequestWorker();

  // Any thread; never blocks for long.
  void post(RequestJob job);
  // Sends one request from the calling thread, in turn with the worker's (test-only: the
  // drawing thread's request during its turn).
  void sendHere(Request request, const RequestJob& context);
  // Ends the thread after the request under way; jobs not begun are dropped.
  void stopAndJoin();

  std::atomic<std::uint32_t> sent{0};
  std::atomic<std::uint32_t> answered{0};  // returned 1
  std::atomic<std::uint32_t> answersChecked{0};
  std::atomic<std::uint32_t> answersWrong{0};
  // Median and 99th percentile of the round trips of answered requests.
  [[nodiscard]] double roundTripPercentile(double p) const;
  [[nodiscard]] std::size_t roundTrips() const;

 private:
  struct Outcome {
    std::int32_t result;
    double ms;
    std::int32_t answer[2];
    bool right;
  };

  void work();
  void run(const RequestJob& job);
  Outcome send(Request request, const RequestJob& job, MapPoint screen);
  void judge(Request request, const Outcome& outcome);
  void show(Request request, const RequestJob& job, MapPoint screen, const Outcome& outcome);
  [[nodiscard]] bool stopping();

  const Timeline& timeline_;
  Report& report_;
  double replyLimitMs_;
  bool checkAnswers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<RequestJob> jobs_;
  bool stop_ = false;
  std::mutex channel_;  // one request at a time, across the worker and sendHere
  std::uint32_t querySequence_ = 0;
  mutable std::mutex samplesMutex_;
  LatencySamples roundTrips_{1024};
  std::thread thread_;
};

}  // namespace zemcom::sim
