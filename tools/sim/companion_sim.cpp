#include "companion_sim.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <zemcom/zemcom.h>
#include <zemcom/zemcom_presence.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/tool_exit_codes.h"
#include "companion_requests.h"
#include "report.h"
#include "sim_world.h"
#include "text.h"
#include "timeline.h"

namespace zemcom::sim {
namespace {

constexpr std::uint64_t kShowEveryFrame = 30;
constexpr std::size_t kPoiCount = sizeof kPois / sizeof kPois[0];
// A turn this long may have met the host's 6000 ms time-out, which raises the counter too.
constexpr std::int64_t kTurnTooLongToJudgeNs = 5'000'000'000;
// The turn on which the companion misbehaving "request-from-drawing-thread" sends its request.
constexpr std::uint32_t kFaultyRequestFrame = 5;

bool misbehaves(const CompanionOptions& options, const char* fault) {
  return options.misbehave.count(fault) != 0;
}

StatusBlock status() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
}

// What woke the companion, told from the snapshot and the block as the last turn left it.
enum class Wake { first, frame, notice, position, hostEnd, other };

// Whether the process has ended: no such process, or one that has ended and that its parent
// has not reaped yet (a zombie still answers kill(pid, 0)).
bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool samePosition(const PositionRecord& a, const PositionRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool samePaintFields(const StatusBlock& a, const StatusBlock& b) {
  return a.hostPaintValue1 == b.hostPaintValue1 && a.hostPaintValue2 == b.hostPaintValue2 &&
         a.hostPaintValue3 == b.hostPaintValue3 && a.hostPaintFlag == b.hostPaintFlag &&
         std::memcmp(&a.mapInfo, &b.mapInfo, sizeof a.mapInfo) == 0;
}

// The counts that the summary shows; the watchdog may end the run while the drawing thread
// waits inside the library, so they are read from another thread.
struct Counts {
  std::atomic<std::uint32_t> turns{0};
  std::atomic<std::uint32_t> framesReceived{0};
  std::atomic<std::uint32_t> framesMissing{0};
  std::atomic<std::uint32_t> firstFrame{0};
  std::atomic<std::uint32_t> lastFrame{0};
  std::atomic<std::uint32_t> turnsCutShort{0};
  std::atomic<std::uint64_t> markersDrawn{0};
  std::atomic<std::uint32_t> poiTaps{0};
  std::atomic<std::uint32_t> mapTaps{0};
  std::atomic<std::uint32_t> greenOn{0};
  std::atomic<std::uint32_t> greenOff{0};
  std::atomic<std::uint32_t> positions{0};
  std::atomic<bool> hostSeenRunning{false};
  std::atomic<bool> ending{false};  // the drawing thread saw host end and ends the run
  std::atomic<std::int64_t> lastTurnNs{0};
  std::atomic<std::int64_t> lastPositionNs{0};
  std::atomic<std::int64_t> firstFrameNs{0};
};

// The companion's one drawing thread: takes every turn the host gives, sees in each snapshot
// what is new since the last, and checks the host's side of the paint handshake.
class DrawingLoop {
 public:
  DrawingLoop(const Timeline& timeline, Report& report, const CompanionOptions& options,
              RequestWorker& requests, Counts& counts)
      : timeline_(timeline),
        report_(report),
        options_(options),
        requests_(requests),
        counts_(counts),
        overlay_(static_cast<std::size_t>(kScreenWidth) * kScreenHeight) {}

  // Returns once the host has ended.
  void run();

 private:
  Wake classify(const StatusBlock& snapshot, std::int32_t counter) const;
  void checkSinceLastTurn(const StatusBlock& snapshot, std::int32_t counter);
  void checkDuringTurn(const StatusBlock& snapshot, std::int32_t counter);
  void checkFrameNumber(const StatusBlock& snapshot, bool snapshotAsWoken);
  void drawFrame(const StatusBlock& snapshot, std::int32_t counter);
  void drawMarker(MapPoint at);
  void showNotice(const StatusBlock& snapshot, std::int32_t counter);
  void showPoiTap(const StatusBlock& snapshot, std::int32_t counter);
  void showPosition(const StatusBlock& snapshot, std::int32_t counter);
  void sendTurnRequests(const StatusBlock& snapshot);
  [[nodiscard]] RequestJob jobFor(const StatusBlock& snapshot) const;

  const Timeline& timeline_;
  Report& report_;
  const CompanionOptions& options_;
  RequestWorker& requests_;
  Counts& counts_;
  std::vector<std::uint16_t> overlay_;  // the companion's own layer over the host's map
  StatusBlock handedBack_{};            // the block as the last turn ended
  StatusBlock lastSnapshot_{};
  Wake lastWake_ = Wake::first;
  bool lastTurnJudgeable_ = false;
  std::int64_t wokeNs_ = 0;
  std::uint32_t frameTurns_ = 0;
  std::size_t nextTurnRequests_ = 0;
};

void DrawingLoop::run() {
  handedBack_ = status();
  lastSnapshot_ = handedBack_;
  const std::uint32_t wrong = misbehaves(options_, "wrong-access-word") ? 1 : 0;
  for (;;) {
    std::int32_t counter = 0;
    // A host paint call that found companionWaiting 0 (before the first call, or after a
    // time-out) does not wait; one may still be running when this call sets the flag.
    const bool waitedFor = counts_.turns.load() > 0 && handedBack_.companionWaiting != 0;
    // Reports the previous drawing finished, then waits for the host's next turn.
    const StatusBlock snapshot = TARVEX_PaintFinishedGiveNext_V01(
        ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2, ZEM_PAINT_ACCESS_3 + wrong, &counter);
    wokeNs_ = monotonicNanoseconds();
    counts_.lastTurnNs.store(wokeNs_);
    const std::uint32_t turn = ++counts_.turns;
    const Wake wake = turn == 1 ? Wake::first : classify(snapshot, counter);
    checkSinceLastTurn(snapshot, counter);
    if (snapshot.hostRunning == 0 && counts_.hostSeenRunning.load()) {
      timeline_.event("turn for counter %d: the host ended (hostRunning 0); leaving", counter);
      return;
    }
    if (snapshot.hostRunning != 0) counts_.hostSeenRunning.store(true);
    const bool frame = wake == Wake::frame || !samePaintFields(snapshot, lastSnapshot_);
    // A frame written between the call's read of the counter and its copy of the block shows in
    // the snapshot but did not wake this turn: nobody waits for the turn that draws it, and the
    // frame may still be being written.
    const bool snapshotAsWoken = snapshot.changeCounter == counter;
    if (frame) {
      ++frameTurns_;
      if (counts_.firstFrameNs.load() == 0) counts_.firstFrameNs.store(wokeNs_);
      checkFrameNumber(snapshot, snapshotAsWoken);
      drawFrame(snapshot, counter);
      if (frameTurns_ == kFaultyRequestFrame &&
          misbehaves(options_, "request-from-drawing-thread")) {
        timeline_.event("sending PLUGIN_RefreshMap from the drawing thread during its turn");
        requests_.sendHere(Request::refreshMap, jobFor(snapshot));
      }
    }
    if (snapshot.noticeCounter != lastSnapshot_.noticeCounter) showNotice(snapshot, counter);
    showPosition(snapshot, counter);
    sendTurnRequests(snapshot);
    lastSnapshot_ = snapshot;
    // A frame may come while a turn woken by a notice or a position is on, after that turn's
    // paint call has dropped pending wake-ups and before it reports the finish: the finish then
    // lets the frame's paint call go on, and the frame's own turn, this one, is not waited for.
    const bool followsAFrameTurn = lastWake_ == Wake::frame;
    lastWake_ = frame ? Wake::frame : wake;

    handedBack_ = status();
    // Only a paint call that waited in vain clears companionWaiting: the host's time-out has
    // raised the counter too, and frames after it did not wait.
    lastTurnJudgeable_ = waitedFor && followsAFrameTurn && snapshotAsWoken &&
                         monotonicNanoseconds() - wokeNs_ < kTurnTooLongToJudgeNs &&
                         handedBack_.companionWaiting != 0 && handedBack_.hostRunning != 0;
    checkDuringTurn(snapshot, counter);
    if (handedBack_.hostRunning == 0 && counts_.hostSeenRunning.load()) {
      // Host end during the turn: its wake-up would be dropped by the next paint call.
      timeline_.event("the host ended during the turn for counter %d (hostRunning 0); leaving",
                      counter);
      return;
    }
  }
}

Wake DrawingLoop::classify(const StatusBlock& snapshot, std::int32_t counter) const {
  if (snapshot.hostRunning == 0 && handedBack_.hostRunning != 0) return Wake::hostEnd;
  if (counter == handedBack_.changeCounter) {
    return samePosition(snapshot.position, handedBack_.position) ? Wake::other : Wake::position;
  }
  if (snapshot.noticeCounter == counter && snapshot.noticeCounter != handedBack_.noticeCounter) {
    return Wake::notice;
  }
  return Wake::frame;
}

// While the companion draws a frame, the host's drawing thread waits in its paint call for the
// end of that turn, holding the list lock: no other frame can reach the block before it. After
// such a turn, the next wake-up finds the counter one step further (a frame, a notice, host
// end) or where it was (a position), plus one step for each notice that came in between. A
// larger step without any notice is a frame that was handed over without a turn.
void DrawingLoop::checkSinceLastTurn(const StatusBlock& snapshot, std::int32_t counter) {
  if (lastWake_ != Wake::frame || !lastTurnJudgeable_ || snapshot.hostRunning == 0) return;
  const std::int64_t step = static_cast<std::int64_t>(counter) - handedBack_.changeCounter;
  if (step >= 2 && snapshot.noticeCounter == handedBack_.noticeCounter) {
    report_.ruleBroken(
        "frame-without-turn",
        "between the turn for counter %d and this wake-up (counter %d) %lld frame(s) reached the "
        "block without a turn of the companion: the host's paint call did not wait for the "
        "turn it gave",
        handedBack_.changeCounter, counter, static_cast<long long>(step - 1));
  }
}

// The same rule within the turn: a frame published while this frame's turn was on.
void DrawingLoop::checkDuringTurn(const StatusBlock& snapshot, std::int32_t counter) {
  if (lastWake_ != Wake::frame || !lastTurnJudgeable_) return;
  const std::int64_t step = static_cast<std::int64_t>(handedBack_.changeCounter) - counter;
  if (step >= 1 && handedBack_.noticeCounter == snapshot.noticeCounter) {
    report_.ruleBroken(
        "frame-without-turn",
        "while the companion drew the frame of counter %d, %lld frame(s) reached the block "
        "(counter %d): the host's paint call did not wait for the end of that turn",
        counter, static_cast<long long>(step), handedBack_.changeCounter);
  }
}

// A host that numbers its frames one by one in hostPaintValue1 (as the sim host does): a number
// that does not rise means paint calls from more than one thread; one that skips, frames that
// got no turn. A snapshot newer than its wake-up (the counter moved on between the call's read
// of it and its copy of the block) may hold a frame that the host is still writing: its other
// fields new, its number, written last, still the one before. Such a turn is not judged.
void DrawingLoop::checkFrameNumber(const StatusBlock& snapshot, bool snapshotAsWoken) {
  if (!options_.frameNumbers) return;
  const std::uint32_t frame = snapshot.hostPaintValue1;
  const std::uint32_t last = counts_.lastFrame.load();
  if (last != 0 && frame <= last && snapshotAsWoken) {
    report_.ruleBroken("paint-from-two-threads",
                       "frame %u came after frame %u: frame numbers that do not rise mean paint "
                       "calls from more than one thread at once",
                       frame, last);
  } else if (last != 0 && frame > last + 1) {
    counts_.framesMissing += frame - last - 1;
    report_.note("frames-missing", "frames %u to %u never reached the companion", last + 1,
                 frame - 1);
  }
  if (counts_.firstFrame.load() == 0) counts_.firstFrame.store(frame);
  counts_.lastFrame.store(std::max(frame, last));
}

void DrawingLoop::drawFrame(const StatusBlock& snapshot, std::int32_t counter) {
  const std::uint32_t received = ++counts_.framesReceived;
  const MapView view = fromMapInfo(snapshot.mapInfo);
  std::fill(overlay_.begin(), overlay_.end(), std::uint16_t{0});
  std::uint32_t drawn = 0;
  bool cutShort = false;
  const std::int64_t drawUntil = wokeNs_ + static_cast<std::int64_t>(options_.drawMs * 1e6);
  do {
    for (const Poi& poi : kPois) {
      // The host moved on (a newer frame or a notice): this frame's drawing is stale.
      if (!TARVEX_PaintAllowed_V01(counter)) {
        cutShort = true;
        break;
      }
      const MapPoint at = toScreen(view, poi.world);
      if (!onScreen(view, at)) continue;
      drawMarker(at);
      ++drawn;
    }
  } while (!cutShort && monotonicNanoseconds() < drawUntil);
  counts_.markersDrawn += drawn;
  if (cutShort) ++counts_.turnsCutShort;
  if (worthShowing(received, kShowEveryFrame) || cutShort) {
    timeline_.event("turn for frame %u (counter %d): drew %u of %zu POIs%s", view.frame, counter,
                    std::min<std::uint32_t>(drawn, kPoiCount), kPoiCount,
                    cutShort ? ", cut short: the host moved on" : "");
  }
}

// A filled 7 x 7 square, clipped to the screen.
void DrawingLoop::drawMarker(MapPoint at) {
  for (std::int32_t y = std::max(0, at.y - 3); y <= std::min(kScreenHeight - 1, at.y + 3); ++y) {
    for (std::int32_t x = std::max(0, at.x - 3); x <= std::min(kScreenWidth - 1, at.x + 3); ++x) {
      overlay_[static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x)] = 0xF800;
    }
  }
}

void DrawingLoop::showNotice(const StatusBlock& snapshot, std::int32_t counter) {
  switch (snapshot.clickCode) {
    case ZEM_CLICK_MAP_POSITION:
      ++counts_.mapTaps;
      timeline_.event("map tap arrived: bare map position at screen (%d,%d), code %u (counter %d)",
                      snapshot.clickX, snapshot.clickY, snapshot.clickCode, counter);
      break;
    case ZEM_CLICK_GREEN_ON:
    case ZEM_CLICK_GREEN_OFF: {
      const bool on = snapshot.clickCode == ZEM_CLICK_GREEN_ON;
      ++(on ? counts_.greenOn : counts_.greenOff);
      timeline_.event("green state %s arrived, code %u (counter %d)", on ? "on" : "off",
                      snapshot.clickCode, counter);
      break;
    }
    default:
      showPoiTap(snapshot, counter);
      break;
  }
}

void DrawingLoop::showPoiTap(const StatusBlock& snapshot, std::int32_t counter) {
  ++counts_.poiTaps;
  ClickRecord record{};
  record.clickCode = snapshot.clickCode;
  std::memcpy(record.clickText, snapshot.clickText, sizeof record.clickText);
  const ClickDetails details = TARVEX_Get_Click_Details(record);
  const MapView view = fromMapInfo(snapshot.mapInfo);
  timeline_.event("POI tap arrived: code %u at screen (%d,%d) in frame %u (counter %d)",
                  snapshot.clickCode, snapshot.clickX, snapshot.clickY, view.frame, counter);
  // The fields in the text's own order, from the slots TARVEX_Get_Click_Details puts them in.
  const ZemString* const fields[7] = {&details.text2, &details.text4, &details.text1,
                                      &details.text7, &details.text3, &details.text5,
                                      &details.text6};
  std::string shown;
  for (int i = 0; i < 7; ++i) {
    if (i > 0) shown += " | ";
    shown += std::to_string(i + 1) + " \"" + toUtf8(*fields[i]) + "\"";
  }
  timeline_.event("POI tap split into 7 fields: %s", shown.c_str());
  if (options_.script.onPoiTap.empty()) return;

  RequestJob job = jobFor(snapshot);
  job.requests = options_.script.onPoiTap;
  job.screen = MapPoint{snapshot.clickX, snapshot.clickY};
  // The target's name: "field 1, field 2".
  std::u16string name(reinterpret_cast<const char16_t*>(details.text2.text));
  name += u", ";
  name += reinterpret_cast<const char16_t*>(details.text4.text);
  copyText(job.name, 64, name.c_str());
  requests_.post(std::move(job));
}

// Positions wake the companion without a change of the counter; any turn may carry one.
void DrawingLoop::showPosition(const StatusBlock& snapshot, std::int32_t counter) {
  if (samePosition(snapshot.position, lastSnapshot_.position)) return;
  ++counts_.positions;
  counts_.lastPositionNs.store(monotonicNanoseconds());
  const PositionRecord& position = snapshot.position;
  timeline_.event("position arrived: map (%d,%d), %u km/h, heading %u (counter %d)",
                  static_cast<std::int32_t>(position.words[0]),
                  static_cast<std::int32_t>(position.words[1]), position.words[2],
                  position.words[3], counter);
}

void DrawingLoop::sendTurnRequests(const StatusBlock& snapshot) {
  const auto& atTurn = options_.script.atTurn;
  const std::uint32_t turn = counts_.turns.load();
  while (nextTurnRequests_ < atTurn.size() && atTurn[nextTurnRequests_].afterTurn <= turn) {
    RequestJob job = jobFor(snapshot);
    job.requests = atTurn[nextTurnRequests_++].requests;
    requests_.post(std::move(job));
  }
}

RequestJob DrawingLoop::jobFor(const StatusBlock& snapshot) const {
  RequestJob job;
  job.view = fromMapInfo(snapshot.mapInfo);
  job.screen = MapPoint{kScreenWidth / 2, kScreenHeight / 2};
  copyText(job.name, 64, u"zemcom-sim target");
  return job;
}

// Ends the run once, from whichever thread sees the end first: the drawing thread (host end),
// the watchdog or a signal. Both others end the process at once, since the drawing thread may
// wait inside the library for good.
class RunEnd {
 public:
  explicit RunEnd(std::function<int(int)> finish) : finish_(std::move(finish)) {}
  // Prints the summary and the report; the exit code. Null when another thread ends the run.
  std::optional<int> end(int code) {
    if (taken_.exchange(true)) return std::nullopt;
    return finish_(code);
  }
  [[noreturn]] void endProcess(int code) {
    if (const auto exitCode = end(code)) std::_Exit(*exitCode);
    for (;;) ::pause();  // the thread that ends the run ends the process
  }

