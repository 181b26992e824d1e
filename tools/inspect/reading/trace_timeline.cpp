#include "trace_timeline.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "common/block_fields.h"
#include "common/quoting.h"
#include "journal/event_codes.h"
#include "journal_view.h"

namespace zemcom::inspect {
namespace {

using journal::Entry;
using journal::Event;
namespace codes = journal::codes;

constexpr std::string_view kCategory = "zemcom";
// The colour that chrome://tracing reserves for what went wrong (Perfetto chooses its own).
constexpr std::string_view kAlertColour = "terrible";

// Nanoseconds as the format's microseconds, exactly: "1234.567".
std::string microseconds(std::uint64_t magnitude, bool negative) {
  std::array<char, 32> text{};
  (void)std::snprintf(text.data(), text.size(), "%s%" PRIu64 ".%03" PRIu64, negative ? "-" : "",
                      magnitude / 1000, magnitude % 1000);
  return text.data();
}
std::string timestamp(std::int64_t nanoseconds) {
  const bool negative = nanoseconds < 0;
  // The magnitude of the most negative value too, without overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(nanoseconds)
                                           : static_cast<std::uint64_t>(nanoseconds);
  return microseconds(magnitude, negative);
}
std::string duration(std::int64_t start, std::int64_t end) {
  return microseconds(static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start), false);
}

// `duration` nanoseconds before `end`; a duration of 0 or less was not measured.
std::int64_t before(std::int64_t end, std::int64_t duration) {
  if (duration <= 0) return end;
  if (end < std::numeric_limits<std::int64_t>::min() + duration) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return end - duration;
}

// `time` plus `length`, at most the latest time there is.
std::int64_t later(std::int64_t time, std::int64_t length) {
  return time > std::numeric_limits<std::int64_t>::max() - length
             ? std::numeric_limits<std::int64_t>::max()
             : time + length;
}

// The first time after `time` that a viewer, which reads microseconds as doubles, still tells
// apart from it: a nanosecond while the clock is young, more once its microseconds need more
// digits than a double holds (from about 104 days of a device's uptime on). Four steps of the
// double, since a slice's end is its start plus its duration, each rounded on its own.
std::int64_t apart(std::int64_t time) {
  const double microseconds = std::abs(static_cast<double>(time)) / 1000.0;
  const double step = std::nextafter(microseconds, HUGE_VAL) - microseconds;
  return later(time,
               std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(4000.0 * step))));
}

// A JSON object, member after member in the order given.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value) {
    return raw(key, tools::quoted(value));
  }
  JsonObject& number(std::string_view key, std::int64_t value) {
    return raw(key, std::to_string(value));
  }
  JsonObject& raw(std::string_view key, std::string_view json) {
    out_ += first_ ? "" : ",";
    first_ = false;
    out_ += tools::quoted(key);
    out_ += ':';
    out_ += json;
    return *this;
  }
  [[nodiscard]] std::string done() { return std::move(out_) + "}"; }

 private:
  std::string out_ = "{";
  bool first_ = true;
};

// A record's fields, as the arguments of the event it makes.
std::string argsOf(const Entry& entry) {
  JsonObject args;
  args.text("what", describeEvent(entry));
  args.number("counter", entry.counter).number("code", entry.code).number("value", entry.value);
  if (entry.textLength > 0) args.text("text", entry.textView());
  return args.done();
}

std::string eventName(const Entry& entry) {
  const std::string_view name = entry.eventName();
  return name.empty() ? "event " + std::to_string(entry.event) : std::string(name);
}

std::string commandName(std::int32_t code) {
  const char* name = tools::commandEntryPoint(static_cast<std::uint32_t>(code));
  return name == nullptr ? "command " + std::to_string(code) : std::string(name);
}

