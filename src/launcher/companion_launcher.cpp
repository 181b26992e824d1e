#include "launcher/companion_launcher.h"

#include <cstdint>
#include <string>

#include "journal/event_codes.h"
#include "journal/event_point.h"
#include "launcher/companion_locator.h"
#include "platform/platform.h"

namespace zemcom::launcher {
namespace {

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

LaunchOutcome locateAndStart(Instance& instance, platform::LaunchServices& services) {
  const std::int64_t searchStart = instance.journal().startTime();
  auto found = CompanionLocator(services).locate();
  ZEMCOM_EVENT(instance, searchRun, 0, found ? journal::codes::kFound : journal::codes::kNotFound,
               journal::Journal::since(searchStart));
  if (!found) {
    // Not looked for again while the library stays loaded in this process.
    instance.launch().markSearchFailed();
    return LaunchOutcome::notFound;
  }
  // What starts is the program the locator found and judged, as it was opened. A failed start
  // is not retried in this run and leaves the latch alone: the next request that finds no
  // window locates and tries again.
  if (!services.startProgram(*found->program, kCompanionCommandLine)) {
    ZEMCOM_EVENT(instance, companionRefused, 0, journal::codes::kStartFailed, 0);
    return LaunchOutcome::startFailed;
  }
  ZEMCOM_EVENT(instance, companionStarted, 0, 0, 0);
  return LaunchOutcome::started;
}

}  // namespace

LaunchOutcome launchCompanion(Instance& instance) {
  LaunchState& state = instance.launch();
  const RunClaim claim(state);
  if (!claim.claimed()) return LaunchOutcome::runInProgress;

  platform::LaunchServices& services = state.services();
  try {
    if (companionWindowExists(services)) return LaunchOutcome::windowFound;
    if (state.searchFailed()) return LaunchOutcome::searchFailedBefore;
    return locateAndStart(instance, services);
  } catch (...) {
    // Out of memory while naming a window or building paths: nothing was started and the
    // latch is left as it is; the host goes on as if no companion were installed this time.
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
