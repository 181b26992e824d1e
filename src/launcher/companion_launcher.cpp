#include "launcher/companion_launcher.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "journal/event_codes.h"
#include "journal/event_point.h"
#include "launcher/companion_locator.h"
#include "platform/deadline.h"
#include "platform/launch_primitives.h"
#include "platform/platform.h"
#include "platform/processes.h"

namespace zemcom::launcher {
namespace {

using participants::LaunchResult;

// Holds the one run of this process for as long as it lives.
class RunClaim {
 public:
  explicit RunClaim(LaunchState& state) : state_(state), claimed_(state.tryBeginRun()) {}
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() {
    if (claimed_) state_.endRun();
  }
  [[nodiscard]] bool claimed() const { return claimed_; }

 private:
  LaunchState& state_;
  bool claimed_;
};

bool companionWindowExists(platform::LaunchServices& services) {
  for (const std::u16string_view title : kCompanionWindowTitles) {
    if (services.windowExists(title)) return true;
  }
  return false;
}

// ZEMCOM_DEBUG=1 asks for the launcher's refusals and outcomes on the diagnostic channel.
bool debugRequested() {
  const char* debug = std::getenv("ZEMCOM_DEBUG");  // NOLINT(concurrency-mt-unsafe)
  return debug != nullptr && debug[0] != '\0' && std::string_view(debug) != "0";
}

void debugLine(const std::string& text) {
  if (debugRequested()) platform::writeDiagnostic("zemcom: launcher: " + text + "\n");
}

// The end of a path that fits a journal record's text, "..." before it when it was cut.
std::string pathTail(std::string_view path) {
  if (path.size() <= journal::kTextBytes) return std::string(path);
  return "..." + std::string(path.substr(path.size() - (journal::kTextBytes - 3)));
}

std::string octal(std::uint32_t mode) {
  platform::ReasonText text;
  text.appendMode(mode);
  return std::string(text.view());
}

// Every refusal of the trust rule during one search: journalled with its path and the rule it
// failed, printed under ZEMCOM_DEBUG=1, and kept (the first few) for the launch record.
class SearchRefusals final : public platform::RefusalSink {
 public:
  explicit SearchRefusals(Instance& instance) : instance_(instance) {}

  void refused(const platform::Refusal& refusal) override {
    // Each pass of the search meets the same refusals again: each is told once.
    if (!told_.emplace(refusal.path).second) return;
    const auto value =
        static_cast<std::int64_t>((std::uint64_t{refusal.owner} << 32U) | refusal.mode);
    ZEMCOM_EVENT_TEXT(instance_, searchRefused, 0, static_cast<std::int32_t>(refusal.why), value,
                      pathTail(refusal.path));
    debugLine("refused " + std::string(refusal.path) + ": " +
              std::string(platform::distrustName(refusal.why)) + " (owner uid " +
              std::to_string(refusal.owner) + ", group " + std::to_string(refusal.group) +
              ", mode " + octal(refusal.mode) + ")");
    ++note_.refusalCount;
    if (note_.refusals.size() < participants::kRefusalsKept) {
      note_.refusals.push_back(RefusalNote{static_cast<std::uint32_t>(refusal.why), refusal.owner,
                                           refusal.group, refusal.mode, std::string(refusal.path)});
    }
  }

  [[nodiscard]] SearchNote& note() { return note_; }