// What a thread was seen doing, for its name: the roles of the events it wrote.
enum Role : unsigned {
  kLoading = 1U << 0U,
  kHostLifetime = 1U << 1U,
  kPainting = 1U << 2U,
  kNotices = 1U << 3U,
  kPositions = 1U << 4U,
  kServing = 1U << 5U,
  kLaunching = 1U << 6U,
  kDrawing = 1U << 7U,
  kRequesting = 1U << 8U,
  kOther = 1U << 9U,
};
constexpr std::array<std::pair<unsigned, std::string_view>, 10> kRoleNames = {{
    {kLoading, "load and unload"},
    {kHostLifetime, "host start and end"},
    {kPainting, "painting"},
    {kNotices, "notices"},
    {kPositions, "positions"},
    {kServing, "serving commands"},
    {kLaunching, "companion search and start"},
    {kDrawing, "drawing"},
    {kRequesting, "requests"},
    {kOther, "other events"},
}};

unsigned roleOf(std::uint16_t event) {
  if (event >= journal::kEventCount) return kOther;
  switch (static_cast<Event>(event)) {
    case Event::libraryLoaded:
    case Event::libraryInert:
    case Event::libraryUnloaded:
    case Event::roleTaken:
      return kLoading;
    case Event::hostStarted:
    case Event::hostEnded:
      return kHostLifetime;
    case Event::framePublished:
    case Event::frameDropped:
    case Event::frameFinished:
      return kPainting;
    case Event::noticeSent:
      return kNotices;
    case Event::positionStored:
    case Event::positionDropped:
      return kPositions;
    case Event::commandReceived:
    case Event::commandReplied:
      return kServing;
    case Event::searchRun:
    case Event::searchRefused:
    case Event::launchSkipped:
    case Event::companionStarted:
    case Event::companionRefused:
      return kLaunching;
    case Event::turnTaken:
    case Event::turnFinished:
    case Event::noticeSeen:
    case Event::companionCutOff:
      return kDrawing;
    case Event::commandSent:
    case Event::commandAnswered:
    case Event::commandTimedOut:
      return kRequesting;
  }
  return kOther;
}

// Host records whose counter is the block's change counter at that moment.
bool carriesCurrentCounter(const Entry& entry) {
  if (entry.side != journal::Side::host || entry.event >= journal::kEventCount) return false;
  switch (static_cast<Event>(entry.event)) {
    case Event::hostStarted:
    case Event::hostEnded:
    case Event::framePublished:
    case Event::noticeSent:
    case Event::positionStored:
      return true;
    case Event::positionDropped:
      return entry.code == codes::kHeldBackByNotice;
    default:
      return false;
  }
}

// The last record of a launch: the companion started or refused, or not found at all.
bool launchEnded(const Entry& entry) {
  return entry.event != static_cast<std::uint16_t>(Event::searchRun) ||
         entry.code == codes::kNotFound;
}

// Where an arrow meets a slice: just inside it, near its start (or its end), so that a viewer
// binds it to this slice and not to the one before or after.
std::int64_t inside(std::int64_t start, std::int64_t end, bool nearEnd) {
  const auto length = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
  const auto step = static_cast<std::int64_t>(std::min<std::uint64_t>(length / 2, 1000));
  return nearEnd ? end - step : start + step;
}

}  // namespace