 private:
  std::function<int(int)> finish_;
  std::atomic<bool> taken_{false};
};

// Ends the companion when its host is gone: its process ended (known when the host's process id
// is), it reports not running, or no turn came for the idle limit. Checks the positions the host
// promised meanwhile.
class Watchdog {
 public:
  Watchdog(const Timeline& timeline, Report& report, const CompanionOptions& options,
           const Counts& counts, RunEnd& end)
      : timeline_(timeline), report_(report), options_(options), counts_(counts), end_(end) {
    thread_ = std::thread([this] { watch(); });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  static constexpr auto kLook = std::chrono::milliseconds(100);
  static constexpr int kLooksNotRunning = 10;  // 1 s

  void watch() {
    int looksNotRunning = 0;
    bool positionsLate = false;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kLook, [this] { return stop_; })) {
      if (counts_.ending.load()) continue;
      const bool running = TARVEX_IsHXRunning_V01() != 0;
      const std::int64_t now = monotonicNanoseconds();
      if (options_.hostPid > 0 && processGone(options_.hostPid)) {
        hostProcessGone(running);
      }
      looksNotRunning = running || !counts_.hostSeenRunning.load() ? 0 : looksNotRunning + 1;
      if (looksNotRunning >= kLooksNotRunning) {
        timeline_.event("watchdog: the host has ended (hostRunning 0); the companion ends");
        end_.endProcess(codeOf(report_));
      }
      const auto idleNs = static_cast<std::int64_t>(options_.idleLimitS * 1e9);
      if (now - std::max(counts_.lastTurnNs.load(), startNs_) > idleNs) idle(running);
      positionsLate = checkPositions(now, running, positionsLate);
    }
  }

