// zemcom demo host: a small navigation host over the library. It calls HX_Init_V01, which makes
// the library find the demo companion (built as tarvex.exe beside this program) and start it;
// then it draws frames at a steady rate and hands each to the companion, reports taps, a
// green-state change and positions, serves the companion's commands, and ends with HX_Exit_V01.
// Both sides print a timeline of what crossed; at the end each prints what it counted and
// measured.
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo_text.h"
#include "demo_world.h"
#include "host_commands.h"
#include "host_script.h"
#include "latency.h"
#include "timeline.h"
#include "tool_exit_codes.h"

namespace zemcom::demo {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::uint32_t frames = 150;
  double framesPerSecond = 30.0;
};

// A frame gets a line of its own for the first three, then once a second at 30 frames/s.
constexpr std::uint64_t kShowEveryFrame = 30;
// The library's own limit for a companion's drawing; a paint call that takes this long means
// the companion did not finish its turn.
constexpr double kPaintTimeOutMs = 6000.0;
constexpr auto kCompanionDeadline = std::chrono::seconds(10);
// Before host end, the companion's requests get this long without a new one to come to an end.
constexpr auto kQuietBeforeEnd = std::chrono::milliseconds(300);
constexpr auto kLongestWaitForQuiet = std::chrono::seconds(6);

// Exit codes, as the other tools give them where they mean the same; --help lists them.
using tools::kExitOk;
using tools::kExitUnusableObjects;
using tools::kExitUsage;
constexpr int kExitIncomplete = 1;    // the demo ran, but not everything crossed
constexpr int kExitHostRunning = 75;  // sysexits' EX_TEMPFAIL: another host runs there

constexpr const char* kFooter = R"(Exit status:
  0   every frame was handed over to the companion, and both sides ended
  1   the demo ran, but the companion did not take part or not every frame crossed
  3   the library is inert: its objects directory cannot be used (a symlink, owned by another
      user, or open to others) or its objects cannot be opened; ZEMCOM_DEBUG=1 tells why
  64  the command line is not valid
  75  another host runs with the same objects directory; end it first, or run the demo in a
      runtime directory of its own (scripts/demo.sh does unless told --user-runtime-dir)

Environment:
  XDG_RUNTIME_DIR  where the library keeps its objects ($XDG_RUNTIME_DIR/zemcom), as for
                   zemcom-inspect, which can watch the demo when it runs with the same value
)";

// The host reads the block through the companion's status query: to see whether the companion
// takes part, and to show the change counter in its lines.
StatusBlock status() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
}

std::int32_t currentCounter() { return status().changeCounter; }

PositionRecord storedPosition() {
  return TARVEX_Get_GPS_V01(ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3);
}

class DrawingLoop {
 public:
  DrawingLoop(const Timeline& timeline, const Options& options,
              std::atomic<std::uint32_t>& currentFrame)
      : timeline_(timeline),
        options_(options),
        currentFrame_(currentFrame),
        script_(scriptFor(options.frames)),
        paintTurns_(options.frames) {}

  void run();

  std::uint32_t handedOver = 0;
  std::uint32_t withoutCompanion = 0;
  std::uint32_t timedOut = 0;
  std::uint32_t taps = 0;
  std::uint32_t greenChanges = 0;
  std::uint32_t positionsStored = 0;
  std::uint32_t positionsDropped = 0;
  [[nodiscard]] const LatencySamples& paintTurns() const { return paintTurns_; }

 private:
  void paint(std::uint32_t frame);
  void perform(HostAction action, std::uint32_t frame);
  void tapPoi(const MapView& view);
  void sendPosition(std::uint32_t frame);

  const Timeline& timeline_;
  const Options& options_;
  std::atomic<std::uint32_t>& currentFrame_;
  std::vector<ScriptStep> script_;
  LatencySamples paintTurns_;
  // A position that the library dropped, sent again after the next frame.
  std::optional<std::uint32_t> positionPendingSince_;
};

void DrawingLoop::run() {
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options_.framesPerSecond));
  const auto start = Clock::now();
  std::size_t nextStep = 0;
  for (std::uint32_t frame = 1; frame <= options_.frames; ++frame) {
    std::this_thread::sleep_until(start + (frame - 1) * period);
    paint(frame);
    if (positionPendingSince_) sendPosition(frame);
    while (nextStep < script_.size() && script_[nextStep].afterFrame == frame) {
      perform(script_[nextStep++].action, frame);
    }
  }
}

