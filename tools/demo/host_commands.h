// The demo host's command thread: serves the companion's requests through HX_CommandHandler,
// answering each one, and keeps count of what it answered.
#pragma once

#include <zemcom/zemcom.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "demo_world.h"
#include "latency.h"
#include "timeline.h"

namespace zemcom::demo {

class CommandServer {
 public:
  // `currentFrame` is the drawing thread's last frame: a route is calculated from where the
  // vehicle is in it.
  CommandServer(const Timeline& timeline, double framesPerSecond,
                const std::atomic<std::uint32_t>& currentFrame);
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

  const Timeline& timeline_;
  double framesPerSecond_;
  const std::atomic<std::uint32_t>& currentFrame_;
  std::atomic<bool> hostEnding_{false};
  std::atomic<std::int64_t> lastCommandNs_{0};
  std::thread thread_;

  // Touched by the command thread only, read after join().
  std::uint32_t answered_ = 0;
  std::array<std::uint32_t, 16> answeredByCode_{};
  std::vector<Target> targets_;
  LatencySamples handling_{4096};
};

// The request that sends a command code, for the timeline.
const char* requestNameOf(std::uint32_t code);

}  // namespace zemcom::demo
