#include "host_sim.h"

#include <unistd.h>
#include <zemcom/zemcom.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/tool_exit_codes.h"
#include "host_commands.h"
#include "latency.h"
#include "report.h"
#include "sim_world.h"
#include "started_companions.h"
#include "text.h"
#include "timeline.h"

namespace zemcom::sim {
namespace {

using Clock = std::chrono::steady_clock;

// A frame gets a line of its own for the first three, then once a second at 30 frames/s.
constexpr std::uint64_t kShowEveryFrame = 30;
// The library's own limit for a companion's turn.
constexpr double kPaintTimeOutMs = 6000.0;
// Before host end, the companion's requests get this long without a new one to come to an end.
constexpr auto kQuietBeforeEnd = std::chrono::milliseconds(300);
// A companion that sent nothing for this long has stopped sending: the host ends without it.
constexpr auto kLongestWaitForCommand = std::chrono::seconds(6);

// The host reads the block through the companion's status query: to see whether the companion
// takes part, and to follow the change counter.
StatusBlock status() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
}

PositionRecord storedPosition() {
  return TARVEX_Get_GPS_V01(ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3);
}

bool misbehaves(const HostOptions& options, const char* fault) {
  return options.misbehave.count(fault) != 0;
}

// A second thread that paints each frame again as soon as the drawing thread has painted it:
// a host whose paint calls come from two threads at once (test-only).
class SecondPainter {
 public:
  SecondPainter() : thread_([this] { run(); }) {}
  SecondPainter(const SecondPainter&) = delete;
  SecondPainter& operator=(const SecondPainter&) = delete;
  ~SecondPainter() {
    post(std::nullopt);
    thread_.join();
  }
  void post(std::optional<PaintInfo> frame) {
    {
      const std::lock_guard lock(mutex_);
      pending_ = frame;
      stop_ = !frame;
      posted_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      PaintInfo frame{};
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return posted_; });
        posted_ = false;
        if (stop_) return;
        frame = *pending_;
      }
      HX_StartExternalPaintNow_V01(&frame);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<PaintInfo> pending_;
  bool posted_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class DrawingLoop {
 public:
  DrawingLoop(const Timeline& timeline, Report& report, const HostOptions& options,
              std::atomic<std::uint32_t>& currentFrame, PaintTurnState& turn,
              StartedCompanions& companions)
      : timeline_(timeline),
        report_(report),
        options_(options),
        currentFrame_(currentFrame),
        turn_(turn),
        companions_(companions),
        paintTurns_(options.frames) {}

  // Returns false when the script ends the host here without HX_Exit_V01.
  bool run();

  std::uint32_t handedOver = 0;
  std::uint32_t withoutCompanion = 0;
  std::uint32_t notPublished = 0;
  std::uint32_t timedOut = 0;
  std::uint32_t slowTurns = 0;
  std::uint32_t taps = 0;
  std::uint32_t greenChanges = 0;
  std::uint32_t positionsStored = 0;
  std::uint32_t positionsDropped = 0;
  [[nodiscard]] const LatencySamples& paintTurns() const { return paintTurns_; }

 private:
  void paint(std::uint32_t frame);
  void finishTurnForTheCompanion();
  void judgeTurn(std::uint32_t frame, const StatusBlock& before, const StatusBlock& after,
                 double turnMs);
  bool perform(const HostStep& step, std::uint32_t frame);
  void tap(const HostStep& step, const MapView& view);
  void sendPosition(std::uint32_t frame);

  const Timeline& timeline_;
  Report& report_;
  const HostOptions& options_;
  std::atomic<std::uint32_t>& currentFrame_;
  PaintTurnState& turn_;
  StartedCompanions& companions_;
  LatencySamples paintTurns_;
  std::optional<SecondPainter> secondPainter_;
  bool lastFrameHandedOver_ = false;
  bool noWindowReported_ = false;
  bool wrongWordSeen_ = false;
  // A position that the library dropped, sent again after the next frame.
  std::optional<HostStep> pendingPosition_;
};

bool DrawingLoop::run() {
  if (misbehaves(options_, "paint-from-two-threads")) secondPainter_.emplace();
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options_.framesPerSecond));
  const auto start = Clock::now();
  const std::vector<HostStep>& steps = options_.script.steps;
  std::size_t next = 0;
  for (std::uint32_t frame = 1; frame <= options_.frames; ++frame) {
    std::this_thread::sleep_until(start + (frame - 1) * period);
    paint(frame);
    if (pendingPosition_) {
      const HostStep again = *pendingPosition_;
      pendingPosition_.reset();
      perform(again, frame);
    }
    while (next < steps.size() && steps[next].afterFrame == frame) {
      if (!perform(steps[next++], frame)) return false;
    }
  }
  return true;
}