void DrawingLoop::paint(std::uint32_t frame) {
  const MapView view = viewOfFrame(frame, options_.framesPerSecond);
  PaintInfo info{};
  info.hostPaintValue1 = frame;
  info.mapInfo = toMapInfo(view);
  info.hostPaintValue2 = static_cast<std::uint32_t>(options_.framesPerSecond);
  info.hostPaintFlag = 1;

  const bool companionWaiting = status().companionWaiting != 0;
  const std::int64_t before = monotonicNanoseconds();
  HX_StartExternalPaintNow_V01(&info);
  const double turnMs = millisecondsBetween(before, monotonicNanoseconds());
  currentFrame_.store(frame);

  const bool show = worthShowing(frame, kShowEveryFrame) || frame == options_.frames;
  if (!companionWaiting) {
    ++withoutCompanion;
    timeline_.event("frame %u drawn without the companion: it was not waiting for a turn", frame);
  } else if (turnMs >= kPaintTimeOutMs) {
    ++timedOut;
    timeline_.event("frame %u: the companion did not finish within %.0f ms", frame, turnMs);
  } else {
    ++handedOver;
    paintTurns_.add(turnMs);
    if (show) {
      timeline_.event("frame %u handed over, companion done after %.3f ms (counter %d)", frame,
                      turnMs, currentCounter());
    }
  }
}

void DrawingLoop::perform(HostAction action, std::uint32_t frame) {
  const MapView view = viewOfFrame(frame, options_.framesPerSecond);
  switch (action) {
    case HostAction::poiTap:
      tapPoi(view);
      break;
    case HostAction::mapTap: {
      const MapPoint screen{120, 200};
      HX_Notify_Click_POS_V02(screen.x, screen.y);
      ++taps;
      timeline_.event("map tap sent: bare map position at screen (%d,%d), code %u (counter %d)",
                      screen.x, screen.y, ZEM_CLICK_MAP_POSITION, currentCounter());
      break;
    }
    case HostAction::greenOn:
    case HostAction::greenOff: {
      const bool on = action == HostAction::greenOn;
      HX_ShowGreenState(on ? 1 : 0);
      ++greenChanges;
      timeline_.event("green state %s sent, code %u (counter %d)", on ? "on" : "off",
                      on ? ZEM_CLICK_GREEN_ON : ZEM_CLICK_GREEN_OFF, currentCounter());
      break;
    }
    case HostAction::position:
      positionPendingSince_ = frame;
      sendPosition(frame);
      break;
  }
}

void DrawingLoop::tapPoi(const MapView& view) {
  const MapPoint screen = toScreen(view, kPois[0].world);
  ClickRecord record{};
  record.clickCode = kPoiClickCode;
  copyText(record.clickText, ZEM_TEXT_UNITS, kTappedPoiText);
  HX_Notify_Click_V02(&record, &screen.x, &screen.y);
  ++taps;
  timeline_.event("POI tap sent: code %u at screen (%d,%d), text \"%s\" (counter %d)",
                  record.clickCode, screen.x, screen.y,
                  toUtf8(record.clickText, ZEM_TEXT_UNITS).c_str(), currentCounter());
}

// The vehicle's position in this frame. The library drops a position while its list lock is
// busy or a notice has not yet been followed by a frame; the host then sends a fresh one after
// the next frame, as a real host's next fix would.
void DrawingLoop::sendPosition(std::uint32_t frame) {
  const MapView view = viewOfFrame(frame, options_.framesPerSecond);
  const auto kmh = static_cast<std::uint32_t>(std::lround(kSpeedMetresPerSecond * 3.6));
  const PositionRecord position = toPositionRecord(view.center, kmh, 90);
  HX_SetPosition(position);
  const PositionRecord stored = storedPosition();
  if (std::memcmp(&stored, &position, sizeof position) != 0) {
    ++positionsDropped;
    timeline_.event("position at map (%d,%d) dropped by the library; sent again after frame %u",
                    view.center.x, view.center.y, frame + 1);
    return;
  }
  positionPendingSince_.reset();
  ++positionsStored;
  timeline_.event("position sent: map (%d,%d), %u km/h, heading %u (counter %d)", view.center.x,
                  view.center.y, kmh, 90u, currentCounter());
}

std::string objectsDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0) {
    return std::string(runtime) + "/zemcom";
  }
  // Without XDG_RUNTIME_DIR the library applies its location rule (/run/user/<uid>, else the
  // home folder); zemcom-inspect names the folder it chose.
  return "the objects directory of your user (zemcom-inspect shows which)";
}