void TraceTimeline::add(const journal::Entry& entry, Events& out) {
  if (gapRecords_ > 0) showGap(entry, out);
  lastTime_ = entry.time;
  ++sequence_;
  Thread& track = thread(entry, out);
  if (carriesCurrentCounter(entry)) {
    sampleCounter(entry.processId, entry.counter, entry.time, out);
  }
  if (entry.event >= journal::kEventCount) {
    instant(track, entry, out);
    return;
  }
  switch (static_cast<Event>(entry.event)) {
    case Event::framePublished: {
      if (track.published) instant(track, *track.published, out);  // its end never came
      track.published = entry;
      Flow& flow = newFlow(true);
      flow.counter = entry.counter;
      return;
    }
    case Event::frameFinished:
      paint(track, entry, out);
      return;
    case Event::turnTaken: {
      const Span wait = slice(track, "waiting for a turn", before(entry.time, entry.value),
                              entry.time, argsOf(entry), out);
      Flow* flow = frameFlow(entry.counter);
      if (flow != nullptr && !flow->turnThreadKnown) {
        flow->turnThread = {entry.processId, entry.threadKey};
        flow->turnThreadKnown = true;
        flow->wait = wait;
      }
      return;
    }
    case Event::turnFinished:
      turn(track, entry, out);
      return;
    case Event::commandSent:
      if (track.sent) instant(track, *track.sent, out);  // its answer never came
      track.sent = entry;
      track.sentSequence = sequence_;
      track.sentFlow = 0;
      if (requests_.size() >= kPendingLimit) requests_.pop_front();
      requests_.push_back(Request{entry.processId, entry.threadKey, sequence_, entry.code});
      return;
    case Event::commandAnswered:
    case Event::commandTimedOut:
      request(track, entry, out);
      return;
    case Event::commandReceived:
      received(track, entry, out);
      return;
    case Event::commandReplied:
      service(track, entry, out);
      return;
    case Event::libraryInert:
      instant(track, entry, out);
      alert(track, "library inert", entry, out);
      return;
    case Event::companionCutOff:
      instant(track, entry, out);
      alert(track, "companion cut off", entry, out);
      return;
    case Event::searchRun:
    case Event::companionStarted:
    case Event::companionRefused:
      instant(track, entry, out);
      // The thread that HX_Init_V01 starts for the launch ends after it, and a thread that the
      // process makes later may get its identity: the track ends with the launch.
      if (track.roles == kLaunching && launchEnded(entry)) {
        threads_.erase({entry.processId, entry.threadKey});
      }
      return;
    default:
      instant(track, entry, out);
      return;
  }
}

void TraceTimeline::addMissed(std::uint64_t count, Events& /*out*/) {
  if (count == 0) return;
  if (gapRecords_ == 0) gapAfter_ = lastTime_;
  gapRecords_ += count;
}

void TraceTimeline::finish(Events& out) {
  for (Flow& flow : flows_) {
    // The companion's last turn has no end in the journal: the arrow goes to the wait that the
    // frame ended.
    if (flow.frame && flow.from && !flow.to && flow.wait) {
      flow.to = flow.wait;
      flow.toNearEnd = true;
      showFlow(flow, out);
    }
  }
  flows_.clear();
  requests_.clear();
  for (auto& [key, track] : threads_) {
    for (auto* opened : {&track.published, &track.received, &track.sent}) {
      if (*opened) instant(track, **opened, out);
      opened->reset();
    }
  }
  if (gapRecords_ > 0) showGap(std::nullopt, out);
}

std::size_t TraceTimeline::pendingCount() const { return flows_.size() + requests_.size(); }

TraceTimeline::Thread& TraceTimeline::thread(const journal::Entry& entry, Events& out) {
  auto [found, added] = threads_.try_emplace({entry.processId, entry.threadKey});
  Thread& track = found->second;
  if (added) {
    track.pid = entry.processId;
    track.tid = nextTid_++;
  }
  Process& process = processes_[entry.processId];
  const bool host = entry.side == journal::Side::host;
  const bool companion = entry.side == journal::Side::companion;
  if (process.nameShown.empty() || (host && !process.host) || (companion && !process.companion)) {
    process.host = process.host || host;
    process.companion = process.companion || companion;
    nameProcess(entry.processId, process, out);
  }
  const unsigned role = roleOf(entry.event);
  if (track.nameShown.empty() || (track.roles & role) != role) {
    track.roles |= role;
    nameThread(track, out);
  }
  return track;
}

void TraceTimeline::nameProcess(std::uint32_t pid, Process& process, Events& out) {
  std::string_view name = "zemcom library";
  int order = 2;
  if (process.host && process.companion) {
    name = "host and companion";
    order = 0;
  } else if (process.host) {
    name = "host";
    order = 0;
  } else if (process.companion) {
    name = "companion";
    order = 1;
  }
  if (process.nameShown == name) return;
  process.nameShown = name;
  out.push_back(JsonObject()
                    .text("name", "process_name")
                    .text("ph", "M")
                    .number("pid", pid)
                    .raw("args", JsonObject().text("name", name).done())
                    .done());
  out.push_back(JsonObject()
                    .text("name", "process_sort_index")
                    .text("ph", "M")
                    .number("pid", pid)
                    .raw("args", JsonObject().number("sort_index", order).done())
                    .done());
}

