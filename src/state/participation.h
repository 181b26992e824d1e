// This process's part in the record of participants (participants_layout.h): the slot it holds
// once it takes a role or launches a companion, and the questions that the launcher, host end
// and the tools ask about every process that takes part.
//
// Taking part: a process takes the host's role at HX_Init_V01 and gives it up at HX_Exit_V01; it
// takes the companion's role at its first paint call or request, and keeps it until it unloads
// the library. It gives its slot back when it unloads the library; a process that ends without
// unloading (a kill) stops counting at once, since only a process that still runs is ever
// counted. A child that fork() makes of a participant takes no part until it takes a role of its
// own. Nothing here allocates, takes a lock that another process could hold, or waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "state/own_record.h"
#include "state/participants_layout.h"

namespace zemcom {

// Opens (creating when absent) the record of participants in `ns` (see own_record.h for what a
// record that cannot be opened, or holds another layout, means). Without it the launcher goes
// by windows alone.
[[nodiscard]] OwnRecordOpening openParticipantsRecord(const platform::ObjectNamespace& ns);

// A refusal of the search as the launch record keeps it.
struct RefusalNote {
  std::uint32_t why = 0;  // platform::Distrust
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  std::string path;

  bool operator==(const RefusalNote&) const = default;
};

// What a search found, for the launch record.
struct SearchNote {
  std::string path;  // the program found (UTF-8), empty when none
  std::uint32_t refusalCount = 0;
  std::vector<RefusalNote> refusals;  // the first participants::kRefusalsKept
};

class Participation {
 public:
  explicit Participation(std::optional<platform::SharedMapping> mapping) noexcept;
  Participation(const Participation&) = delete;
  Participation& operator=(const Participation&) = delete;

  // True when this process has the record (it could be opened at load).
  [[nodiscard]] bool available() const noexcept { return layout_ != nullptr; }

  // One load: true when this instance holds `role` (participants::kHostRole, kCompanionRole).
  [[nodiscard]] bool hasRole(std::uint32_t role) const noexcept {
    return (roles_.load(std::memory_order_acquire) & role) != 0;
  }
  // One load: true when this instance took `role`, or tried to and found no record or no free
  // slot (it does not try again on every call).
  [[nodiscard]] bool askedFor(std::uint32_t role) const noexcept {
    return (asked_.load(std::memory_order_acquire) & role) != 0;
  }

  // The other processes that held a role when this one took it: a second host or a second
  // companion. Nothing when there is no record, or no slot was free.
  struct Others {
    std::uint32_t count = 0;
    std::uint32_t firstId = 0;  // the process id of one of them
  };
  std::optional<Others> takeRole(std::uint32_t role) noexcept;
  void dropRole(std::uint32_t role) noexcept;

  // Unload: the slot goes back, with every role.
  void release() noexcept;
  // In a child that fork() made: the slot is the parent's. Only stores, as a fork handler may.
  void forgetAfterFork() noexcept;
  // At the process's load: slots that name this very process (with its start time) are
  // left over from the program it ran before an exec(), whose library never unloaded.
  void dropLeftOversOfThisProcess() noexcept;

  // The companion's drawing thread, around its paint call.
  void paintCallBegins() noexcept;
  void paintCallEnds() noexcept;

  // About every process that takes part (live ones only).
  // Companions whose drawing thread is in its paint call now, this instance's own not counted.
  [[nodiscard]] std::uint32_t companionsInPaintCall() const noexcept;
  // A process that takes part as a companion (with `processId` only that one); its id.
  [[nodiscard]] std::optional<std::uint32_t> companionTakingPart(
      std::uint32_t processId = 0) const noexcept;
  // A program that some running host started and that still runs; its id.
  [[nodiscard]] std::optional<std::uint32_t> startedProgramRunning() const noexcept;

  // This instance's launch record.
  // The outcome of the last launch request, with its value (a process id, an exit status).
  void recordRequest(participants::LaunchResult result, std::int64_t value) noexcept;
  // A search and what came of it; with a started program's id and start time when one began
  // to run.
  void recordSearch(participants::LaunchResult result, std::int64_t value, const SearchNote& note,
                    std::uint32_t startedId, std::uint64_t startedStart) noexcept;

  // For tests: the slot this instance holds, or null.
  [[nodiscard]] const participants::Slot* slot() const noexcept {
    return slot_.load(std::memory_order_acquire);
  }

 private:
  participants::Slot* ensureSlot() noexcept;
  participants::Slot* claimFree() noexcept;
  // Runs `write` on the launch record under its sequence, one writer of this process at a time.
  template <typename Write>
  void writeLaunch(Write write) noexcept;

  std::optional<platform::SharedMapping> mapping_;
  participants::Layout* layout_ = nullptr;
  std::atomic<participants::Slot*> slot_{nullptr};
  std::atomic<std::uint32_t> roles_{0};
  std::atomic<std::uint32_t> asked_{0};
  // One writer of the launch record at a time (a launch and the watch of an earlier start): a
  // flag, not a mutex, so that a child forked while it was taken can clear it.
  std::atomic<bool> launchWriter_{false};
};

// A participant as a reader sees it.
struct ParticipantView {
  std::uint32_t processId = 0;
  std::uint32_t roles = 0;
  bool inPaintCall = false;
  std::int64_t since = 0;  // steady clock, nanoseconds
  std::string program;
  participants::LaunchResult launchResult = participants::LaunchResult::none;
  std::int64_t launchTime = 0;
  std::int64_t launchValue = 0;
  std::uint32_t startedId = 0;
  bool startedRuns = false;
  std::string foundPath;
  std::uint32_t refusalCount = 0;
  std::vector<RefusalNote> refusals;
  bool launchChanging = false;  // the launch record was being written at every look

  bool operator==(const ParticipantView&) const = default;
};

// Every live slot of a record mapped at `layout` (read-only will do), in slot order. A record
// of another layout gives nothing.
[[nodiscard]] std::vector<ParticipantView> readParticipants(const void* layout);

}  // namespace zemcom