bool waitForCompanion() {
  const auto deadline = Clock::now() + kCompanionDeadline;
  while (status().companionWaiting == 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Lets the companion's requests come to an end: returns once no command came for a while.
void waitForQuietCommands(const CommandServer& commands) {
  const auto giveUp = Clock::now() + kLongestWaitForQuiet;
  const auto quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(kQuietBeforeEnd).count();
  while (Clock::now() < giveUp) {
    const std::int64_t last = commands.lastCommandNs();
    if (monotonicNanoseconds() - last >= quiet) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void printSummary(const Timeline& timeline, const Options& options, const DrawingLoop& drawing,
                  const CommandServer& commands) {
  timeline.event("summary: frames handed over %u of %u (%u without the companion, %u timed out)",
                 drawing.handedOver, options.frames, drawing.withoutCompanion, drawing.timedOut);
  timeline.event(
      "summary: paint turn (HX_StartExternalPaintNow_V01 call, companion drawing included): "
      "p50 %.3f ms, p99 %.3f ms over %zu frames",
      drawing.paintTurns().percentile(0.50), drawing.paintTurns().percentile(0.99),
      drawing.paintTurns().count());
  timeline.event("summary: notices sent: taps %u, green-state changes %u; positions stored %u",
                 drawing.taps, drawing.greenChanges, drawing.positionsStored);
  timeline.event(
      "summary: commands answered %u (PLUGIN_Target_Add %u, PLUGIN_GetCoordinates %u, "
      "PLUGIN_Route_Calculate %u)",
      commands.answered(), commands.answeredWithCode(ZEM_CMD_TARGET_ADD),
      commands.answeredWithCode(ZEM_CMD_GET_COORDINATES),
      commands.answeredWithCode(ZEM_CMD_ROUTE_CALCULATE));
  timeline.event(
      "summary: command handling in the host (arrival to reply ready): p50 %.1f us, p99 %.1f us; "
      "the companion's summary gives the whole round trip",
      commands.handling().percentile(0.50) * 1000.0, commands.handling().percentile(0.99) * 1000.0);
}

int run(const Options& options) {
  // Left in the environment before any thread runs; the started companion inherits it.
  const std::int64_t epoch = monotonicNanoseconds();
  ::setenv(kEpochVariable, std::to_string(epoch).c_str(), 1);
  ::setenv(kHostPidVariable, std::to_string(::getpid()).c_str(), 1);
  const Timeline timeline("host", epoch);

  // An inert library reports module version 0 and would wait for a companion that never comes.
  if (DLL_GetVersion().moduleVersion == 0) {
    std::fprintf(stderr,
                 "demo_host: the library is inert: its objects in %s cannot be used; run with "
                 "ZEMCOM_DEBUG=1 to see why\n",
                 objectsDirectory().c_str());
    return kExitUnusableObjects;
  }
  if (status().hostRunning != 0) {
    std::fprintf(stderr,
                 "demo_host: another host runs with the objects in %s; end it first, or run the "
                 "demo in a runtime directory of its own (scripts/demo.sh does)\n",
                 objectsDirectory().c_str());
    return kExitHostRunning;
  }
  timeline.event("demo host (pid %d): %u frames at %.0f frames/s; objects in %s", ::getpid(),
                 options.frames, options.framesPerSecond, objectsDirectory().c_str());

  HX_SetVersion(&kHostVersion);
  timeline.event("HX_Init_V01: host running; the library looks for tarvex.exe and starts it");
  HX_Init_V01();

  std::atomic<std::uint32_t> currentFrame{0};
  CommandServer commands(timeline, options.framesPerSecond, currentFrame);
  commands.start();

  const bool companionCame = waitForCompanion();
  if (companionCame) {
    const VersionTriple versions = DLL_GetVersion();
    timeline.event(
        "companion takes part: it waits for its first turn (versions: library %u, companion %u, "
        "host %u)",
        versions.moduleVersion, versions.companionVersion, versions.hostVersion);
  } else {
    timeline.event("no companion took part within 10 s: is tarvex.exe beside demo_host?");
  }

  DrawingLoop drawing(timeline, options, currentFrame);
  if (companionCame) {
    std::thread drawingThread([&drawing] { drawing.run(); });
    drawingThread.join();
    waitForQuietCommands(commands);
  }

  commands.prepareForHostEnd();
  timeline.event("HX_Exit_V01: host going down");
  const std::int64_t exitStart = monotonicNanoseconds();
  HX_Exit_V01();
  timeline.event("HX_Exit_V01 returned after %.0f ms",
                 millisecondsBetween(exitStart, monotonicNanoseconds()));
  commands.join();

  printSummary(timeline, options, drawing, commands);
  return companionCame && drawing.handedOver == options.frames ? kExitOk : kExitIncomplete;
}

}  // namespace
}  // namespace zemcom::demo

int main(int argc, char** argv) {
  zemcom::demo::Options options;
  CLI::App app{
      "zemcom demo host: starts the demo companion through the library, hands it frames, taps "
      "and positions, serves its commands, and prints what crossed."};
  app.add_option("--frames", options.frames, "frames to draw")
      ->check(CLI::Range(zemcom::demo::kMinimumFrames, 1000000u))
      ->capture_default_str();
  app.add_option("--fps", options.framesPerSecond, "frames per second")
      ->check(CLI::Range(1.0, 240.0))
      ->capture_default_str();
  app.footer(zemcom::demo::kFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help is a "parse error" that exits 0; every other one is a usage error.
    return app.exit(error) == 0 ? zemcom::demo::kExitOk : zemcom::demo::kExitUsage;
  }
  return zemcom::demo::run(options);
}
