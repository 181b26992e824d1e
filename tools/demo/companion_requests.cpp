/*
 * Works through a queue of POI taps on its own thread, turning each into a fixed sequence of host
 * requests. post() queues a job and wakes work(), which passes it to handle(): add the target,
 * check one coordinate answer against the demo's own map arithmetic, calculate the route, then
 * measure round trips. Each request goes through timed(), which updates the counters. The mutex
 * guards just the queue and the stop flag; counters and samples belong to the worker until
 * stopAndJoin() has joined it.
 */
#include "companion_requests.h"

#include "demo_text.h"

namespace zemcom::demo {
namespace {

// Round trips measured in a row after the POI's own requests, so that the median and the 99th
// percentile rest on enough samples.
constexpr std::uint32_t kRoundTripSamples = 200;

}  // namespace

RequestWorker::RequestWorker(const Timeline& timeline) : timeline_(timeline) {
  // thread_ is the last member declared, so the mutex, queue and counters are already built when
  // work() first touches them.
  thread_ = std::thread([this] { work(); });
}

RequestWorker::~RequestWorker() { stopAndJoin(); }

void RequestWorker::post(const PoiTapJob& job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(job);
  }
  wake_.notify_one();
}

void RequestWorker::stopAndJoin() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  // After a first join the thread is no longer joinable, so the destructor can follow an explicit
  // stop.
  if (thread_.joinable()) thread_.join();
}

bool RequestWorker::stopping() {
  const std::lock_guard lock(mutex_);
  return stop_;
}

void RequestWorker::work() {
  for (;;) {
    PoiTapJob job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    // Runs with the mutex released, so post() does not have to wait out a round trip.
    handle(job);
  }
}

template <typename Request>
std::int32_t RequestWorker::timed(Request request, double& ms) {
  const std::int64_t before = monotonicNanoseconds();
  const std::int32_t result = request();
  ms = millisecondsBetween(before, monotonicNanoseconds());
  ++sent;
  // Other results still count as sent and still set ms, but stay out of the latency samples.
  if (result == 1) {
    ++answered;
    roundTrips_.add(ms);
  }
  return result;
}

bool RequestWorker::checkCoordinates(const MapView& view, MapPoint screen,
                                     const std::int32_t answer[2]) {
  ++answersChecked;
  // The caller's answer starts as (0,0), and that is what gets compared if a request writes
  // nothing.
  const bool right = MapPoint{answer[0], answer[1]} == toWorld(view, screen);
  if (!right) ++answersWrong;
  return right;
}

void RequestWorker::handle(const PoiTapJob& job) {
  const std::string name = toUtf8(job.name, 64);
  double ms = 0;

  DemoTarget target{};
  target.screen = job.screen;
  target.frame = job.view.frame;
  std::memcpy(target.name, job.name, sizeof target.name);
  const TargetRecord record = toTargetRecord(target);
  std::int32_t result = timed([&] { return PLUGIN_Target_Add(&record); }, ms);
  timeline_.event("PLUGIN_Target_Add \"%s\" -> result %d (round trip %.3f ms)", name.c_str(),
                  result, ms);
  if (stopping()) return;

  const CoordinateQuery query = coordinateQuery(job.screen, job.view.frame, ++querySequence_);
  std::int32_t answer[2] = {0, 0};
  result = timed([&] { return PLUGIN_GetCoordinates(&query, answer); }, ms);
  const bool right = checkCoordinates(job.view, job.screen, answer);
  timeline_.event(
      "PLUGIN_GetCoordinates screen (%d,%d) of frame %u -> map (%d,%d)%s, result %d (round "
      "trip %.3f ms)",
      job.screen.x, job.screen.y, job.view.frame, answer[0], answer[1],
      right ? "" : " WRONG ANSWER", result, ms);
  if (stopping()) return;

  result = timed([] { return PLUGIN_Route_Calculate(); }, ms);
  // The reply's figures are the host's own: this host puts the route's length in replyX.
  const ReplyArea reply =
      TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3).replyArea;
  timeline_.event(
      "PLUGIN_Route_Calculate -> result %d: the host routes %d m to \"%s\" (round trip %.3f ms)",
      result, reply.replyX, name.c_str(), ms);

  // No stop check is needed before this call, since the loop inside tests stopping() before each
  // request.
  measureRoundTrips(job);
}

void RequestWorker::measureRoundTrips(const PoiTapJob& job) {
  timeline_.event("measuring the request round trip: %u PLUGIN_GetCoordinates in a row",
                  kRoundTripSamples);
  std::uint32_t answeredHere = 0;
  std::uint32_t rightHere = 0;
  for (std::uint32_t i = 0; i < kRoundTripSamples && !stopping(); ++i) {
    // Spreads the samples over the screen, with the remainder keeping them inside it: before
    // wrapping, i = 3 gives (111,159).
    const MapPoint screen{static_cast<std::int32_t>((i * 37) % kScreenWidth),
                          static_cast<std::int32_t>((i * 53) % kScreenHeight)};
    const CoordinateQuery query = coordinateQuery(screen, job.view.frame, ++querySequence_);
    std::int32_t answer[2] = {0, 0};
    double ms = 0;
    if (timed([&] { return PLUGIN_GetCoordinates(&query, answer); }, ms) == 1) ++answeredHere;
    if (checkCoordinates(job.view, screen, answer)) ++rightHere;
  }
  timeline_.event("round-trip measurement done: %u of %u answered with 1, %u answers right",
                  answeredHere, kRoundTripSamples, rightHere);
}

}  // namespace zemcom::demo