void TraceTimeline::nameThread(Thread& track, Events& out) {
  std::string name;
  for (const auto& [role, label] : kRoleNames) {
    if ((track.roles & role) == 0) continue;
    if (!name.empty()) name += ", ";
    name += label;
  }
  if (name.empty()) name = "thread";
  showThreadName(track, name, out);
}

void TraceTimeline::showThreadName(Thread& track, const std::string& name, Events& out) {
  if (track.nameShown == name) return;
  track.nameShown = name;
  out.push_back(JsonObject()
                    .text("name", "thread_name")
                    .text("ph", "M")
                    .number("pid", track.pid)
                    .number("tid", track.tid)
                    .raw("args", JsonObject().text("name", name).done())
                    .done());
}

TraceTimeline::Span TraceTimeline::slice(Thread& track, std::string_view name, std::int64_t start,
                                         std::int64_t end, const std::string& args, Events& out,
                                         bool alerting) {
  // The slices of a thread must nest. One that started inside an earlier one which it does not
  // hold (measurement noise, or odd values from a peer) starts after that one ended. The
  // earlier slices all end no later than this one, since the records of a thread come in time
  // order; so only the outermost ones need to be looked at. Slices that would touch (one ending
  // where the next begins, a child ending with its parent) are kept apart by what a viewer that
  // adds up floating-point microseconds still tells apart (apart()): it could see them overlap.
  if (start > end) start = end;
  // A record that ends before the thread's last slice ended (times out of order: a saved
  // capture edited or mixed up, a peer's garbage) would break what follows, which holds only for
  // records in time order: it is shown after that slice, as an instant of no length.
  if (track.anySlice && end < track.lastEnd) start = end = apart(track.lastEnd);
  if (start <= track.forgottenEnd) start = std::min(start, track.firstStart);
  for (auto outer = track.outermost.rbegin(); outer != track.outermost.rend(); ++outer) {
    if (apart(outer->end) <= start) break;  // it lies after that one, as a viewer tells
    if (outer->end == start || outer->start < start) {
      start = apart(outer->end);
      break;
    }
  }
  // The earlier outermost slices that this one holds are its children now.
  bool holdsAny = false;
  while (!track.outermost.empty() && track.outermost.back().start >= start) {
    track.outermost.pop_back();
    holdsAny = true;
  }
  end = std::max(end, start);
  if (holdsAny && end < apart(track.lastEnd)) end = apart(track.lastEnd);
  if (track.outermost.size() >= kOutermostKept) {
    track.forgottenEnd = track.outermost.front().end;
    track.outermost.pop_front();
  }
  if (!track.anySlice || start < track.firstStart) track.firstStart = start;
  track.anySlice = true;
  track.outermost.push_back(Interval{start, end});
  track.lastEnd = end;

  JsonObject event;
  event.text("name", name).text("cat", kCategory).text("ph", "X");
  event.raw("ts", timestamp(start)).raw("dur", duration(start, end));
  event.number("pid", track.pid).number("tid", track.tid);
  if (alerting) event.text("cname", kAlertColour);
  out.push_back(event.raw("args", args).done());
  return Span{track.pid, track.tid, start, end};
}

void TraceTimeline::instant(const Thread& track, const journal::Entry& entry, Events& out) {
  out.push_back(JsonObject()
                    .text("name", eventName(entry))
                    .text("cat", kCategory)
                    .text("ph", "i")
                    .text("s", "t")
                    .raw("ts", timestamp(entry.time))
                    .number("pid", track.pid)
                    .number("tid", track.tid)
                    .raw("args", argsOf(entry))
                    .done());
}

void TraceTimeline::alert(const Thread& track, std::string_view name, std::int64_t time,
                          const std::string& args, Events& out) {
  out.push_back(JsonObject()
                    .text("name", name)
                    .text("cat", kCategory)
                    .text("ph", "i")
                    .text("s", "g")
                    .raw("ts", timestamp(time))
                    .number("pid", track.pid)
                    .number("tid", track.tid)
                    .text("cname", kAlertColour)
                    .raw("args", args)
                    .done());
}

