#include "event_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

#include "capture_reader.h"
#include "console.h"
#include "exit_codes.h"
#include "journal/journal_reader.h"
#include "journal_view.h"
#include "trace_file.h"
#include "trace_timeline.h"

namespace zemcom::inspect {
namespace {

using journal::Entry;

std::int64_t nanoseconds(double seconds) {
  const double value = seconds * 1e9;
  return value >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

// `time` plus a non-negative `length`, at most the latest time there is.
std::int64_t later(std::int64_t time, std::int64_t length) {
  return time > std::numeric_limits<std::int64_t>::max() - length
             ? std::numeric_limits<std::int64_t>::max()
             : time + length;
}

// `time` less a non-negative `length`, at least the earliest time there is.
std::int64_t earlier(std::int64_t time, std::int64_t length) {
  return time < std::numeric_limits<std::int64_t>::min() + length
             ? std::numeric_limits<std::int64_t>::min()
             : time - length;
}

// Which records are shown: the sides and events asked for, from `notBefore` on, until `until`,
// at most `count` of them.
class Selection {
 public:
  explicit Selection(const EventOptions& options) : options_(options) {}

  std::int64_t notBefore = std::numeric_limits<std::int64_t>::min();
  std::int64_t until = std::numeric_limits<std::int64_t>::max();

  [[nodiscard]] bool wanted(const Entry& entry) const {
    if (entry.time < notBefore || entry.time > until) return false;
    const auto& sides = options_.sides;
    if (!sides.empty() &&
        std::find(sides.begin(), sides.end(), sideName(entry.side)) == sides.end()) {
      return false;
    }
    const auto& kinds = options_.kinds;
    return kinds.empty() || std::find(kinds.begin(), kinds.end(), entry.eventName()) != kinds.end();
  }
  // Counts one record shown; true once --count is reached.
  bool countShown() { return options_.count != 0 && ++shown_ >= options_.count; }

 private:
  const EventOptions& options_;
  unsigned shown_ = 0;
};

// Where the records go: a table or JSON lines on standard output, or a trace file.
class EventOutput {
 public:
  static std::optional<EventOutput> open(const EventOptions& options, std::string& error) {
    EventOutput output(options);
    if (!options.tracePath.empty()) {
      output.trace_ = TraceFile::create(options.tracePath, options.producer, error);
      if (!output.trace_) return std::nullopt;
    } else if (!options.json) {
      output.text_ = eventTableHeader();
    }
    return output;
  }

  void entry(const Entry& entry) {
    ++records_;
    if (trace_) {
      timeline_.add(entry, events_);
    } else {
      text_ += options_.json ? eventJsonLine(entry) : eventTableRow(entry);
    }
  }
  void missed(std::uint64_t count) {
    if (count == 0) return;
    missed_ += count;
    if (trace_) {
      timeline_.addMissed(count, events_);
    } else {
      text_ += options_.json ? missedJsonLine(count) : missedTableRow(count);
    }
  }

  // Writes what came since the last flush; false when the trace file could not take it.
  bool flush() {
    if (trace_) {
      const bool written = trace_->append(events_);
      events_.clear();
      return written;
    }
    if (!text_.empty()) {
      (void)std::fwrite(text_.data(), 1, text_.size(), stdout);
      (void)std::fflush(stdout);
      text_.clear();
    }
    return true;
  }

  // Ends the output: the trace's open slices come out, the file is closed, and what it holds
  // is told. The exit code.
  int close() {
    if (!trace_) return flush() ? kExitOk : kExitCannotWriteTrace;
    timeline_.finish(events_);
    const bool written = flush() && trace_->close();
    if (!written) {
      std::cerr << "zemcom-inspect: " << trace_->error()
                << "; the trace holds what was written before.\n";
      return kExitCannotWriteTrace;
    }
    if (options_.tracePath != "-") {
      std::cerr << "zemcom-inspect: " << options_.tracePath << ": " << trace_->eventCount()
                << " trace events from " << records_ << (records_ == 1 ? " record" : " records");
      if (missed_ > 0) std::cerr << ", " << missed_ << " missed";
      std::cerr << ".\n";
    }
    return kExitOk;
  }

  [[nodiscard]] std::string error() const { return trace_ ? trace_->error() : std::string(); }

 private:
  explicit EventOutput(const EventOptions& options) : options_(options) {}

  const EventOptions& options_;
  std::optional<TraceFile> trace_;
  TraceTimeline timeline_;
  TraceTimeline::Events events_;
  std::string text_;
  std::uint64_t records_ = 0;
  std::uint64_t missed_ = 0;
};

// The output, ready for a capture that Ctrl-C ends; nothing, said why, when it cannot be made.
std::optional<EventOutput> openOutput(const EventOptions& options) {
  std::string error;
  auto output = EventOutput::open(options, error);
  if (!output) {
    std::cerr << "zemcom-inspect: " << error << ".\n";
    return std::nullopt;
  }
  catchStopRequests();
  return output;
}

}  // namespace

int followJournal(const platform::ObjectNamespace& ns, const EventOptions& options) {
  using journal::JournalReader;
  auto reader = JournalReader::open(ns);
  if (!reader) {
    std::cerr << "zemcom-inspect: the journal cannot be opened in " << ns.describe() << ": "
              << reader.reason() << ".\n";
    return kExitNoJournal;
  }
  reader->want();
  const std::int64_t started = journal::steadyNanoseconds();
  Selection selection(options);
  if (options.sinceSeconds >= 0) {
    reader->startAtOldest();
    selection.notBefore = earlier(started, nanoseconds(options.sinceSeconds));
  }
  if (options.durationSeconds > 0) {
    selection.until = later(started, nanoseconds(options.durationSeconds));
  }

  auto output = openOutput(options);
  if (!output) return kExitCannotWriteTrace;
  if (!options.tracePath.empty() && options.tracePath != "-") {
    std::cerr << "zemcom-inspect: recording the journal into " << options.tracePath
              << "; Ctrl-C ends the recording.\n";
  }
  if (!output->flush()) return output->close();  // says why

  // Often enough that the ring, a second of the busiest exchange, never runs over.
  constexpr auto kPoll = std::chrono::milliseconds(2);
  constexpr auto kRenewal = std::chrono::milliseconds(250);
  // Once a stop is asked for, the records written before it are read: until one written after
  // it comes, or the ring has been quiet for longer than the reader waits for a record whose
  // writer stopped in the middle, or at most for a second.
  constexpr auto kQuiet = std::chrono::milliseconds(150);
  constexpr auto kDrainLimit = std::chrono::seconds(1);
  constexpr std::int64_t kLateness = 1'000'000;  // a record's clock read may precede its ticket
  std::vector<Entry> batch(256);
  auto renewed = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> stopped;
  auto quietSince = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - renewed >= kRenewal) {
      reader->want();
      renewed = now;
    }
    if (!stopped && (stopRequested() || journal::steadyNanoseconds() > selection.until)) {
      stopped = now;
      quietSince = now;  // a record whose writer is in the middle is waited for from here
      selection.until = std::min(selection.until, journal::steadyNanoseconds());
    }
    std::uint64_t missed = 0;
    const std::size_t read = reader->read(batch.data(), batch.size(), missed);
    output->missed(missed);
    bool pastTheEnd = false;
    bool counted = false;
    for (std::size_t i = 0; i < read && !counted; ++i) {
      const Entry& entry = batch[i];
      if (stopped && entry.time > selection.until && entry.time - selection.until > kLateness) {
        pastTheEnd = true;
      }
      if (!selection.wanted(entry)) continue;
      output->entry(entry);
      counted = selection.countShown();
    }
    if (!output->flush()) return output->close();  // says why
    if (counted) break;
    if (read > 0) quietSince = now;
    if (stopped && (pastTheEnd || now - quietSince >= kQuiet || now - *stopped >= kDrainLimit)) {
      break;
    }
    if (read < batch.size()) std::this_thread::sleep_for(kPoll);
  }
  return output->close();
}