 private:
  Instance& instance_;
  SearchNote note_;
  std::set<std::string, std::less<>> told_;
};

// A request that located and started nothing, and why.
LaunchOutcome skipped(Instance& instance, LaunchOutcome outcome, LaunchResult result,
                      std::int32_t code, std::uint32_t processId) {
  ZEMCOM_EVENT(instance, launchSkipped, 0, code, processId);
  instance.participation().recordRequest(result, processId);
  return outcome;
}

// The watch of a started program, on a thread of its own: it ends when the program takes part as
// a companion (or a companion window appears), when it ends, or after kStartWatch.
struct Watch {
  Instance& instance;
  std::unique_ptr<platform::LaunchServices::Started> started;
};

constexpr platform::Milliseconds kWatchStep{25};

void conclude(Instance& instance, std::uint32_t processId, LaunchResult result,
              std::int64_t status) {
  Participation& participation = instance.participation();
  switch (result) {
    case LaunchResult::endedAtStart:
      ZEMCOM_EVENT(instance, companionRefused, 0, journal::codes::kEndedAtStart, status);
      participation.recordRequest(result, status);
      debugLine("the started program (pid " + std::to_string(processId) +
                ") ended at once, before it took part, with status " + std::to_string(status));
      return;
    case LaunchResult::tookPart:
      ZEMCOM_EVENT(instance, companionStarted, 0, journal::codes::kTookPart, processId);
      break;
    default:
      ZEMCOM_EVENT(instance, companionStarted, 0,
                   result == LaunchResult::running ? journal::codes::kStillRunning
                                                   : journal::codes::kNotWatched,
                   processId);
      break;
  }
  participation.recordRequest(result, processId);
}

std::uint32_t runWatch(void* raw) {
  const std::unique_ptr<Watch> watch(static_cast<Watch*>(raw));
  Instance& instance = watch->instance;
  const std::uint32_t processId = watch->started->processId();
  LaunchResult result = LaunchResult::running;
  std::int64_t status = 0;
  const platform::Deadline deadline(kStartWatch);
  for (;;) {
    if (const auto ended = watch->started->awaitEnd(kWatchStep)) {
      result = LaunchResult::endedAtStart;
      status = *ended;
      break;
    }
    if (instance.participation().companionTakingPart(processId) ||
        companionWindowExists(instance.launch().services())) {
      result = LaunchResult::tookPart;
      break;
    }
    if (deadline.reached() || instance.launch().watchesStopped()) break;
  }
  watch->started.reset();
  conclude(instance, processId, result, status);
  instance.launch().backgroundRunEnded();
  return 0;
}

void watchInBackground(Instance& instance,
                       std::unique_ptr<platform::LaunchServices::Started> started) {
  const std::uint32_t processId = started->processId();
  auto* watch = new (std::nothrow) Watch{instance, std::move(started)};
  instance.launch().backgroundRunStarting();
  if (watch == nullptr || !platform::startDetachedThread(runWatch, watch)) {
    delete watch;
    instance.launch().backgroundRunEnded();
    conclude(instance, processId, LaunchResult::none, 0);
  }
}

LaunchOutcome locateAndStart(Instance& instance, platform::LaunchServices& services) {
  Participation& participation = instance.participation();
  SearchRefusals refusals(instance);
  const std::int64_t searchStart = instance.journal().startTime();
  auto found = CompanionLocator(services, &refusals).locate();
  ZEMCOM_EVENT(instance, searchRun, 0, found ? journal::codes::kFound : journal::codes::kNotFound,
               journal::Journal::since(searchStart));
  SearchNote& note = refusals.note();
  if (!found) {
    // Not looked for again while the library stays loaded in this process.
    instance.launch().markSearchFailed();
    participation.recordSearch(LaunchResult::notFound, 0, note, 0, 0);
    debugLine("no companion found" +
              (note.refusalCount > 0
                   ? "; the trust rule refused " + std::to_string(note.refusalCount) + " on the way"
                   : std::string()));
    return LaunchOutcome::notFound;
  }
  note.path = platform::systemPathOf(found->devicePath());
  // What starts is the program the locator found and judged. A failed start is not retried in
  // this run and leaves the latch alone: the next request that finds no window locates and
  // tries again.
  auto started = services.startProgram(*found, kCompanionCommandLine);
  if (!started) {
    ZEMCOM_EVENT(instance, companionRefused, 0, journal::codes::kStartFailed, 0);
    participation.recordSearch(LaunchResult::startFailed, 0, note, 0, 0);
    debugLine(note.path + " was found but did not start");
    return LaunchOutcome::startFailed;
  }
  const std::uint32_t processId = started->processId();
  participation.recordSearch(LaunchResult::watching, processId, note, processId,
                             platform::processStartTime(processId).value_or(0));
  debugLine("started " + note.path + " (pid " + std::to_string(processId) + ")");
  watchInBackground(instance, std::move(started));
  return LaunchOutcome::started;
}

}  // namespace

LaunchOutcome launchCompanion(Instance& instance) {
  LaunchState& state = instance.launch();
  const RunClaim claim(state);
  if (!claim.claimed()) return LaunchOutcome::runInProgress;

  platform::LaunchServices& services = state.services();
  try {
    namespace codes = journal::codes;
    if (companionWindowExists(services)) {
      return skipped(instance, LaunchOutcome::windowFound, LaunchResult::windowFound,
                     codes::kWindowFound, 0);
    }
    // A companion that takes part, or one that a host started and that has not announced its
    // window yet: a second one would split the turns and the commands with it.
    if (const auto companion = instance.participation().companionTakingPart()) {
      return skipped(instance, LaunchOutcome::companionAttached, LaunchResult::companionAttached,
                     codes::kCompanionAttached, *companion);
    }
    if (const auto started = instance.participation().startedProgramRunning()) {
      return skipped(instance, LaunchOutcome::startedOneRuns, LaunchResult::startedOneRuns,
                     codes::kStartedOneRuns, *started);
    }
    if (state.searchFailed()) {
      return skipped(instance, LaunchOutcome::searchFailedBefore, LaunchResult::searchFailedBefore,
                     codes::kSearchFailedBefore, 0);
    }
    return locateAndStart(instance, services);
  } catch (...) {
    // Out of memory while naming a window or building paths: nothing was started and the
    // latch is left as it is; the host goes on as if no companion were installed this time.
    instance.participation().recordRequest(LaunchResult::outOfMemory, 0);
    return LaunchOutcome::outOfMemory;
  }
}

namespace {

// The exit code of a background run's thread: the one result the launcher's routine had on the
// original platform, whatever it did. It tells nothing.
constexpr std::uint32_t kLaunchResult = 21;

std::uint32_t runInBackground(void* instance) {
  auto& owner = *static_cast<Instance*>(instance);
  (void)launchCompanion(owner);
  owner.launch().backgroundRunEnded();
  return kLaunchResult;
}

}  // namespace

bool launchCompanionInBackground(Instance& instance) {
  instance.launch().backgroundRunStarting();
  const bool started = platform::startDetachedThread(runInBackground, &instance);
  if (!started) instance.launch().backgroundRunEnded();
  return started;
}

}  // namespace zemcom::launcher
