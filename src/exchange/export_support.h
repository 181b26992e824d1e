// The exported C functions are thin shims over the process's instance, live or inert. No
// exception crosses the interface: should one come up (none does on the paths that block, which
// allocate nothing), the call gives the neutral result. Each call holds the instance while it
// runs (module::Call), so an unload never releases what a running call uses.
#pragma once

#include <utility>

#include "state/module.h"

namespace zemcom {

template <typename Neutral, typename Action>
auto withInstance(Neutral neutral, Action action) noexcept {
  using Result = decltype(action(std::declval<Instance&>()));
  const module::Call call;
  Instance* instance = call.instance();
  if (instance == nullptr) return static_cast<Result>(neutral);
  try {
    return action(*instance);
  } catch (...) {
    return static_cast<Result>(neutral);
  }
}

template <typename Action>
void withInstance(Action action) noexcept {
  const module::Call call;
  Instance* instance = call.instance();
  if (instance == nullptr) return;
  try {
    action(*instance);
  } catch (...) {
    // Nothing to report through the interface; the call did what it could.
  }
}

}  // namespace zemcom
