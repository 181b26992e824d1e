// This process's side of the journal (journal_layout.h): the event points of the library write
// through it. Off (no reader, or no journal could be opened), an event point costs one load and
// a branch, and no system call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "journal/journal_layout.h"
#include "journal/record_codec.h"
#include "platform/platform.h"

namespace zemcom::journal {

// The steady clock every record is stamped with, in nanoseconds; the same for every process.
[[nodiscard]] inline std::int64_t steadyNanoseconds() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Opens (creating when absent) the user's journal. Refused, with the reason, when it cannot be
// opened or holds another layout; the library works on without it.
[[nodiscard]] platform::Opening<platform::SharedMapping> openJournalMapping(
    const platform::ObjectNamespace& ns);

class Journal {
 public:
  // Over `mapping`, or writing nowhere when there is none.
  explicit Journal(std::optional<platform::SharedMapping> mapping) noexcept;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // True when this process has a journal to write to (it could be opened at load).
  [[nodiscard]] bool available() const noexcept { return slots_ != nullptr; }

  // True while a reader wants records. The one test an event point makes when nobody reads.
  // Relaxed: the lease publishes nothing but itself (see write).
  [[nodiscard]] bool on() const noexcept { return lease_->load(std::memory_order_relaxed) != 0; }

  // The start of an operation whose duration an event will carry: 0 while the journal is off,
  // so that nobody reads the clock for nothing.
  [[nodiscard]] std::int64_t startTime() const noexcept { return on() ? steadyNanoseconds() : 0; }
  // Nanoseconds since `start` (from startTime), or 0 when it was not measured.
  [[nodiscard]] static std::int64_t since(std::int64_t start) noexcept {
    return start != 0 ? steadyNanoseconds() - start : 0;
  }

  // Writes one record (when a reader still wants it). Never waits and never fails: a record
  // that finds its slot still being written by a writer a lap behind is given up, and the
  // reader counts it as missed. A lease that has run out, or that runs further ahead than any
  // reader may ask, turns the journal off.
  void write(Event event, std::int32_t counter, std::int32_t code, std::int64_t value,
             std::string_view text = {}) noexcept;

  // The companion's drawing turn: when it was taken and with which counter, so that the next
  // paint call can journal how long the turn took. Used by the drawing thread only.
  void turnTaken(std::int32_t counter) noexcept;
  // The turn that ends now: how long since it was taken (nothing when none was journalled).
  struct EndedTurn {
    std::int32_t counter;
    std::int64_t took;
  };
  [[nodiscard]] std::optional<EndedTurn> turnEnded() noexcept;
  // The companion's snapshots: true when `noticeCounter` names a notice that no snapshot of
  // this process held before. A notice whose own turn the companion missed (a frame came first)
  // is still new in the snapshot that holds it. Used by the drawing thread only, so relaxed.
  [[nodiscard]] bool noticeIsNew(std::int32_t noticeCounter) noexcept {
    return lastNotice_.exchange(noticeCounter, std::memory_order_relaxed) != noticeCounter;
  }

  // While the journal is off: a turn taken before it went off is not measured across the gap.
  void forgetTurn() noexcept {
    if (turnTakenAt_.load(std::memory_order_relaxed) != 0) {
      turnTakenAt_.store(0, std::memory_order_relaxed);
    }
  }

  // In a child that fork() made (the process's fork handler).
  void forgetProcessIdAfterFork() noexcept { processId_.forgetAfterFork(); }

 private:
  std::optional<platform::SharedMapping> mapping_;
  // The lease of the mapped journal, or, without one, a word of this object's that stays 0.
  std::atomic<std::int64_t> noLease_{0};
  std::atomic<std::int64_t>* lease_;
  Header* header_ = nullptr;
  Slot* slots_ = nullptr;
  // A forked child journals with its own id.
  platform::OwnProcessId processId_;
  std::atomic<std::int64_t> turnTakenAt_{0};
  std::atomic<std::int32_t> turnCounter_{0};
  std::atomic<std::int32_t> lastNotice_{0};
};

}  // namespace zemcom::journal
