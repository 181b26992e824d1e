// What the command service of this process (the host's command thread, one HX_CommandHandler
// call after another) carries from one call to the next, and the host ends that release it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace zemcom {

class CommandServiceState {
 public:
  // Whether the command that the last call handed out awaits an answer from the next call:
  // never after the first call of a process, nor after a call that host end released. Only the
  // command thread reads and writes it.
  [[nodiscard]] bool awaitingReply() const { return awaitingReply_; }
  void setAwaitingReply(bool awaiting) { awaitingReply_ = awaiting; }
  // The tag of that command (CommandTags), which its reply names; 0 without tags.
  [[nodiscard]] std::uint32_t answering() const { return answering_; }
  void setAnswering(std::uint32_t tag) { answering_ = tag; }

  // This process's id, which the call announces as the host that answers with tags: kept, so
  // that a command round trip asks the system for nothing more.
  [[nodiscard]] std::uint32_t processId() { return processId_.get(); }
  void forgetProcessIdAfterFork() { processId_.forgetAfterFork(); }

  // Host end releases one call of this process: the one that waits or, when none waits (the
  // thread is between two calls), the next one.
  void announceHostEnd() { hostEnds_.fetch_add(1, std::memory_order_acq_rel); }
  // True, once, for each host end that no call has taken yet.
  [[nodiscard]] bool takeHostEnd() {
    const std::uint32_t ends = hostEnds_.load(std::memory_order_acquire);
    return hostEndsTaken_.exchange(ends, std::memory_order_acq_rel) != ends;
  }
  // Host start: a host end that no call took is not carried into this start.
  void forgetHostEnds() {
    hostEndsTaken_.store(hostEnds_.load(std::memory_order_acquire), std::memory_order_release);
  }

 private:
  bool awaitingReply_ = false;
  std::uint32_t answering_ = 0;
  std::atomic<std::uint32_t> hostEnds_{0};
  std::atomic<std::uint32_t> hostEndsTaken_{0};
  platform::OwnProcessId processId_;
};

}  // namespace zemcom
