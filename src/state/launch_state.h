// What this process keeps of locating and starting the companion between two launch requests:
// the latch of a failed locating, the run in progress, the runs and watches on threads of their
// own, and the services that the runs use. No other process sees any of it.
#pragma once

#include <atomic>

#include "platform/launch_seam.h"

namespace zemcom {

class LaunchState {
 public:
  // Set for good once locating has failed in this process. Release and acquire, so that a run
  // on another thread that sees the latch also sees what the failed run left.
  [[nodiscard]] bool searchFailed() const { return searchFailed_.load(std::memory_order_acquire); }
  void markSearchFailed() { searchFailed_.store(true, std::memory_order_release); }

  // One run at a time locates and starts: true when this call began the run, which then lasts
  // until endRun(); false when another run is in progress. A lock: taken with acquire, let go
  // with release, so that the next run sees all that the last one did.
  [[nodiscard]] bool tryBeginRun() {
    return !runInProgress_.exchange(true, std::memory_order_acquire);
  }
  void endRun() { runInProgress_.store(false, std::memory_order_release); }
  [[nodiscard]] bool runInProgress() const {
    return runInProgress_.load(std::memory_order_acquire);
  }

  // Runs on threads of their own that have not ended yet; an instance is not torn down under
  // them. The count falls with a release and is read with an acquire: the instance's end,
  // which waits for no run to be active, comes after the last run's use of it.
  void backgroundRunStarting() { backgroundRuns_.fetch_add(1, std::memory_order_acq_rel); }
  void backgroundRunEnded() { backgroundRuns_.fetch_sub(1, std::memory_order_acq_rel); }
  [[nodiscard]] bool backgroundRunsActive() const {
    return backgroundRuns_.load(std::memory_order_acquire) > 0;
  }
  // Watches of started programs end early (and report the program as running) once the
  // instance is torn down.
  void stopWatches() { watchesStopped_.store(true, std::memory_order_release); }
  [[nodiscard]] bool watchesStopped() const {
    return watchesStopped_.load(std::memory_order_acquire);
  }

  // Where listings, probes, window look-ups and starts go: the real system unless a test puts
  // a fake in its place before any run; `services` must outlive every run and every watch of a
  // start, that is the instance (whose tearing down ends the watches and waits for them).
  [[nodiscard]] platform::LaunchServices& services() const { return *services_; }
  void setServices(platform::LaunchServices& services) { services_ = &services; }

 private:
  std::atomic<bool> searchFailed_{false};
  std::atomic<bool> runInProgress_{false};
  std::atomic<int> backgroundRuns_{0};
  std::atomic<bool> watchesStopped_{false};
  platform::LaunchServices* services_ = &platform::systemLaunchServices();
};

}  // namespace zemcom