void TraceTimeline::alert(const Thread& track, std::string_view name, const journal::Entry& entry,
                          Events& out) {
  alert(track, name, entry.time, argsOf(entry), out);
}

void TraceTimeline::sampleCounter(std::uint32_t pid, std::int32_t counter, std::int64_t time,
                                  Events& out) {
  Process& process = processes_[pid];
  if (process.counterShown == counter) return;
  process.counterShown = counter;
  out.push_back(JsonObject()
                    .text("name", "changeCounter")
                    .text("cat", kCategory)
                    .text("ph", "C")
                    .raw("ts", timestamp(time))
                    .number("pid", pid)
                    .raw("args", JsonObject().number("changeCounter", counter).done())
                    .done());
}

void TraceTimeline::showGap(const std::optional<journal::Entry>& next, Events& out) {
  if (!gapTrack_) {
    // A track of its own, in the host's process where there is one.
    std::uint32_t pid = next ? next->processId : 0;
    for (const auto& [known, process] : processes_) {
      if (process.host) {
        pid = known;
        break;
      }
    }
    Thread track;
    track.pid = pid;
    track.tid = nextTid_++;
    gapTrack_ = std::move(track);
    showThreadName(*gapTrack_, "records the journal missed", out);
  }
  const std::int64_t end = next ? next->time : lastTime_.value_or(0);
  const std::int64_t start = std::min(gapAfter_.value_or(end), end);
  const std::string args =
      JsonObject()
          .number("missed", static_cast<std::int64_t>(std::min<std::uint64_t>(
                                gapRecords_, std::numeric_limits<std::int64_t>::max())))
          .done();
  const Span gap = slice(*gapTrack_, "records missed", start, end, args, out, true);
  alert(*gapTrack_, "records missed", gap.start, args, out);
  gapRecords_ = 0;
  gapAfter_.reset();
}

void TraceTimeline::paint(Thread& track, const journal::Entry& entry, Events& out) {
  std::int64_t start = before(entry.time, entry.value);
  if (track.published && track.published->counter == entry.counter) {
    start = std::min(start, track.published->time);  // from the frame handed over
  } else if (track.published) {
    instant(track, *track.published, out);
  }
  track.published.reset();
  const bool timedOut = entry.code == codes::kTimedOut;
  const char* name = timedOut ? "paint turn timed out" : "paint turn";
  const Span span = slice(track, name, start, entry.time, argsOf(entry), out, timedOut);
  if (timedOut) alert(track, name, entry, out);
  Flow* flow = frameFlow(entry.counter);
  if (flow != nullptr && !flow->from) {
    flow->from = span;
    join(*flow, out);
  }
}

void TraceTimeline::turn(Thread& track, const journal::Entry& entry, Events& out) {
  const Span span = slice(track, "companion turn", before(entry.time, entry.value), entry.time,
                          argsOf(entry), out);
  Flow* flow = frameFlow(entry.counter);
  const std::pair<std::uint32_t, std::uint32_t> key{entry.processId, entry.threadKey};
  if (flow != nullptr && flow->turnThreadKnown && flow->turnThread == key && !flow->to) {
    flow->to = span;
    join(*flow, out);
  }
}

void TraceTimeline::request(Thread& track, const journal::Entry& entry, Events& out) {
  std::int64_t start = before(entry.time, entry.value);
  std::uint64_t flowId = 0;
  if (track.sent && track.sent->code == entry.code) {
    start = std::min(start, track.sent->time);
    flowId = track.sentFlow;
  } else if (track.sent) {
    instant(track, *track.sent, out);
  }
  // Answered or given up: a host that comes later does not serve it.
  if (track.sent) {
    const std::uint64_t sent = track.sentSequence;
    std::erase_if(requests_, [sent](const Request& pending) { return pending.sequence == sent; });
  }
  track.sent.reset();
  track.sentFlow = 0;
  const bool timedOut = entry.event == static_cast<std::uint16_t>(Event::commandTimedOut);
  const std::string name = commandName(entry.code) + (timedOut ? " timed out" : "");
  const Span span = slice(track, name, start, entry.time, argsOf(entry), out, timedOut);
  if (timedOut) alert(track, name, entry, out);
  if (Flow* flow = flowById(flowId); flow != nullptr) {
    flow->from = span;
    join(*flow, out);
  }
}