int readCapture(const EventOptions& options) {
  const bool standardInput = options.capturePath == "-";
  std::ifstream file;
  if (!standardInput) {
    file.open(options.capturePath, std::ios::binary);
    if (!file) {
      std::cerr << "zemcom-inspect: " << options.capturePath << " cannot be read.\n";
      return kExitNoCapture;
    }
  }
  std::istream& in = standardInput ? std::cin : file;
  const std::string name = standardInput ? std::string("standard input") : options.capturePath;
  const auto refuse = [&](const CaptureReader& capture) {
    std::cerr << "zemcom-inspect: " << name << ", " << capture.error() << ".\n";
    return kExitBadCapture;
  };

  Selection selection(options);
  if (options.sinceSeconds >= 0) {
    // The last seconds of the capture: a first pass finds where it ends.
    if (standardInput) {
      std::cerr << "zemcom-inspect: --since with --from needs a file, not standard input.\n";
      return kExitUsage;
    }
    CaptureReader scan(in);
    std::optional<std::int64_t> last;
    while (auto item = scan.next()) {
      if (item->entry) last = item->entry->time;
    }
    if (!scan.error().empty()) return refuse(scan);
    if (last) selection.notBefore = earlier(*last, nanoseconds(options.sinceSeconds));
    in.clear();
    in.seekg(0);
  }

  auto output = openOutput(options);
  if (!output) return kExitCannotWriteTrace;
  CaptureReader capture(in);
  std::size_t sinceFlush = 0;
  bool bounded = false;
  while (!stopRequested()) {
    auto item = capture.next();
    if (!item) break;
    output->missed(item->missed);
    if (item->entry) {
      const Entry& entry = *item->entry;
      // A duration counts from the first record of the capture that is not too early.
      if (!bounded && options.durationSeconds > 0 && entry.time >= selection.notBefore) {
        selection.until = later(entry.time, nanoseconds(options.durationSeconds));
        bounded = true;
      }
      if (entry.time > selection.until) break;
      if (selection.wanted(entry)) {
        output->entry(entry);
        if (selection.countShown()) break;
      }
    }
    if (++sinceFlush >= 256) {
      if (!output->flush()) return output->close();  // says why
      sinceFlush = 0;
    }
  }
  if (!capture.error().empty()) {
    const int closed = output->close();
    return closed != kExitOk ? closed : refuse(capture);
  }
  if (capture.cutShort()) {
    std::cerr << "zemcom-inspect: " << name
              << " ends in the middle of a line (a capture cut short); that line is left out.\n";
  }
  return output->close();
}

}  // namespace zemcom::inspect
