// Real processes that take part as a test says (tests/process/participant_peer.cpp: a host or a
// companion over the built library, driven line by line), and the record of participants of the
// test's objects directory as a reader sees it. On both systems.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "state/participation.h"
#include "support/child_process.h"
#include "support/timing.h"

namespace zemcom::test {

// The participants of the test's objects directory now.
inline std::vector<ParticipantView> participantsNow() {
  auto ns = platform::ObjectNamespace::openDefault();
  if (!ns) return {};
  auto mapping = platform::SharedMapping::openExistingReadOnly(*ns, participants::kMappingName,
                                                               participants::kMappingSize);
  if (!mapping) return {};
  return readParticipants(mapping->address());
}

// Waits until the participant with this process id shows what `wanted` accepts.
inline std::optional<ParticipantView> awaitParticipant(
    std::uint32_t processId, const std::function<bool(const ParticipantView&)>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
  do {
    for (const ParticipantView& participant : participantsNow()) {
      if (participant.processId == processId && wanted(participant)) return participant;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// A participant_peer, told line by line what to do.
class ParticipantPeer {
 public:
  explicit ParticipantPeer(const std::string& program,
                           const std::vector<std::string>& arguments = {})
      : child_(ChildProcess::start(program, arguments)) {
    child_.writeLine("pid");
    const auto line = child_.readLine(kStartAllowance);
    if (line && line->rfind("pid ", 0) == 0) {
      id_ = static_cast<std::uint32_t>(std::stoul(line->substr(4)));
    }
  }
  // Gives a command and waits for the line that answers it.
  bool command(const std::string& command, const std::string& answer) {
    child_.writeLine(command);
    return child_.waitForLine(answer, kStartAllowance);
  }
  bool awaitLine(const std::string& line) { return child_.waitForLine(line, kStartAllowance); }
  // Reads lines until one begins with `start`; that line, or nothing.
  std::optional<std::string> awaitLineStarting(const std::string& start) {
    const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child_.readLine(kStartAllowance);
      if (!line) return std::nullopt;
      if (line->rfind(start, 0) == 0) return line;
    }
    return std::nullopt;
  }
  std::optional<std::string> nextLine() { return child_.readLine(kStartAllowance); }
  // Ends the peer (as "quit" does) and waits for it.
  void quit() {
    child_.writeLine("quit");
    (void)child_.wait(kStartAllowance);
  }
  [[nodiscard]] std::uint32_t id() const { return id_; }
  ChildProcess& process() { return child_; }

 private:
  ChildProcess child_;
  std::uint32_t id_ = 0;
};

}  // namespace zemcom::test
