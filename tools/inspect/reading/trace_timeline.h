// The journal as a timeline in the Trace Event Format (the JSON that Perfetto's UI,
// chrome://tracing and speedscope read): a process track for each process that wrote records,
// named by its side, and a thread track for each of its threads; the paint turn, the companion's
// turn and its wait, each request and the host's service of it as complete slices from their
// start to their end (the durations the records carry); notices, positions, host start and end,
// the search and the start of the companion as instants with their fields; the change counter
// as a counter track; arrows from a frame to the companion's turn for it and from a request to
// the host's service of it. A wait that timed out, an inert library, a companion cut off and
// records the journal missed are marked on the global track, so that they stand out.
//
// Records go in one at a time, in the journal's order; each event comes out as soon as the
// records that make it are in. What is still open at the end comes out as an instant of the
// record that opened it: nothing read is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal.h"

namespace zemcom::inspect {

class TraceTimeline {
 public:
  // Trace events, each one JSON object; the file that holds them puts them into its array.
  using Events = std::vector<std::string>;

  void add(const journal::Entry& entry, Events& out);
  // `count` records went by unread before the next one added.
  void addMissed(std::uint64_t count, Events& out);
  // The end of the capture: what is still open comes out.
  void finish(Events& out);

  // Records waiting for the one that closes their slice or arrow. Bounded, whatever the records
  // (tests look at it).
  [[nodiscard]] std::size_t pendingCount() const;

  // The most records of each kind kept waiting for their match, beyond which the oldest is
  // given up (its instant or slice still comes out; only an arrow can be lost).
  static constexpr std::size_t kPendingLimit = 256;

 private:
  struct Span {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  struct Interval {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  // How many of a thread's outermost slices are kept to nest the next ones in.
  static constexpr std::size_t kOutermostKept = 16;

  struct Thread {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    unsigned roles = 0;
    std::string nameShown;
    // The slices so far: the outermost of the last ones, where they ended, the earliest start,
    // and the end of the last outermost slice no longer kept.
    std::deque<Interval> outermost;
    std::int64_t lastEnd = std::numeric_limits<std::int64_t>::min();
    std::int64_t firstStart = 0;
    std::int64_t forgottenEnd = std::numeric_limits<std::int64_t>::min();
    bool anySlice = false;
    // Records that open a slice of this thread, waiting for the one that closes it.
    std::optional<journal::Entry> published;  // framePublished: its paint turn
    std::optional<journal::Entry> received;   // commandReceived: the service of the command
    std::optional<journal::Entry> sent;       // commandSent: the request
    std::uint64_t sentSequence = 0;
    std::uint64_t sentFlow = 0;      // the arrow out of that request (0: none)
    std::uint64_t receivedFlow = 0;  // the arrow into that service (0: none)
  };
  struct Process {
    bool host = false;
    bool companion = false;
    std::string nameShown;
    std::optional<std::int32_t> counterShown;
  };
  // An arrow, waiting for the two slices it joins.
  struct Flow {
    std::uint64_t id = 0;
    bool frame = false;        // a frame to the companion's turn; else a request to its service
    std::int32_t counter = 0;  // a frame's counter
    std::pair<std::uint32_t, std::uint32_t> turnThread{};  // the companion's thread of the turn
    bool turnThreadKnown = false;
    std::optional<Span> from;
    std::optional<Span> to;
    bool toNearEnd = false;
    std::optional<Span> wait;  // the companion's wait that the frame ended
  };
  // A request that no host has received yet.
  struct Request {
    std::uint32_t pid = 0;
    std::uint32_t threadKey = 0;
    std::uint64_t sequence = 0;
    std::int32_t code = 0;
  };

  Thread& thread(const journal::Entry& entry, Events& out);
  void nameProcess(std::uint32_t pid, Process& process, Events& out);
  void nameThread(Thread& track, Events& out);
  void showThreadName(Thread& track, const std::string& name, Events& out);
  Span slice(Thread& track, std::string_view name, std::int64_t start, std::int64_t end,
             const std::string& args, Events& out, bool alerting = false);
  void instant(const Thread& track, const journal::Entry& entry, Events& out);
  void alert(const Thread& track, std::string_view name, const journal::Entry& entry, Events& out);
  void alert(const Thread& track, std::string_view name, std::int64_t time, const std::string& args,
             Events& out);
  void sampleCounter(std::uint32_t pid, std::int32_t counter, std::int64_t time, Events& out);
  // The records missed before `next` (nothing: at the end of the capture).
  void showGap(const std::optional<journal::Entry>& next, Events& out);

  void paint(Thread& track, const journal::Entry& entry, Events& out);
  void turn(Thread& track, const journal::Entry& entry, Events& out);
  void request(Thread& track, const journal::Entry& entry, Events& out);
  void received(Thread& track, const journal::Entry& entry, Events& out);
  void service(Thread& track, const journal::Entry& entry, Events& out);

  Flow& newFlow(bool frame);
  Flow* frameFlow(std::int32_t counter);
  Flow* flowById(std::uint64_t id);
  // Shows the arrow once both of its slices are known, and forgets it then.
  void join(Flow& flow, Events& out);
  void showFlow(const Flow& flow, Events& out) const;

  std::map<std::pair<std::uint32_t, std::uint32_t>, Thread> threads_;  // by pid and thread key
  std::map<std::uint32_t, Process> processes_;
  std::deque<Flow> flows_;
  std::deque<Request> requests_;
  std::uint64_t nextFlowId_ = 1;
  std::uint32_t nextTid_ = 1;
  std::uint64_t sequence_ = 0;  // records added so far

  // Records missed: how many, and after which time (that of the last record before them).
  std::uint64_t gapRecords_ = 0;
  std::optional<std::int64_t> gapAfter_;
  std::optional<std::int64_t> lastTime_;
  std::optional<Thread> gapTrack_;
};

}  // namespace zemcom::inspect
