#include "launcher/companion_launcher.h"

#include <atomic>
#include <string>

#include "launcher/companion_locator.h"
#include "platform/platform.h"

namespace zemcom::launcher {
namespace {

// Holds the one-run-at-a-time flag for the length of a run.
class RunClaim {
 public:
  explicit RunClaim(std::atomic<bool>& flag)
      : flag_(flag), claimed_(!flag.exchange(true, std::memory_order_acquire)) {}
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  ~RunClaim() {
    if (claimed_) flag_.store(false, std::memory_order_release);
  }
  [[nodiscard]] bool claimed() const { return claimed_; }

 private:
  std::atomic<bool>& flag_;
  bool claimed_;
};

bool companionWindowExists(LaunchServices& services) {
  for (const std::u16string_view title : kCompanionWindowTitles) {
    if (services.windowExists(title)) return true;
  }
  return false;
}

void locateAndStart(LauncherState& state, LaunchServices& services) {
  std::u16string path;
  CompanionLocator locator(state, services);
  if (!locator.locateCompanion(path)) {
    // Not looked for again while the library stays loaded in this process.
    state.searchFailed.store(true, std::memory_order_relaxed);
    return;
  }
  // What starts is the program the locator found and judged, as it was opened. A failed start
  // is not retried in this run and leaves the latch alone: the next request that finds no
  // window locates and tries again.
  if (auto program = locator.takeFoundProgram()) {
    (void)services.startProgram(*program, kCompanionCommandLine);
  }
}

}  // namespace

std::uint32_t launchCompanion(Instance& instance) {
  LauncherState& state = instance.launcher;
  const RunClaim claim(state.runInProgress);
  if (!claim.claimed()) return kLaunchResult;

  LaunchServices& services = *state.services;
  try {
    if (companionWindowExists(services)) return kLaunchResult;
    if (state.searchFailed.load(std::memory_order_relaxed)) return kLaunchResult;
    locateAndStart(state, services);
  } catch (...) {
    // Out of memory while naming a window or building paths: nothing was started and the
    // latch is left as it is; the host goes on as if no companion were installed this time.
  }
  return kLaunchResult;
}

bool launchCompanionInBackground(Instance& instance) {
  std::atomic<int>& runs = instance.launcher.backgroundRuns;
  runs.fetch_add(1, std::memory_order_acq_rel);
  const bool started = platform::startDetachedThread(
      [](void* raw) {
        auto& owner = *static_cast<Instance*>(raw);
        (void)launchCompanion(owner);
        owner.launcher.backgroundRuns.fetch_sub(1, std::memory_order_acq_rel);
      },
      &instance);
  if (!started) runs.fetch_sub(1, std::memory_order_acq_rel);
  return started;
}

}  // namespace zemcom::launcher
