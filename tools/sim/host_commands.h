// The sim host's command thread: serves the companion's requests through HX_CommandHandler,
// answers each as the script says (result, delay, coordinates) or as the sim's map gives it,
// and keeps count of what it answered.
//
// It also tells a request sent from the companion's drawing thread during a paint turn: such a
// request arrives while the host's paint call waits for that turn, and the turn cannot end
// before the request has its reply. So a request that arrives during a turn is held until that
// turn ends, which for a sound companion is a matter of its drawing time. Only a turn that
// outlasts the hold limit (the turn limit, at most 4000 ms, below a request's 5000 ms) is
// judged: one whose drawing thread sent the request ends only right after the reply.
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
  void begin() {
    number_.fetch_add(1);
    open_.store(true);
  }
  void end() {
    if (number_.load() == watched_.load()) watchedEndNs_.store(monotonicNanoseconds());
    open_.store(false);
  }
  [[nodiscard]] bool open() const { return open_.load(); }
  // The turn that began last, counted from 1; 0 before the first.
  [[nodiscard]] std::uint64_t number() const { return number_.load(); }
  // True while turn `number` goes on.
  [[nodiscard]] bool stillOn(std::uint64_t number) const {
    return number_.load() == number && open_.load();
  }
  // Keeps the time at which turn `number` ends (call while it is on); turns follow each other
  // closely, so the end of one in particular is kept apart.
  void watch(std::uint64_t number) {
    watchedEndNs_.store(0);
    watched_.store(number);
  }
  // When the watched turn ended; 0 while it goes on.
  [[nodiscard]] std::int64_t watchedEndNs() const { return watchedEndNs_.load(); }

 private:
  std::atomic<std::uint64_t> number_{0};
  std::atomic<bool> open_{false};
  std::atomic<std::uint64_t> watched_{0};
  std::atomic<std::int64_t> watchedEndNs_{0};
};

class CommandServer {
 public:
  // `currentFrame` is the drawing thread's last frame: a route is calculated from where the
  // vehicle is in it.
  // `turnLimitMs` is the host's limit of a turn: a request is held at most that long (and never
  // longer than 4000 ms).
  CommandServer(const Timeline& timeline, Report& report, const HostScript& script,
                double framesPerSecond, double turnLimitMs,
                const std::atomic<std::uint32_t>& currentFrame, PaintTurnState& turn);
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

  // How many commands have been answered so far; any thread.
  [[nodiscard]] std::uint32_t answeredSoFar() const { return answeredSoFar_.load(); }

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
  MapPoint replyWithMapPoint(MapPoint screen, std::uint32_t frame, ReplyArea& reply) const;
  void answerTargetAdd(const CommandArea& command, bool show, ReplyArea& reply);
  void answerCoordinates(const CommandArea& command, bool show, ReplyArea& reply);
  void answerRouteCalculate(bool show, ReplyArea& reply);
  [[nodiscard]] const ReplyRule* ruleFor(std::uint32_t code) const;
  // Holds the reply while turn `turn`, which was on when the command came, goes on; true when
  // it outlasted the hold limit.
  bool holdDuringTurn(std::uint64_t turn);
  void judgeHeldRequest(std::uint32_t code, std::uint64_t turn, std::int64_t repliedNs);

  const Timeline& timeline_;
  Report& report_;
  const HostScript& script_;
  double framesPerSecond_;
  std::int64_t holdLimitNs_;
  const std::atomic<std::uint32_t>& currentFrame_;
  PaintTurnState& turn_;
  std::atomic<bool> hostEnding_{false};
  std::atomic<std::int64_t> lastCommandNs_{0};
  std::atomic<std::uint32_t> answeredSoFar_{0};
  std::thread thread_;

  // Touched by the command thread only, read after join().
  std::uint32_t answered_ = 0;
  std::array<std::uint32_t, 16> answeredByCode_{};
  std::vector<Target> targets_;
  LatencySamples handling_{4096};
};

}  // namespace zemcom::sim
