#include "state/module.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/module_entry.h"

namespace zemcom {
namespace {

// The one process-wide object of the library, built in storage of its own so that a load
// needs no heap for it.
alignas(Instance) std::byte storage[sizeof(Instance)];
std::atomic<Instance*> loadedInstance{nullptr};

// Calls of exported functions running right now, in any thread of the process, counted on
// several cache lines: threads that call at once (a companion's drawing and query threads)
// mostly count on lines of their own, so that counting costs them a nanosecond or two, not
// the tens that one line moving between processors would.
struct alignas(64) CallCount {
  std::atomic<int> running{0};
};
constexpr std::size_t kCallCounts = 32;
CallCount callCounts[kCallCounts];

// Threads run on stacks of their own, so where the call's own record lies tells threads apart
// well enough; a thread whose calls land on two lines only counts on both.
std::size_t callCountFor(const void* record) {
  const auto page = reinterpret_cast<std::uintptr_t>(record) >> 12U;
  return static_cast<std::size_t>((page * 0x9E3779B97F4A7C15ULL) >> 59U) % kCallCounts;
}

bool anyCallRunning() {
  for (const CallCount& count : callCounts) {
    if (count.running.load(std::memory_order_seq_cst) != 0) return true;
  }
  return false;
}

}  // namespace

// A call counts itself before it looks for the instance, and an unload takes the instance away
// before it looks at the counts (all in one total order): so either the unload sees the call
// and keeps everything, or the call sees no instance and does nothing.
module::Call::Call() noexcept :count_(callCountFor(this)) {
  callCounts[count_].running.fetch_add(1, std::memory_order_seq_cst);
  instance_ = loadedInstance.load(std::memory_order_seq_cst);
}

module::Call::~Call() { callCounts[count_].running.fetch_sub(1, std::memory_order_release); }

Instance* module::processInstance() { return loadedInstance.load(std::memory_order_acquire); }

bool platform::attachLibrary(bool inertWhenRefused) {
  Instance* current = loadedInstance.load(std::memory_order_acquire);
  if (current == nullptr) {
    current = Instance::createForProcess(storage, inertWhenRefused);
    loadedInstance.store(current, std::memory_order_release);
  }
  return current != nullptr && !current->inert();
}

void platform::detachLibrary() {
  Instance* current = loadedInstance.exchange(nullptr, std::memory_order_seq_cst);
  if (current == nullptr) return;
  if (!anyCallRunning() && !current->launch().backgroundRunsActive()) {
    // Nothing of the library runs: an unload by a program that goes on (a plug-in host that
    // loads and unloads the library) gets every descriptor, mapping and handle back, so that
    // any number of load and unload cycles holds no more than one load does.
    current->~Instance();
    return;
  }
  // A thread is still inside the library: the process is ending under it (a host that returns
  // from main() while its command thread waits). The block goes; the events and the list lock
  // that the thread may still use stay until the process is gone, as does the instance.
  current->detach();
  loadedInstance.store(current, std::memory_order_release);
}

}  // namespace zemcom
