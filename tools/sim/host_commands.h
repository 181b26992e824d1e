// The sim host's command thread: serves the companion's requests through HX_CommandHandler,
// answers each as the script says (result, delay, coordinates) or as the sim's map gives it,
// and keeps count of what it answered.
//
// It also tells a request sent from the companion's drawing thread during a paint turn: such a
// request arrives while the host's paint call waits for that turn, and the turn cannot end
// before the request has its reply. So a request that arrives during a turn is held until the
// turn ends (at most a second). A turn that ends meanwhile was drawn by another thread; one
// that ends only right after the reply was waiting for it.
#pragma once

#include <zemcom/zemcom.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "latency.h"
#include "report.h"
#include "script.h"
#include "sim_world.h"
#include "timeline.h"

namespace zemcom::sim {

// What the drawing thread tells the command thread about its paint call.
class PaintTurnState {
 public:
  // Around HX_StartExternalPaintNow_V01 while the companion takes part.
  void begin() { open_.store(true); }
  void end() {
    endedNs_.store(monotonicNanoseconds());
    open_.store(false);
  }
  [[nodiscard]] bool open() const { return open_.load(); }
  [[nodiscard]] std::int64_t lastEndNs() const { return endedNs_.load(); }

 private:
  std::atomic<bool> open_{false};
  std::atomic<std::int64_t> endedNs_{0};
};

class CommandServer {
 public:
  // `currentFrame` is the drawing thread's last frame: a route is calculated from where the
  // vehicle is in it.
  CommandServer(const Timeline& timeline, Report& report, const HostScript& script,
                double framesPerSecond, const std::atomic<std::uint32_t>& currentFrame,
                const PaintTurnState& turn);
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;
  ~CommandServer();

  void start();
  // The next release of HX_CommandHandler ends the thread: call before HX_Exit_V01, which
  // releases it, then join().
  void prepareForHostEnd() { hostEnding_.store(true); }
  void join();

  // When the last command came, on CLOCK_MONOTONIC; 0 before the first.
  [[nodiscard]] std::int64_t lastCommandNs() const { return lastCommandNs_.load(); }

  // After join().
  [[nodiscard]] std::uint32_t answered() const { return answered_; }
  [[nodiscard]] std::uint32_t answeredWithCode(std::uint32_t code) const;
  [[nodiscard]] const LatencySamples& handling() const { return handling_; }

 private:
  struct Target {
    std::string name;
    MapPoint world;
  };

  void serve();
  ReplyArea answer(const CommandArea& command);
  void answerTargetAdd(const CommandArea& command, bool show, ReplyArea& reply);
  void answerCoordinates(const CommandArea& command, bool show, ReplyArea& reply);
  void answerRouteCalculate(bool show, ReplyArea& reply);
  [[nodiscard]] const ReplyRule* ruleFor(std::uint32_t code) const;
  // Holds the reply while a paint turn that began before the command is on; true when the
  // turn went on for all of kTurnProbe.
  bool holdDuringTurn();
  void judgeHeldRequest(std::uint32_t code, std::int64_t repliedNs);

  const Timeline& timeline_;
  Report& report_;
  const HostScript& script_;
  double framesPerSecond_;
  const std::atomic<std::uint32_t>& currentFrame_;
  const PaintTurnState& turn_;
  std::atomic<bool> hostEnding_{false};
  std::atomic<std::int64_t> lastCommandNs_{0};
  std::thread thread_;

  // Touched by the command thread only, read after join().
  std::uint32_t answered_ = 0;
  std::array<std::uint32_t, 16> answeredByCode_{};
  std::vector<Target> targets_;
  LatencySamples handling_{4096};
};

}  // namespace zemcom::sim
