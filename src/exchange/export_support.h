// The exported C functions are thin shims over the process's instance. When the library is
// inert (its named objects could not be opened at load) they do nothing and give the neutral
// result. No exception crosses the interface.
#pragma once

#include "shared/module.h"

namespace zemcom {

template <typename Neutral, typename Action>
auto withInstance(Neutral neutral, Action action) noexcept {
  Instance* instance = module::processInstance();
  if (instance == nullptr) return static_cast<decltype(action(*instance))>(neutral);
  return action(*instance);
}

template <typename Action>
void withInstance(Action action) noexcept {
  if (Instance* instance = module::processInstance()) action(*instance);
}

}  // namespace zemcom
