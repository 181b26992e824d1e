// zemcom demo companion, built as tarvex.exe beside the demo host so that the library's own
// search finds it there. The host's library starts it with the single argument
// "Start_Silent_POI". It announces its window, draws its POIs on every frame the host hands
// over, shows the taps, green-state changes and positions that reach it, answers a POI tap
// with requests to the host, and ends when the host ends.
#include <signal.h>
#include <unistd.h>
#include <zemcom/zemcom.h>
#include <zemcom/zemcom_presence.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "companion_requests.h"
#include "demo_text.h"
#include "demo_world.h"
#include "latency.h"
#include "timeline.h"

namespace zemcom::demo {
namespace {

constexpr std::uint64_t kShowEveryFrame = 30;
constexpr std::size_t kPoiCount = sizeof kPois / sizeof kPois[0];

std::int64_t numberFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return *end == 0 && value > 0 ? value : 0;
}

// Ends the companion when its host is gone without a word: its process ended, it reports not
// running, or no turn came for a long time. A companion must never outlive its host.
class Watchdog {
 public:
  Watchdog(const Timeline& timeline, pid_t hostPid, const std::atomic<std::int64_t>& lastTurnNs)
      : timeline_(timeline), hostPid_(hostPid), lastTurnNs_(lastTurnNs) {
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
  static constexpr auto kLook = std::chrono::milliseconds(200);
  static constexpr int kLooksNotRunning = 15;  // 3 s
  static constexpr std::int64_t kLongestWithoutTurnNs = 20'000'000'000;

  void watch() {
    int looksNotRunning = 0;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kLook, [this] { return stop_; })) {
      if (hostPid_ > 0 && ::kill(hostPid_, 0) != 0 && errno == ESRCH) {
        leave("the host process " + std::to_string(hostPid_) + " is gone");
      }
      looksNotRunning = TARVEX_IsHXRunning_V01() != 0 ? 0 : looksNotRunning + 1;
      if (looksNotRunning >= kLooksNotRunning) leave("no host has been running for 3 s");
      if (monotonicNanoseconds() - lastTurnNs_.load() > kLongestWithoutTurnNs) {
        leave("no turn for 20 s");
      }
    }
  }

  [[noreturn]] void leave(const std::string& reason) {
    timeline_.event("watchdog: %s; the companion ends", reason.c_str());
    // The kernel withdraws the window announcement and drops every hold on the named objects.
    std::_Exit(3);
  }

  const Timeline& timeline_;
  pid_t hostPid_;
  const std::atomic<std::int64_t>& lastTurnNs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// The companion's one drawing thread: takes every turn the host gives and sees in each
// snapshot what is new since the last.
class DrawingLoop {
 public:
  DrawingLoop(const Timeline& timeline, RequestWorker& requests,
              std::atomic<std::int64_t>& lastTurnNs)
      : timeline_(timeline),
        requests_(requests),
        lastTurnNs_(lastTurnNs),
        overlay_(static_cast<std::size_t>(kScreenWidth) * kScreenHeight) {
    // Only what happens from now on is news.
    lastNotice_ =
        TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3)
            .noticeCounter;
    lastPosition_ = TARVEX_Get_GPS_V01(ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3);
  }

  // Returns once a snapshot shows that the host ended.
  void run();

  std::uint32_t framesReceived = 0;
  std::uint32_t framesMissing = 0;
  std::uint32_t firstFrame = 0;
  std::uint32_t lastFrame = 0;
  std::uint32_t turnsCutShort = 0;
  std::uint64_t markersDrawn = 0;
  std::uint32_t poiTaps = 0;
  std::uint32_t mapTaps = 0;
  std::uint32_t greenOn = 0;
  std::uint32_t greenOff = 0;
  std::uint32_t positions = 0;
  std::uint32_t turns = 0;

 private:
  void drawFrame(const StatusBlock& snapshot, std::int32_t counter);
  void drawMarker(MapPoint at);
  void showNotice(const StatusBlock& snapshot, std::int32_t counter);
  void showPoiTap(const StatusBlock& snapshot, std::int32_t counter);
  void showPosition(std::int32_t counter);

  const Timeline& timeline_;
  RequestWorker& requests_;
  std::atomic<std::int64_t>& lastTurnNs_;
  std::vector<std::uint16_t> overlay_;  // the companion's own layer over the host's map
  std::int32_t lastNotice_ = 0;
  PositionRecord lastPosition_{};
};

void DrawingLoop::run() {
  for (;;) {
    std::int32_t counter = 0;
    // Reports the previous drawing finished, then waits for the host's next turn.
    const StatusBlock snapshot = TARVEX_PaintFinishedGiveNext_V01(
        ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2, ZEM_PAINT_ACCESS_3, &counter);
    lastTurnNs_.store(monotonicNanoseconds());
    ++turns;
    if (snapshot.hostRunning == 0) {
      timeline_.event("turn for counter %d: the host ended (hostRunning 0); leaving", counter);
      return;
    }
    if (snapshot.hostPaintValue1 != lastFrame) drawFrame(snapshot, counter);
    if (snapshot.noticeCounter != lastNotice_) showNotice(snapshot, counter);
    showPosition(counter);
  }
}