  void hostProcessGone(bool running) {
    if (running && !options_.misbehave.count("wrong-access-word")) {
      report_.ruleBroken("host-end-without-exit",
                         "the host process %d is gone, but the block still says the host runs "
                         "(hostRunning 1): it ended without HX_Exit_V01",
                         static_cast<int>(options_.hostPid));
    } else {
      timeline_.event("watchdog: the host process %d is gone; the companion ends",
                      static_cast<int>(options_.hostPid));
    }
    end_.endProcess(codeOf(report_));
  }

  void idle(bool running) {
    if (counts_.turns.load() == 0 || !counts_.hostSeenRunning.load()) {
      timeline_.event("watchdog: no host came within %.0f s; the companion ends",
                      options_.idleLimitS);
    } else if (running) {
      report_.note("host-silent",
                   "no turn for %.0f s while the block says the host runs: it stalled, or ended "
                   "without HX_Exit_V01 (--host-pid tells which)",
                   options_.idleLimitS);
    }
    end_.endProcess(report_.rulesBroken() > 0 ? tools::kExitPeerBrokeRule : tools::kExitNoPeer);
  }

  // A promise of a position every so often, broken while the host runs and frames come.
  bool checkPositions(std::int64_t now, bool running, bool late) {
    if (options_.positionsEveryMs <= 0 || !running) return late;
    const std::int64_t since = std::max(counts_.lastPositionNs.load(), counts_.firstFrameNs.load());
    if (counts_.firstFrameNs.load() == 0) return late;
    const double quietMs = millisecondsBetween(since, now);
    if (quietMs <= options_.positionsEveryMs) return false;
    if (!late) {
      report_.ruleBroken(
          "positions-missing",
          "no position reached the companion for %.0f ms, though the host sends one at least "
          "every %.0f ms: the library dropped them (sent while a paint turn held the list lock, "
          "or after a tap or green state and before the next frame), or they were not sent",
          quietMs, options_.positionsEveryMs);
    }
    return true;
  }

