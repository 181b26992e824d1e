/*
 * Sends requests to the library, times each one and reports the replies that break a rule. Jobs
 * posted from other threads wait in a queue for one worker thread, which goes through a job's
 * steps and repeats each as often as the step says; sendHere sends a single request on the
 * caller's own thread instead. Both paths go through send, where channel_ lets one request run at
 * a time. mutex_ guards the queue and the stop flag, samplesMutex_ the round trips that other
 * threads may read meanwhile. Stopping drops the jobs still queued.
 */
#include "companion_requests.h"

#include "text.h"

namespace zemcom::sim {
namespace {

// A request without a reply returns after the library's 5000 ms.
constexpr double kRequestTimeOutMs = 5000.0;
// A series of one request gets a line for each of its first three, then one for the whole.
constexpr std::uint32_t kShownOfSeries = 3;

// The n-th point of a series, spread over the screen.
MapPoint seriesPoint(std::uint32_t i, MapPoint first) {
  // The first request uses the job's own point; later ones depend on i alone, so each run visits
  // the same points. For i = 2 they are 74 and 106, each taken modulo the screen's size.
  if (i == 0) return first;
  return MapPoint{static_cast<std::int32_t>((i * 37) % kScreenWidth),
                  static_cast<std::int32_t>((i * 53) % kScreenHeight)};
}

}  // namespace

RequestWorker::RequestWorker(const Timeline& timeline, Report& report, double replyLimitMs,
                             bool checkAnswers)
    : timeline_(timeline),
      report_(report),
      replyLimitMs_(replyLimitMs),
      checkAnswers_(checkAnswers) {
  // Started in the body, after the members are initialised, because work() uses them from its
  // first moment.
  thread_ = std::thread([this] { work(); });
}

// The thread works on this object, and destroying a std::thread that is still joinable ends the
// program, so it is joined first.
RequestWorker::~RequestWorker() { stopAndJoin(); }

void RequestWorker::post(RequestJob job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

// Waits until the request under way has returned, since a library call is not interrupted. A later
// call finds nothing left to join and does no harm.
void RequestWorker::stopAndJoin() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so that the worker cannot miss it between testing its condition and
    // going to sleep.
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool RequestWorker::stopping() {
  const std::lock_guard lock(mutex_);
  return stop_;
}

// Covers the requests answered with 1, from the worker and from sendHere alike.
double RequestWorker::roundTripPercentile(double p) const {
  const std::lock_guard lock(samplesMutex_);
  return roundTrips_.percentile(p);
}

std::size_t RequestWorker::roundTrips() const {
  const std::lock_guard lock(samplesMutex_);
  return roundTrips_.count();
}

void RequestWorker::work() {
  for (;;) {
    RequestJob job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Stop is tested before the queue, so jobs still waiting are not run.
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run with the mutex released; otherwise post() and stopAndJoin() would block for as long as
    // the whole job takes.
    run(job);
  }
}

// A step of 5 requests gives a line for each of the first three and then a summary; a step of 3
// gives its three lines and no summary. A stop is noticed between two requests and ends the job
// without the summary of the current step. The summary's percentiles leave out requests that were
// not answered with 1.
void RequestWorker::run(const RequestJob& job) {
  for (const RequestStep& step : job.requests) {
    std::uint32_t answeredHere = 0;
    std::uint32_t rightHere = 0;
    LatencySamples series(step.times);
    for (std::uint32_t i = 0; i < step.times; ++i) {
      if (stopping()) return;
      const MapPoint screen = seriesPoint(i, job.screen);
      const Outcome outcome = send(step.request, job, screen);
      answeredHere += outcome.result == 1 ? 1 : 0;
      rightHere += outcome.right ? 1 : 0;
      if (outcome.result == 1) series.add(outcome.ms);
      if (i < kShownOfSeries) show(step.request, job, screen, outcome);
    }
    if (step.times > kShownOfSeries) {
      // The temporary string behind c_str() lives until the end of this full expression, so it is
      // still there while event() runs.
      timeline_.event(
          "%s*%u done: %u of %u answered with 1%s%s; round trip p50 %.3f ms, p99 %.3f ms",
          exportNameOf(step.request), step.times, answeredHere, step.times,
          checkAnswers_ && step.request == Request::coordinates ? ", " : "",
          checkAnswers_ && step.request == Request::coordinates
              ? (std::to_string(rightHere) + " answers right").c_str()
              : "",
          series.percentile(0.50), series.percentile(0.99));
    }
  }
}

// May block first, until a request the worker has under way returns; that wait is not part of the
// round trip shown.
void RequestWorker::sendHere(Request request, const RequestJob& context) {
  const Outcome outcome = send(request, context, context.screen);
  show(request, context, context.screen, outcome);
}

RequestWorker::Outcome RequestWorker::send(Request request, const RequestJob& job,
                                           MapPoint screen) {
  // Held until the end of the function, so it also protects querySequence_, and no two requests
  // overlap in the library.
  const std::lock_guard channel(channel_);
  Outcome outcome{0, 0.0, {0, 0}, false};
  SimTarget target{};
  target.screen = screen;
  target.frame = job.view.frame;
  // Copies the full size of the target's name, so the job's name must be at least that large.
  std::memcpy(target.name, job.name, sizeof target.name);
  const TargetRecord record = toTargetRecord(target);
  const CoordinateQuery query = coordinateQuery(screen, job.view.frame, ++querySequence_);
  const RouteOptionsRecord options{};
  const std::uint32_t param = 0;

  // Read after the lock is taken and the records are built, so that the time is that of the
  // library call and not of waiting for another thread.
  const std::int64_t before = monotonicNanoseconds();
  switch (request) {
    case Request::targetClear:
      outcome.result = PLUGIN_Target_Clear();
      break;
    case Request::targetAdd:
      outcome.result = PLUGIN_Target_Add(&record);
      break;
    case Request::routeOptions:
      outcome.result = PLUGIN_Route_Options(&options);
      break;
    case Request::routeCalculate:
      outcome.result = PLUGIN_Route_Calculate();
      break;
    case Request::routeShow:
      outcome.result = PLUGIN_Route_Show();
      break;
    case Request::focusTo:
      outcome.result = PLUGIN_Focus_To(&record, &param);
      break;
    case Request::monitoringOn:
      outcome.result = PLUGIN_Monitoring_Activated();
      break;
    case Request::monitoringOff:
      outcome.result = PLUGIN_Monitoring_Stopped();
      break;
    case Request::coordinates:
      outcome.result = PLUGIN_GetCoordinates(&query, outcome.answer);
      break;
    case Request::shutDown:
      outcome.result = PLUGIN_ShutDown();
      break;
    case Request::refreshMap:
      outcome.result = PLUGIN_RefreshMap();
      break;
  }
  outcome.ms = millisecondsBetween(before, monotonicNanoseconds());
  ++sent;
  if (outcome.result == 1) {
    ++answered;
    const std::lock_guard lock(samplesMutex_);
    roundTrips_.add(outcome.ms);
  }
  if (request == Request::coordinates && checkAnswers_) {
    ++answersChecked;
    // The expected point comes from the same view whose frame number went into the query, so an
    // answer worked out from another view counts as wrong unless both views give the same point.
    outcome.right = MapPoint{outcome.answer[0], outcome.answer[1]} == toWorld(job.view, screen);
    if (!outcome.right) ++answersWrong;
  }
  judge(request, outcome);
  return outcome;
}

// Without a reply the library waits 5000 ms and returns 0: the host's command thread did not
// take the command, or did not answer it in time.
void RequestWorker::judge(Request request, const Outcome& outcome) {
  // The 1 ms of slack lets a wait measured at 4999.2 ms count as timed out. A request that fails
  // quickly, say with 0 after 2 ms, breaks neither rule here, and a reply that takes exactly the
  // limit is not slow.
  if (outcome.result != 1 && outcome.ms >= kRequestTimeOutMs - 1.0) {
    report_.ruleBroken("commands-not-served",
                       "%s got no reply within 5000 ms (result %d): the host's command thread "
                       "is not serving, or took longer than that",
                       exportNameOf(request), outcome.result);
  } else if (outcome.result == 1 && outcome.ms > replyLimitMs_) {
    report_.ruleBroken("slow-reply",
                       "%s was answered after %.1f ms, more than the limit of %.0f ms",
                       exportNameOf(request), outcome.ms, replyLimitMs_);
  }
}

void RequestWorker::show(Request request, const RequestJob& job, MapPoint screen,
                         const Outcome& outcome) {
  switch (request) {
    case Request::targetAdd:
      timeline_.event("PLUGIN_Target_Add \"%s\" -> result %d (round trip %.3f ms)",
                      toUtf8(job.name, 64).c_str(), outcome.result, outcome.ms);
      break;
    case Request::coordinates:
      // `right` is also false when answers are not checked, so checkAnswers_ has to be tested
      // before an answer is called wrong.
      timeline_.event(
          "PLUGIN_GetCoordinates screen (%d,%d) of frame %u -> map (%d,%d)%s, result %d (round "
          "trip %.3f ms)",
          screen.x, screen.y, job.view.frame, outcome.answer[0], outcome.answer[1],
          checkAnswers_ && !outcome.right ? " WRONG ANSWER" : "", outcome.result, outcome.ms);
      break;
    default: {
      // The reply's figures are the host's own (the sim host puts a route's length in replyX).
      const ReplyArea reply =
          TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3)
              .replyArea;
      timeline_.event("%s -> result %d, reply (%d,%d) (round trip %.3f ms)", exportNameOf(request),
                      outcome.result, reply.replyX, reply.replyY, outcome.ms);
      break;
    }
  }
}

}  // namespace zemcom::sim
