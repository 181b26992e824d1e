// The calling thread's stack, as the thread library made it (its own mapping for a thread it
// started, the process's stack up to the top of its mapping for the main thread). Asked once
// per thread: the answer never changes while the thread runs, and asking costs system calls
// (and, for the main thread, a read of /proc/self/maps). Where it cannot be had (a sandbox
// that refuses those reads), nothing, for as long as the thread runs.
#include <pthread.h>

#include <cstdint>

#include "platform/backend.h"

namespace zemcom::platform::backend {
namespace {

struct KnownStack {
  enum class State : unsigned char { unasked, known, unknown };
  State state = State::unasked;
  StackRange range;
};

// Plain data: a thread-local of a loaded library with nothing to destroy at the thread's end.
thread_local KnownStack knownStack;

std::optional<StackRange> askTheThreadLibrary() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::nullopt;
  void* address = nullptr;
  std::size_t size = 0;
  const bool told = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (!told || address == nullptr || size == 0) return std::nullopt;
  const auto low = reinterpret_cast<std::uintptr_t>(address);
  if (low + size < low) return std::nullopt;
  return StackRange{low, low + size};
}

}  // namespace

std::optional<StackRange> currentThreadStack() noexcept {
  KnownStack& known = knownStack;
  if (known.state == KnownStack::State::unasked) {
    const auto range = askTheThreadLibrary();
    known.state = range ? KnownStack::State::known : KnownStack::State::unknown;
    if (range) known.range = *range;
  }
  if (known.state != KnownStack::State::known) return std::nullopt;
  return known.range;
}

}  // namespace zemcom::platform::backend
