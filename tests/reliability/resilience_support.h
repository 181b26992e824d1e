// Helpers of the kill sweep and the restart storm: resilience peers whose lines are collected
// on threads of their own, and what the lines say (each paint call, command and request).
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace zemcom::test {

enum class Side { host, companion };

inline const char* nameOf(Side side) { return side == Side::host ? "host" : "companion"; }

inline std::int64_t nowMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

struct PaintCall {
  std::int64_t start;
  std::int64_t took;
};

struct Request {
  std::int32_t id;
  int result;
  std::int32_t replyX;
  std::int64_t start;
  std::int64_t took;
  [[nodiscard]] bool answered() const { return result == 1; }
  // Answered, but with the reply to another request.
  [[nodiscard]] bool falselyAnswered() const { return answered() && replyX != id; }
};

// What one peer has printed so far.
struct PeerLines {
  bool ready = false;
  std::vector<PaintCall> paints;
  std::vector<Request> requests;
  std::vector<std::int32_t> commands;
};

// A resilience peer, its lines read on a thread of its own.
class Peer {
 public:
  Peer(const std::string& program, Side side)
      : side_(side), child_(ChildProcess::start(program, {nameOf(side)})) {
    reader_ = std::thread([this] { read(); });
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    child_.kill(9);
    child_.wait(std::chrono::seconds(5));
    reader_.join();
  }

  [[nodiscard]] Side side() const { return side_; }
  ChildProcess& process() { return child_; }

  PeerLines lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

  // Waits until the peer is running its loops; false when it did not get there in time.
  bool awaitReady(std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (lines().ready) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  void read() {
    // Ends when the peer's output closes (it died or was killed).
    while (auto line = child_.readLine(std::chrono::hours(1))) {
      std::istringstream in(*line);
      std::string word;
      in >> word;
      const std::lock_guard lock(mutex_);
      if (word == "ready") {
        lines_.ready = true;
      } else if (word == "paint") {
        std::uint32_t frame = 0;
        PaintCall call{};
        in >> frame >> call.start >> call.took;
        lines_.paints.push_back(call);
      } else if (word == "command") {
        std::int32_t id = 0;
        in >> id;
        lines_.commands.push_back(id);
      } else if (word == "request") {
        Request request{};
        in >> request.id >> request.result >> request.replyX >> request.start >> request.took;
        lines_.requests.push_back(request);
      }
    }
  }

  Side side_;
  ChildProcess child_;
  std::mutex mutex_;
  PeerLines lines_;
  std::thread reader_;
};

// Every request any of the peers sent, every command any received: the verdicts that hold
// across all of them.
struct Verdict {
  int falseAnswers = 0;
  int duplicatedCommands = 0;

  void add(const std::vector<PeerLines>& peers) {
    std::map<std::int32_t, int> received;
    for (const PeerLines& lines : peers) {
      for (const Request& request : lines.requests) {
        if (request.falselyAnswered()) ++falseAnswers;
      }
      for (const std::int32_t id : lines.commands) {
        if (++received[id] == 2) ++duplicatedCommands;
      }
    }
  }
};

}  // namespace zemcom::test