void TraceTimeline::received(Thread& track, const journal::Entry& entry, Events& out) {
  slice(track, "waiting for a command", before(entry.time, entry.value), entry.time, argsOf(entry),
        out);
  if (track.received) instant(track, *track.received, out);  // its reply never came
  track.received = entry;
  track.receivedFlow = 0;
  // The oldest request of this command that no host has received yet is the one served.
  const auto sent = std::find_if(requests_.begin(), requests_.end(), [&](const Request& pending) {
    return pending.code == entry.code;
  });
  if (sent == requests_.end()) return;
  const auto requester = threads_.find({sent->pid, sent->threadKey});
  if (requester != threads_.end() && requester->second.sent &&
      requester->second.sentSequence == sent->sequence) {
    Flow& flow = newFlow(false);
    track.receivedFlow = flow.id;
    requester->second.sentFlow = flow.id;
  }
  requests_.erase(sent);
}

void TraceTimeline::service(Thread& track, const journal::Entry& entry, Events& out) {
  std::int64_t start = entry.time;
  std::uint64_t flowId = 0;
  if (track.received && track.received->code == entry.code) {
    start = track.received->time;
    flowId = track.receivedFlow;
  } else if (track.received) {
    instant(track, *track.received, out);
  }
  track.received.reset();
  track.receivedFlow = 0;
  const Span span =
      slice(track, "serving " + commandName(entry.code), start, entry.time, argsOf(entry), out);
  if (Flow* flow = flowById(flowId); flow != nullptr) {
    flow->to = span;
    join(*flow, out);
  }
}

TraceTimeline::Flow& TraceTimeline::newFlow(bool frame) {
  if (flows_.size() >= kPendingLimit) flows_.pop_front();
  Flow& flow = flows_.emplace_back();
  flow.id = nextFlowId_++;
  flow.frame = frame;
  return flow;
}

TraceTimeline::Flow* TraceTimeline::frameFlow(std::int32_t counter) {
  for (auto flow = flows_.rbegin(); flow != flows_.rend(); ++flow) {
    if (flow->frame && flow->counter == counter) return &*flow;
  }
  return nullptr;
}

TraceTimeline::Flow* TraceTimeline::flowById(std::uint64_t id) {
  if (id == 0) return nullptr;
  for (Flow& flow : flows_) {
    if (flow.id == id) return &flow;
  }
  return nullptr;
}

void TraceTimeline::join(Flow& flow, Events& out) {
  if (!flow.from || !flow.to) return;
  showFlow(flow, out);
  const std::uint64_t id = flow.id;
  std::erase_if(flows_, [id](const Flow& other) { return other.id == id; });
}

void TraceTimeline::showFlow(const Flow& flow, Events& out) const {
  const char* name = flow.frame ? "frame" : "request";
  std::int64_t from = inside(flow.from->start, flow.from->end, false);
  std::int64_t to = inside(flow.to->start, flow.to->end, flow.toNearEnd);
  if (from > to) {
    // The slices lie the wrong way round in time (odd times from a peer, or two that start
    // within a microsecond): the arrow runs forward where it still can, or is not drawn.
    if (flow.from->start > flow.to->end) return;
    from = flow.from->start;
    to = std::max(flow.to->start, from);
  }
  const auto end = [&](std::string_view phase, const Span& span, std::int64_t at) {
    JsonObject event;
    event.text("name", name).text("cat", kCategory).text("ph", phase);
    event.number("id", static_cast<std::int64_t>(flow.id));
    event.raw("ts", timestamp(at));
    event.number("pid", span.pid).number("tid", span.tid);
    if (phase == "f") event.text("bp", "e");  // bound to the slice that holds it
    out.push_back(event.done());
  };
  end("s", *flow.from, from);
  end("f", *flow.to, to);
}

}  // namespace zemcom::inspect