void DrawingLoop::paint(std::uint32_t frame) {
  const MapView view = viewOfFrame(frame, options_.framesPerSecond);
  PaintInfo info{};
  info.hostPaintValue1 = frame;
  info.mapInfo = toMapInfo(view);
  info.hostPaintValue2 = static_cast<std::uint32_t>(options_.framesPerSecond);
  info.hostPaintFlag = 1;

  const StatusBlock before = status();
  const bool companionWaiting = before.companionWaiting != 0;
  if (misbehaves(options_, "finish-turns-for-the-companion") && frame % 5 == 0 && frame <= 40) {
    finishTurnForTheCompanion();
  }
  if (companionWaiting) turn_.begin();
  const std::int64_t startNs = monotonicNanoseconds();
  HX_StartExternalPaintNow_V01(&info);
  const double turnMs = millisecondsBetween(startNs, monotonicNanoseconds());
  if (companionWaiting) turn_.end();
  currentFrame_.store(frame);
  if (secondPainter_) secondPainter_->post(info);
  judgeTurn(frame, before, status(), turnMs);
}

// A host thread that reports the companion's turn finished while the companion still draws
// (test-only): the host's paint call returns early, and its next frame comes during the turn.
// The thread then waits inside the library for a wake-up that may never come; the process ends
// with it there.
void DrawingLoop::finishTurnForTheCompanion() {
  std::thread([this] {
    while (!turn_.open()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::int32_t counter = 0;
    TARVEX_PaintFinishedGiveNext_V01(ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2, ZEM_PAINT_ACCESS_3,
                                     &counter);
  }).detach();
}

void DrawingLoop::judgeTurn(std::uint32_t frame, const StatusBlock& before,
                            const StatusBlock& after, double turnMs) {
  lastFrameHandedOver_ = false;
  // Only a companion's paint call with a wrong access word ever lowers the shared counter (to
  // 152, when it was above 200); every other change raises it.
  if (after.changeCounter < before.changeCounter && !wrongWordSeen_) {
    wrongWordSeen_ = true;
    report_.ruleBroken(
        "wrong-access-word",
        "the change counter fell from %d to %d during frame %u: a companion called "
        "TARVEX_PaintFinishedGiveNext_V01 with a wrong access word; it now works on a private "
        "copy of the block and sees nothing more of the host",
        before.changeCounter, after.changeCounter, frame);
  }
  const bool show = worthShowing(frame, kShowEveryFrame) || frame == options_.frames;
  if (before.companionWaiting == 0) {
    ++withoutCompanion;
    timeline_.event("frame %u drawn without the companion: it was not waiting for a turn", frame);
    return;
  }
  if (after.changeCounter == before.changeCounter && turnMs < kPaintTimeOutMs) {
    // Nothing raised the counter: the paint call did not get the list lock within its 15 ms.
    ++notPublished;
    report_.note("frame-not-published",
                 "frame %u never reached the block: the list lock stayed busy for 15 ms (a tap "
                 "starting the companion, or a paint call from another thread)",
                 frame);
    return;
  }
  // Only a paint call that waited in vain clears companionWaiting; a companion that called
  // again at once may have set it already, so the call's length tells as well.
  if (after.companionWaiting == 0 || turnMs >= kPaintTimeOutMs) {
    ++timedOut;
    report_.ruleBroken("turn-timed-out",
                       "frame %u: the companion did not finish its turn within 6000 ms (the paint "
                       "call took %.0f ms); the library stops waiting for it until it calls again",
                       frame, turnMs);
    return;
  }
  ++handedOver;
  lastFrameHandedOver_ = true;
  paintTurns_.add(turnMs);
  if (turnMs > options_.turnLimitMs) {
    ++slowTurns;
    report_.ruleBroken(
        "slow-turn", "frame %u: the companion's turn took %.1f ms, more than the limit of %.0f ms",
        frame, turnMs, options_.turnLimitMs);
  } else if (show) {
    timeline_.event("frame %u handed over, companion done after %.3f ms (counter %d)", frame,
                    turnMs, after.changeCounter);
  }
}

bool DrawingLoop::perform(const HostStep& step, std::uint32_t frame) {
  const MapView view = viewOfFrame(frame, options_.framesPerSecond);
  switch (step.action) {
    case HostAction::poiTap:
    case HostAction::mapTap:
      tap(step, view);
      break;
    case HostAction::greenOn:
    case HostAction::greenOff: {
      const bool on = step.action == HostAction::greenOn;
      HX_ShowGreenState(on ? 1 : 0);
      ++greenChanges;
      timeline_.event("green state %s sent, code %u (counter %d)", on ? "on" : "off",
                      on ? ZEM_CLICK_GREEN_ON : ZEM_CLICK_GREEN_OFF, status().changeCounter);
      break;
    }
    case HostAction::position:
      pendingPosition_.reset();
      if (!step.position) {
        sendPosition(frame);
        break;
      }
      HX_SetPosition(*step.position);
      if (const PositionRecord stored = storedPosition();
          std::memcmp(&*step.position, &stored, sizeof stored) == 0) {
        ++positionsStored;
        timeline_.event("position sent: the script's five words (counter %d)",
                        status().changeCounter);
      } else {
        ++positionsDropped;
        timeline_.event(
            "the script's position was dropped by the library%s",
            options_.script.resendDroppedPositions ? "; sent again after the next frame" : "");
        if (options_.script.resendDroppedPositions) pendingPosition_ = step;
      }
      break;
    case HostAction::crash:
      timeline_.event("the script ends the host here, after frame %u, without HX_Exit_V01", frame);
      return false;
  }
  return true;
}

// A tap runs the library's launcher, which starts a companion when it finds no window of one
// and no companion takes part. One that it starts while the companion has just taken its turn
// shows that a second companion runs. A companion that takes its turns without a window of one
// of the three titles breaks the rule too: a library that goes by windows alone, as the original
// platform's did, would start a second companion at this tap.
void DrawingLoop::tap(const HostStep& step, const MapView& view) {
  if (lastFrameHandedOver_ && !noWindowReported_ && !companionWindowShown()) {
    noWindowReported_ = true;
    report_.ruleBroken("no-window",
                       "the companion takes its turns but announced no window titled Tarvex, "
                       "Kelvo or Sorvane: a library that goes by windows alone would take it for "
                       "not running and start another one at this tap");
  }
  const auto before = companions_.look();
  ClickRecord record{};
  MapPoint screen{};
  if (step.action == HostAction::poiTap) {
    screen = step.x ? MapPoint{*step.x, *step.y} : toScreen(view, kPois[0].world);
    record.clickCode = step.code;
    copyText(record.clickText, ZEM_TEXT_UNITS, step.text.c_str());
    HX_Notify_Click_V02(&record, &screen.x, &screen.y);
    timeline_.event("POI tap sent: code %u at screen (%d,%d), text \"%s\" (counter %d)",
                    record.clickCode, screen.x, screen.y,
                    toUtf8(record.clickText, ZEM_TEXT_UNITS).c_str(), status().changeCounter);
  } else {
    screen = MapPoint{*step.x, *step.y};
    HX_Notify_Click_POS_V02(screen.x, screen.y);
    timeline_.event("map tap sent: bare map position at screen (%d,%d), code %u (counter %d)",
                    screen.x, screen.y, ZEM_CLICK_MAP_POSITION, status().changeCounter);
  }
  ++taps;
  for (const pid_t pid : companions_.look()) {
    if (before.count(pid) != 0 || !lastFrameHandedOver_) continue;
    report_.ruleBroken(
        "no-window",
        "the tap started another companion (pid %d), though a companion had just taken its "
        "turn",
        static_cast<int>(pid));
  }
}

// The vehicle's position in this frame. The library drops a position while its list lock is
// busy or a notice has not yet been followed by a frame; the host then sends a fresh one after
// the next frame, as a real host's next fix would (unless the script says to lose it).
void DrawingLoop::sendPosition(std::uint32_t frame) {
  const MapView view = viewOfFrame(frame, options_.framesPerSecond);
  const auto kmh = static_cast<std::uint32_t>(std::lround(kSpeedMetresPerSecond * 3.6));
  const PositionRecord position = toPositionRecord(view.center, kmh, 90);
  HX_SetPosition(position);
  const PositionRecord stored = storedPosition();
  if (std::memcmp(&stored, &position, sizeof position) != 0) {
    ++positionsDropped;
    if (options_.script.resendDroppedPositions) {
      pendingPosition_ = HostStep{};
      timeline_.event("position at map (%d,%d) dropped by the library; sent again after frame %u",
                      view.center.x, view.center.y, frame + 1);
    } else {
      timeline_.event("position at map (%d,%d) dropped by the library; not sent again",
                      view.center.x, view.center.y);
    }
    return;
  }
  ++positionsStored;
  timeline_.event("position sent: map (%d,%d), %u km/h, heading %u (counter %d)", view.center.x,
                  view.center.y, kmh, 90u, status().changeCounter);
}

std::string objectsDirectory() {
  if (const char* objects = std::getenv("ZEMCOM_OBJECTS_DIR");
      objects != nullptr && *objects != 0) {
    return objects;
  }
  // Without ZEMCOM_OBJECTS_DIR the library applies its location rule (.zemcom in the home
  // folder); zemcom-inspect names the folder it chose.
  return "the objects directory of your user (zemcom-inspect shows which)";
}

bool waitForCompanion(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  while (status().companionWaiting == 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Lets the companion's requests come to an end: returns once `expected` commands are answered,
// or, without a count, once no command came for a while. Either way a companion that stopped
// sending (gone, or stuck) ends the wait when no command came for the longest wait.
void waitForCompanionCommands(const CommandServer& commands,
                              std::optional<std::uint32_t> expected) {
  const auto since = [&commands] {
    return std::chrono::nanoseconds(monotonicNanoseconds() - commands.lastCommandNs());
  };
  const auto startedNs = monotonicNanoseconds();
  while (true) {
    if (expected) {
      if (commands.answeredSoFar() >= *expected) return;
    } else if (since() >= kQuietBeforeEnd) {
      return;
    }
    const auto idleNs = std::chrono::nanoseconds(monotonicNanoseconds() -
                                                 std::max(startedNs, commands.lastCommandNs()));
    if (idleNs >= kLongestWaitForCommand) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Leaves the host's values in the environment before any thread runs; a companion that the
// library starts inherits them. Options already there for the companion come after the host's,
// so that they win.
void leaveValuesForCompanion(std::int64_t epoch) {
  ::setenv(kEpochVariable, std::to_string(epoch).c_str(), 1);
  ::setenv(kHostPidVariable, std::to_string(::getpid()).c_str(), 1);
  std::string options = "--sim-host";
  if (const char* given = std::getenv(kCompanionOptionsVariable); given != nullptr) {
    options += std::string(" ") + given;
  }
  ::setenv(kCompanionOptionsVariable, options.c_str(), 1);
}

// How the companions that the library started ended: their exit status, which a host that
// starts a companion would otherwise never learn. True when one of them found that the host
// broke a rule.
bool reportCompanionEnds(const Timeline& timeline, Report& report, StartedCompanions& companions,
                         double waitS) {
  bool faultFound = false;
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(waitS));
  for (const auto& [pid, status] : companions.awaitEnds(wait)) {
    if (!status) {
      report.note("companion-still-running",
                  "the companion (pid %d) that the library started still runs %.0f s after host "
                  "end",
                  static_cast<int>(pid), waitS);
      continue;
    }
    timeline.event(
        "the companion (pid %d) that the library started ended with exit status %d%s",
        static_cast<int>(pid), *status,
        *status == tools::kExitPeerBrokeRule ? ": it found that the host broke a rule" : "");
    report.count("companionExitStatus", *status);
    faultFound = faultFound || *status == tools::kExitPeerBrokeRule;
  }
  return faultFound;
}

void summarise(const Timeline& timeline, Report& report, const HostOptions& options,
               const DrawingLoop& drawing, const CommandServer* commands,
               std::size_t companionsStarted) {
  timeline.event("summary: frames handed over %u of %u (%u without the companion, %u timed out)",
                 drawing.handedOver, options.frames, drawing.withoutCompanion, drawing.timedOut);
  timeline.event(
      "summary: paint turn (HX_StartExternalPaintNow_V01 call, companion drawing included): "
      "p50 %.3f ms, p99 %.3f ms over %zu frames",
      drawing.paintTurns().percentile(0.50), drawing.paintTurns().percentile(0.99),
      drawing.paintTurns().count());
  timeline.event(
      "summary: notices sent: taps %u, green-state changes %u; positions stored %u, "
      "dropped %u",
      drawing.taps, drawing.greenChanges, drawing.positionsStored, drawing.positionsDropped);
  report.count("frames", options.frames);
  report.count("framesHandedOver", drawing.handedOver);
  report.count("framesWithoutCompanion", drawing.withoutCompanion);
  report.count("framesNotPublished", drawing.notPublished);
  report.count("turnsTimedOut", drawing.timedOut);
  report.count("turnsSlow", drawing.slowTurns);
  report.count("paintTurnP50Ms", drawing.paintTurns().percentile(0.50));
  report.count("paintTurnP99Ms", drawing.paintTurns().percentile(0.99));
  report.count("taps", drawing.taps);
  report.count("greenChanges", drawing.greenChanges);
  report.count("positionsStored", drawing.positionsStored);
  report.count("positionsDropped", drawing.positionsDropped);
  report.count("companionsStarted", static_cast<double>(companionsStarted));
  if (commands != nullptr) {
    timeline.event(
        "summary: commands answered %u (PLUGIN_Target_Add %u, PLUGIN_GetCoordinates %u, "
        "PLUGIN_Route_Calculate %u)",
        commands->answered(), commands->answeredWithCode(ZEM_CMD_TARGET_ADD),
        commands->answeredWithCode(ZEM_CMD_GET_COORDINATES),
        commands->answeredWithCode(ZEM_CMD_ROUTE_CALCULATE));
    timeline.event(
        "summary: command handling in the host (arrival to reply ready): p50 %.1f us, p99 %.1f "
        "us; the companion's summary gives the whole round trip",
        commands->handling().percentile(0.50) * 1000.0,
        commands->handling().percentile(0.99) * 1000.0);
    report.count("commandsAnswered", commands->answered());
    report.count("commandHandlingP50Ms", commands->handling().percentile(0.50));
    report.count("commandHandlingP99Ms", commands->handling().percentile(0.99));
  }
  report.printSummary();
}

// Prints or writes the report; the exit code, which a report that cannot be written changes.
int finish(const Report& report, const HostOptions& options, int exitCode) {
  const std::string json = report.json(exitCode);
  if (options.json) writeWhole(STDOUT_FILENO, json.data(), json.size());
  if (!options.reportPath.empty() && !writeFileWhole(options.reportPath, json)) {
    std::fprintf(stderr, "zemcom-sim: cannot write the report to %s\n", options.reportPath.c_str());
    return tools::kExitCannotWrite;
  }
  return exitCode;
}

}  // namespace

int runHost(const HostOptions& options) {
  const std::int64_t epoch = monotonicNanoseconds();
  leaveValuesForCompanion(epoch);
  const Timeline timeline("host", epoch, options.json ? STDERR_FILENO : STDOUT_FILENO);
  Report report(timeline, "host");

  // An inert library reports module version 0 and would wait for a companion that never comes.
  if (DLL_GetVersion().moduleVersion == 0) {
    std::fprintf(stderr,
                 "zemcom-sim: the library is inert: its objects in %s cannot be used; run with "
                 "ZEMCOM_DEBUG=1 to see why\n",
                 objectsDirectory().c_str());
    return tools::kExitUnusableObjects;
  }
  if (status().hostRunning != 0) {
    std::fprintf(stderr,
                 "zemcom-sim: another host runs with the objects in %s; end it first, or run in "
                 "a runtime directory of its own (scripts/demo.sh does)\n",
                 objectsDirectory().c_str());
    return tools::kExitHostRunning;
  }
  StartedCompanions companions;
  if (!companions.watch()) {
    timeline.event(
        "cannot become the subreaper of the companions the library starts: a "
        "companion without a window goes unseen");
  }
  timeline.event("sim host (pid %d): %u frames at %.0f frames/s; objects in %s", ::getpid(),
                 options.frames, options.framesPerSecond, objectsDirectory().c_str());

  HX_SetVersion(&kHostVersion);
  timeline.event("HX_Init_V01: host running; the library looks for tarvex.exe and starts it");
  HX_Init_V01();

  std::atomic<std::uint32_t> currentFrame{0};
  PaintTurnState turn;
  std::optional<CommandServer> commands;
  if (!misbehaves(options, "no-command-thread")) {
    commands.emplace(timeline, report, options.script, options.framesPerSecond, options.turnLimitMs,
                     currentFrame, turn);
    commands->start();
  }
  const bool companionCame = waitForCompanion(options.companionWaitS);
  // Seen while it runs, so that its end can be told later.
  companions.look();
  if (companionCame) {
    const VersionTriple versions = DLL_GetVersion();
    timeline.event(
        "companion takes part: it waits for its first turn (versions: library %u, companion %u, "
        "host %u)",
        versions.moduleVersion, versions.companionVersion, versions.hostVersion);
  } else {
    timeline.event(
        "no companion took part within %.0f s: is tarvex.exe beside zemcom-sim, or "
        "did you start yours?",
        options.companionWaitS);
  }

  DrawingLoop drawing(timeline, report, options, currentFrame, turn, companions);
  bool exits = true;
  if (companionCame) {
    std::thread drawingThread([&drawing, &exits] { exits = drawing.run(); });
    drawingThread.join();
    if (commands && exits) waitForCompanionCommands(*commands, options.commandsBeforeEnd);
  }
  const std::size_t started = companions.look().size();
  if (!exits) {
    // As a crash would: no HX_Exit_V01, hostRunning stays 1 in the block.
    summarise(timeline, report, options, drawing, nullptr, started);
    std::_Exit(finish(report, options,
                      report.rulesBroken() > 0 ? tools::kExitPeerBrokeRule : tools::kExitOk));
  }

  if (commands) commands->prepareForHostEnd();
  timeline.event("HX_Exit_V01: host going down");
  const std::int64_t exitStart = monotonicNanoseconds();
  HX_Exit_V01();
  timeline.event("HX_Exit_V01 returned after %.0f ms",
                 millisecondsBetween(exitStart, monotonicNanoseconds()));
  if (commands) commands->join();
  const bool companionFoundFault =
      reportCompanionEnds(timeline, report, companions, options.companionEndWaitS);

  summarise(timeline, report, options, drawing, commands ? &*commands : nullptr, started);
  const bool faultFound =
      report.rulesBroken() > 0 || (options.companionVerdictCounts && companionFoundFault);
  const int code = !companionCame ? tools::kExitNoPeer
                   : faultFound   ? tools::kExitPeerBrokeRule
                                  : tools::kExitOk;
  const int exitCode = finish(report, options, code);
  // A thread of the host's own that is still inside the library (a test's fault) must not meet
  // the library's unload.
  if (misbehaves(options, "finish-turns-for-the-companion")) std::_Exit(exitCode);
  return exitCode;
}

}  // namespace zemcom::sim
