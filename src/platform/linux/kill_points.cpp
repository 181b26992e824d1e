// The kill points of the fault tests' library variant (kill_points.h): ZEMCOM_KILL_AT=<name>:<n>
// ends the process with SIGKILL the n-th time it reaches that point (armStop(): stops it). Compiled
// into that variant only, never into the library that ships.
#include "platform/kill_points.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace zemcom::killpoints {
namespace {

constexpr std::size_t kNone = kKillPointCount;

std::atomic<std::size_t> armedPoint{kNone};
std::atomic<long> armedCount{0};
std::atomic<long> hits{0};
std::atomic<int> armedSignal{SIGKILL};

void armFromEnvironment() {
  const char* text = std::getenv("ZEMCOM_KILL_AT");  // NOLINT(concurrency-mt-unsafe)
  if (text == nullptr) return;
  const std::string_view spec(text);
  const std::size_t colon = spec.rfind(':');
  const std::string_view name = spec.substr(0, colon);
  long count = 1;
  if (colon != std::string_view::npos) {
    const std::string_view digits = spec.substr(colon + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), count);
  }
  for (std::size_t i = 0; i < kKillPointCount; ++i) {
    if (kKillPointNames[i] == name) arm(static_cast<KillPoint>(i), count);
  }
}

// Read when the library is loaded, before any kill point can be reached.
[[maybe_unused]] const bool environmentRead = (armFromEnvironment(), true);

void armWith(KillPoint point, long count, int signal) noexcept {
  armedSignal.store(signal, std::memory_order_relaxed);
  hits.store(0, std::memory_order_relaxed);
  armedCount.store(count, std::memory_order_relaxed);
  armedPoint.store(static_cast<std::size_t>(point), std::memory_order_release);
}

}  // namespace

void arm(KillPoint point, long count) noexcept { armWith(point, count, SIGKILL); }

void armStop(KillPoint point, long count) noexcept { armWith(point, count, SIGSTOP); }

std::atomic<int> jitterPerMille{0};

void jitter(int perMille) noexcept { jitterPerMille.store(perMille, std::memory_order_relaxed); }

void reach(KillPoint point) noexcept {
  if (const int perMille = jitterPerMille.load(std::memory_order_relaxed); perMille > 0) {
    thread_local std::minstd_rand random(std::random_device{}());
    if (static_cast<int>(random() % 1000) < perMille) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
  }
  if (static_cast<std::size_t>(point) != armedPoint.load(std::memory_order_acquire)) return;
  if (hits.fetch_add(1, std::memory_order_relaxed) + 1 == armedCount.load()) {
    ::kill(::getpid(), armedSignal.load(std::memory_order_relaxed));
  }
}

}  // namespace zemcom::killpoints
