// The demo companion's request thread. The drawing thread must never wait for the host's
// command thread, so requests go out from here, one at a time (the library allows no
// overlapping requests), and each one's round trip is measured.
#pragma once

#include <zemcom/zemcom.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "demo_world.h"
#include "latency.h"
#include "timeline.h"

namespace zemcom::demo {

// What the companion does about a tapped POI: make it the route's target, ask the host where it
// lies on the map, and have the route calculated.
struct PoiTapJob {
  MapPoint screen;
  MapView view;  // of the frame the tap came in
  ZemUnit name[64];
};

class RequestWorker {
 public:
  explicit RequestWorker(const Timeline& timeline);
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;
  ~RequestWorker();

  // Any thread; never blocks for long.
  void post(const PoiTapJob& job);
  // Ends the thread after the request under way; jobs not begun are dropped.
  void stopAndJoin();

  // After stopAndJoin().
  std::uint32_t sent = 0;
  std::uint32_t answered = 0;  // returned 1
  std::uint32_t answersChecked = 0;
  std::uint32_t answersWrong = 0;
  [[nodiscard]] const LatencySamples& roundTrips() const { return roundTrips_; }

 private:
  void work();
  void handle(const PoiTapJob& job);
  void measureRoundTrips(const PoiTapJob& job);
  // Runs one request, measures it and counts its result.
  template <typename Request>
  std::int32_t timed(Request request, double& ms);
  bool checkCoordinates(const MapView& view, MapPoint screen, const std::int32_t answer[2]);
  [[nodiscard]] bool stopping();

  const Timeline& timeline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PoiTapJob> jobs_;
  bool stop_ = false;
  std::uint32_t querySequence_ = 0;
  LatencySamples roundTrips_{1024};
  std::thread thread_;
};

}  // namespace zemcom::demo
