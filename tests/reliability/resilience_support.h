// Helpers of the kill sweep and the restart storm: resilience peers whose lines are collected
// on threads of their own, and what the lines say (each paint call, command and request).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/line_reading_peer.h"

namespace zemcom::test {

enum class Side { host, companion };

inline const char* nameOf(Side side) { return side == Side::host ? "host" : "companion"; }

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

// Adds one line of a resilience peer to what it has printed.
inline void parseResilienceLine(PeerLines& lines, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "ready") {
    lines.ready = true;
  } else if (word == "paint") {
    std::uint32_t frame = 0;
    PaintCall call{};
    in >> frame >> call.start >> call.took;
    lines.paints.push_back(call);
  } else if (word == "command") {
    std::int32_t id = 0;
    in >> id;
    lines.commands.push_back(id);
  } else if (word == "request") {
    Request request{};
    in >> request.id >> request.result >> request.replyX >> request.start >> request.took;
    lines.requests.push_back(request);
  }
}

// A resilience peer, its lines read on a thread of its own.
class Peer : public LineReadingPeer<PeerLines> {
 public:
  Peer(const std::string& program, Side side)
      : LineReadingPeer(program, {nameOf(side)}, parseResilienceLine), side_(side) {}

  [[nodiscard]] Side side() const { return side_; }

  // Waits until the peer is running its loops; false when it did not get there in time.
  bool awaitReady(std::chrono::milliseconds timeout) {
    return awaitState(timeout, [](const PeerLines& lines) { return lines.ready; });
  }

 private:
  Side side_;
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