void DrawingLoop::drawFrame(const StatusBlock& snapshot, std::int32_t counter) {
  const std::uint32_t frame = snapshot.hostPaintValue1;
  if (lastFrame != 0 && frame > lastFrame + 1) {
    framesMissing += frame - lastFrame - 1;
    timeline_.event("frames %u to %u never reached the companion", lastFrame + 1, frame - 1);
  }
  if (firstFrame == 0) firstFrame = frame;
  lastFrame = frame;
  ++framesReceived;

  const MapView view = fromMapInfo(snapshot.mapInfo);
  std::fill(overlay_.begin(), overlay_.end(), std::uint16_t{0});
  std::uint32_t drawn = 0;
  bool cutShort = false;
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
  markersDrawn += drawn;
  if (cutShort) ++turnsCutShort;
  if (worthShowing(framesReceived, kShowEveryFrame) || cutShort) {
    timeline_.event("turn for frame %u (counter %d): drew %u of %zu POIs%s", frame, counter, drawn,
                    kPoiCount, cutShort ? ", cut short: the host moved on" : "");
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
  lastNotice_ = snapshot.noticeCounter;
  switch (snapshot.clickCode) {
    case ZEM_CLICK_MAP_POSITION:
      ++mapTaps;
      timeline_.event("map tap arrived: bare map position at screen (%d,%d), code %u (counter %d)",
                      snapshot.clickX, snapshot.clickY, snapshot.clickCode, counter);
      break;
    case ZEM_CLICK_GREEN_ON:
    case ZEM_CLICK_GREEN_OFF: {
      const bool on = snapshot.clickCode == ZEM_CLICK_GREEN_ON;
      ++(on ? greenOn : greenOff);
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
  ++poiTaps;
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

  PoiTapJob job{};
  job.screen = MapPoint{snapshot.clickX, snapshot.clickY};
  job.view = view;
  // The target's name: "field 1, field 2".
  std::u16string name(reinterpret_cast<const char16_t*>(details.text2.text));
  name += u", ";
  name += reinterpret_cast<const char16_t*>(details.text4.text);
  copyText(job.name, 64, name.c_str());
  requests_.post(job);
}

// Positions wake the companion without a change of the counter; any turn may carry one.
void DrawingLoop::showPosition(std::int32_t counter) {
  const PositionRecord position =
      TARVEX_Get_GPS_V01(ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3);
  if (std::memcmp(&position, &lastPosition_, sizeof position) == 0) return;
  lastPosition_ = position;
  ++positions;
  timeline_.event(
      "position arrived (TARVEX_Get_GPS_V01): map (%d,%d), %u km/h, heading %u (counter %d)",
      static_cast<std::int32_t>(position.words[0]), static_cast<std::int32_t>(position.words[1]),
      position.words[2], position.words[3], counter);
}

std::string fileNameOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void printSummary(const Timeline& timeline, const DrawingLoop& drawing,
                  const RequestWorker& requests) {
  timeline.event(
      "summary: frames received %u (frame %u to %u, %u missing), %u turns cut short, %llu POI "
      "markers drawn",
      drawing.framesReceived, drawing.firstFrame, drawing.lastFrame, drawing.framesMissing,
      drawing.turnsCutShort, static_cast<unsigned long long>(drawing.markersDrawn));
  timeline.event(
      "summary: notices received: POI taps %u, map taps %u, green on %u, green off %u; "
      "positions %u",
      drawing.poiTaps, drawing.mapTaps, drawing.greenOn, drawing.greenOff, drawing.positions);
  timeline.event("summary: requests sent %u, answered %u, coordinate answers %u checked, %u wrong",
                 requests.sent, requests.answered, requests.answersChecked, requests.answersWrong);
  timeline.event(
      "summary: request round trip (PLUGIN_ call until the host's reply): p50 %.3f ms, p99 %.3f "
      "ms over %zu requests",
      requests.roundTrips().percentile(0.50), requests.roundTrips().percentile(0.99),
      requests.roundTrips().count());
}

int run(int argc, char** argv) {
  const std::int64_t hostEpoch = numberFromEnvironment(kEpochVariable);
  const Timeline timeline("companion", hostEpoch != 0 ? hostEpoch : monotonicNanoseconds());
  const auto hostPid = static_cast<pid_t>(numberFromEnvironment(kHostPidVariable));

  std::string arguments = argc > 1 ? "" : "(none)";
  for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? " \"" : "\"") + argv[i] + "\"";
  timeline.event("started as %s (pid %d) with %d argument(s): %s", fileNameOf(argv[0]).c_str(),
                 ::getpid(), argc - 1, arguments.c_str());

  const AnnouncedWindow window(kCompanionWindowTitle);
  if (window.announced()) {
    timeline.event("window \"Tarvex\" announced: a second launch sees the companion running");
  } else {
    timeline.event("could not announce the window \"Tarvex\": a second launch may start another");
  }
  PLUGIN_SetVersion(&kCompanionVersion);

  std::atomic<std::int64_t> lastTurnNs{monotonicNanoseconds()};
  const Watchdog watchdog(timeline, hostPid, lastTurnNs);
  RequestWorker requests(timeline);
  DrawingLoop drawing(timeline, requests, lastTurnNs);
  drawing.run();
  requests.stopAndJoin();
  printSummary(timeline, drawing, requests);
  return 0;
}

}  // namespace
}  // namespace zemcom::demo

int main(int argc, char** argv) { return zemcom::demo::run(argc, argv); }