  static int codeOf(const Report& report) {
    return report.rulesBroken() > 0 ? tools::kExitPeerBrokeRule : tools::kExitOk;
  }

  const Timeline& timeline_;
  Report& report_;
  const CompanionOptions& options_;
  const Counts& counts_;
  RunEnd& end_;
  const std::int64_t startNs_ = monotonicNanoseconds();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

void summarise(const Timeline& timeline, Report& report, const CompanionOptions& options,
               const Counts& counts, const RequestWorker& requests) {
  if (options.frameNumbers) {
    timeline.event(
        "summary: frames received %u (frame %u to %u, %u missing), %u turns cut short, %llu POI "
        "markers drawn",
        counts.framesReceived.load(), counts.firstFrame.load(), counts.lastFrame.load(),
        counts.framesMissing.load(), counts.turnsCutShort.load(),
        static_cast<unsigned long long>(counts.markersDrawn.load()));
  } else {
    timeline.event("summary: frames received %u in %u turns, %u turns cut short",
                   counts.framesReceived.load(), counts.turns.load(), counts.turnsCutShort.load());
  }
  timeline.event(
      "summary: notices received: POI taps %u, map taps %u, green on %u, green off %u; "
      "positions %u",
      counts.poiTaps.load(), counts.mapTaps.load(), counts.greenOn.load(), counts.greenOff.load(),
      counts.positions.load());
  timeline.event("summary: requests sent %u, answered %u, coordinate answers %u checked, %u wrong",
                 requests.sent.load(), requests.answered.load(), requests.answersChecked.load(),
                 requests.answersWrong.load());
  timeline.event(
      "summary: request round trip (PLUGIN_ call until the host's reply): p50 %.3f ms, p99 %.3f "
      "ms over %zu requests",
      requests.roundTripPercentile(0.50), requests.roundTripPercentile(0.99),
      requests.roundTrips());
  report.count("turns", counts.turns.load());
  report.count("framesReceived", counts.framesReceived.load());
  report.count("framesMissing", counts.framesMissing.load());
  report.count("turnsCutShort", counts.turnsCutShort.load());
  report.count("poiTaps", counts.poiTaps.load());
  report.count("mapTaps", counts.mapTaps.load());
  report.count("greenOn", counts.greenOn.load());
  report.count("greenOff", counts.greenOff.load());
  report.count("positions", counts.positions.load());
  report.count("requestsSent", requests.sent.load());
  report.count("requestsAnswered", requests.answered.load());
  report.count("answersWrong", requests.answersWrong.load());
  report.count("roundTripP50Ms", requests.roundTripPercentile(0.50));
  report.count("roundTripP99Ms", requests.roundTripPercentile(0.99));
  report.printSummary();
}

// Waits for SIGINT, SIGTERM or SIGHUP (blocked in every thread) and ends the run with its
// report, as a companion run by hand is ended.
void waitForStopSignal(const Timeline& timeline, const Report& report, RunEnd& end) {
  sigset_t stop;
  ::sigemptyset(&stop);
  ::sigaddset(&stop, SIGINT);
  ::sigaddset(&stop, SIGTERM);
  ::sigaddset(&stop, SIGHUP);
  int signal = 0;
  if (::sigwait(&stop, &signal) != 0) return;
  timeline.event("stopped by signal %d", signal);
  end.endProcess(report.rulesBroken() > 0 ? tools::kExitPeerBrokeRule : tools::kExitOk);
}

}  // namespace

int runCompanion(const CompanionOptions& options) {
  sigset_t stop;
  ::sigemptyset(&stop);
  ::sigaddset(&stop, SIGINT);
  ::sigaddset(&stop, SIGTERM);
  ::sigaddset(&stop, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const char* epochText = std::getenv(kEpochVariable);
  const std::int64_t hostEpoch = epochText != nullptr ? std::atoll(epochText) : 0;
  const Timeline timeline("companion", hostEpoch > 0 ? hostEpoch : monotonicNanoseconds(),
                          options.json ? STDERR_FILENO : STDOUT_FILENO);
  Report report(timeline, "companion");
  timeline.event("started as %s (pid %d)", options.startedAs.c_str(), ::getpid());
  if (DLL_GetVersion().moduleVersion == 0) {
    std::fprintf(stderr, "zemcom-sim: the library is inert; run with ZEMCOM_DEBUG=1 to see why\n");
    return tools::kExitUnusableObjects;
  }

  std::optional<AnnouncedWindow> window;
  if (!misbehaves(options, "no-window")) window.emplace(kCompanionWindowTitle);
  if (window && window->announced()) {
    timeline.event("window \"Tarvex\" announced: a second launch sees the companion running");
  } else {
    timeline.event("no window announced: a second launch may start another companion");
  }
  PLUGIN_SetVersion(&kCompanionVersion);

  Counts counts;
  RequestWorker requests(timeline, report, options.replyLimitMs, options.simHost);
  RunEnd end([&](int code) {
    summarise(timeline, report, options, counts, requests);
    const std::string json = report.json(code);
    if (options.json) writeWhole(STDOUT_FILENO, json.data(), json.size());
    if (!options.reportPath.empty() && !writeFileWhole(options.reportPath, json)) {
      std::fprintf(stderr, "zemcom-sim: cannot write the report to %s\n",
                   options.reportPath.c_str());
      return tools::kExitCannotWrite;
    }
    return code;
  });
  std::thread([&] { waitForStopSignal(timeline, report, end); }).detach();
  const Watchdog watchdog(timeline, report, options, counts, end);
  DrawingLoop drawing(timeline, report, options, requests, counts);
  drawing.run();
  // The requests under way still end (a request waits at most 5000 ms) and are judged.
  counts.ending.store(true);
  requests.stopAndJoin();
  const auto code = end.end(report.rulesBroken() > 0 ? tools::kExitPeerBrokeRule : tools::kExitOk);
  if (!code)
    for (;;) ::pause();  // the watchdog or a signal is ending the process
  return *code;
}

}  // namespace zemcom::sim
